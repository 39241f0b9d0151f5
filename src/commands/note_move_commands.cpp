/*
 * Builds the two command rows that move a set of notes or one note list. Each body converts both
 * scopes first, then makes one database library call inside db_operation and shapes its result as
 * the JSON reply. The scope arguments are checked against the row before the body runs, so the
 * bodies convert them without handling bad input themselves.
 */
#include "commands/note_move_commands.hpp"

#include <stdexcept>
#include <string_view>

#include "commands/command_rows.hpp"
#include "commands/move_scope_arg.hpp"
#include "tamsork_db/move_scope.hpp"
#include "tamsork_db/note_move_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
using tamsork_db::MoveScope;


}  // namespace

std::vector<CommandRow> note_move_command_rows() {
  std::vector<CommandRow> rows;
  const std::vector<StateName> db{StateName::db};

  rows.push_back({"db_move_notes",
                  Route::task,
                  {{"noteIds", kStrings},
                   {"sourceScope", kScope},
                   {"targetScope", kScope},
                   {"targetContextId", kString, true},
                   {"targetProjectId", kString, true},
                   {"targetListId", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    // The ids and both scopes are read outside the database step, so a scope that
                    // fails to convert throws before db_operation is entered.
                    const auto note_ids = ctx.args.strings("noteIds");
                    const MoveScope source = move_scope_arg(ctx.args, "sourceScope");
                    const MoveScope target = move_scope_arg(ctx.args, "targetScope");
                    return db_operation(ctx, "move notes", [&](Connection& c) {
                      Json reply = Json::object();
                      // The count is wrapped in an object: when move_notes returns 3, the reply is
                      // {"movedCount": 3}.
                      tamsork_db::json_field_u64(
                          reply, "movedCount",
                          tamsork_db::move_notes(c, note_ids, source, target,
                                                 ctx.args.opt_string("targetContextId"),
                                                 ctx.args.opt_string("targetProjectId"),
                                                 ctx.args.opt_string("targetListId")));
                      return reply;
                    });
                  }});
  rows.push_back(
      {"db_move_note_list",
       Route::task,
       {{"listId", kString},
        {"sourceScope", kScope},
        {"targetScope", kScope},
        {"targetContextId", kString, true},
        {"targetProjectId", kString, true},
        {"targetParentListId", kString, true}},
       db,
       {},
       [](CommandContext& ctx) -> Json {
         const MoveScope source = move_scope_arg(ctx.args, "sourceScope");
         const MoveScope target = move_scope_arg(ctx.args, "targetScope");
         return db_operation(ctx, "move note list", [&](Connection& c) {
           // The optional target ids pass through as given or absent; nothing in this body ties
           // them to the target scope. The captured references hold because db_operation hands
           // back the finished reply before the body ends.
           return tamsork_db::serialize_note_list_move_result(tamsork_db::move_note_list(
               c, ctx.args.string("listId"), source, target, ctx.args.opt_string("targetContextId"),
               ctx.args.opt_string("targetProjectId"), ctx.args.opt_string("targetParentListId")));
         });
       }});
  return rows;
}

}  // namespace tamsork::commands
