#include "commands/context_state_commands.hpp"

#include <string>

#include "commands/command_rows.hpp"
#include "tamsork_db/context_state_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;


Json context_json(const tamsork_db::SessionContext& context) {
  return tamsork_db::serialize_session_context(context);
}

}  // namespace

std::vector<CommandRow> context_state_command_rows() {
  std::vector<CommandRow> rows;
  const std::vector<StateName> db{StateName::db};

  // Status and Welcome flag.
  rows.push_back({"db_set_context_next",
                  Route::task,
                  {{"contextId", kString}, {"next", kBool}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "set context next state", [&](Connection& c) {
                      return context_json(tamsork_db::set_context_next(
                          c, ctx.args.string("contextId"), ctx.args.boolean("next")));
                    });
                  }});
  rows.push_back({"db_set_context_archived",
                  Route::task,
                  {{"contextId", kString}, {"archived", kBool}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "set context archived state", [&](Connection& c) {
                      return context_json(tamsork_db::set_context_archived(
                          c, ctx.args.string("contextId"), ctx.args.boolean("archived")));
                    });
                  }});
  rows.push_back({"db_set_context_completed",
                  Route::task,
                  {{"contextId", kString}, {"completed", kBool}, {"retro", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "set context completed state", [&](Connection& c) {
                      return context_json(tamsork_db::set_context_completed(
                          c, ctx.args.string("contextId"), ctx.args.boolean("completed"),
                          ctx.args.opt_string("retro")));
                    });
                  }});
  rows.push_back({"db_mark_context_as_welcome",
                  Route::task,
                  {{"contextId", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    db_operation(ctx, "mark context as welcome", [&](Connection& c) {
                      tamsork_db::mark_context_as_welcome(c, ctx.args.string("contextId"));
                    });
                    return nullptr;
                  }});

  // Tabs and deletion.
  rows.push_back({"db_set_context_tab_visible",
                  Route::task,
                  {{"contextId", kString}, {"visible", kBool}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "set context tab visibility", [&](Connection& c) {
                      return context_json(tamsork_db::set_context_tab_visible(
                          c, ctx.args.string("contextId"), ctx.args.boolean("visible")));
                    });
                  }});
  rows.push_back(
      {"db_reorder_active_context_tabs",
       Route::task,
       {{"projectId", kString}, {"orderedContextIds", kStrings}, {"status", kString, true}},
       db,
       {},
       [](CommandContext& ctx) -> Json {
         // An empty status is kept, so that it is refused rather than defaulted.
         const std::string status = ctx.args.opt_string("status").value_or("active");
         db_operation(ctx, "reorder " + status + " context tabs", [&](Connection& c) {
           tamsork_db::reorder_context_tabs(c, ctx.args.string("projectId"),
                                            ctx.args.strings("orderedContextIds"), status);
         });
         return nullptr;
       }});
  rows.push_back({"db_delete_context",
                  Route::task,
                  {{"contextId", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    db_operation(ctx, "delete context", [&](Connection& c) {
                      tamsork_db::delete_context(c, ctx.args.string("contextId"));
                    });
                    return nullptr;
                  }});

  // View state.
  rows.push_back({"db_update_context_view_state",
                  Route::task,
                  {{"contextId", kString},
                   {"view", kString, true},
                   {"lastOpenDocPath", kString, true},
                   {"clearView", kBool, true},
                   {"clearLastOpenDocPath", kBool, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "update context view state", [&](Connection& c) {
                      return context_json(tamsork_db::update_context_view_state(
                          c, ctx.args.string("contextId"), ctx.args.opt_string("view"),
                          ctx.args.opt_string("lastOpenDocPath"),
                          ctx.args.opt_boolean("clearView").value_or(false),
                          ctx.args.opt_boolean("clearLastOpenDocPath").value_or(false)));
                    });
                  }});
  rows.push_back({"db_get_project_context_view",
                  Route::task,
                  {{"projectId", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    std::optional<std::string> view =
                        db_operation(ctx, "read the notebook's view", [&](Connection& c) {
                          return tamsork_db::get_project_context_view(c,
                                                                      ctx.args.string("projectId"));
                        });
                    if (!view) return nullptr;
                    return *view;
                  }});
  rows.push_back({"db_set_project_context_view",
                  Route::task,
                  {{"projectId", kString}, {"view", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    db_operation(ctx, "save the notebook's view", [&](Connection& c) {
                      tamsork_db::set_project_context_view(c, ctx.args.string("projectId"),
                                                           ctx.args.opt_string("view"));
                    });
                    return nullptr;
                  }});
  return rows;
}

}  // namespace tamsork::commands
