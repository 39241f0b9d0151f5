/*
 * Supplies the commands for a context's tasks and task lists, and for the task counts of a
 * project. Each body runs one tamsork_db operation through db_operation, keeps the result in a
 * local, and serialises it only after that call has returned. The connection callback thus covers
 * the database work alone, and an exception from the serialising step is not given the "Failed to
 * <action>" text. Unlike the reorderings of notes, those of tasks and task lists reply with the
 * lists the operations return; only the two deletions reply null.
 */
#include "commands/context_task_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "commands/command_rows.hpp"
#include "tamsork_db/session_context_task_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
using tamsork_db::ContextTask;
using tamsork_db::ContextTaskList;


// Begins with an explicit array so that a context without tasks replies [], since a default Json
// would be null.
Json tasks_json(const std::vector<ContextTask>& tasks) {
  Json array = Json::array();
  for (const ContextTask& task : tasks) array.push_back(tamsork_db::serialize_context_task(task));
  return array;
}

// Task lists go through the serialiser of note lists, so both kinds have the same JSON form on the
// page. A change to serialize_context_note_list therefore alters the replies here as well.
Json lists_json(const std::vector<ContextTaskList>& lists) {
  Json array = Json::array();
  for (const ContextTaskList& list : lists) {
    array.push_back(tamsork_db::serialize_context_note_list(list));
  }
  return array;
}

}  // namespace

// Each row is made by db_row, which sets the task route and the db state. Row names must be unique
// across the whole command table, or the Dispatcher's constructor throws.
std::vector<CommandRow> context_task_command_rows() {
  using tamsork_db::serialize_context_note_list;
  using tamsork_db::serialize_context_task;
  std::vector<CommandRow> rows;

  // Listing and counts --------------------------------------------------------------------------

  rows.push_back(
      db_row("db_list_context_tasks", {{"contextId", kString}}, [](CommandContext& ctx) -> Json {
        // The result is held by value, so it can be used after db_operation has returned.
        auto tasks = db_operation(ctx, "list context tasks", [&](Connection& c) {
          return tamsork_db::list_context_tasks(c, ctx.args.string("contextId"));
        });
        return tasks_json(tasks);
      }));
  rows.push_back(db_row(
      "db_list_context_task_lists", {{"contextId", kString}}, [](CommandContext& ctx) -> Json {
        // Lists and tasks are fetched by separate commands, so a page that shows both makes two
        // calls, and a change can fall between them.
        auto lists = db_operation(ctx, "list context task lists", [&](Connection& c) {
          return tamsork_db::list_context_task_lists(c, ctx.args.string("contextId"));
        });
        return lists_json(lists);
      }));
  rows.push_back(db_row(
      "db_get_project_task_counts", {{"projectId", kString}}, [](CommandContext& ctx) -> Json {
        // The prefix names general tasks although the counts are of context tasks.
        auto counts = db_operation(ctx, "count general tasks", [&](Connection& c) {
          // Counts are asked for a whole project, so one call covers it without a context id.
          return tamsork_db::get_project_task_counts(c, ctx.args.string("projectId"));
        });
        // Follows the same pattern as tasks_json: an explicit array, so a result with no counts is
        // [] and not null.
        Json array = Json::array();
        for (const auto& count : counts) {
          array.push_back(tamsork_db::serialize_context_task_count(count));
        }
        return array;
      }));

  // Tasks ---------------------------------------------------------------------------------------

  rows.push_back(db_row("db_create_context_task",
                        {{"contextId", kString},
                         {"title", kString},
                         {"description", kString, true},
                         {"status", kString, true},
                         {"listId", kString, true}},
                        [](CommandContext& ctx) -> Json {
                          // Only contextId and title are required. Description, status and listId
                          // reach the operation as optionals, so a default status, if one applies,
                          // is chosen there and not in this body.
                          ContextTask task =
                              db_operation(ctx, "create context task", [&](Connection& c) {
                                return tamsork_db::create_context_task(
                                    c, ctx.args.string("contextId"), ctx.args.string("title"),
                                    ctx.args.opt_string("description"),
                                    ctx.args.opt_string("status"), ctx.args.opt_string("listId"));
                              });
                          return serialize_context_task(task);
                        }));
  // Status and list are not among the arguments: they have commands of their own below, so an edit
  // of the text sends neither.
  rows.push_back(db_row("db_update_context_task",
                        {{"taskId", kString}, {"title", kString}, {"description", kString, true}},
                        [](CommandContext& ctx) -> Json {
                          // An absent description is passed on as an empty optional, not replaced
                          // by the stored one.
                          ContextTask task =
                              db_operation(ctx, "update context task", [&](Connection& c) {
                                return tamsork_db::update_context_task(
                                    c, ctx.args.string("taskId"), ctx.args.string("title"),
                                    ctx.args.opt_string("description"));
                              });
                          return serialize_context_task(task);
                        }));
  // Here the status is required, unlike at creation, because a call without one would have nothing
  // to set. Its text is not compared with any list of allowed values in this body.
  rows.push_back(db_row("db_set_context_task_status", {{"taskId", kString}, {"status", kString}},
                        [](CommandContext& ctx) -> Json {
                          ContextTask task =
                              db_operation(ctx, "set context task status", [&](Connection& c) {
                                return tamsork_db::set_context_task_status(
                                    c, ctx.args.string("taskId"), ctx.args.string("status"));
                              });
                          return serialize_context_task(task);
                        }));
  rows.push_back(
      db_row("db_delete_context_task", {{"taskId", kString}}, [](CommandContext& ctx) -> Json {
        // The operation gives nothing back, and a failure leaves by exception, so null is replied
        // only after the deletion has returned normally.
        db_operation(ctx, "delete context task", [&](Connection& c) {
          tamsork_db::delete_context_task(c, ctx.args.string("taskId"));
        });
        return nullptr;
      }));
  rows.push_back(
      db_row("db_reorder_context_tasks", {{"contextId", kString}, {"taskIdsInOrder", kStrings}},
             [](CommandContext& ctx) -> Json {
               // Read before db_operation, so the array is taken from the arguments before the
               // shared connection is held. The callback refers to this local, which outlives the
               // call.
               const auto ids = ctx.args.strings("taskIdsInOrder");
               auto tasks = db_operation(ctx, "reorder context tasks", [&](Connection& c) {
                 return tamsork_db::reorder_context_tasks(c, ctx.args.string("contextId"), ids);
               });
               // The reply is built from what the operation returned and not from the ids that
               // were sent, so the page can replace its copy with it.
               return tasks_json(tasks);
             }));
  // listId may be left out; the operation then receives no target list, which is different from
  // receiving a list id that does not exist.
  rows.push_back(db_row(
      "db_move_context_task_to_list", {{"taskId", kString}, {"listId", kString, true}},
      [](CommandContext& ctx) -> Json {
        ContextTask task = db_operation(ctx, "move context task to list", [&](Connection& c) {
          return tamsork_db::move_context_task_to_list(c, ctx.args.string("taskId"),
                                                       ctx.args.opt_string("listId"));
        });
        return serialize_context_task(task);
      }));

  // Task lists ----------------------------------------------------------------------------------

  rows.push_back(db_row(
      "db_create_context_task_list",
      {{"contextId", kString}, {"title", kString}, {"parentListId", kString, true}},
      [](CommandContext& ctx) -> Json {
        // Takes an optional parent, so the same command serves a list with a named parent and one
        // without.
        ContextTaskList list = db_operation(ctx, "create context task list", [&](Connection& c) {
          return tamsork_db::create_context_task_list(c, ctx.args.string("contextId"),
                                                      ctx.args.string("title"),
                                                      ctx.args.opt_string("parentListId"));
        });
        // The note list serialiser is used for a single task list too, in keeping with lists_json.
        return serialize_context_note_list(list);
      }));
  rows.push_back(db_row("db_update_context_task_list",
                        {{"listId", kString}, {"title", kString}, {"parentListId", kString, true}},
                        [](CommandContext& ctx) -> Json {
                          // Title and parent are sent on together. When the page only renames a
                          // list, parentListId is still part of the call, empty if it was left
                          // out, and the operation decides what that means for the present parent.
                          ContextTaskList list =
                              db_operation(ctx, "update context task list", [&](Connection& c) {
                                return tamsork_db::update_context_task_list(
                                    c, ctx.args.string("listId"), ctx.args.string("title"),
                                    ctx.args.opt_string("parentListId"));
                              });
                          return serialize_context_note_list(list);
                        }));
  rows.push_back(
      db_row("db_toggle_context_task_list_collapsed", {{"listId", kString}, {"isCollapsed", kBool}},
             [](CommandContext& ctx) -> Json {
               // isCollapsed is the state to set, so repeating a call with true asks for collapsed
               // again and does not flip it back.
               ContextTaskList list =
                   db_operation(ctx, "toggle context task list collapsed", [&](Connection& c) {
                     return tamsork_db::toggle_context_task_list_collapsed(
                         c, ctx.args.string("listId"), ctx.args.boolean("isCollapsed"));
                   });
               return serialize_context_note_list(list);
             }));
  rows.push_back(db_row(
      "db_reorder_context_task_lists", {{"contextId", kString}, {"listIdsInOrder", kStrings}},
      [](CommandContext& ctx) -> Json {
        // As with the task ids, the order is taken from the arguments first; ["b", "a"] reaches
        // the operation as b, then a.
        const auto ids = ctx.args.strings("listIdsInOrder");
        auto lists = db_operation(ctx, "reorder context task lists", [&](Connection& c) {
          return tamsork_db::reorder_context_task_lists(c, ctx.args.string("contextId"), ids);
        });
        // Replies with the lists as returned by the operation, through the same helper as the
        // listing command, so both replies have one form.
        return lists_json(lists);
      }));
  rows.push_back(
      db_row("db_delete_context_task_list", {{"listId", kString}}, [](CommandContext& ctx) -> Json {
        // The body names the list only; what becomes of the tasks in it is settled by the
        // operation.
        db_operation(ctx, "delete context task list", [&](Connection& c) {
          tamsork_db::delete_context_task_list(c, ctx.args.string("listId"));
        });
        return nullptr;
      }));
  return rows;
}

}  // namespace tamsork::commands
