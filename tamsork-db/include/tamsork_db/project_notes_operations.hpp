#pragma once

// A notebook's own ("general") notes and note lists: listing, creating, editing, deleting,
// ordering, nesting lists and moving notes between lists.
//
// Every operation takes the connection first and runs on whatever transaction its caller has
// open, so the command-line tool can run several inside its own write. Every write but the
// reorders is atomic by itself: it opens a Transaction, which nests as a savepoint, so a check
// and the write it allows land together and a failure part-way leaves nothing half done. The
// reorders are walks of separate steps: a failure keeps the steps before it, and their rows
// land with one commit (run_keeping_written). The shared code of the four list families is in
// src/lists/ (list_family.hpp).
//
// Ordering: the top-level notes of a notebook form one sequence and the notes of each list
// another; lists form one sequence per parent (and one of top-level lists). A new or moved
// item goes first (index 0) and the others of its sequence move down by one, a NULL note index
// counting as 0; the sequence an item leaves is not renumbered.
//
// A note belongs to at most one list: readers take its earliest membership by `created_at`,
// and every write that moves a note replaces all its memberships (list_nesting.hpp). A list's
// new parent passes the parent check there before anything is written.
//
// Failures throw tamsork_db::Error: RecordNotFound ("Note not found: <id>", "List not found:
// <id>", …), Custom for the operations' own checks, Query or Execution for SQLite's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/lists.hpp"
#include "tamsork_db/entities/project_notes.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// A general note as the user interface receives it: its row, the list it belongs to and its
// note type in canonical form.
struct ProjectNote {
  std::string id;
  std::string project_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::int32_t> order_index;
  std::string note_type;
  std::optional<std::string> list_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ProjectNote&, const ProjectNote&) = default;
};

// One element of the flat mixed order of a notebook's note lists and notes: a `kind` of exactly
// "list" names a note list, any other text a note.
struct ProjectNotesFlatOrderItem {
  std::string id;
  std::string kind;
};

// The note as sent: the row's fields with the note type made canonical (a stored "insight"
// reads "memory"), and its list (absent for a top-level note).
ProjectNote note_record_from_model(ProjectNoteRow row, std::optional<std::string> list_id);

// JSON for the user interface: a note's nine keys (`listId` after `noteType`), a list's eight
// (`id`, `projectId`, `title`, `parentListId`, `isCollapsed`, `orderIndex`, `createdAt`,
// `updatedAt`); absent values as null.
JsonObject serialize_project_note(const ProjectNote& note);
JsonObject serialize_project_note_list(const ProjectNoteList& list);

// Notes -------------------------------------------------------------------------------------

// Every note of the notebook ordered by `order_index` (NULL first), top-level notes and notes
// in lists interleaved, each with its earliest membership in a list of the same notebook. Two
// queries however many notes there are.
std::vector<ProjectNote> list_project_notes(Connection& connection, std::string_view project_id);

// Creates a top-level note at index 0 (the other top-level notes move down) in one
// transaction. The title is stored as given; the note type is stored in canonical form
// ("note" when absent).
ProjectNote create_project_note(Connection& connection, std::string_view project_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type);

// Writes title, description (cleared when absent) and, when given, the canonical note type;
// never the order or the list. Returns the note with its earliest membership in any list.
ProjectNote update_project_note(Connection& connection, std::string_view note_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type);

// Deletes the note and its memberships; an id that matches no note changes nothing.
void delete_project_note(Connection& connection, std::string_view note_id);

// Writes the positions 0 to n-1 in the given order; every id must name a note of the
// notebook. The first failure stops the walk with the earlier positions written.
void reorder_project_notes(Connection& connection, std::string_view project_id,
                           const std::vector<std::string>& note_ids_in_order);

// Puts the note first in the given list of its own notebook, or at the top level when no list
// is given; the others of that sequence move down by one.
ProjectNote move_project_note_to_list(Connection& connection, std::string_view note_id,
                                      const std::optional<std::string>& list_id);

// Note lists --------------------------------------------------------------------------------

// Every note list of the notebook, of every nesting level, ordered by `order_index`.
std::vector<ProjectNoteList> list_project_note_lists(Connection& connection,
                                                     std::string_view project_id);

// Creates a collapsed list at index 0 among its siblings (they move down by one), under the
// given parent or at the top level, after the parent check; all in one transaction.
ProjectNoteList create_project_note_list(Connection& connection, std::string_view project_id,
                                         const std::string& title,
                                         const std::optional<std::string>& parent_list_id);

// Writes the title and the parent (top level when absent; a given parent is checked, also
// when unchanged) in one transaction. The list keeps its index; no siblings are renumbered.
ProjectNoteList update_project_note_list(Connection& connection, std::string_view list_id,
                                         const std::string& title,
                                         const std::optional<std::string>& parent_list_id);

// Deletes the list, its sublists of every level, every note that is a member of any of them
// and their memberships, in one transaction. An id that matches no list changes nothing.
void delete_project_note_list(Connection& connection, std::string_view list_id);

// Stores the given collapsed flag (it does not flip the stored one) and returns the list.
ProjectNoteList set_project_note_list_collapsed(Connection& connection, std::string_view list_id,
                                                bool is_collapsed);

// Writes the positions 0 to n-1 in the given order; every id must name a list of the notebook
// and all must share one parent. The first failure stops the walk with the earlier positions
// written.
void reorder_project_note_lists(Connection& connection, std::string_view project_id,
                                const std::vector<std::string>& list_ids_in_order);

// Applies a flat order: lists take the positions 0, 1, … in their order of appearance (their
// parents unchanged); the notes before the first list become top-level notes and the notes after
// a list become its members, their positions starting at 0 in each section. An item that is a
// row of another notebook is skipped as if absent: it opens no section, takes no position and is
// not written. An id that matches no row at all is handled like one of the notebook: its update
// changes nothing, a list still opens a section, and a note in such a section fails on the
// membership's foreign key. Two queries find the other notebooks' rows, then one statement per
// list and two or three per note.
void reorder_project_notes_and_lists(Connection& connection, std::string_view project_id,
                                     const std::vector<ProjectNotesFlatOrderItem>& flat_order);

}  // namespace tamsork_db
