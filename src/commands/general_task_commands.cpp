/*
 * Builds the dispatcher rows through which callers read and change a notebook's tasks and task
 * lists in the database. Each row comes from db_row, which is given the command name, the argument
 * specs and the body. A body passes its arguments to a tamsork_db function inside db_operation,
 * which supplies the Connection; where a record comes back, it is turned into JSON only after
 * db_operation has returned. Commands that delete or reorder reply with null, the others with the
 * record or records concerned.
 */
#include "commands/general_task_commands.hpp"

#include <string>
#include <vector>

#include "commands/command_rows.hpp"
#include "commands/flat_order_items.hpp"
#include "tamsork_db/entity_json.hpp"
#include "tamsork_db/project_task_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
using tamsork_db::ProjectTask;
using tamsork_db::ProjectTaskList;
using tamsork_db::ProjectTasksFlatOrderItem;

// Shared by the flat-order argument spec and the check below, so that both use one record name.
constexpr std::string_view kFlatOrderItem = "ProjectTasksFlatOrderItem";

// Binds the record name, giving the check the one-argument form that the record_list spec points
// to. The element rules themselves are in check_flat_order_element, so a change there reaches this
// command too.
std::optional<std::string> check_flat_order_item(const Json& value) {
  return check_flat_order_element(value, kFlatOrderItem);
}

// Serves tasks and task lists alike, with the overload of serialize_entity chosen by Record. The
// call is namespace-qualified, so the overload must be declared before this template, as the
// headers included above do. An empty vector gives [], not null.
template <typename Record>
Json records_json(const std::vector<Record>& records) {
  Json array = Json::array();
  for (const Record& record : records)
    array.push_back(tamsork_db::entities::serialize_entity(record));
  return array;
}

}  // namespace

// The lambdas have no captures and reach their arguments through ctx, so the rows may outlive this
// call. References to this function's locals would not.
std::vector<CommandRow> general_task_command_rows() {
  using tamsork_db::entities::serialize_entity;
  std::vector<CommandRow> rows;

  // Tasks ---------------------------------------------------------------------------------------

  rows.push_back(
      db_row("db_get_project_tasks", {{"projectId", kString}}, [](CommandContext& ctx) -> Json {
        const std::string& project_id = ctx.args.string("projectId");
        // The lambda returns plain records, which db_operation passes back; by then the lambda has
        // run, so what it borrowed by reference needs to live no longer than this body.
        auto tasks = db_operation(ctx, "get general tasks", [&](Connection& c) {
          return tamsork_db::list_project_tasks(c, project_id);
        });
        return records_json(tasks);
      }));
  // Both description and listId are marked optional by the trailing true and read with opt_string.
  // A task can thus be created without naming a list, and create_project_task receives listId as
  // absent.
  rows.push_back(
      db_row("db_create_project_task",
             {{"projectId", kString},
              {"title", kString},
              {"description", kString, true},
              {"listId", kString, true}},
             [](CommandContext& ctx) -> Json {
               ProjectTask task = db_operation(ctx, "create general task", [&](Connection& c) {
                 return tamsork_db::create_project_task(
                     c, ctx.args.string("projectId"), ctx.args.string("title"),
                     ctx.args.opt_string("description"), ctx.args.opt_string("listId"));
               });
               return serialize_entity(task);
             }));
  // The title has to be sent at each update, even if unchanged. The list is not among the
  // arguments: moving a task has its own command below.
  rows.push_back(db_row("db_update_project_task",
                        {{"taskId", kString}, {"title", kString}, {"description", kString, true}},
                        [](CommandContext& ctx) -> Json {
                          ProjectTask task =
                              db_operation(ctx, "update general task", [&](Connection& c) {
                                return tamsork_db::update_project_task(
                                    c, ctx.args.string("taskId"), ctx.args.string("title"),
                                    ctx.args.opt_string("description"));
                              });
                          return serialize_entity(task);
                        }));
  rows.push_back(
      db_row("db_delete_project_task", {{"taskId", kString}}, [](CommandContext& ctx) -> Json {
        db_operation(ctx, "delete general task", [&](Connection& c) {
          tamsork_db::delete_project_task(c, ctx.args.string("taskId"));
        });
        // The delete yields no record, so null is the reply. It is reached only if db_operation
        // returned without throwing.
        return nullptr;
      }));
  // The status is checked here only as a string. Which words are accepted is up to
  // set_project_task_status.
  rows.push_back(db_row("db_set_project_task_status", {{"taskId", kString}, {"status", kString}},
                        [](CommandContext& ctx) -> Json {
                          ProjectTask task =
                              db_operation(ctx, "set general task status", [&](Connection& c) {
                                return tamsork_db::set_project_task_status(
                                    c, ctx.args.string("taskId"), ctx.args.string("status"));
                              });
                          return serialize_entity(task);
                        }));
  rows.push_back(db_row("db_reorder_project_tasks",
                        {{"projectId", kString}, {"taskIdsInOrder", kStrings}},
                        [](CommandContext& ctx) -> Json {
                          // Taken out before the operation starts, so the lambda only borrows a
                          // list that is ready. The order is the caller's, with duplicates left
                          // in.
                          const auto ids = ctx.args.strings("taskIdsInOrder");
                          db_operation(ctx, "reorder general tasks", [&](Connection& c) {
                            tamsork_db::reorder_project_tasks(c, ctx.args.string("projectId"), ids);
                          });
                          return nullptr;
                        }));
  // Without listId the call still goes ahead, with no target list named. The reply is the task
  // returned by the move, not the one the caller held before.
  rows.push_back(db_row(
      "db_move_project_task_to_list", {{"taskId", kString}, {"listId", kString, true}},
      [](CommandContext& ctx) -> Json {
        ProjectTask task = db_operation(ctx, "move general task to list", [&](Connection& c) {
          return tamsork_db::move_project_task_to_list(c, ctx.args.string("taskId"),
                                                       ctx.args.opt_string("listId"));
        });
        return serialize_entity(task);
      }));

  // Task lists ----------------------------------------------------------------------------------

  rows.push_back(db_row(
      "db_list_project_task_lists", {{"projectId", kString}}, [](CommandContext& ctx) -> Json {
        auto lists = db_operation(ctx, "list general task lists", [&](Connection& c) {
          return tamsork_db::list_project_task_lists(c, ctx.args.string("projectId"));
        });
        return records_json(lists);
      }));
  // parentListId is what nests a list under another; left out, the list is created with no parent
  // named.
  rows.push_back(db_row(
      "db_create_project_task_list",
      {{"projectId", kString}, {"title", kString}, {"parentListId", kString, true}},
      [](CommandContext& ctx) -> Json {
        ProjectTaskList list = db_operation(ctx, "create general task list", [&](Connection& c) {
          return tamsork_db::create_project_task_list(c, ctx.args.string("projectId"),
                                                      ctx.args.string("title"),
                                                      ctx.args.opt_string("parentListId"));
        });
        return serialize_entity(list);
      }));
  // An omitted parentListId is passed on as absent rather than filled in from the stored list, so
  // update_project_task_list decides what that means for the nesting.
  rows.push_back(db_row("db_update_project_task_list",
                        {{"listId", kString}, {"title", kString}, {"parentListId", kString, true}},
                        [](CommandContext& ctx) -> Json {
                          ProjectTaskList list =
                              db_operation(ctx, "update general task list", [&](Connection& c) {
                                return tamsork_db::update_project_task_list(
                                    c, ctx.args.string("listId"), ctx.args.string("title"),
                                    ctx.args.opt_string("parentListId"));
                              });
                          return serialize_entity(list);
                        }));
  rows.push_back(
      db_row("db_delete_project_task_list", {{"listId", kString}}, [](CommandContext& ctx) -> Json {
        db_operation(ctx, "delete general task list", [&](Connection& c) {
          tamsork_db::delete_project_task_list(c, ctx.args.string("listId"));
        });
        return nullptr;
      }));
  // Sets rather than flips: isCollapsed is the state wanted, whatever the list's present one.
  // Sending true twice asks for a collapsed list both times.
  rows.push_back(
      db_row("db_toggle_project_task_list_collapsed", {{"listId", kString}, {"isCollapsed", kBool}},
             [](CommandContext& ctx) -> Json {
               ProjectTaskList list =
                   db_operation(ctx, "toggle general task list collapsed", [&](Connection& c) {
                     return tamsork_db::set_project_task_list_collapsed(
                         c, ctx.args.string("listId"), ctx.args.boolean("isCollapsed"));
                   });
               return serialize_entity(list);
             }));
  rows.push_back(db_row(
      "db_reorder_project_task_lists", {{"projectId", kString}, {"listIdsInOrder", kStrings}},
      [](CommandContext& ctx) -> Json {
        // As with the task order, the ids are read first and passed on in the sequence received.
        const auto ids = ctx.args.strings("listIdsInOrder");
        db_operation(ctx, "reorder general task lists", [&](Connection& c) {
          tamsork_db::reorder_project_task_lists(c, ctx.args.string("projectId"), ids);
        });
        return nullptr;
      }));
  // Takes one sequence that mixes tasks and lists, where the two reorder commands above each take
  // ids of a single kind.
  rows.push_back(db_row(
      "db_reorder_project_tasks_and_lists",
      {{"projectId", kString},
       {"flatOrder", {ArgKind::record_list, kFlatOrderItem, &check_flat_order_item}}},
      [](CommandContext& ctx) -> Json {
        // Turns the JSON elements into typed items ahead of the database work, so a conversion
        // that throws leaves db_operation uncalled.
        const auto items = read_flat_order<ProjectTasksFlatOrderItem>(ctx.args.json("flatOrder"));
        db_operation(ctx, "reorder general tasks and lists", [&](Connection& c) {
          tamsork_db::reorder_project_tasks_and_lists(c, ctx.args.string("projectId"), items);
        });
        return nullptr;
      }));
  return rows;
}

}  // namespace tamsork::commands
