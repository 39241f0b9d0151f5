/*
 * Builds the rows for moving tasks and for moving a task list between scopes. Each row pairs an
 * argument list with a body that reads the scopes, runs the move through db_operation and turns
 * the result into the JSON reply. The argument names in a row's list and those its body reads must
 * stay in step.
 */
#include "commands/task_move_commands.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include "commands/command_rows.hpp"
#include "commands/move_scope_arg.hpp"
#include "tamsork_db/move_scope.hpp"
#include "tamsork_db/task_move_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
using tamsork_db::MoveScope;


}  // namespace

std::vector<CommandRow> task_move_command_rows() {
  std::vector<CommandRow> rows;

  rows.push_back(
      db_row("db_move_tasks",
             {{"taskIds", kStrings},
              {"sourceScope", kScope},
              {"targetScope", kScope},
              {"targetContextId", kString, true},
              {"targetProjectId", kString, true},
              {"targetListId", kString, true}},
             [](CommandContext& ctx) -> Json {
               // The ids and both scopes are read before db_operation starts, so an argument that
               // fails to parse ends the command before the move begins.
               const auto task_ids = ctx.args.strings("taskIds");
               const MoveScope source = move_scope_arg(ctx.args, "sourceScope");
               const MoveScope target = move_scope_arg(ctx.args, "targetScope");
               // The lambda captures locals by reference and its result is used at once, so it
               // must run to its end inside this call.
               const std::uint64_t moved = db_operation(ctx, "move tasks", [&](Connection& c) {
                 return tamsork_db::move_tasks(
                     c, task_ids, source, target, ctx.args.opt_string("targetContextId"),
                     ctx.args.opt_string("targetProjectId"), ctx.args.opt_string("targetListId"));
               });
               Json reply = Json::object();
               tamsork_db::json_field_u64(reply, "movedCount", moved);
               return reply;
             }));

  // Takes one list id where the row above takes many task ids, and its optional destination is
  // targetParentListId, not targetListId.
  rows.push_back(db_row(
      "db_move_task_list",
      {{"listId", kString},
       {"sourceScope", kScope},
       {"targetScope", kScope},
       {"targetContextId", kString, true},
       {"targetProjectId", kString, true},
       {"targetParentListId", kString, true}},
      [](CommandContext& ctx) -> Json {
        const MoveScope source = move_scope_arg(ctx.args, "sourceScope");
        const MoveScope target = move_scope_arg(ctx.args, "targetScope");
        const auto result = db_operation(ctx, "move task list", [&](Connection& c) {
          return tamsork_db::move_task_list(
              c, ctx.args.string("listId"), source, target, ctx.args.opt_string("targetContextId"),
              ctx.args.opt_string("targetProjectId"), ctx.args.opt_string("targetParentListId"));
        });
        return tamsork_db::serialize_task_list_move_result(result);
      }));

  return rows;
}

}  // namespace tamsork::commands
