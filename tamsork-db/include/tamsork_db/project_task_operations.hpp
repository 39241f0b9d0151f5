#pragma once

// The notebook-scope ("general") tasks and task lists: `project_tasks` and `project_task_lists`.
//
// Every operation takes the connection first and runs on it as it is: the application passes
// its shared connection, the command-line tool one inside its own write transaction. A
// transaction an operation opens itself becomes a savepoint inside a caller's. The deletion of
// a task list is all or nothing. So are the operations that check something before they write
// on it (a destination list, a parent list and its ancestors): the check and the writes run
// together. The reorders run in one transaction too, but one stopped by an error keeps the
// positions it wrote before it. Each operation reads the clock once (whole Unix seconds) and
// writes that second into every time column it touches. Failures throw tamsork_db::Error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/lists.hpp"
#include "tamsork_db/entities/project_notes.hpp"

namespace tamsork_db {

// How long a completed general task stays in the listing: seven days of 86,400 seconds.
inline constexpr std::int64_t kCompletedTaskWindowSeconds = std::int64_t{7} * 86400;

// One entry of the flat mixed order of task lists and tasks: `kind` "list" (exactly) marks a
// task list, any other kind a task.
struct ProjectTasksFlatOrderItem {
  std::string id;
  std::string kind;
};

// Tasks -----------------------------------------------------------------------------------------

// The status a general task carries: absent gives "open"; otherwise the text is trimmed and its
// ASCII letters lowered, and "urgent", "in_progress" and "completed" are kept while every other
// text gives "open". Never fails.
std::string normalize_project_task_status(const std::optional<std::string>& status);

// The task as the user interface receives it: the row unchanged but for its status, normalised.
ProjectTask project_task_from_model(ProjectTask row);

// The notebook's tasks, top-level and listed alike, ordered by order_index then created_at.
// Completed tasks are listed only while completed_at is no older than the seven-day window
// before `now` (the clock when absent); a completed task without completed_at never lists.
std::vector<ProjectTask> list_project_tasks(Connection& connection, std::string_view project_id,
                                            std::optional<std::int64_t> now = std::nullopt);

// Creates an open task at index 0 of the top level (list id absent or blank) or of the list,
// moving the open tasks there down by one. Title and description are stored trimmed, a blank
// description as NULL. Throws Custom "Task title cannot be empty", RecordNotFound "List not
// found: <id>", Custom "List does not belong to this notebook".
ProjectTask create_project_task(Connection& connection, std::string_view project_id,
                                std::string_view title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& list_id);

// Writes a task's trimmed title and description (absent or blank clears it). Throws Custom
// "Task title cannot be empty", RecordNotFound "Task not found: <id>".
ProjectTask update_project_task(Connection& connection, std::string_view task_id,
                                std::string_view title,
                                const std::optional<std::string>& description);

// Deletes the task; an id that matches no task changes nothing.
void delete_project_task(Connection& connection, std::string_view task_id);

// Stores the normalised status; completed_at becomes now for "completed" and NULL otherwise.
// The task keeps its place. Throws RecordNotFound "Task not found: <id>".
ProjectTask set_project_task_status(Connection& connection, std::string_view task_id,
                                    std::string_view status);

// The write of set_project_task_status with `status` stored exactly as given, unknown words
// included: the table's CHECK constraint refuses those with a database error, and nothing is
// written. For a caller that must not store a status nobody asked for.
ProjectTask store_project_task_status(Connection& connection, std::string_view task_id,
                                      std::string_view status);

// Writes order_index 0..n-1 in the order given. Stops at the first id that matches no task
// (RecordNotFound "Task not found: <id>") or names another notebook's task (Custom "Task does
// not belong to this notebook"), keeping the positions written before it.
void reorder_project_tasks(Connection& connection, std::string_view project_id,
                           const std::vector<std::string>& task_ids_in_order);

// Puts the task at index 0 of the list (or of the top level when the list id is absent or
// blank), moving the other open tasks there down by one. Throws RecordNotFound "Task not
// found: <id>" or "List not found: <id>", Custom "List does not belong to this notebook".
ProjectTask move_project_task_to_list(Connection& connection, std::string_view task_id,
                                      const std::optional<std::string>& list_id);

// Task lists ------------------------------------------------------------------------------------

// Every task list of the notebook, at any depth, ordered by order_index alone.
std::vector<ProjectTaskList> list_project_task_lists(Connection& connection,
                                                     std::string_view project_id);

// Creates a collapsed list at index 0 among its siblings, moving them down by one. The title is
// stored trimmed; the parent is trimmed and blank means the top level. Throws Custom "List
// title cannot be empty" and the failures of the parent check.
ProjectTaskList create_project_task_list(Connection& connection, std::string_view project_id,
                                         std::string_view title,
                                         const std::optional<std::string>& parent_list_id);

// Writes the trimmed title and, when it differs from the stored one, the new parent (checked
// first; the list keeps its index). Throws Custom "List title cannot be empty", RecordNotFound
// "List not found: <id>" and the failures of the parent check.
ProjectTaskList update_project_task_list(Connection& connection, std::string_view list_id,
                                         std::string_view title,
                                         const std::optional<std::string>& parent_list_id);

// Deletes the list, its sublists at every depth and every task in them, in one transaction.
// An id that matches no list changes nothing.
void delete_project_task_list(Connection& connection, std::string_view list_id);

// Stores the collapsed flag as given. Throws RecordNotFound "List not found: <id>".
ProjectTaskList set_project_task_list_collapsed(Connection& connection, std::string_view list_id,
                                                bool is_collapsed);

// Writes order_index 0..n-1 on sibling lists in the order given. Stops at the first failure
// (RecordNotFound "List not found: <id>", Custom "List does not belong to this notebook" or "All
// reordered lists must share the same parent list"), keeping the positions written before it.
void reorder_project_task_lists(Connection& connection, std::string_view project_id,
                                const std::vector<std::string>& list_ids_in_order);

// Stores the flat order the user interface produces: list items take indices 0, 1, … in one
// sequence whatever their depth (their parent is kept); each task joins the closest list item
// before it, with indices starting at 0 after each list, and tasks before the first list go to
// the top level. Items that are not lists or tasks of this notebook are skipped: such a list
// item opens no section, so the tasks after it stay in the section open before it.
void reorder_project_tasks_and_lists(Connection& connection, std::string_view project_id,
                                     const std::vector<ProjectTasksFlatOrderItem>& flat_order);

}  // namespace tamsork_db
