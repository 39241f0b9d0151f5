/*
 * Reads and changes a notebook's tasks and task lists. A task stores its list in its own list_id
 * column, so moving it is a single row update, with no membership table. Creating or moving a task
 * follows one order inside a transaction: check the destination list, shift the open tasks there,
 * then write the task at index 0. Rows handed back to callers pass through
 * project_task_from_model, which reduces the stored status to one of four known words.
 */
#include "tamsork_db/project_task_operations.hpp"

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

// Looks among the notebook's general tasks. The callers run it inside their transaction, so the
// task it returns is still the one they then update.
ProjectTask find_general_task(Connection& connection, std::string_view task_id) {
  return find_list_item<ProjectTask>(connection, kGeneralTasks, task_id);
}

// Moves the open tasks of the destination level down by one: completed tasks keep their index,
// so a new or moved task can share index 0 with one of them.
void shift_open_tasks(Connection& connection, std::string_view project_id,
                      const std::optional<std::string>& list_id,
                      const std::optional<std::string>& except_id, std::int64_t now) {
  // The values fill the shift settings in order: the task to leave out, the time of the change,
  // and the restriction to open tasks.
  shift_item_level(connection, kGeneralTasks, project_id, list_id, {except_id, now, true});
}

}  // namespace

// Tasks -----------------------------------------------------------------------------------------

std::string normalize_project_task_status(const std::optional<std::string>& status) {
  // A missing status and an unknown word both become "open", so a bad value never raises an error.
  // The text is folded before it is compared with the three other accepted words.
  if (!status) return "open";
  std::string word = folded_status(*status);
  if (word == "urgent" || word == "in_progress" || word == kCompletedStatus) return word;
  return "open";
}

ProjectTask project_task_from_model(ProjectTask row) {
  // Changes the returned copy and not the database, so an odd stored status reads as "open" until
  // a new one is written.
  row.status = normalize_project_task_status(row.status);
  return row;
}

std::vector<ProjectTask> list_project_tasks(Connection& connection, std::string_view project_id,
                                            std::optional<std::int64_t> now) {
  // Taking the time as an argument lets a caller fix the window; without one the current clock is
  // used. A task completed exactly at the window's start is still listed, because the comparison
  // is >=.
  const std::int64_t completed_window_start =
      now.value_or(time::now_unix_seconds()) - kCompletedTaskWindowSeconds;
  // The window is evaluated by the database: a completed task with a NULL completed_at fails
  // the comparison and is never listed.
  Statement statement = connection.prepare(entities::select_all_sql<ProjectTask>() +
                                           " WHERE project_id = ? AND (status <> ? OR "
                                           "completed_at >= ?) ORDER BY order_index ASC, "
                                           "created_at ASC");
  // The values follow the placeholders in order. The filter sees the status as stored, since
  // normalization runs on the rows that come back. Sorting by created_at as well settles ties,
  // which occur because completed tasks keep their index.
  statement.bind_all(project_id, kCompletedStatus, completed_window_start);
  std::vector<ProjectTask> tasks;
  while (statement.step()) {
    tasks.push_back(project_task_from_model(read_project_task_row(statement.row())));
  }
  return tasks;
}

ProjectTask create_project_task(Connection& connection, std::string_view project_id,
                                std::string_view title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& list_id) {
  // Done before the transaction opens, so a refused title touches no rows.
  std::string task_title = required_title(title, "Task");
  const std::int64_t now = time::now_unix_seconds();

  // The list check, the shift and the insert run together: the list cannot go between the
  // check and the insert, and a refused insert does not leave the sequence shifted.
  Transaction transaction(connection);
  // From here on an empty value means the top level, which has no list to check but whose open
  // tasks are shifted just the same.
  const std::optional<std::string> destination = list_id_or_top_level(list_id);
  if (destination) {
    check_item_destination<ProjectTaskList>(connection, kGeneralTasks, *destination, project_id);
  }
  // The new task has no row yet, so there is none to leave out of the shift.
  shift_open_tasks(connection, project_id, destination, std::nullopt, now);

  // A new task starts open, and completed_at is therefore set to no value. Title and description
  // are stored in cleaned form, so the returned task can differ from the text passed in.
  ProjectTaskUpdateForm form;
  form.set(&ProjectTask::id, new_uuid_v4())
      .set(&ProjectTask::project_id, std::string(project_id))
      .set(&ProjectTask::title, std::move(task_title))
      .set(&ProjectTask::description, tamsork_notebook::text::trimmed_or_none(description))
      .set(&ProjectTask::status, std::string("open"))
      .set(&ProjectTask::completed_at, std::optional<std::int64_t>())
      .set(&ProjectTask::order_index, 0)
      .set(&ProjectTask::list_id, destination)
      .set(&ProjectTask::created_at, now)
      .set(&ProjectTask::updated_at, now);
  // The returned task is built from what the insert gives back, not from the arguments.
  ProjectTask created = project_task_from_model(entities::insert(connection, std::move(form)));
  transaction.commit();
  return created;
}

ProjectTask update_project_task(Connection& connection, std::string_view task_id,
                                std::string_view title,
                                const std::optional<std::string>& description) {
  std::string task_title = required_title(title, "Task");
  const std::int64_t now = time::now_unix_seconds();
  // The lookup and the write land together: a task deleted in between reads "Task not found".
  Transaction transaction(connection);
  const ProjectTask task = find_general_task(connection, task_id);

  ProjectTaskUpdateForm form;
  // The id picks the row. Status, list and order index are not in the form, so editing the text
  // does not move or reopen a task.
  form.set(&ProjectTask::id, task.id)
      .set(&ProjectTask::title, std::move(task_title))
      .set(&ProjectTask::description, tamsork_notebook::text::trimmed_or_none(description))
      .set(&ProjectTask::updated_at, now);
  ProjectTask updated = project_task_from_model(entities::update(connection, std::move(form)));
  transaction.commit();
  return updated;
}

void delete_project_task(Connection& connection, std::string_view task_id) {
  // An id that matches nothing is no error. The tasks left behind are not renumbered: deleting
  // index 1 from 0, 1, 2 leaves 0 and 2, which still sort correctly.
  connection.prepare("DELETE FROM project_tasks WHERE id = ?").bind_all(task_id).run();
}

ProjectTask set_project_task_status(Connection& connection, std::string_view task_id,
                                    std::string_view status) {
  // Turns free text into a known word first, because store_project_task_status writes the word
  // exactly as it gets it.
  return store_project_task_status(connection, task_id,
                                   normalize_project_task_status(std::string(status)));
}

// Expects a word that is already normalized. Another spelling of the completed status would be
// stored as given and would miss the exact comparison that sets completed_at.
ProjectTask store_project_task_status(Connection& connection, std::string_view task_id,
                                      std::string_view status) {
  const std::int64_t now = time::now_unix_seconds();
  Transaction transaction(connection);
  const ProjectTask task = find_general_task(connection, task_id);

  // Completing again restarts the seven-day window.
  std::optional<std::int64_t> completed_at;
  // For other statuses the value stays empty and is written like that, so reopening a task erases
  // its old completion time.
  if (status == kCompletedStatus) completed_at = now;
  ProjectTaskUpdateForm form;
  form.set(&ProjectTask::id, task.id)
      .set(&ProjectTask::status, std::string(status))
      .set(&ProjectTask::completed_at, completed_at)
      .set(&ProjectTask::updated_at, now);
  ProjectTask updated = project_task_from_model(entities::update(connection, std::move(form)));
  transaction.commit();
  return updated;
}

void reorder_project_tasks(Connection& connection, std::string_view project_id,
                           const std::vector<std::string>& task_ids_in_order) {
  reorder_owned_items(connection, kGeneralTasks, project_id, task_ids_in_order);
}

ProjectTask move_project_task_to_list(Connection& connection, std::string_view task_id,
                                      const std::optional<std::string>& list_id) {
  const std::int64_t now = time::now_unix_seconds();
  // The lookups, the shift and the write run together, so the task and the list are still as
  // checked when the task lands and a failed write leaves the destination unshifted.
  Transaction transaction(connection);
  const ProjectTask task = find_general_task(connection, task_id);
  const std::optional<std::string> destination = list_id_or_top_level(list_id);
  if (destination) {
    // The list is checked against the task's own notebook, taken from the stored row, so the
    // caller does not have to name it.
    check_item_destination<ProjectTaskList>(connection, kGeneralTasks, *destination,
                                            task.project_id);
  }
  // The moved task is left out because it may already be in this level. With open tasks a 0, b 1,
  // c 2, moving c to the same list gives a 1, b 2 and then c 0.
  shift_open_tasks(connection, task.project_id, destination, task.id, now);

  // There is no early return for a task already in this list, so such a call brings it to the top.
  ProjectTaskUpdateForm form;
  form.set(&ProjectTask::id, task.id)
      .set(&ProjectTask::list_id, destination)
      .set(&ProjectTask::order_index, 0)
      .set(&ProjectTask::updated_at, now);
  ProjectTask moved = project_task_from_model(entities::update(connection, std::move(form)));
  transaction.commit();
  return moved;
}

// Task lists ------------------------------------------------------------------------------------

std::vector<ProjectTaskList> list_project_task_lists(Connection& connection,
                                                     std::string_view project_id) {
  // Returns the lists of all nesting depths side by side; order_index sorts them without regard to
  // their parents.
  Statement statement = connection.prepare(entities::select_all_sql<ProjectTaskList>() +
                                           " WHERE project_id = ? ORDER BY order_index ASC");
  statement.bind(1, project_id);
  std::vector<ProjectTaskList> lists;
  while (statement.step()) {
    lists.push_back(read_project_list_row<ProjectTaskList>(statement.row()));
  }
  return lists;
}

ProjectTaskList create_project_task_list(Connection& connection, std::string_view project_id,
                                         std::string_view title,
                                         const std::optional<std::string>& parent_list_id) {
  // A refused title stops the call before the family helper is reached. The parent id is trimmed
  // below, so a blank one counts as no parent.
  std::string list_title = required_title(title, "List");
  // Written explicitly: a new list starts collapsed although the column's default is 0.
  return create_family_list<ProjectTaskList>(
      connection, kGeneralTasks, project_id, std::move(list_title),
      tamsork_notebook::text::trimmed_or_none(parent_list_id));
}

ProjectTaskList update_project_task_list(Connection& connection, std::string_view list_id,
                                         std::string_view title,
                                         const std::optional<std::string>& parent_list_id) {
  std::string list_title = required_title(title, "List");
  // parent_if_changed sets how the parent is treated: it is written when it differs from the
  // stored one, whereas note lists write it each time.
  return update_family_list<ProjectTaskList>(
      connection, kGeneralTasks, list_id, std::move(list_title),
      tamsork_notebook::text::trimmed_or_none(parent_list_id), parent_if_changed);
}

void delete_project_task_list(Connection& connection, std::string_view list_id) {
  Transaction transaction(connection);

  // The ids are gathered before anything is deleted, because the tree can no longer be walked once
  // its list rows are gone.
  const std::vector<std::string> gathered = list_subtree(connection, kGeneralTasks, list_id);
  const auto run = [](Statement& statement) { statement.run(); };
  // Tasks go first, while their lists still exist. Completed tasks are deleted too, including
  // those that list_project_tasks no longer shows.
  for_each_id_slice(connection, "DELETE FROM project_tasks WHERE list_id IN ", gathered, run);
  for_each_id_slice(connection, "DELETE FROM project_task_lists WHERE id IN ", gathered, run);
  transaction.commit();
}

ProjectTaskList set_project_task_list_collapsed(Connection& connection, std::string_view list_id,
                                                bool is_collapsed) {
  return set_family_list_collapsed<ProjectTaskList>(connection, list_id, is_collapsed,
                                                    time::now_unix_seconds());
}

void reorder_project_task_lists(Connection& connection, std::string_view project_id,
                                const std::vector<std::string>& list_ids_in_order) {
  // The order given covers lists alone; reorder_project_tasks_and_lists is the one that also files
  // tasks under them.
  reorder_owned_lists<ProjectTaskList>(connection, project_id, "notebook", list_ids_in_order);
}

void reorder_project_tasks_and_lists(Connection& connection, std::string_view project_id,
                                     const std::vector<ProjectTasksFlatOrderItem>& flat_order) {
  // An empty order is taken as nothing to do, so the present order stays.
  if (flat_order.empty()) return;
  const std::int64_t now = time::now_unix_seconds();
  run_keeping_written(connection, [&] {
    Statement write_list = connection.prepare(
        "UPDATE project_task_lists SET order_index = ?, updated_at = ? "
        "WHERE id = ? AND project_id = ?");
    Statement write_task = connection.prepare(
        "UPDATE project_tasks SET list_id = ?, order_index = ?, updated_at = ? "
        "WHERE id = ? AND project_id = ?");
    // Tasks placed before the first list get no list and so go to the top level. For t1, list A,
    // t2, t3, list B, t4 the lists get 0 and 1, t1 gets 0 at the top, t2 and t3 get 0 and 1 in A,
    // and t4 gets 0 in B.
    std::optional<std::string> current_list;
    std::int32_t list_position = 0;
    std::int32_t task_position = 0;
    for (const ProjectTasksFlatOrderItem& item : flat_order) {
      // An item of another kind than "list" is treated as a task.
      if (item.kind == "list") {
        // The reset stands ahead of the binding, so the continue below cannot skip it and leave
        // the statement unready for the next list.
        write_list.reset();
        const std::int64_t changed =
            write_list.bind_all(list_position, now, item.id, project_id).run();
        // The position is used up even when no row matched. That leaves a gap in the numbers, but
        // the lists keep their relative order.
        ++list_position;
        // A list item that is no list of this notebook opens no section: the tasks after it
        // would otherwise be moved into another notebook's list (or a missing one).
        if (changed == 0) continue;
        // Starts a new section whose tasks count from 0 again. After a skipped list this is not
        // reached, so its tasks join the section before it and continue that numbering.
        current_list = item.id;
        task_position = 0;
      } else {
        // Another notebook's task matches no row and is left as it is.
        write_task.reset();
        // Writes the list and the position together, so a task dragged under another heading
        // changes list in the same step. An empty current_list stores NULL.
        write_task.bind_all(current_list, task_position, now, item.id, project_id).run();
        ++task_position;
      }
    }
  });
}

}  // namespace tamsork_db
