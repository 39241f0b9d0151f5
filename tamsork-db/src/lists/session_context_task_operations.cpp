#include "tamsork_db/session_context_task_operations.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "list_records.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/list_family.hpp"
#include "tamsork_db/list_nesting.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// Index of a new task first in its level, ahead of the completed tasks too, so it lists first
// however the level is read. The unary plus in the rare shift keeps the planner on the
// context's index: with the list bound as a parameter it would otherwise search the list
// index, which for a top-level task (NULL) walks every top-level task of the workspace.
std::int32_t first_task_index(Connection& connection, std::string_view context_id,
                              const std::optional<std::string>& list_id) {
  return index_before_first(
      connection,
      "SELECT order_index AS first FROM session_context_tasks WHERE context_id = ? AND "
      "list_id IS ? ORDER BY order_index LIMIT 1",
      "UPDATE session_context_tasks SET order_index = order_index + 1 "
      "WHERE context_id = ? AND +list_id IS ?",
      [&](Statement& statement) { statement.bind_all(context_id, list_id); });
}

void require_context(Connection& connection, std::string_view context_id) {
  Statement statement = connection.prepare("SELECT 1 FROM session_contexts WHERE id = ?");
  statement.bind(1, context_id);
  if (!statement.step()) throw Error::not_found("Context not found: " + std::string(context_id));
}

ContextTask find_context_task(Connection& connection, std::string_view task_id) {
  return find_list_item<ContextTask>(connection, kContextTasks, task_id);
}

// The list a task goes into must be one of the task's context.
void check_task_destination(Connection& connection, const std::string& list_id,
                            std::string_view context_id) {
  auto list = entities::find_by_id<ContextTaskList>(connection, list_id);
  if (!list) throw Error::not_found("Task list not found: " + list_id);
  if (list->context_id != context_id) {
    throw Error::custom("Task list belongs to a different context");
  }
}

// The status a new task starts with: only the exact words pick "urgent" or "in_progress";
// anything else, "completed" too, starts it open.
std::string initial_task_status(const std::optional<std::string>& status) {
  if (status && (*status == "in_progress" || *status == "urgent")) return *status;
  return "open";
}

std::string invalid_status_message(std::string_view word) {
  return "Invalid task status: " + std::string(word) +
         " (expected 'open', 'urgent', 'in_progress', or 'completed')";
}

// The status as stored: trimmed, ASCII capitals lowered; throws for any other word.
std::string checked_task_status(std::string_view status) {
  std::string word = folded_status(status);
  if (word != "open" && word != "urgent" && word != "in_progress" && word != kCompletedStatus) {
    throw Error::custom(invalid_status_message(word));
  }
  return word;
}

}  // namespace

JsonObject serialize_context_task_count(const ContextTaskCount& count) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "contextId", count.context_id);
  json_field_i64(object, "count", count.count);
  return object;
}

void touch_context_updated_at(Connection& connection, std::string_view context_id) {
  connection.prepare("UPDATE session_contexts SET updated_at = ? WHERE id = ?")
      .bind_all(time::now_unix_seconds(), context_id)
      .run();
}

namespace {

// The stamp is part of the change it records: it lands in the change's transaction, so a
// change is never committed with a stamp that then fails (and reported as failed).
void commit_stamping_context(Transaction& transaction, std::string_view context_id) {
  touch_context_updated_at(transaction.connection(), context_id);
  transaction.commit();
}

}  // namespace

// Listing ------------------------------------------------------------------------------------

std::vector<ContextTask> list_context_tasks(Connection& connection, std::string_view context_id) {
  Statement statement = connection.prepare(
      entities::select_all_sql<ContextTask>() +
      " WHERE \"context_id\" = ? ORDER BY \"order_index\" ASC, \"created_at\" ASC");
  statement.bind(1, context_id);
  std::vector<ContextTask> tasks;
  while (statement.step()) tasks.push_back(read_context_task_row(statement.row()));
  return tasks;
}

std::vector<ContextTaskList> list_context_task_lists(Connection& connection,
                                                     std::string_view context_id) {
  Statement statement = connection.prepare(
      entities::select_all_sql<ContextTaskList>() +
      " WHERE \"context_id\" = ? ORDER BY \"order_index\" ASC, \"created_at\" ASC");
  statement.bind(1, context_id);
  std::vector<ContextTaskList> lists;
  while (statement.step()) {
    lists.push_back(read_context_list_row<ContextTaskList>(statement.row()));
  }
  return lists;
}

std::vector<ContextTaskCount> get_project_task_counts(Connection& connection,
                                                      std::string_view project_id) {
  // One join instead of an IN list of the notebook's contexts: no limit on bound parameters,
  // and the counts come from the (context_id, status) index.
  Statement statement = connection.prepare(
      "SELECT t.context_id, COUNT(t.id) AS count FROM session_context_tasks t "
      "INNER JOIN session_contexts c ON c.id = t.context_id "
      "WHERE c.project_id = ? AND t.status != 'completed' GROUP BY t.context_id");
  statement.bind(1, project_id);
  std::vector<ContextTaskCount> counts;
  while (statement.step()) {
    counts.push_back({statement.row().text("context_id"), statement.row().int64("count")});
  }
  return counts;
}

// Tasks --------------------------------------------------------------------------------------

ContextTask create_context_task(Connection& connection, std::string_view context_id,
                                std::string_view title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& status,
                                const std::optional<std::string>& list_id) {
  std::string task_title = required_title(title, "Task");

  // The checks, the shift and the insert run together: the context and the list are still as
  // checked when the task lands, and a refused insert leaves the level unshifted.
  Transaction transaction(connection);
  require_context(connection, context_id);
  const std::string initial_status = initial_task_status(status);
  const std::optional<std::string> destination = list_id_or_top_level(list_id);
  if (destination) check_task_destination(connection, *destination, context_id);

  const std::int32_t order_index = first_task_index(connection, context_id, destination);
  const std::string now = time::now_rfc3339();
  ContextTaskUpdateForm form;
  form.set(&ContextTask::id, new_uuid_v4())
      .set(&ContextTask::context_id, std::string(context_id))
      .set(&ContextTask::title, std::move(task_title))
      .set(&ContextTask::description, tamsork_notebook::text::trimmed_or_none(description))
      .set(&ContextTask::status, initial_status)
      .set(&ContextTask::list_id, destination)
      .set(&ContextTask::completed_at, std::optional<std::string>())
      .set(&ContextTask::order_index, order_index)
      .set(&ContextTask::linked_task_id, std::optional<std::string>())
      .set(&ContextTask::created_at, now)
      .set(&ContextTask::updated_at, now);
  ContextTask created = entities::insert(connection, std::move(form));
  commit_stamping_context(transaction, context_id);
  return created;
}

ContextTask update_context_task(Connection& connection, std::string_view task_id,
                                std::string_view title,
                                const std::optional<std::string>& description) {
  std::string task_title = required_title(title, "Task");

  Transaction transaction(connection);
  const ContextTask task = find_context_task(connection, task_id);
  ContextTaskUpdateForm form;
  form.set(&ContextTask::id, task.id)
      .set(&ContextTask::title, std::move(task_title))
      .set(&ContextTask::description, tamsork_notebook::text::trimmed_or_none(description))
      .set(&ContextTask::updated_at, time::now_rfc3339());
  ContextTask updated = entities::update(connection, std::move(form));
  commit_stamping_context(transaction, updated.context_id);
  return updated;
}

ContextTask set_context_task_status(Connection& connection, std::string_view task_id,
                                    std::string_view status) {
  const std::string word = checked_task_status(status);

  Transaction transaction(connection);
  const ContextTask task = find_context_task(connection, task_id);
  const std::string now = time::now_rfc3339();
  // Completing a completed task again moves its completion time to now.
  std::optional<std::string> completed_at;
  if (word == kCompletedStatus) completed_at = now;
  ContextTaskUpdateForm form;
  form.set(&ContextTask::id, task.id)
      .set(&ContextTask::status, word)
      .set(&ContextTask::completed_at, std::move(completed_at))
      .set(&ContextTask::updated_at, now);
  ContextTask updated = entities::update(connection, std::move(form));
  commit_stamping_context(transaction, updated.context_id);
  return updated;
}

void delete_context_task(Connection& connection, std::string_view task_id) {
  Transaction transaction(connection);
  const ContextTask task = find_context_task(connection, task_id);
  connection.prepare("DELETE FROM session_context_tasks WHERE id = ?").bind_all(task.id).run();
  commit_stamping_context(transaction, task.context_id);
}

std::vector<ContextTask> reorder_context_tasks(Connection& connection, std::string_view context_id,
                                               const std::vector<std::string>& task_ids_in_order) {
  Transaction transaction(connection);
  write_owned_positions(connection, kContextTasks, kContextTasks.item_table, context_id,
                        task_ids_in_order, time::now_rfc3339());
  commit_stamping_context(transaction, context_id);
  return list_context_tasks(connection, context_id);
}

ContextTask move_context_task_to_list(Connection& connection, std::string_view task_id,
                                      const std::optional<std::string>& list_id) {
  // The task and the list are still as checked when the write lands.
  Transaction transaction(connection);
  const ContextTask task = find_context_task(connection, task_id);
  const std::optional<std::string> destination = list_id_or_top_level(list_id);
  if (destination) check_task_destination(connection, *destination, task.context_id);

  // The task keeps its order_index, which ranks it among the tasks of its new level.
  ContextTaskUpdateForm form;
  form.set(&ContextTask::id, task.id)
      .set(&ContextTask::list_id, destination)
      .set(&ContextTask::updated_at, time::now_rfc3339());
  ContextTask moved = entities::update(connection, std::move(form));
  commit_stamping_context(transaction, moved.context_id);
  return moved;
}

// Task lists ---------------------------------------------------------------------------------

ContextTaskList create_context_task_list(Connection& connection, std::string_view context_id,
                                         std::string_view title,
                                         const std::optional<std::string>& parent_list_id) {
  std::string list_title = required_title(title, "List");

  // The checks, the shift and the insert run together: the parent is still as checked when
  // the list lands, and a refused insert leaves the siblings unshifted.
  Transaction transaction(connection);
  require_context(connection, context_id);
  const std::optional<std::string> parent = list_id_or_top_level(parent_list_id);
  validate_list_parent(connection, kContextTasks, context_id, std::nullopt, parent);

  // The siblings keep their updated_at.
  shift_lists_down(connection, kContextTasks, context_id, parent, std::nullopt);

  ContextTaskList created = insert_new_list<ContextTaskList>(
      connection, context_id, std::move(list_title), parent, false, time::now_unix_seconds());
  commit_stamping_context(transaction, context_id);
  return created;
}

ContextTaskList update_context_task_list(Connection& connection, std::string_view list_id,
                                         std::string_view title,
                                         const std::optional<std::string>& parent_list_id) {
  std::string list_title = required_title(title, "List");

  // The ancestors walked below must not change before the new parent is written, or two
  // changes at once could close a loop that neither check saw.
  Transaction transaction(connection);
  const ContextTaskList list = find_list_record<ContextTaskList>(connection, list_id);
  if (parent_list_id) {
    const std::string& parent = *parent_list_id;
    if (parent == list.id) throw Error::custom("A list cannot be its own parent");

    // The context's lists are read once and the ancestors walked in memory.
    std::unordered_map<std::string, std::optional<std::string>> parent_of;
    Statement statement = connection.prepare(
        "SELECT id, parent_list_id FROM session_context_task_lists WHERE context_id = ?");
    statement.bind(1, list.context_id);
    while (statement.step()) {
      parent_of.emplace(statement.row().text("id"), statement.row().opt_text("parent_list_id"));
    }
    if (!parent_of.contains(parent) &&
        entities::find_by_id<ContextTaskList>(connection, parent).has_value()) {
      throw Error::custom(std::string(kContextTasks.parent_not_owned));
    }

    std::unordered_set<std::string> visited{list.id};
    std::string current = parent;
    while (true) {
      if (!visited.insert(current).second) {
        throw Error::custom("Setting this parent would create a cycle");
      }
      auto found = parent_of.find(current);
      if (found == parent_of.end() || !found->second) break;
      current = *found->second;
    }
  }

  ContextTaskListUpdateForm form;
  form.set(&ContextTaskList::id, list.id)
      .set(&ContextTaskList::title, std::move(list_title))
      .set(&ContextTaskList::parent_list_id, parent_list_id)
      .set(&ContextTaskList::updated_at, time::now_unix_seconds());
  ContextTaskList updated = entities::update(connection, std::move(form));
  commit_stamping_context(transaction, updated.context_id);
  return updated;
}

ContextTaskList toggle_context_task_list_collapsed(Connection& connection, std::string_view list_id,
                                                   bool is_collapsed) {
  Transaction transaction(connection);
  ContextTaskList updated = set_family_list_collapsed<ContextTaskList>(
      connection, list_id, is_collapsed, time::now_unix_seconds());
  commit_stamping_context(transaction, updated.context_id);
  return updated;
}

std::vector<ContextTaskList> reorder_context_task_lists(
    Connection& connection, std::string_view context_id,
    const std::vector<std::string>& list_ids_in_order) {
  Transaction transaction(connection);
  write_owned_positions(connection, kContextTasks, kContextTasks.list_table, context_id,
                        list_ids_in_order, time::now_unix_seconds());
  commit_stamping_context(transaction, context_id);
  return list_context_task_lists(connection, context_id);
}

void delete_context_task_list(Connection& connection, std::string_view list_id) {
  std::string context_id;
  {
    Transaction transaction(connection);
    context_id = find_list_record<ContextTaskList>(connection, list_id).context_id;
    const std::vector<std::string> subtree = list_subtree(connection, kContextTasks, list_id);

    // The tasks are dealt with while they still name their lists: deleting a list first would
    // clear their list_id and they could no longer be told apart from top-level tasks.
    const std::string now = time::now_rfc3339();
    run_over_ids(connection,
                 "UPDATE session_context_tasks SET list_id = NULL, updated_at = ? "
                 "WHERE status = 'completed' AND list_id IN ",
                 1, subtree, [&](Statement& statement) { statement.bind(1, now); });
    const auto run = [](Statement& statement) { statement.run(); };
    for_each_id_slice(connection,
                      "DELETE FROM session_context_tasks WHERE status != 'completed' AND "
                      "list_id IN ",
                      subtree, run);
    for_each_id_slice(connection, "DELETE FROM session_context_task_lists WHERE id IN ", subtree,
                      run);
    commit_stamping_context(transaction, context_id);
  }
}

}  // namespace tamsork_db
