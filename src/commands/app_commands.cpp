#include "commands/app_commands.hpp"

#include "commands/feature_flags.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_db/lib.hpp"

namespace tamsork::commands {

Json probe_system_info(system::SystemProbe& probe) {
  const system::MachineFacts facts = system::machine_facts(probe);
  Json info = Json::object();
  tamsork_db::json_field_string(info, "os", system::kPlatformName);
  tamsork_db::json_field_opt_string(info, "osVersion", facts.os_version);
  tamsork_db::json_field_string(info, "chip", facts.processor);
  tamsork_db::json_field_bool(info, "translated", facts.translated);
  return info;
}

std::vector<CommandRow> app_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back({"example_error",
                  Route::task,
                  {{"shouldFail", {ArgKind::boolean}}},
                  {},
                  {},
                  [](CommandContext& ctx) -> Json {
                    if (ctx.args.boolean("shouldFail")) {
                      throw CommandError("This is an example error message");
                    }
                    return "Success!";
                  }});
  rows.push_back({"get_app_info", Route::task, {}, {}, {}, [](CommandContext&) -> Json {
                    Json info = Json::object();
                    tamsork_db::json_field_string(info, "name", "tamsork-app");
                    tamsork_db::json_field_string(info, "version", "0.1.0");
                    tamsork_db::json_field_string(info, "platform", system::kPlatformName);
                    return info;
                  }});
  rows.push_back({"get_feature_flags", Route::synchronous, {}, {}, {}, [](CommandContext&) -> Json {
                    return read_feature_flags(flags_data_folder());
                  }});
  rows.push_back({"get_system_info",
                  Route::task,
                  {},
                  {},
                  {ServiceName::system_probe},
                  [](CommandContext& ctx) -> Task<Json> {
                    auto probe = ctx.services.system_probe;
                    auto probe_job = [probe] { return probe_system_info(*probe); };
                    try {
                      co_return co_await ctx.runtime.blocking(probe_job);
                    } catch (const std::exception& e) {
                      throw CommandError(std::string("Failed to read system info: task failed: ") +
                                         e.what());
                    }
                  }});
  // Folder pickers start in the user's home folder; the page has no other way to learn it.
  rows.push_back({"get_home_directory", Route::synchronous, {}, {}, {}, [](CommandContext&) -> Json {
                    return tamsork_db::home_directory().string();
                  }});
  rows.push_back({"ping", Route::task, {}, {}, {}, [](CommandContext&) -> Json { return "pong"; }});
  return rows;
}

}  // namespace tamsork::commands
