#include "commands/context_commands.hpp"

#include <string_view>

#include "commands/command_rows.hpp"
#include "tamsork_db/context_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;


Json contexts_json(const std::vector<tamsork_db::SessionContext>& contexts) {
  Json array = Json::array();
  for (const auto& context : contexts)
    array.push_back(tamsork_db::serialize_session_context(context));
  return array;
}

Json context_names_json(const std::vector<std::pair<std::string, std::string>>& names) {
  Json array = Json::array();
  for (const auto& [id, name] : names) {
    Json entry = Json::object();
    tamsork_db::json_field_string(entry, "id", id);
    tamsork_db::json_field_string(entry, "name", name);
    array.push_back(std::move(entry));
  }
  return array;
}

// A true clearDescription wins over any description given with it.
tamsork_db::DescriptionChange description_change(const Arguments& args) {
  if (args.opt_boolean("clearDescription").value_or(false)) {
    return tamsork_db::DescriptionChange::clear();
  }
  if (std::optional<std::string> text = args.opt_string("description")) {
    return tamsork_db::DescriptionChange::set_to(std::move(*text));
  }
  return tamsork_db::DescriptionChange::keep();
}

}  // namespace

std::vector<CommandRow> context_command_rows() {
  std::vector<CommandRow> rows;
  const std::vector<StateName> db{StateName::db};

  rows.push_back({"db_get_project_contexts",
                  Route::task,
                  {{"projectId", kString}, {"status", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "get contexts", [&](Connection& c) {
                      return contexts_json(tamsork_db::list_project_contexts(
                          c, ctx.args.string("projectId"), ctx.args.opt_string("status")));
                    });
                  }});
  rows.push_back({"db_get_project_context_names",
                  Route::task,
                  {{"projectId", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "get context names", [&](Connection& c) {
                      return context_names_json(
                          tamsork_db::list_project_context_names(c, ctx.args.string("projectId")));
                    });
                  }});
  rows.push_back({"db_create_context",
                  Route::task,
                  {{"projectId", kString},
                   {"name", kString},
                   {"description", kString, true},
                   {"kind", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "create context", [&](Connection& c) {
                      return tamsork_db::serialize_session_context(tamsork_db::create_context(
                          c, ctx.args.string("projectId"), ctx.args.string("name"),
                          ctx.args.opt_string("description"), ctx.args.opt_string("kind")));
                    });
                  }});
  rows.push_back({"db_update_context",
                  Route::task,
                  {{"contextId", kString},
                   {"name", kString, true},
                   {"description", kString, true},
                   {"clearDescription", kBool, true},
                   {"kind", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "update context", [&](Connection& c) {
                      return tamsork_db::serialize_session_context(tamsork_db::update_context(
                          c, ctx.args.string("contextId"), ctx.args.opt_string("name"),
                          description_change(ctx.args), ctx.args.opt_string("kind")));
                    });
                  }});
  rows.push_back({"db_update_context_retro",
                  Route::task,
                  {{"contextId", kString}, {"retro", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "update context retro", [&](Connection& c) {
                      return tamsork_db::serialize_session_context(tamsork_db::update_context_retro(
                          c, ctx.args.string("contextId"), ctx.args.string("retro")));
                    });
                  }});
  return rows;
}

}  // namespace tamsork::commands
