#pragma once

// The rules that keep trees of lists sound, and the replacement of a note's list membership.
// A list's parent must be a list of the same table and the same owner (a context or a
// notebook), and following parents upwards must reach the top without meeting a list twice.
// The checks run when a parent is chosen; the schema alone would only ask that the parent
// exist. Everything here runs on the caller's connection or transaction; each function is the
// named entry of a family's rule in list_family.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// Each succeeds or throws the first broken rule's error, reading one row per ancestor of the
// parent at most: "A list cannot be its own parent", RecordNotFound "Parent list not found:
// <id>", "Parent list does not belong to this context|notebook", "Invalid parent assignment:
// would create a cycle", "Invalid parent assignment: detected existing cycle", RecordNotFound
// "Ancestor list not found while validating parent assignment: <id>", "Invalid parent
// assignment across contexts|notebooks". `list_id` is absent for a list being created, which
// needs no walk: a new list is nobody's ancestor.
void validate_context_note_list_parent(Connection& connection, std::string_view context_id,
                                       const std::optional<std::string>& list_id,
                                       const std::optional<std::string>& parent_id);
void validate_project_note_list_parent(Connection& connection, std::string_view project_id,
                                       const std::optional<std::string>& list_id,
                                       const std::optional<std::string>& parent_id);
void validate_project_task_list_parent(Connection& connection, std::string_view project_id,
                                       const std::optional<std::string>& list_id,
                                       const std::optional<std::string>& parent_id);

// A list id argument of the task operations: absent or blank means the top level; any other
// text is used exactly as sent, blanks included, so a padded id finds no list.
std::optional<std::string> list_id_or_top_level(const std::optional<std::string>& list_id);

// The list and every list below it at any depth, each level after the one above it. An id is
// gathered once, so parent links that already loop in a stored file still end the walk. The
// list itself comes first even when no row has its id.
std::vector<std::string> context_note_list_subtree(Connection& connection,
                                                   std::string_view list_id);
std::vector<std::string> context_task_list_subtree(Connection& connection,
                                                   std::string_view list_id);
std::vector<std::string> project_note_list_subtree(Connection& connection,
                                                   std::string_view list_id);
std::vector<std::string> project_task_list_subtree(Connection& connection,
                                                   std::string_view list_id);

// Makes room at index 0 among the siblings a new list joins: every list of the owner under
// `parent_id` (the top level when absent) moves down by one and takes `now` as updated_at.
void shift_context_note_lists_down(Connection& connection, std::string_view context_id,
                                   const std::optional<std::string>& parent_id, std::int64_t now);
void shift_project_note_lists_down(Connection& connection, std::string_view project_id,
                                   const std::optional<std::string>& parent_id, std::int64_t now);
void shift_project_task_lists_down(Connection& connection, std::string_view project_id,
                                   const std::optional<std::string>& parent_id, std::int64_t now);

// Removes every membership of the note, then, with a list, adds (list, note, time). Neither
// checks the note or the list: callers do. Outside a transaction a failed insert leaves the
// note in no list.
void set_context_note_list(Connection& connection, std::string_view note_id,
                           const std::optional<std::string>& list_id, std::int64_t now);
void set_project_note_list_membership(Connection& connection, std::string_view note_id,
                                      const std::optional<std::string>& list_id, std::int64_t now);

// The `note_id` column of every row of a statement, in row order; the first unreadable one
// throws its read error.
std::vector<std::string> note_ids_from_rows(Statement& statement);

}  // namespace tamsork_db
