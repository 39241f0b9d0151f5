#pragma once

// Moving tasks and whole task lists between lists, between the contexts of one notebook and
// between a context and the notebook's general tasks. A moved task or list keeps its id: within
// one scope its row is updated in place, across scopes it is copied into the other scope's table
// and the source row is deleted. Context tasks keep their times as RFC 3339 text, general tasks
// as whole Unix seconds, so a move reads the clock once in each form and converts the times of
// the tasks that change scope.
//
// Each move is all or nothing: it runs in one Transaction (a savepoint inside a caller's), and
// any failure leaves every row as it was. No move changes a context's `updated_at`. Failures
// throw tamsork_db::Error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_db/move_scope.hpp"

namespace tamsork_db {

// Moves the tasks to the top of one destination level, in the order given, above the tasks
// already there (which move down by one and take the call's time as `updated_at`). Repeated
// ids count once; a task already at the destination level is neither written nor counted.
// `target_list_id` is trimmed and blank means the top level. Returns the number of tasks moved;
// an empty `task_ids` returns 0 without looking at anything else. Throws, besides the
// destination failures of resolve_move_destination: RecordNotFound "Context task not found:
// <id>", "Project task not found: <id>", "Source context not found: <id>"; Custom
// "Cross-notebook moves are not supported", "Move collision: destination context|notebook
// already has task id <id>. Rename or duplicate the destination task before retrying."
std::uint64_t move_tasks(Connection& connection, const std::vector<std::string>& task_ids,
                         MoveScope source_scope, MoveScope target_scope,
                         const std::optional<std::string>& target_context_id,
                         const std::optional<std::string>& target_project_id,
                         const std::optional<std::string>& target_list_id);

// What a task list move did: the ids of the moved lists (the root first, every list after its
// parent), the ids of the tasks in them, the contexts it touched (the source context first) and
// the number of moved tasks.
struct TaskListMoveResult {
  std::vector<std::string> moved_list_ids;
  std::vector<std::string> moved_task_ids;
  std::vector<std::string> affected_context_ids;
  std::uint64_t moved_count = 0;

  friend bool operator==(const TaskListMoveResult&, const TaskListMoveResult&) = default;
};

// Moves the list with its sublists at every depth and every task in them under
// `target_parent_list_id` (none: the top level) of the destination, as the first of its new
// siblings, which move down by one. Inside the subtree nothing is rearranged. A list already
// under that parent in the same container is not written (moved count 0). Throws RecordNotFound
// "Context task list not found: <id>" / "Project task list not found: <id>" for a list of the
// walk missing in the source scope, "Source context not found: <id>", the destination failures
// of resolve_move_destination (role parent), Custom "Cross-notebook moves are not supported",
// "Cannot move a list into itself or one of its descendants", and across scopes the list and
// task "Move collision: …" texts.
TaskListMoveResult move_task_list(Connection& connection, std::string_view list_id,
                                  MoveScope source_scope, MoveScope target_scope,
                                  const std::optional<std::string>& target_context_id,
                                  const std::optional<std::string>& target_project_id,
                                  const std::optional<std::string>& target_parent_list_id);

// {"movedListIds": [...], "movedTaskIds": [...], "affectedContextIds": [...], "movedCount": n}.
JsonObject serialize_task_list_move_result(const TaskListMoveResult& result);

}  // namespace tamsork_db
