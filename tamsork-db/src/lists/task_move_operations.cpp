/*
 * Moves single tasks, or a task list with all its sublists, between a session context and the
 * general tasks of its notebook, or within one of the two. Within a scope the rows are updated in
 * place; across scopes each row is copied into the other table under its own id and then deleted
 * from the source, so an id already present there is refused. Both entry points read the clock
 * once, run in one transaction, resolve the destination, check that source and destination share a
 * notebook, push the destination level down and put what moves at index 0. Single tasks go through
 * TaskMover one by one, while a list move first collects the subtree and its tasks and finishes
 * its checks before it writes.
 */
#include "tamsork_db/task_move_operations.hpp"

#include <chrono>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "list_records.hpp"
#include "tamsork_db/entities/context_content.hpp"
#include "tamsork_db/entities/lists.hpp"
#include "tamsork_db/entities/project_notes.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/list_family.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// The call's one reading of the clock in each of the two forms the task tables keep.
struct MoveClock {
  // Unix seconds, the form of general tasks and of the list tables in both scopes.
  std::int64_t seconds;
  // RFC 3339 text, the form of context tasks.
  std::string text;
};

// Read once per call and handed down, so that the rows written by one move carry the same stamp
// however long the move takes.
MoveClock read_clock() {
  const std::int64_t seconds = time::now_unix_seconds();
  return {seconds, time::now_rfc3339()};
}

// Seconds to the text form; seconds beyond what the clock represents take `fallback`.
std::string task_time_text(std::int64_t seconds, const std::string& fallback) {
  using std::chrono::duration_cast;
  // The clock's own range expressed in whole seconds. The cast truncates toward zero, so a value
  // inside the bounds still fits when converted back; a 64-bit nanosecond clock, for example,
  // would give about 9223372036 seconds either way.
  constexpr std::int64_t kLatest =
      duration_cast<std::chrono::seconds>(time::Clock::duration::max()).count();
  constexpr std::int64_t kEarliest =
      duration_cast<std::chrono::seconds>(time::Clock::duration::min()).count();
  // Must come before the conversion below: casting a larger count to the clock's finer unit would
  // overflow a signed integer.
  if (seconds < kEarliest || seconds > kLatest) return fallback;
  return time::format_rfc3339(
      time::Clock::time_point(duration_cast<time::Clock::duration>(std::chrono::seconds(seconds))));
}

// A missing time stays missing, so a task that was never completed does not gain a completion
// time; the fallback is only for a value that is there but out of range.
std::optional<std::string> optional_task_time_text(const std::optional<std::int64_t>& seconds,
                                                   const std::string& fallback) {
  if (!seconds) return std::nullopt;
  return task_time_text(*seconds, fallback);
}

// Text to whole seconds (the fraction dropped); a text that does not parse takes `fallback`.
std::int64_t task_time_seconds(std::string_view text, std::int64_t fallback) {
  return time::parse_rfc3339_seconds(text).value_or(fallback);
}

// The same rule in the other direction: no text gives no seconds, and only a text that does not
// parse takes the fallback.
std::optional<std::int64_t> optional_task_time_seconds(const std::optional<std::string>& text,
                                                       std::int64_t fallback) {
  if (!text) return std::nullopt;
  return task_time_seconds(*text, fallback);
}

// The ids in the order given, each only at its first place.
std::vector<std::string> unique_in_order(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  // Holds views of the caller's strings, not of the copies in `out`, whose buffers may move as the
  // vector grows.
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    // insert reports whether the id was new: b, a, b gives b, a.
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// Tasks ---------------------------------------------------------------------------------------

// Moves every other task of the destination level one place down, completed ones included,
// stamped in the time form of the destination's table.
void shift_task_level(Connection& connection, const MoveDestination& destination,
                      const std::string& task_id, const MoveClock& clock) {
  // The family of the destination, not of the source: the rows to shift are those of the table the
  // task goes into.
  const ListFamily& family = list_family(ListItems::tasks, destination.scope());
  LevelShift shift;
  // The moved task's own row is left out, since its index is written separately as 0.
  shift.except_id = task_id;
  // Context tasks store updated_at as text and general tasks as a number, so the stamp has to
  // match the table or its column would hold mixed forms.
  if (family.item_times == TimeForm::rfc3339) {
    shift.stamp = clock.text;
  } else {
    shift.stamp = clock.seconds;
  }
  // Leaves index 0 free; the callers write the task there right after.
  shift_item_level(connection, family, destination.container_id(), destination.list_id, shift);
}

// Eleven columns but ten parameters, as linked_task_id is a literal NULL. The values in
// insert_as_context_task are bound by position and must follow this column order.
constexpr std::string_view kInsertContextTask =
    "INSERT INTO session_context_tasks (id, context_id, title, description, status, list_id, "
    "completed_at, order_index, linked_task_id, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?)";

// The column order differs from the context insert: list_id comes after completed_at and
// order_index here. insert_as_project_task binds in this order.
constexpr std::string_view kInsertProjectTask =
    "INSERT INTO project_tasks (id, project_id, title, description, status, completed_at, "
    "order_index, list_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A general task as a context task row of `context_id`; the link to another task never exists
// among general tasks, so it starts empty.
void insert_as_context_task(Statement& insert, const ProjectTask& task,
                            const std::string& context_id,
                            const std::optional<std::string>& list_id, std::int32_t order_index,
                            const MoveClock& clock) {
  // Lets one prepared statement serve a whole loop of tasks, as move_task_list does.
  insert.reset();
  // The id and status carry over unchanged and the creation time is converted, not renewed. Only
  // updated_at takes the time of the move, besides any stored time that cannot be converted.
  insert
      .bind_all(task.id, context_id, task.title, task.description, task.status, list_id,
                optional_task_time_text(task.completed_at, clock.text), order_index,
                task_time_text(task.created_at, clock.text), clock.text)
      .run();
}

// A context task as a general task row of `project_id`; its link to another task is dropped.
void insert_as_project_task(Statement& insert, const ContextTask& task,
                            const std::string& project_id,
                            const std::optional<std::string>& list_id, std::int32_t order_index,
                            const MoveClock& clock) {
  // Mirrors insert_as_context_task. Going to seconds loses the fraction for good: a creation time
  // ending in :05.9 is stored as :05, and moving the task back does not restore it.
  insert.reset();
  insert
      .bind_all(task.id, project_id, task.title, task.description, task.status,
                optional_task_time_seconds(task.completed_at, clock.seconds), order_index, list_id,
                task_time_seconds(task.created_at, clock.seconds), clock.seconds)
      .run();
}

// One call of move_tasks: the destination, the clock and the notebooks of the source contexts
// met so far (several tasks usually share one).
class TaskMover {
 public:
  // Opens no transaction of its own. The caller must hold one across all calls, because each task
  // takes several writes and a later task may still be refused.
  TaskMover(Connection& connection, MoveDestination destination, MoveClock clock)
      : connection_(connection), destination_(std::move(destination)), clock_(std::move(clock)) {}

  // Each returns whether the task moved.
  bool from_context(const std::string& id) {
    auto task = entities::find_by_id<ContextTask>(connection_, id);
    if (!task) throw Error::not_found(std::string(kContextTasks.moved_item_missing) + id);
    // A context id in the destination means the target is a context; without one it is the
    // notebook's general tasks.
    if (destination_.context_id) {
      // Already in that context and list: nothing is shifted or stamped and the task keeps its
      // place.
      if (task->context_id == *destination_.context_id && task->list_id == destination_.list_id) {
        return false;
      }
      check_same_notebook(notebook_of(task->context_id), destination_);
      // The shift comes before the write, so the task lands on a free index 0 and is not pushed to
      // 1 itself.
      shift_task_level(connection_, destination_, id, clock_);
      ContextTaskUpdateForm form;
      // Owner, list, place and stamp change; title, status, completion time and link are not part
      // of the form. Context and list are set together, as a list belongs to one context.
      form.set(&ContextTask::id, id)
          .set(&ContextTask::context_id, *destination_.context_id)
          .set(&ContextTask::list_id, destination_.list_id)
          .set(&ContextTask::order_index, 0)
          .set(&ContextTask::updated_at, clock_.text);
      entities::update(connection_, std::move(form));
      return true;
    }
    // From here the task changes tables, so it cannot already be in place and no such test is
    // needed.
    check_same_notebook(notebook_of(task->context_id), destination_);
    shift_task_level(connection_, destination_, id, clock_);
    // Looked up before the insert to report the clash by name. The level is already shifted at
    // this point, which is undone because the throw leaves the transaction uncommitted.
    if (row_with_id_exists(connection_, "project_tasks", id)) {
      throw Error::custom(move_collision("notebook", "task", id));
    }
    Statement insert = connection_.prepare(kInsertProjectTask);
    insert_as_project_task(insert, *task, destination_.notebook_id, destination_.list_id, 0,
                           clock_);
    // Only after the copy is in. The insert used the record read at the start, so nothing more is
    // needed from this row.
    delete_row_with_id(connection_, "session_context_tasks", id);
    return true;
  }

  // The mirror of from_context: a context destination means copy and delete, a notebook
  // destination an update in place. A general task names its notebook itself, so no lookup through
  // a context is needed.
  bool from_notebook(const std::string& id) {
    auto task = entities::find_by_id<ProjectTask>(connection_, id);
    if (!task) throw Error::not_found(std::string(kGeneralTasks.moved_item_missing) + id);
    if (destination_.context_id) {
      check_same_notebook(task->project_id, destination_);
      shift_task_level(connection_, destination_, id, clock_);
      if (row_with_id_exists(connection_, "session_context_tasks", id)) {
        throw Error::custom(move_collision("context", "task", id));
      }
      Statement insert = connection_.prepare(kInsertContextTask);
      insert_as_context_task(insert, *task, *destination_.context_id, destination_.list_id, 0,
                             clock_);
      delete_row_with_id(connection_, "project_tasks", id);
      return true;
    }
    // The top level counts as a level too: with no list on either side the two compare equal and
    // the task stays as it is.
    if (task->project_id == destination_.notebook_id && task->list_id == destination_.list_id) {
      return false;
    }
    check_same_notebook(task->project_id, destination_);
    shift_task_level(connection_, destination_, id, clock_);
    ProjectTaskUpdateForm form;
    // The stamp is in seconds here, unlike the text stamp of the context branch.
    form.set(&ProjectTask::id, id)
        .set(&ProjectTask::project_id, destination_.notebook_id)
        .set(&ProjectTask::list_id, destination_.list_id)
        .set(&ProjectTask::order_index, 0)
        .set(&ProjectTask::updated_at, clock_.seconds);
    entities::update(connection_, std::move(form));
    return true;
  }

 private:
  // Looks the notebook up on the first task of a context and answers from the map afterwards. The
  // returned reference stays valid as more contexts are added, since unordered_map does not move
  // its elements.
  const std::string& notebook_of(const std::string& context_id) {
    auto found = notebooks_.find(context_id);
    if (found == notebooks_.end()) {
      found =
          notebooks_.emplace(context_id, source_context_notebook(connection_, context_id)).first;
    }
    return found->second;
  }

  Connection& connection_;
  MoveDestination destination_;
  MoveClock clock_;
  // Context id to notebook id. It lives only as long as one call, in which no context changes its
  // notebook.
  std::unordered_map<std::string, std::string> notebooks_;
};

// Task lists ----------------------------------------------------------------------------------

const ListFamily& tasks_of(MoveScope scope) { return list_family(ListItems::tasks, scope); }

// The list and every list below it, depth first from a stack: the root first, every list after
// its parent. A list reached twice (parent links that loop in a stored file) is taken once.
template <typename List>
std::vector<SubtreeList> collect_task_list_subtree(Connection& connection, const ListFamily& tables,
                                                   std::string_view root_id) {
  // Both statements are prepared once and reset for each list visited.
  Statement read = connection.prepare(entities::select_all_sql<List>() + " WHERE id = ?");
  Statement children = connection.prepare(
      "SELECT id FROM " + entities::quoted_iden(tables.list_table) + " WHERE parent_list_id = ?");
  std::vector<SubtreeList> subtree;
  std::vector<std::string> stack{std::string(root_id)};
  std::unordered_set<std::string> visited;
  // The last child pushed is visited first. If root R has children A and B, read in that order,
  // and A has child C, the result is R, B, A, C.
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    read.reset();
    read.bind(1, id);
    // Applies to the root as well, so a list id that does not exist ends here and a returned
    // subtree has at least its root.
    if (!read.step()) throw Error::not_found(std::string(tables.moved_list_missing) + id);
    List list = entities::read_record<List>(read.row());
    // Taken while the record is still whole, because the next statement moves strings out of it.
    // The loop's own `id` is a separate copy and remains usable for the children query.
    std::string owner = record_owner(list);
    subtree.push_back({std::move(list.id), std::move(owner), std::move(list.title),
                       std::move(list.parent_list_id), list.is_collapsed, list.order_index,
                       list.created_at, list.updated_at});
    children.reset();
    children.bind(1, id);
    while (children.step()) stack.push_back(children.row().text("id"));
  }
  return subtree;
}

// Every task whose list is one of `list_ids`, in the order the query returns them.
template <typename Task>
std::vector<Task> tasks_in_lists(Connection& connection, std::span<const std::string> list_ids) {
  // Given list ids without repeats, as the subtree walk supplies, no task is read twice, even when
  // the ids are split over several queries.
  std::vector<Task> tasks;
  for_each_id_slice(connection, entities::select_all_sql<Task>() + " WHERE list_id IN ", list_ids,
                    [&](Statement& statement) {
                      while (statement.step()) {
                        tasks.push_back(entities::read_record<Task>(statement.row()));
                      }
                    });
  return tasks;
}

// The first of `ids`, in their order, that `table` already holds.
std::optional<std::string> first_taken_id(Connection& connection, std::string_view table,
                                          std::span<const std::string> ids) {
  std::unordered_set<std::string> taken;
  for_each_id_slice(connection, "SELECT id FROM " + entities::quoted_iden(table) + " WHERE id IN ",
                    ids, [&](Statement& statement) {
                      while (statement.step()) taken.insert(statement.row().text("id"));
                    });
  // The queries return rows in no promised order, so the answer is picked by walking `ids` again;
  // the same input then names the same clash.
  for (const std::string& id : ids) {
    if (taken.contains(id)) return id;
  }
  return std::nullopt;
}

// Within one scope: the subtree's lists and tasks take the destination container and the
// call's time in place; only the root changes its parent and place.
void move_list_in_place(Connection& connection, const ListFamily& tables,
                        const std::vector<std::string>& list_ids,
                        const std::vector<std::string>& task_ids, const std::string& container_id,
                        const std::optional<std::string>& parent_id, std::int64_t now,
                        const std::optional<std::string>& task_updated_text) {
  // The column naming the container, which the code uses for the list table and the task table
  // alike.
  const std::string owner = std::string(tables.owner_column);
  Statement list_update = connection.prepare("UPDATE " + entities::quoted_iden(tables.list_table) +
                                             " SET " + owner + " = ?, updated_at = ? WHERE id = ?");
  // The parent links are not touched here, so the subtree keeps its shape below the root.
  for (const std::string& id : list_ids) {
    list_update.reset();
    // No row changed means the list is gone since it was collected; the throw abandons the whole
    // move.
    if (list_update.bind_all(container_id, now, id).run() == 0) {
      throw Error::not_found("Source list vanished: " + id);
    }
  }
  Statement root_update =
      connection.prepare("UPDATE " + entities::quoted_iden(tables.list_table) +
                         " SET parent_list_id = ?, order_index = 0, updated_at = ? WHERE id = ?");
  // Relies on the root being first in `list_ids`, as collect_task_list_subtree leaves it; an empty
  // vector is not allowed.
  if (root_update.bind_all(parent_id, now, list_ids.front()).run() == 0) {
    throw Error::not_found("Source root list vanished: " + list_ids.front());
  }
  if (task_ids.empty()) return;
  Statement task_update = connection.prepare("UPDATE " + entities::quoted_iden(tables.item_table) +
                                             " SET " + owner + " = ?, updated_at = ? WHERE id = ?");
  for (const std::string& id : task_ids) {
    task_update.reset();
    task_update.bind(1, container_id);
    // A text is passed for context tasks and none for general tasks, which then take the same
    // seconds as the lists.
    if (task_updated_text) {
      task_update.bind(2, *task_updated_text);
    } else {
      task_update.bind(2, now);
    }
    if (task_update.bind(3, id).run() == 0) throw Error::not_found("Source task vanished: " + id);
  }
}

// The ids are bound in slices, so a large subtree is not held back by the limit on bound
// parameters.
void delete_ids(Connection& connection, std::string_view table, std::span<const std::string> ids) {
  for_each_id_slice(connection, "DELETE FROM " + entities::quoted_iden(table) + " WHERE id IN ",
                    ids, [](Statement& statement) { statement.run(); });
}

// Across scopes, after the copies are in: the moved tasks go first, so that no task of the
// source is left pointing at a list that is gone, then the lists.
void delete_moved_rows(Connection& connection, const ListFamily& source_tables,
                       const std::vector<std::string>& list_ids,
                       const std::vector<std::string>& task_ids) {
  delete_ids(connection, source_tables.item_table, task_ids);
  delete_ids(connection, source_tables.list_table, list_ids);
}

// Keeps the order of the tasks, so the reported ids follow the order in which they were read.
template <typename Task>
std::vector<std::string> ids_of(const std::vector<Task>& tasks) {
  std::vector<std::string> ids;
  ids.reserve(tasks.size());
  for (const Task& task : tasks) ids.push_back(task.id);
  return ids;
}

}  // namespace

// Returns how many tasks really changed place. One missing task, foreign notebook or id clash
// fails the whole call, since the commit comes only after the last task.
std::uint64_t move_tasks(Connection& connection, const std::vector<std::string>& task_ids,
                         MoveScope source_scope, MoveScope target_scope,
                         const std::optional<std::string>& target_context_id,
                         const std::optional<std::string>& target_project_id,
                         const std::optional<std::string>& target_list_id) {
  if (task_ids.empty()) return 0;
  // A repeated id would be looked up in the source table a second time, after a move across scopes
  // had already deleted its row there, and would fail the call.
  const std::vector<std::string> ids = unique_in_order(task_ids);
  MoveClock clock = read_clock();

  Transaction transaction(connection);
  std::optional<std::string> list_id;
  if (target_list_id) {
    std::string_view trimmed = tamsork_notebook::text::trim(*target_list_id);
    // A blank list id counts as none, which means the top level of the destination.
    if (!trimmed.empty()) list_id = std::string(trimmed);
  }
  // Resolved once, inside the transaction, and shared by all tasks of the call.
  TaskMover mover(
      connection,
      resolve_move_destination(connection, MoveListFamily::tasks, MoveListRole::member,
                               target_scope, target_context_id, target_project_id, list_id),
      std::move(clock));

  // Last to first, each to index 0: the moved tasks end in the order given.
  std::uint64_t moved = 0;
  // For a, b, c: c goes to 0; b goes to 0 and pushes c to 1; a goes to 0 and leaves b at 1 and c
  // at 2.
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    const bool done =
        source_scope == MoveScope::context ? mover.from_context(*id) : mover.from_notebook(*id);
    // A task that was already in the destination level is not counted; it is only pushed down by
    // the tasks moved in after it.
    if (done) ++moved;
  }
  transaction.commit();
  return moved;
}

// Reads and checks first, writes afterwards. The whole subtree moves with its tasks, whatever
// their status, and only the root gets a new parent.
TaskListMoveResult move_task_list(Connection& connection, std::string_view list_id,
                                  MoveScope source_scope, MoveScope target_scope,
                                  const std::optional<std::string>& target_context_id,
                                  const std::optional<std::string>& target_project_id,
                                  const std::optional<std::string>& target_parent_list_id) {
  const MoveClock clock = read_clock();
  Transaction transaction(connection);

  const ListFamily& source_tables = tasks_of(source_scope);
  const ListFamily& target_tables = tasks_of(target_scope);
  const std::vector<SubtreeList> subtree =
      source_scope == MoveScope::context
          ? collect_task_list_subtree<ContextTaskList>(connection, source_tables, list_id)
          : collect_task_list_subtree<ProjectTaskList>(connection, source_tables, list_id);
  if (subtree.empty()) throw Error::not_found("Source list not found: " + std::string(list_id));
  TaskListMoveResult result;
  for (const SubtreeList& list : subtree) result.moved_list_ids.push_back(list.id);
  // A set for the test below of whether the destination lies inside the subtree.
  const std::unordered_set<std::string> subtree_ids(result.moved_list_ids.begin(),
                                                    result.moved_list_ids.end());
  // A reference into the result, valid because moved_list_ids is not changed after this point.
  const std::string& root_id = result.moved_list_ids.front();

  // The source: its notebook, and its context for a context list.
  std::optional<std::string> source_context;
  // Stays without a context for a general list, which lets the comparison with the destination's
  // context below work for both scopes.
  std::string source_notebook;
  if (source_scope == MoveScope::context) {
    auto root = entities::find_by_id<ContextTaskList>(connection, root_id);
    if (!root) throw Error::not_found("Source context list not found: " + root_id);
    source_notebook = source_context_notebook(connection, root->context_id);
    source_context = root->context_id;
  } else {
    auto root = entities::find_by_id<ProjectTaskList>(connection, root_id);
    if (!root) throw Error::not_found("Source project list not found: " + root_id);
    source_notebook = root->project_id;
  }

  const MoveDestination destination = resolve_move_destination(
      connection, MoveListFamily::tasks, MoveListRole::parent, target_scope, target_context_id,
      target_project_id, target_parent_list_id);
  check_same_notebook(source_notebook, destination);
  // Hanging the root below one of its own lists would close a loop cut off from the top level.
  if (destination.list_id && subtree_ids.contains(*destination.list_id)) {
    throw Error::custom("Cannot move a list into itself or one of its descendants");
  }

  // Already under that parent: nothing is written and the list keeps its place among its siblings.
  // For general lists both contexts are empty and compare equal, the notebook having been checked
  // above. The lists are still reported, but no task ids.
  if (source_scope == target_scope && source_context == destination.context_id &&
      subtree.front().parent_list_id == destination.list_id) {
    if (source_context) result.affected_context_ids.push_back(*source_context);
    transaction.commit();
    return result;
  }

  // Only the vector of the source scope is filled. The full records are kept because a move across
  // scopes writes its copies from them.
  std::vector<ContextTask> context_tasks;
  std::vector<ProjectTask> project_tasks;
  if (source_scope == MoveScope::context) {
    context_tasks = tasks_in_lists<ContextTask>(connection, result.moved_list_ids);
    result.moved_task_ids = ids_of(context_tasks);
  } else {
    project_tasks = tasks_in_lists<ProjectTask>(connection, result.moved_list_ids);
    result.moved_task_ids = ids_of(project_tasks);
  }

  // Only across scopes: within one scope the rows are in the target table already and would clash
  // with themselves.
  if (source_scope != target_scope) {
    const std::string_view where = target_scope == MoveScope::context ? "context" : "notebook";
    if (auto taken = first_taken_id(connection, target_tables.list_table, result.moved_list_ids)) {
      throw Error::custom(move_collision(where, "list", *taken));
    }
    if (auto taken = first_taken_id(connection, target_tables.item_table, result.moved_task_ids)) {
      throw Error::custom(move_collision(where, "task", *taken));
    }
  }

  const std::string& container = destination.container_id();
  // Frees the first place among the new siblings before the root is written there.
  shift_sibling_lists(connection, target_tables, container, root_id, destination.list_id,
                      clock.seconds);
  if (source_scope == target_scope) {
    // A context task stores its context itself, so each task of the subtree has to follow its list
    // to the new one.
    if (target_scope == MoveScope::context) {
      move_list_in_place(connection, target_tables, result.moved_list_ids, result.moved_task_ids,
                         container, destination.list_id, clock.seconds, clock.text);
    } else {
      // A general task's notebook is the list's, which a move never changes: no task row is
      // written.
      std::vector<std::string> other_notebook;
      // Only tasks whose stored notebook differs from the container are picked out to be
      // rewritten; the others keep their updated_at.
      for (const ProjectTask& task : project_tasks) {
        if (task.project_id != container) other_notebook.push_back(task.id);
      }
      move_list_in_place(connection, target_tables, result.moved_list_ids, other_notebook,
                         container, destination.list_id, clock.seconds, std::nullopt);
    }
  } else {
    // Lists before tasks: the copied tasks name these lists in their list_id.
    insert_subtree_lists(connection, target_tables, subtree, container, destination.list_id,
                         clock.seconds);
    if (target_scope == MoveScope::project) {
      Statement insert = connection.prepare(kInsertProjectTask);
      for (const ContextTask& task : context_tasks) {
        // Unlike a single moved task, these keep their list and order_index, so the order inside
        // each list survives the move.
        insert_as_project_task(insert, task, container, task.list_id, task.order_index, clock);
      }
    } else {
      Statement insert = connection.prepare(kInsertContextTask);
      for (const ProjectTask& task : project_tasks) {
        insert_as_context_task(insert, task, container, task.list_id, task.order_index, clock);
      }
    }
    // The source rows can go now, as the copies were made from the records in memory.
    delete_moved_rows(connection, source_tables, result.moved_list_ids, result.moved_task_ids);
  }

  result.affected_context_ids = affected_contexts(source_context, destination);
  // Counts tasks, not lists: three lists holding five tasks give 5, and an empty list gives 0.
  // Tasks whose rows needed no change are included.
  result.moved_count = result.moved_task_ids.size();
  transaction.commit();
  return result;
}

// Passes the key for the item ids along, as the serializer it hands over to does not fix that name
// itself.
JsonObject serialize_task_list_move_result(const TaskListMoveResult& result) {
  return serialize_list_move(result.moved_list_ids, "movedTaskIds", result.moved_task_ids,
                             result.affected_context_ids, result.moved_count);
}

}  // namespace tamsork_db
