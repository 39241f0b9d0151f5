/*
 * Keeps a notebook's tasks and nested task lists in the database: creating, editing, moving,
 * ordering and deleting them. Position lives in order_index, and a task with no list_id sits at
 * the top level. Creating or moving a task shifts the unfinished tasks at the destination down by
 * one and writes the task at index 0, inside one transaction. The reorder functions instead number
 * rows from 0 in the order the caller gives. Task rows returned to callers go through
 * project_task_from_model, so their status is one of four known words.
 */
#include "tamsork_db/project_task_operations.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "list_records.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/list_nesting.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// Bound as a parameter when listing and compared when a status is set, but the UPDATE statements
// that shift tasks spell the same word as a literal. A change here has to be made there too.
constexpr std::string_view kCompleted = "completed";

// Turns an absent row into a not_found error, so callers can use the result without checking it.
// The move takes the task out of the local optional instead of copying its strings.
ProjectTask find_task(Connection& connection, std::string_view task_id) {
  auto task = entities::find_by_id<ProjectTask>(connection, task_id);
  if (!task) throw Error::not_found("Task not found: " + std::string(task_id));
  return std::move(*task);
}

ProjectTaskList find_list(Connection& connection, std::string_view list_id) {
  return find_list_record<ProjectTaskList>(connection, list_id);
}

// Looks up the list a task goes into and checks that it is one of the notebook's.
void check_destination_list(Connection& connection, const std::string& list_id,
                            std::string_view project_id) {
  if (find_list(connection, list_id).project_id != project_id) {
    throw Error::custom("List does not belong to this notebook");
  }
}

}  // namespace

// Tasks -----------------------------------------------------------------------------------------

std::string normalize_project_task_status(const std::optional<std::string>& status) {
  // Only four results are possible: open, urgent, in_progress and completed. A missing status
  // counts as open.
  if (!status) return "open";
  std::string word = tamsork_notebook::text::trimmed(*status);
  for (char& c : word) {
    // Folds ASCII capitals only and leaves other bytes untouched, without depending on the locale.
    // " In_Progress " is trimmed and becomes "in_progress".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Unknown words are not rejected but fall through to open, so "done" gives "open", not
  // "completed".
  if (word == "urgent" || word == "in_progress" || word == kCompleted) return word;
  return "open";
}

// Applied to rows after reading and after writing. It changes only the copy handed back; the
// stored status stays as it is.
ProjectTask project_task_from_model(ProjectTask row) {
  row.status = normalize_project_task_status(row.status);
  return row;
}

std::vector<ProjectTask> list_project_tasks(Connection& connection, std::string_view project_id,
                                            std::optional<std::int64_t> now) {
  // A caller may pass its own now, which fixes the window to a chosen moment; otherwise the
  // current clock is used. The bound is inclusive: a task completed exactly at the window's start
  // is still listed.
  const std::int64_t completed_window_start =
      now.value_or(time::now_unix_seconds()) - kCompletedTaskWindowSeconds;
  // The window is evaluated by the database: a completed task with a NULL completed_at fails
  // the comparison and is never listed.
  Statement statement = connection.prepare(entities::select_all_sql<ProjectTask>() +
                                           " WHERE project_id = ? AND (status <> ? OR "
                                           "completed_at >= ?) ORDER BY order_index ASC, "
                                           "created_at ASC");
  // The bind order follows the placeholders: notebook, the status exempt from the window, then the
  // window's start. Tasks with equal order_index, which completed tasks can cause, fall back to
  // created_at.
  statement.bind_all(project_id, kCompleted, completed_window_start);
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
  // Title checks come before the transaction opens, so a blank title fails without touching the
  // database.
  std::string task_title = tamsork_notebook::text::trimmed(title);
  if (task_title.empty()) throw Error::custom("Task title cannot be empty");
  // Read once, so the shifted tasks and the new one carry the same timestamp.
  const std::int64_t now = time::now_unix_seconds();

  // The list check, the shift and the insert run together: the list cannot go between the
  // check and the insert, and a refused insert does not leave the sequence shifted.
  Transaction transaction(connection);
  // From here on an empty destination means the top level. It needs its own UPDATE below because
  // in SQL "list_id = NULL" matches no row, so the top level has to be selected with IS NULL.
  const std::optional<std::string> destination = list_id_or_top_level(list_id);
  if (destination) check_destination_list(connection, *destination, project_id);

  // Completed tasks keep their index, so a new task can share index 0 with one of them.
  if (destination) {
    // Makes room at the front: unfinished tasks at 0, 1, 2 become 1, 2, 3, and the new task takes
    // 0. Each shifted task also gets a new updated_at.
    connection
        .prepare(
            "UPDATE project_tasks SET order_index = order_index + 1, updated_at = ? "
            "WHERE project_id = ? AND list_id = ? AND status != 'completed'")
        .bind_all(now, project_id, *destination)
        .run();
  } else {
    connection
        .prepare(
            "UPDATE project_tasks SET order_index = order_index + 1, updated_at = ? "
            "WHERE project_id = ? AND list_id IS NULL AND status != 'completed'")
        .bind_all(now, project_id)
        .run();
  }

  // A new task starts open and without a completion time, at the index the shift has just freed.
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
  ProjectTask created = project_task_from_model(entities::insert(connection, std::move(form)));
  transaction.commit();
  return created;
}

ProjectTask update_project_task(Connection& connection, std::string_view task_id,
                                std::string_view title,
                                const std::optional<std::string>& description) {
  std::string task_title = tamsork_notebook::text::trimmed(title);
  if (task_title.empty()) throw Error::custom("Task title cannot be empty");
  const std::int64_t now = time::now_unix_seconds();
  const ProjectTask task = find_task(connection, task_id);

  // Carries only the text fields and the timestamp; status, list and position are not part of this
  // edit. The description is set on each call, so leaving it out does not mean "keep the old one".
  ProjectTaskUpdateForm form;
  form.set(&ProjectTask::id, task.id)
      .set(&ProjectTask::title, std::move(task_title))
      .set(&ProjectTask::description, tamsork_notebook::text::trimmed_or_none(description))
      .set(&ProjectTask::updated_at, now);
  return project_task_from_model(entities::update(connection, std::move(form)));
}

void delete_project_task(Connection& connection, std::string_view task_id) {
  // There is no lookup first, so an unknown id deletes nothing and raises no not_found error. The
  // remaining tasks are not renumbered; a gap in order_index does not disturb the sorting.
  connection.prepare("DELETE FROM project_tasks WHERE id = ?").bind_all(task_id).run();
}

ProjectTask set_project_task_status(Connection& connection, std::string_view task_id,
                                    std::string_view status) {
  // An unrecognised word becomes open here as well, so passing one reopens a completed task.
  const std::string normalized = normalize_project_task_status(std::string(status));
  const std::int64_t now = time::now_unix_seconds();
  const ProjectTask task = find_task(connection, task_id);

  // Completing again restarts the seven-day window.
  std::optional<std::int64_t> completed_at;
  if (normalized == kCompleted) completed_at = now;
  // completed_at is written for every status: the current time for completed, empty for the
  // others, which clears the old completion time when a task is reopened. The position is not
  // changed.
  ProjectTaskUpdateForm form;
  form.set(&ProjectTask::id, task.id)
      .set(&ProjectTask::status, normalized)
      .set(&ProjectTask::completed_at, completed_at)
      .set(&ProjectTask::updated_at, now);
  return project_task_from_model(entities::update(connection, std::move(form)));
}

void reorder_project_tasks(Connection& connection, std::string_view project_id,
                           const std::vector<std::string>& task_ids_in_order) {
  // An empty order returns before anything is prepared or written.
  if (task_ids_in_order.empty()) return;
  const std::int64_t now = time::now_unix_seconds();
  run_keeping_written(connection, [&] {
    Statement lookup = connection.prepare("SELECT project_id FROM project_tasks WHERE id = ?");
    Statement write =
        connection.prepare("UPDATE project_tasks SET order_index = ?, updated_at = ? WHERE id = ?");
    // Positions follow the caller's sequence and ignore which list a task is in. Tasks left out
    // keep their old index. An id given twice ends at its last place: a, b, a gives b 1 and a 2.
    std::int32_t position = 0;
    for (const std::string& id : task_ids_in_order) {
      lookup.reset();
      lookup.bind(1, id);
      if (!lookup.step()) throw Error::not_found("Task not found: " + id);
      // The owner is copied into a string because the statement is reset before the value is
      // compared.
      const std::string owner = lookup.row().text("project_id");
      lookup.reset();
      // Each id is checked just before its own write, so a bad id is noticed only after the ids
      // ahead of it have been processed.
      if (owner != project_id) throw Error::custom("Task does not belong to this notebook");
      write.reset();
      write.bind_all(position, now, id).run();
      ++position;
    }
  });
}

ProjectTask move_project_task_to_list(Connection& connection, std::string_view task_id,
                                      const std::optional<std::string>& list_id) {
  const std::int64_t now = time::now_unix_seconds();
  // The lookups, the shift and the write run together, so the task and the list are still as
  // checked when the task lands and a failed write leaves the destination unshifted.
  Transaction transaction(connection);
  // The notebook is taken from the stored task, not from the caller, and the destination list must
  // belong to that same notebook.
  const ProjectTask task = find_task(connection, task_id);
  const std::optional<std::string> destination = list_id_or_top_level(list_id);
  if (destination) check_destination_list(connection, *destination, task.project_id);

  if (destination) {
    // The moved task is excluded because it gets index 0 itself. Moving within one list works too:
    // with A 0, T 1, B 2, moving T gives T 0, A 1, B 3. The gap left behind is not closed, there
    // or in the list the task came from.
    connection
        .prepare(
            "UPDATE project_tasks SET order_index = order_index + 1, updated_at = ? "
            "WHERE project_id = ? AND id != ? AND list_id = ? AND status != 'completed'")
        .bind_all(now, task.project_id, task.id, *destination)
        .run();
  } else {
    connection
        .prepare(
            "UPDATE project_tasks SET order_index = order_index + 1, updated_at = ? "
            "WHERE project_id = ? AND id != ? AND list_id IS NULL AND status != 'completed'")
        .bind_all(now, task.project_id, task.id)
        .run();
  }

  // Only the list and the position change; a completed task stays completed, with its completion
  // time.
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
  // Lists of all nesting levels come back in one flat sequence ordered by order_index, so lists
  // under different parents are interleaved. The nesting has to be read from parent_list_id.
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
  std::string list_title = tamsork_notebook::text::trimmed(title);
  if (list_title.empty()) throw Error::custom("List title cannot be empty");
  const std::int64_t now = time::now_unix_seconds();
  const std::optional<std::string> parent = tamsork_notebook::text::trimmed_or_none(parent_list_id);

  // The parent check, the shift and the insert run together: the parent is still as checked
  // when the list lands, and a refused insert does not leave the siblings shifted.
  Transaction transaction(connection);
  // The list does not exist yet, so there is no own id to pass to the check.
  validate_project_task_list_parent(connection, project_id, std::nullopt, parent);

  // The siblings under the same parent are shifted before the insert, as is done for tasks.
  shift_project_task_lists_down(connection, project_id, parent, now);

  // Written explicitly: a new list starts collapsed although the column's default is 0.
  ProjectTaskList created = insert_new_list<ProjectTaskList>(
      connection, project_id, std::move(list_title), parent, true, now);
  transaction.commit();
  return created;
}

ProjectTaskList update_project_task_list(Connection& connection, std::string_view list_id,
                                         std::string_view title,
                                         const std::optional<std::string>& parent_list_id) {
  std::string list_title = tamsork_notebook::text::trimmed(title);
  if (list_title.empty()) throw Error::custom("List title cannot be empty");
  const std::int64_t now = time::now_unix_seconds();

  // The ancestors walked by the parent check must not change before the new parent is
  // written, or two moves at once could close a cycle that neither check saw.
  Transaction transaction(connection);
  const ProjectTaskList list = find_list(connection, list_id);
  const std::optional<std::string> parent = tamsork_notebook::text::trimmed_or_none(parent_list_id);

  // An unchanged parent is not checked again, so renaming a list under damaged ancestors works.
  const bool parent_changed = parent != list.parent_list_id;
  if (parent_changed) {
    validate_project_task_list_parent(connection, list.project_id, list.id, parent);
  }

  ProjectTaskListUpdateForm form;
  form.set(&ProjectTaskList::id, list.id)
      .set(&ProjectTaskList::title, std::move(list_title))
      .set(&ProjectTaskList::updated_at, now);
  // Set only on a real change, so a plain rename does not write the parent. order_index is not set
  // in either case, so a list keeps its number under a new parent and may share it with a sibling
  // there.
  if (parent_changed) form.set(&ProjectTaskList::parent_list_id, parent);
  ProjectTaskList updated = entities::update(connection, std::move(form));
  transaction.commit();
  return updated;
}

void delete_project_task_list(Connection& connection, std::string_view list_id) {
  Transaction transaction(connection);

  // The ids are collected before anything is deleted, and both statements work from this one set.
  const std::vector<std::string> gathered = project_task_list_subtree(connection, list_id);
  const auto run = [](Statement& statement) { statement.run(); };
  // Tasks go before their lists, so no task is left pointing at a deleted list between the two
  // steps. There is no status condition, so completed tasks go as well, including those too old to
  // be listed.
  for_each_id_slice(connection, "DELETE FROM project_tasks WHERE list_id IN ", gathered, run);
  for_each_id_slice(connection, "DELETE FROM project_task_lists WHERE id IN ", gathered, run);
  transaction.commit();
}

ProjectTaskList set_project_task_list_collapsed(Connection& connection, std::string_view list_id,
                                                bool is_collapsed) {
  const std::int64_t now = time::now_unix_seconds();
  const ProjectTaskList list = find_list(connection, list_id);
  return write_list_collapsed<ProjectTaskList>(connection, list.id, is_collapsed, now);
}

void reorder_project_task_lists(Connection& connection, std::string_view project_id,
                                const std::vector<std::string>& list_ids_in_order) {
  reorder_owned_lists<ProjectTaskList>(connection, project_id, "notebook", list_ids_in_order);
}

void reorder_project_tasks_and_lists(Connection& connection, std::string_view project_id,
                                     const std::vector<ProjectTasksFlatOrderItem>& flat_order) {
  // The order is one flat run in which a list item opens a section and the tasks after it belong
  // there. For task A, list X, tasks B and C, list Y, task D: A goes to the top level at 0, B and
  // C to X at 0 and 1, D to Y at 0, while X and Y get 0 and 1.
  if (flat_order.empty()) return;
  const std::int64_t now = time::now_unix_seconds();
  run_keeping_written(connection, [&] {
    Statement write_list = connection.prepare(
        "UPDATE project_task_lists SET order_index = ?, updated_at = ? "
        "WHERE id = ? AND project_id = ?");
    Statement write_task = connection.prepare(
        "UPDATE project_tasks SET list_id = ?, order_index = ?, updated_at = ? "
        "WHERE id = ? AND project_id = ?");
    // Empty until the first accepted list item, so tasks ahead of it are written with a NULL
    // list_id, which is the top level.
    std::optional<std::string> current_list;
    std::int32_t list_position = 0;
    std::int32_t task_position = 0;
    for (const ProjectTasksFlatOrderItem& item : flat_order) {
      // Any kind other than "list" is handled as a task.
      if (item.kind == "list") {
        write_list.reset();
        const std::int64_t changed =
            write_list.bind_all(list_position, now, item.id, project_id).run();
        // Counted before the ownership test, so a refused list item still uses up a position.
        // Lists are numbered in one run whatever their parent, and the parent itself is not
        // written.
        ++list_position;
        // A list item that is no list of this notebook opens no section: the tasks after it
        // would otherwise be moved into another notebook's list (or a missing one).
        if (changed == 0) continue;
        // Reached only for a list that was updated. After a refused item the previous section
        // stays open and its task count runs on: list X, task B, a foreign list, task C puts B and
        // C in X at 0 and 1.
        current_list = item.id;
        task_position = 0;
      } else {
        // Another notebook's task matches no row and is left as it is.
        write_task.reset();
        write_task.bind_all(current_list, task_position, now, item.id, project_id).run();
        // Advances even when no row matched, so a foreign task leaves a gap in the section's
        // numbers, which keeps the order intact.
        ++task_position;
      }
    }
  });
}

}  // namespace tamsork_db
