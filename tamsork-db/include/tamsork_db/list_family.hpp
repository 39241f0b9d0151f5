#pragma once

// The four list families: a context's notes and tasks, and a notebook's own ("general") notes
// and tasks. Each keeps its items in one table and its lists in a tree per owner, and orders
// both in sequences; they differ in their tables, their owner, how they store times, where a new
// item goes and the texts of their refusals. One constant per family says which; the shared
// create, update, reorder, nesting and move code (src/lists/) reads it, and the named operations
// of each family (context_note_operations.hpp, …) are thin entry points over that code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/move_scope.hpp"

namespace tamsork_db {

enum class ListItems { notes, tasks };

// How the items' time columns are stored: context tasks as RFC 3339 text, all else as whole
// Unix seconds.
enum class TimeForm { unix_seconds, rfc3339 };

struct ListFamily {
  MoveScope scope;  // a context's, or the notebook's general scope
  ListItems items;
  std::string_view item_table;        // the notes or tasks
  std::string_view list_table;        // their lists
  std::string_view membership_table;  // note in list; empty for tasks, which carry `list_id`
  std::string_view owner_column;      // `context_id` or `project_id`
  std::string_view owner_word;        // "context" or "notebook", in refusal texts
  TimeForm item_times;
  // A new list starts collapsed in the notebook and expanded in a context.
  bool new_list_collapsed;
  // A context adds an item one below its level's first one (so indexes may go negative) and
  // leaves the others alone; the notebook gives it 0 and moves its siblings down by one.
  bool new_item_before_first;
  std::string_view item_not_found;      // RecordNotFound "<this><id>"
  std::string_view item_not_owned;      // a reorder names another owner's item
  std::string_view parent_not_owned;    // a new parent is another owner's list
  std::string_view parent_across;       // an ancestor is another owner's list
  std::string_view moved_item_missing;  // a moved item is not in its source scope: "<this><id>"
  std::string_view moved_list_missing;  // a list of a moved subtree is not there: "<this><id>"
};

inline constexpr ListFamily kContextNotes{
    .scope = MoveScope::context,
    .items = ListItems::notes,
    .item_table = "session_context_notes",
    .list_table = "session_context_note_lists",
    .membership_table = "session_context_list_notes",
    .owner_column = "context_id",
    .owner_word = "context",
    .item_times = TimeForm::unix_seconds,
    .new_list_collapsed = false,
    .new_item_before_first = true,
    .item_not_found = "Note not found: ",
    .item_not_owned = "Note does not belong to this map",
    .parent_not_owned = "Parent list does not belong to this context",
    .parent_across = "Invalid parent assignment across contexts",
    .moved_item_missing = "Context note not found: ",
    .moved_list_missing = "Context note list not found: "};

inline constexpr ListFamily kGeneralNotes{
    .scope = MoveScope::project,
    .items = ListItems::notes,
    .item_table = "project_notes",
    .list_table = "project_note_lists",
    .membership_table = "project_list_notes",
    .owner_column = "project_id",
    .owner_word = "notebook",
    .item_times = TimeForm::unix_seconds,
    .new_list_collapsed = true,
    .new_item_before_first = false,
    .item_not_found = "Note not found: ",
    .item_not_owned = "Note does not belong to this notebook",
    .parent_not_owned = "Parent list does not belong to this notebook",
    .parent_across = "Invalid parent assignment across notebooks",
    .moved_item_missing = "Project note not found: ",
    .moved_list_missing = "Project note list not found: "};

// A context task list's new parent is checked as the others' are, with its own text; a changed
// parent is walked by a rule of its own (session_context_task_operations.hpp), so no ancestor
// text is needed.
inline constexpr ListFamily kContextTasks{
    .scope = MoveScope::context,
    .items = ListItems::tasks,
    .item_table = "session_context_tasks",
    .list_table = "session_context_task_lists",
    .membership_table = "",
    .owner_column = "context_id",
    .owner_word = "context",
    .item_times = TimeForm::rfc3339,
    .new_list_collapsed = false,
    .new_item_before_first = true,
    .item_not_found = "Task not found: ",
    .item_not_owned = "",
    .parent_not_owned = "Parent list belongs to a different context",
    .parent_across = "",
    .moved_item_missing = "Context task not found: ",
    .moved_list_missing = "Context task list not found: "};

inline constexpr ListFamily kGeneralTasks{
    .scope = MoveScope::project,
    .items = ListItems::tasks,
    .item_table = "project_tasks",
    .list_table = "project_task_lists",
    .membership_table = "",
    .owner_column = "project_id",
    .owner_word = "notebook",
    .item_times = TimeForm::unix_seconds,
    .new_list_collapsed = true,
    .new_item_before_first = false,
    .item_not_found = "Task not found: ",
    .item_not_owned = "Task does not belong to this notebook",
    .parent_not_owned = "Parent list does not belong to this notebook",
    .parent_across = "Invalid parent assignment across notebooks",
    .moved_item_missing = "Project task not found: ",
    .moved_list_missing = "Project task list not found: "};

// The family of these items in this scope.
const ListFamily& list_family(ListItems items, MoveScope scope) noexcept;

// The parent rule of a list tree (list_nesting.hpp): a parent must be a list of the family and
// the owner, and following parents upwards must reach the top without meeting the list or any
// list twice. `list_id` is absent for a list being created.
void validate_list_parent(Connection& connection, const ListFamily& family, std::string_view owner,
                          const std::optional<std::string>& list_id,
                          const std::optional<std::string>& parent_id);

// The list and every list below it, each level after the one above it; each id once.
std::vector<std::string> list_subtree(Connection& connection, const ListFamily& family,
                                      std::string_view list_id);

// Every list of the owner under `parent_id` (the top level when absent) moves down by one;
// with `now`, they take it as updated_at.
void shift_lists_down(Connection& connection, const ListFamily& family, std::string_view owner,
                      const std::optional<std::string>& parent_id, std::optional<std::int64_t> now);

// Of a notes family: removes every membership of the note, then, with a list, adds (list, note,
// now).
void replace_note_membership(Connection& connection, const ListFamily& family,
                             std::string_view note_id, const std::optional<std::string>& list_id,
                             std::int64_t now);

}  // namespace tamsork_db
