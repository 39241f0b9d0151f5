#pragma once

// A context's tasks (`session_context_tasks`) and task lists (`session_context_task_lists`),
// and the count of unfinished tasks per context of a notebook.
//
// Every operation takes the connection first and runs on it as it is; a transaction an
// operation opens itself becomes a savepoint inside a caller's. Tasks keep their times as
// RFC 3339 text (time::now_rfc3339), task lists as whole Unix seconds; an operation reads the
// clock once for the rows it writes. Every successful change of a task or a task list stamps the
// owning context (touch_context_updated_at) in the change's own transaction, so a call that
// fails has written nothing, and one whose writes are committed does not fail. An operation that checks rows
// before it writes on them runs the check and the writes together, so nothing that was checked
// can change before the write lands, and a refused write leaves nothing half done. Failures
// throw tamsork_db::Error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/context_content.hpp"
#include "tamsork_db/entities/lists.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// The unfinished tasks of one context: never fewer than one.
struct ContextTaskCount {
  std::string context_id;
  std::int64_t count = 0;

  friend bool operator==(const ContextTaskCount&, const ContextTaskCount&) = default;
};

// `contextId`, `count`.
JsonObject serialize_context_task_count(const ContextTaskCount& count);

// Sets the context's updated_at to the current whole Unix second, as a statement of its own.
// An id that names no context changes nothing and succeeds.
void touch_context_updated_at(Connection& connection, std::string_view context_id);

// Listing ------------------------------------------------------------------------------------

// Every task of the context, of every status and level, by order_index then created_at (the
// RFC 3339 texts compared as text); one query. An unknown context gives none.
std::vector<ContextTask> list_context_tasks(Connection& connection, std::string_view context_id);

// Every task list of the context at any depth, by order_index then created_at; one query.
std::vector<ContextTaskList> list_context_task_lists(Connection& connection,
                                                     std::string_view context_id);

// For each context of the notebook with unfinished tasks (status other than "completed"), how
// many it has; in no particular order. An unknown notebook gives none.
std::vector<ContextTaskCount> get_project_task_counts(Connection& connection,
                                                      std::string_view project_id);

// Tasks --------------------------------------------------------------------------------------

// Creates a task at index 0 of the top level (list id absent or blank) or of the list, moving
// the unfinished tasks of that level down by one; completed ones keep their index. The status
// is "urgent" or "in_progress" only for exactly those texts, else "open". Title and
// description are stored trimmed, a blank description as NULL. Throws Custom "Task title
// cannot be empty", RecordNotFound "Context not found: <id>", RecordNotFound "Task list not
// found: <id>", Custom "Task list belongs to a different context".
ContextTask create_context_task(Connection& connection, std::string_view context_id,
                                std::string_view title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& status,
                                const std::optional<std::string>& list_id);

// Writes the trimmed title and description (absent or blank clears it). Throws Custom "Task
// title cannot be empty" (before anything is read), RecordNotFound "Task not found: <id>".
ContextTask update_context_task(Connection& connection, std::string_view task_id,
                                std::string_view title,
                                const std::optional<std::string>& description);

// Stores the status, trimmed and ASCII-lowered; completed_at becomes now for "completed" (also
// when it already was) and NULL otherwise. Throws Custom "Invalid task status: <word> (expected
// 'open', 'urgent', 'in_progress', or 'completed')" (before anything is read), RecordNotFound
// "Task not found: <id>".
ContextTask set_context_task_status(Connection& connection, std::string_view task_id,
                                    std::string_view status);

// Deletes the task; the other tasks keep their indexes. Throws RecordNotFound "Task not found:
// <id>".
void delete_context_task(Connection& connection, std::string_view task_id);

// Writes each named task of the context its position in the array (all with one updated_at),
// in one transaction; ids of no task of the context are skipped and leave their position
// unused. Returns list_context_tasks after the stamp.
std::vector<ContextTask> reorder_context_tasks(Connection& connection, std::string_view context_id,
                                               const std::vector<std::string>& task_ids_in_order);

// Puts the task into the list (any list of its own context) or, with a list id absent or
// blank, at the top level. The task keeps its order_index and nothing else moves. Throws
// RecordNotFound "Task not found: <id>", RecordNotFound "Task list not found: <id>", Custom
// "Task list belongs to a different context".
ContextTask move_context_task_to_list(Connection& connection, std::string_view task_id,
                                      const std::optional<std::string>& list_id);

// Task lists ---------------------------------------------------------------------------------

// Creates an expanded list at index 0 among its siblings, moving them down by one (their
// updated_at untouched). A parent absent or blank means the top level. Throws Custom "List
// title cannot be empty", RecordNotFound "Context not found: <id>", RecordNotFound "Parent
// list not found: <id>", Custom "Parent list belongs to a different context".
ContextTaskList create_context_task_list(Connection& connection, std::string_view context_id,
                                         std::string_view title,
                                         const std::optional<std::string>& parent_list_id);

// Writes the trimmed title and the parent: the given one, used exactly as sent, or the top
// level when none is given. The list keeps its order_index. Throws Custom "List title cannot
// be empty" (before anything is read), RecordNotFound "List not found: <id>", Custom "A list
// cannot be its own parent", "Parent list belongs to a different context", "Setting this
// parent would create a cycle"; a parent that names no list is refused by the foreign key.
ContextTaskList update_context_task_list(Connection& connection, std::string_view list_id,
                                         std::string_view title,
                                         const std::optional<std::string>& parent_list_id);

// Stores the collapsed flag as given. Throws RecordNotFound "List not found: <id>".
ContextTaskList toggle_context_task_list_collapsed(Connection& connection, std::string_view list_id,
                                                   bool is_collapsed);

// Writes each named list of the context its position in the array, in one transaction; ids of
// no list of the context are skipped. Returns list_context_task_lists after the stamp.
std::vector<ContextTaskList> reorder_context_task_lists(
    Connection& connection, std::string_view context_id,
    const std::vector<std::string>& list_ids_in_order);

// Deletes the list and its sublists at every depth in one transaction: their unfinished tasks
// go with them, their completed tasks stay at the top level of the context with their
// order_index. Throws RecordNotFound "List not found: <id>".
void delete_context_task_list(Connection& connection, std::string_view list_id);

}  // namespace tamsork_db
