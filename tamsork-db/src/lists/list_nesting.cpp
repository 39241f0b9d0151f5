/*
 * Binds the shared list operations to one list family each, so that callers name an operation
 * instead of passing a family constant. The constant is the only thing that separates sibling
 * wrappers: all of them have the same type, so a wrong one would still compile and work on another
 * family's lists. Two helpers stand apart from this, one normalizing a list id and one collecting
 * note ids from a query.
 */
#include "tamsork_db/list_nesting.hpp"

#include "tamsork_db/entity.hpp"
#include "tamsork_db/list_family.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {

// An absent list_id stands for a list that is not stored yet, as when creating one; an existing
// list passes its own id so that it cannot end up beneath itself. Run it before shifting siblings,
// in the same transaction, so that a refused parent leaves no indexes moved.
void validate_context_note_list_parent(Connection& connection, std::string_view context_id,
                                       const std::optional<std::string>& list_id,
                                       const std::optional<std::string>& parent_id) {
  validate_list_parent(connection, kContextNotes, context_id, list_id, parent_id);
}

void validate_project_note_list_parent(Connection& connection, std::string_view project_id,
                                       const std::optional<std::string>& list_id,
                                       const std::optional<std::string>& parent_id) {
  validate_list_parent(connection, kGeneralNotes, project_id, list_id, parent_id);
}

void validate_project_task_list_parent(Connection& connection, std::string_view project_id,
                                       const std::optional<std::string>& list_id,
                                       const std::optional<std::string>& parent_id) {
  validate_list_parent(connection, kGeneralTasks, project_id, list_id, parent_id);
}

// A blank id counts as no list: "  " gives nullopt, the top level.
std::optional<std::string> list_id_or_top_level(const std::optional<std::string>& list_id) {
  if (!list_id || tamsork_notebook::text::trim(*list_id).empty()) return std::nullopt;
  // Trimming only decides blankness; " a1 " is returned with its spaces, so a later lookup sees
  // them.
  return list_id;
}

// Takes no owner, so the call itself cannot tell whether the list belongs to the caller's context.
std::vector<std::string> context_note_list_subtree(Connection& connection,
                                                   std::string_view list_id) {
  return list_subtree(connection, kContextNotes, list_id);
}

std::vector<std::string> context_task_list_subtree(Connection& connection,
                                                   std::string_view list_id) {
  return list_subtree(connection, kContextTasks, list_id);
}

std::vector<std::string> project_note_list_subtree(Connection& connection,
                                                   std::string_view list_id) {
  return list_subtree(connection, kGeneralNotes, list_id);
}

std::vector<std::string> project_task_list_subtree(Connection& connection,
                                                   std::string_view list_id) {
  return list_subtree(connection, kGeneralTasks, list_id);
}

// Makes room at index 0 for a list about to be inserted there; an absent parent_id selects the
// top-level lists.
void shift_context_note_lists_down(Connection& connection, std::string_view context_id,
                                   const std::optional<std::string>& parent_id, std::int64_t now) {
  shift_lists_down(connection, kContextNotes, context_id, parent_id, now);
}

void shift_project_note_lists_down(Connection& connection, std::string_view project_id,
                                   const std::optional<std::string>& parent_id, std::int64_t now) {
  shift_lists_down(connection, kGeneralNotes, project_id, parent_id, now);
}

void shift_project_task_lists_down(Connection& connection, std::string_view project_id,
                                   const std::optional<std::string>& parent_id, std::int64_t now) {
  shift_lists_down(connection, kGeneralTasks, project_id, parent_id, now);
}

// An absent list_id takes the note out to the top level.
void set_context_note_list(Connection& connection, std::string_view note_id,
                           const std::optional<std::string>& list_id, std::int64_t now) {
  replace_note_membership(connection, kContextNotes, note_id, list_id, now);
}

void set_project_note_list_membership(Connection& connection, std::string_view note_id,
                                      const std::optional<std::string>& list_id, std::int64_t now) {
  replace_note_membership(connection, kGeneralNotes, note_id, list_id, now);
}

// The query must be prepared and bound, and must name its column note_id. Ids keep row order and
// duplicates; no rows give an empty vector.
std::vector<std::string> note_ids_from_rows(Statement& statement) {
  std::vector<std::string> ids;
  while (statement.step()) ids.push_back(entities::try_get_string(statement.row(), "note_id"));
  return ids;
}

}  // namespace tamsork_db
