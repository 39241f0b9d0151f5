/*
 * Answers the page's small questions about the application and its machine: name and version,
 * feature flags, system facts, home folder, and a ping. The handlers keep no state between calls;
 * each returns fixed values or what one helper gives. The table at the end decides for each
 * handler whether it runs on a worker, the blocking pool or the main thread.
 */
#include "commands/app_commands.hpp"

#include <exception>
#include <string>

#include "commands/command_rows.hpp"
#include "commands/feature_flags.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_db/lib.hpp"

namespace tamsork::commands {

// Takes the probe as a parameter, so the record can be built from any probe without a command
// context.
Json probe_system_info(system::SystemProbe& probe) {
  const system::MachineFacts facts = system::machine_facts(probe);
  Json info = Json::object();
  tamsork_db::json_field_string(info, "os", system::kPlatformName);
  // Written through the optional form, as the version may be unknown.
  tamsork_db::json_field_opt_string(info, "osVersion", facts.os_version);
  tamsork_db::json_field_string(info, "chip", facts.processor);
  tamsork_db::json_field_bool(info, "translated", facts.translated);
  return info;
}

namespace {

// Gives the page one command whose outcome it picks: true throws, false returns the text.
Json example_error(CommandContext& ctx) {
  if (ctx.args.boolean("shouldFail")) throw CommandError("This is an example error message");
  return "Success!";
}

Json get_app_info(CommandContext&) {
  Json info = Json::object();
  tamsork_db::json_field_string(info, "name", "tamsork-app");
  tamsork_db::json_field_string(info, "version", "0.1.0");
  tamsork_db::json_field_string(info, "platform", system::kPlatformName);
  return info;
}

Json get_feature_flags(CommandContext&) { return read_feature_flags(flags_data_folder()); }

// The machine facts come from files of the system.
Json get_system_info(CommandContext& ctx) {
  // Any standard exception becomes a CommandError, so the page gets the cause behind a fixed
  // prefix.
  try {
    return probe_system_info(*ctx.services.system_probe);
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to read system info: task failed: ") + e.what());
  }
}

// Folder pickers start in the user's home folder; the page has no other way to learn it.
Json get_home_directory(CommandContext&) { return tamsork_db::home_directory().string(); }

Json ping(CommandContext&) { return "pong"; }

}  // namespace

std::vector<CommandRow> app_command_rows() {
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(worker_row("example_error", {{"shouldFail", kBool}}, {}, {}, example_error));
  rows.push_back(worker_row("get_app_info", {}, {}, {}, get_app_info));
  rows.push_back(main_thread_row("get_feature_flags", {}, {}, {}, get_feature_flags));
  // The handler dereferences the probe without a check, so this row has to name the service.
  rows.push_back(blocking_row("get_system_info", {}, {}, {ServiceName::system_probe}, get_system_info));
  rows.push_back(main_thread_row("get_home_directory", {}, {}, {}, get_home_directory));
  rows.push_back(worker_row("ping", {}, {}, {}, ping));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
