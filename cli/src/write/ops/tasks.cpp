// The task writes: add-task, update-task, set-task-status and delete-task, on a context's tasks
// or on the notebook's general tasks, by the library's task operations of that scope.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "cli_error.hpp"
#include "tamsork_db/project_task_operations.hpp"
#include "tamsork_db/session_context_task_operations.hpp"
#include "tamsork_notebook/text.hpp"
#include "workspace/notebook.hpp"
#include "write/apply.hpp"
#include "write/lines.hpp"
#include "write/ops/placing.hpp"
#include "write/resolve.hpp"

namespace tamsork::cli::write {
namespace {

using tamsork_db::reads::TaskSummary;

constexpr std::array<std::string_view, 4> kTaskStatuses = {"open", "urgent", "in_progress",
                                                           "completed"};

bool is_task_status(std::string_view status) {
  return std::find(kTaskStatuses.begin(), kTaskStatuses.end(), status) != kTaskStatuses.end();
}

// A status as the tool compares and reports it: trimmed, lower-cased (full Unicode mapping).
std::string status_word(std::string_view status) {
  return tamsork_notebook::text::to_lower(tamsork_notebook::text::trim(status));
}

// The general task's status written as given. The library's own status change reads any
// unknown word as "open"; the tool must not store a status the user did not ask for, so such a
// word is stored as given, and the table's CHECK constraint refuses it (a database error).
[[noreturn]] void write_unknown_general_status(WriteContext& context, std::string_view task_id,
                                               const std::string& status) {
  db_step([&] { tamsork_db::store_project_task_status(context.connection(), task_id, status); });
  // Only a table without the constraint gets here; the status is still not one of the four.
  throw CliError{CliError::Kind::Database, "Invalid task status: " + status};
}

// Sets the status of a task of the target's scope; `status` is already trimmed and lowered.
void change_task_status(WriteContext& context, std::string_view task_id,
                        const std::string& status) {
  if (context.target.context) {
    db_step([&] { tamsork_db::set_context_task_status(context.connection(), task_id, status); });
    return;
  }
  if (!is_task_status(status)) write_unknown_general_status(context, task_id, status);
  db_step([&] { tamsork_db::set_project_task_status(context.connection(), task_id, status); });
}

}  // namespace

WriteOpLines apply(const op::AddTask& op, WriteContext& context) {
  const std::string title = workspace::require_text(op.title, "Task");
  const std::optional<std::string> description =
      tamsork_notebook::text::trimmed_or_none(op.description);
  const std::string status = status_word(op.status.value_or("open"));
  const std::optional<std::string> list_id =
      resolve_optional_list(context, ListKind::task, op.list, op.create_list);

  const WriteTarget& target = context.target;
  struct Created {
    std::string id;
    std::string status;
    std::string title;
  };
  const Created task = db_step([&] {
    if (target.context) {
      const auto created = tamsork_db::create_context_task(context.connection(), target.context->id,
                                                           title, description, status, list_id);
      return Created{created.id, created.status, created.title};
    }
    const auto created = tamsork_db::create_project_task(context.connection(), target.notebook->id,
                                                         title, description, list_id);
    return Created{created.id, created.status, created.title};
  });
  // Creation stores only some statuses; the others (completed, and words outside the four) go
  // through the status change, which refuses what the table cannot hold.
  if (task.status != status) change_task_status(context, task.id, status);

  const std::string named = "[" + status + "] task '" + task.title + "'";
  return end_full_line("Added " + named + " to " + target_label(target) + list_suffix_in(op.list),
                       named + list_suffix_arrow(op.list));
}

WriteOpLines apply(const op::UpdateTask& op, WriteContext& context) {
  const TaskSummary current = resolve_task_target(context, context.target, op.task);
  const std::string title = op.title ? workspace::require_text(*op.title, "Task") : current.title;
  const std::optional<std::string> description =
      changed_description(op.description, current.description);
  // A list that cannot be found stops the command before the task is touched.
  const std::optional<std::string> list_id =
      resolve_optional_list(context, ListKind::task, op.list, op.create_list);

  const std::string stored_title = db_step([&] {
    if (context.target.context) {
      return tamsork_db::update_context_task(context.connection(), current.id, title, description)
          .title;
    }
    return tamsork_db::update_project_task(context.connection(), current.id, title, description)
        .title;
  });
  if (list_id) move_task_within(context, context.target, current.id, list_id);

  return end_full_line("Updated task '" + stored_title + "' in " + target_label(context.target) +
                           list_suffix_moved(op.list),
                       "updated task '" + stored_title + "'" + list_suffix_arrow(op.list));
}

WriteOpLines apply(const op::SetTaskStatus& op, WriteContext& context) {
  const TaskSummary task = resolve_task_target(context, context.target, op.task);
  const std::string status = status_word(op.status);
  if (!is_task_status(status)) {
    throw CliError{
        CliError::Kind::Message,
        "Invalid task status: " + status + " (expected open, urgent, in_progress, or completed)"};
  }
  change_task_status(context, task.id, status);
  return end_full_line("Task '" + task.title + "' -> " + status,
                       "task '" + task.title + "' -> " + status);
}

WriteOpLines apply(const op::DeleteTask& op, WriteContext& context) {
  const TaskSummary task = resolve_task_target(context, context.target, op.task);
  db_step([&] {
    if (context.target.context) {
      tamsork_db::delete_context_task(context.connection(), task.id);
    } else {
      tamsork_db::delete_project_task(context.connection(), task.id);
    }
  });
  return end_full_line("Deleted task '" + task.title + "' from " + target_label(context.target),
                       "deleted task '" + task.title + "'");
}

}  // namespace tamsork::cli::write
