/*
 * Builds the table of commands for sign-in, account state, the profile and integration
 * preferences. Each row ties a command name and its argument list to a body, which reads the
 * arguments by name from the context, runs an operation and answers JSON. The names in a row's
 * argument list must therefore match the strings its body reads. Database bodies pass through
 * db_operation or db_read with a short action text, while the sign-in bodies work on the shared
 * callback server instead. account_command_rows joins the four families into one list.
 */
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
using AccountStep = tamsork_db::AccountState (*)(CommandContext&, Connection&);

// Wraps a step that returns an AccountState into a full command body, so the steps below neither
// serialise nor call db_operation themselves. A step is a plain function pointer and cannot
// capture anything; what it needs comes through the context. The row's closure keeps `action` as a
// view, so the text must outlive the row, as the string literals passed below do.
CommandRow account_row(std::string_view name, std::vector<ArgSpec> args, std::string_view action,
                       AccountStep operation) {
  return db_row(name, std::move(args), [action, operation](CommandContext& ctx) -> Json {
    return db_operation(ctx, action, [&](Connection& c) {
      return tamsork_db::serialize_account_state(operation(ctx, c));
    });
  });
}

// A database command that answers the list of integration preferences.
using IntegrationListStep = std::vector<tamsork_db::IntegrationPreference> (*)(CommandContext&,
                                                                               Connection&);

// The counterpart of account_row for steps that return the whole preference list, with the same
// demand on the lifetime of `action`. update_integration_preference answers a single entry and so
// is registered through db_row directly.
CommandRow integration_list_row(std::string_view name, std::vector<ArgSpec> args,
                                std::string_view action, IntegrationListStep operation) {
  return db_row(name, std::move(args), [action, operation](CommandContext& ctx) -> Json {
    return db_operation(ctx, action, [&](Connection& c) {
      return tamsork_db::serialize_integration_preferences(operation(ctx, c));
    });
  });
}

// Sign-in ---------------------------------------------------------------------------------------

// Binding the callback port and joining ended servers' threads never waits on a peer.
Json start_auth_callback_server(CommandContext& ctx) {
  // Only a failure to start is turned into a CommandError, carrying the server's own text; an
  // exception of another type passes through unchanged.
  try {
    return ctx.states.server->start(ctx.services.events);
  } catch (const AuthCallbackStartError& e) {
    throw CommandError(e.what());
  }
}

Json stop_auth_callback_server(CommandContext& ctx) {
  ctx.states.server->stop();
  // Stopping has no result to report, so the command answers JSON null.
  return nullptr;
}

// Each row also declares the shared states and services its body touches. Starting hands the event
// service to the server and so lists it; stopping needs the server alone. A body that begins to
// use another state or service needs its row extended too.
std::vector<CommandRow> sign_in_rows() {
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(worker_row("start_auth_callback_server", {}, {StateName::server}, {ServiceName::events}, start_auth_callback_server));
  rows.push_back(worker_row("stop_auth_callback_server", {}, {StateName::server}, {}, stop_auth_callback_server));
  // clang-format on
  return rows;
}

// Account state ---------------------------------------------------------------------------------

tamsork_db::AccountState read_account_state(CommandContext&, Connection& c) {
  // The qualified name matters: unqualified, it would also find this wrapper. The unnamed context
  // parameter is there to fit AccountStep.
  return tamsork_db::read_account_state(c);
}

// All three values are read with opt_string, matching the `true` in their argument specs, so the
// operation is also called when some of them are not given.
tamsork_db::AccountState set_account_identity(CommandContext& ctx, Connection& c) {
  return tamsork_db::set_account_identity(c, ctx.args.opt_string("supabaseUserId"),
                                          ctx.args.opt_string("email"),
                                          ctx.args.opt_string("displayName"));
}

tamsork_db::AccountState set_account_prompt(CommandContext& ctx, Connection& c) {
  // The narrowing cast relies on "count" being declared kI32 in account_state_rows; with a wider
  // declaration it could change the value. "nextAt" is declared kI64 and is passed on without a
  // cast.
  return tamsork_db::set_account_prompt(c, static_cast<std::int32_t>(ctx.args.integer("count")),
                                        ctx.args.opt_integer("nextAt"));
}

tamsork_db::AccountState set_last_activity_ping(CommandContext& ctx, Connection& c) {
  return tamsork_db::set_last_activity_ping(c, ctx.args.string("day"));
}

tamsork_db::AccountState set_onboarding_account_step(CommandContext& ctx, Connection& c) {
  return tamsork_db::set_onboarding_account_step(c, ctx.args.string("step"));
}

tamsork_db::AccountState set_usage_ping_enabled(CommandContext& ctx, Connection& c) {
  return tamsork_db::set_usage_ping_enabled(c, ctx.args.boolean("enabled"));
}

// The third text in each row is the action handed to db_operation, separate from the command name.
// get_account_state uses the same wrapper as the setters, so it too runs through db_operation and
// not db_read.
std::vector<CommandRow> account_state_rows() {
  const std::vector<ArgSpec> identity{
      {"supabaseUserId", kString, true}, {"email", kString, true}, {"displayName", kString, true}};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(account_row("get_account_state", {}, "get account state", read_account_state));
  rows.push_back(account_row("set_account_identity", identity, "save account identity", set_account_identity));
  rows.push_back(account_row("set_account_prompt", {{"count", kI32}, {"nextAt", kI64, true}}, "save account prompt schedule", set_account_prompt));
  rows.push_back(account_row("set_last_activity_ping", {{"day", kString}}, "save last activity ping", set_last_activity_ping));
  rows.push_back(account_row("set_onboarding_account_step", {{"step", kString}}, "save onboarding account step", set_onboarding_account_step));
  rows.push_back(account_row("set_usage_ping_enabled", {{"enabled", kBool}}, "save usage ping setting", set_usage_ping_enabled));
  // clang-format on
  return rows;
}

// Profile ---------------------------------------------------------------------------------------

Json get_user_profile(CommandContext& ctx) {
  // The lambda captures nothing because the command takes no arguments; the context is needed only
  // by db_read.
  return db_read(ctx, "get user profile", [](Connection& c) {
    return tamsork_db::serialize_user_profile(tamsork_db::get_profile_row(c));
  });
}

Json update_user_profile(CommandContext& ctx) {
  // Both arguments are optional and read inside the lambda, so an exception from reading them
  // takes the same path as one from the update itself.
  return db_operation(ctx, "update user profile", [&](Connection& c) {
    return tamsork_db::serialize_user_profile(tamsork_db::update_user_profile(
        c, ctx.args.opt_string("displayName"), ctx.args.opt_string("avatarPath")));
  });
}

// Puts the count in an object under "contextsCount" and not in a bare number, so further counts
// can be added without changing the shape of the answer. As the operation's name says, welcome
// contexts are left out.
Json get_usage_counts(CommandContext& ctx) {
  return db_read(ctx, "count usage", [](Connection& c) {
    Json counts = Json::object();
    tamsork_db::json_field_i64(counts, "contextsCount", tamsork_db::count_non_welcome_contexts(c));
    return counts;
  });
}

// These bodies already return JSON, so they go to db_row directly. The argument list of the update
// is named beforehand to keep its row on one line.
std::vector<CommandRow> profile_rows() {
  const std::vector<ArgSpec> profile_change{{"displayName", kString, true},
                                            {"avatarPath", kString, true}};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(db_row("get_user_profile", {}, get_user_profile));
  rows.push_back(db_row("update_user_profile", profile_change, update_user_profile));
  rows.push_back(db_row("get_usage_counts", {}, get_usage_counts));
  // clang-format on
  return rows;
}

// Integrations ----------------------------------------------------------------------------------

std::vector<tamsork_db::IntegrationPreference> list_integration_preferences(CommandContext&,
                                                                            Connection& c) {
  return tamsork_db::list_integration_preferences(c);
}

// Answers the list as the reset returns it, so the caller needs no second command to read it. The
// context is unused and present only to fit IntegrationListStep.
std::vector<tamsork_db::IntegrationPreference> reset_integration_preferences(CommandContext&,
                                                                             Connection& c) {
  return tamsork_db::reset_integration_preferences(c);
}

std::vector<tamsork_db::IntegrationPreference> set_default_integration(CommandContext& ctx,
                                                                       Connection& c) {
  return tamsork_db::set_default_integration(c, ctx.args.string("id"));
}

// None of the three values is optional here: a change of "enabled" alone must still send
// "sortOrder". The cast of "sortOrder" rests on its kI32 declaration in integration_rows.
Json update_integration_preference(CommandContext& ctx) {
  return db_operation(ctx, "update integration preference", [&](Connection& c) {
    return tamsork_db::serialize_integration_preference(tamsork_db::update_integration_preference(
        c, ctx.args.string("id"), ctx.args.boolean("enabled"),
        static_cast<std::int32_t>(ctx.args.integer("sortOrder"))));
  });
}

// Three of the rows answer the full list and share integration_list_row; the update row answers
// just the changed entry.
std::vector<CommandRow> integration_rows() {
  const std::vector<ArgSpec> preference_change{
      {"id", kString}, {"enabled", kBool}, {"sortOrder", kI32}};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(integration_list_row("get_integration_preferences", {}, "get integration preferences", list_integration_preferences));
  rows.push_back(db_row("update_integration_preference", preference_change, update_integration_preference));
  rows.push_back(integration_list_row("reset_integration_preferences", {}, "reset integration preferences", reset_integration_preferences));
  rows.push_back(integration_list_row("set_default_integration", {{"id", kString}}, "set default integration", set_default_integration));
  // clang-format on
  return rows;
}

}  // namespace

std::vector<CommandRow> account_command_rows() {
  std::vector<CommandRow> rows;
  // The families share one signature, which lets `auto*` deduce a single function pointer type for
  // the list. A new family must have that signature and be added here, or its commands stay out of
  // the table.
  for (auto* family : {sign_in_rows, account_state_rows, profile_rows, integration_rows}) {
    // The vector returned by family() lives until this loop ends, so its rows can be moved out
    // instead of copied. Rows keep the order of their family, and duplicate names are not checked
    // here.
    for (CommandRow& row : family()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tamsork::commands
