#include "commands/account_commands.hpp"

#include <cstdint>
#include <string_view>

#include "commands/command_rows.hpp"
#include "signin/auth_callback_server.hpp"
#include "tamsork_db/integration_operations.hpp"
#include "tamsork_db/profile_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;


// A database command that answers the account state as read after `operation`.
template <typename F>
CommandRow account_row(std::string_view name, std::vector<ArgSpec> args, std::string_view action,
                       F operation) {
  return db_row(name, std::move(args), [action, operation](CommandContext& ctx) -> Json {
    return db_operation(ctx, action, [&](Connection& c) {
      return tamsork_db::serialize_account_state(operation(ctx, c));
    });
  });
}

// A database command that answers the list of integration preferences.
template <typename F>
CommandRow integration_list_row(std::string_view name, std::vector<ArgSpec> args,
                                std::string_view action, F operation) {
  return db_row(name, std::move(args), [action, operation](CommandContext& ctx) -> Json {
    return db_operation(ctx, action, [&](Connection& c) {
      return tamsork_db::serialize_integration_preferences(operation(ctx, c));
    });
  });
}

std::vector<CommandRow> sign_in_rows() {
  std::vector<CommandRow> rows;
  rows.push_back({"start_auth_callback_server",
                  Route::task,
                  {},
                  {StateName::server},
                  {ServiceName::events},
                  [](CommandContext& ctx) -> Json {
                    try {
                      return ctx.states.server->start(ctx.services.events);
                    } catch (const AuthCallbackStartError& e) {
                      throw CommandError(e.what());
                    }
                  }});
  rows.push_back({"stop_auth_callback_server",
                  Route::task,
                  {},
                  {StateName::server},
                  {},
                  [](CommandContext& ctx) -> Json {
                    ctx.states.server->stop();
                    return nullptr;
                  }});
  return rows;
}

std::vector<CommandRow> account_state_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(account_row(
      "get_account_state", {}, "get account state",
      [](CommandContext&, Connection& c) { return tamsork_db::read_account_state(c); }));
  rows.push_back(account_row(
      "set_account_identity",
      {{"supabaseUserId", kString, true}, {"email", kString, true}, {"displayName", kString, true}},
      "save account identity", [](CommandContext& ctx, Connection& c) {
        return tamsork_db::set_account_identity(c, ctx.args.opt_string("supabaseUserId"),
                                                ctx.args.opt_string("email"),
                                                ctx.args.opt_string("displayName"));
      }));
  rows.push_back(account_row("set_account_prompt", {{"count", kI32}, {"nextAt", kI64, true}},
                             "save account prompt schedule",
                             [](CommandContext& ctx, Connection& c) {
                               return tamsork_db::set_account_prompt(
                                   c, static_cast<std::int32_t>(ctx.args.integer("count")),
                                   ctx.args.opt_integer("nextAt"));
                             }));
  rows.push_back(account_row("set_last_activity_ping", {{"day", kString}},
                             "save last activity ping", [](CommandContext& ctx, Connection& c) {
                               return tamsork_db::set_last_activity_ping(c, ctx.args.string("day"));
                             }));
  rows.push_back(
      account_row("set_onboarding_account_step", {{"step", kString}},
                  "save onboarding account step", [](CommandContext& ctx, Connection& c) {
                    return tamsork_db::set_onboarding_account_step(c, ctx.args.string("step"));
                  }));
  rows.push_back(account_row("set_usage_ping_enabled", {{"enabled", kBool}},
                             "save usage ping setting", [](CommandContext& ctx, Connection& c) {
                               return tamsork_db::set_usage_ping_enabled(
                                   c, ctx.args.boolean("enabled"));
                             }));
  return rows;
}

std::vector<CommandRow> profile_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(db_row("get_user_profile", {}, [](CommandContext& ctx) -> Json {
    return db_operation(ctx, "get user profile", [](Connection& c) {
      return tamsork_db::serialize_user_profile(tamsork_db::get_profile_row(c));
    });
  }));
  rows.push_back(
      db_row("update_user_profile", {{"displayName", kString, true}, {"avatarPath", kString, true}},
             [](CommandContext& ctx) -> Json {
               return db_operation(ctx, "update user profile", [&](Connection& c) {
                 return tamsork_db::serialize_user_profile(tamsork_db::update_user_profile(
                     c, ctx.args.opt_string("displayName"), ctx.args.opt_string("avatarPath")));
               });
             }));
  rows.push_back(db_row("get_usage_counts", {}, [](CommandContext& ctx) -> Json {
    return db_operation(ctx, "count usage", [](Connection& c) {
      Json counts = Json::object();
      tamsork_db::json_field_i64(counts, "contextsCount",
                                 tamsork_db::count_non_welcome_contexts(c));
      return counts;
    });
  }));
  return rows;
}

std::vector<CommandRow> integration_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(integration_list_row(
      "get_integration_preferences", {}, "get integration preferences",
      [](CommandContext&, Connection& c) { return tamsork_db::list_integration_preferences(c); }));
  rows.push_back(db_row(
      "update_integration_preference", {{"id", kString}, {"enabled", kBool}, {"sortOrder", kI32}},
      [](CommandContext& ctx) -> Json {
        return db_operation(ctx, "update integration preference", [&](Connection& c) {
          return tamsork_db::serialize_integration_preference(
              tamsork_db::update_integration_preference(
                  c, ctx.args.string("id"), ctx.args.boolean("enabled"),
                  static_cast<std::int32_t>(ctx.args.integer("sortOrder"))));
        });
      }));
  rows.push_back(integration_list_row(
      "reset_integration_preferences", {}, "reset integration preferences",
      [](CommandContext&, Connection& c) { return tamsork_db::reset_integration_preferences(c); }));
  rows.push_back(
      integration_list_row("set_default_integration", {{"id", kString}}, "set default integration",
                           [](CommandContext& ctx, Connection& c) {
                             return tamsork_db::set_default_integration(c, ctx.args.string("id"));
                           }));
  return rows;
}

}  // namespace

std::vector<CommandRow> account_command_rows() {
  std::vector<CommandRow> rows;
  for (auto* family : {sign_in_rows, account_state_rows, profile_rows, integration_rows}) {
    for (CommandRow& row : family()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tamsork::commands
