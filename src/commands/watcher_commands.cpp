#include "commands/watcher_commands.hpp"

#include <string>

#include "base/app_log.hpp"
#include "commands/command_rows.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/notebook_folder_resolution.hpp"
#include "watch/directory_watcher.hpp"
#include "watch/watcher.hpp"

namespace tamsork::commands {
namespace {

constexpr std::string_view kProjectsDatabaseEvent = "projects-database-changed";

Json watch_database(CommandContext& ctx) {
  std::string path;
  try {
    path = tamsork_db::get_database_path().string();
  } catch (const tamsork_db::Error& e) {
    throw CommandError("Failed to get database path: " + e.message());
  }
  const std::string name(kProjectsDatabaseEvent);
  if (core::watcher_exists(name)) {
    app_log::info(app_log::kCommands, "Database watcher already exists");
    return nullptr;
  }
  try {
    core::start_file_watcher(ctx.services.events, path, name);
  } catch (const core::WatcherError& e) {
    throw CommandError(e.what());
  }
  return nullptr;
}

Json watch_artifacts(CommandContext& ctx) {
  const std::string& project_path = ctx.args.string("projectPath");
  const std::string folder = db_operation(
      ctx, "watch notebook artifacts",
      [&](tamsork_db::Connection& c) { return tamsork_db::resolve_notebook_dir(c, project_path); });
  // The name follows the project path; the folder watched is the notebook folder inside it.
  const std::string name = core::project_artifacts_event_name(project_path);
  if (core::watcher_exists(name)) {
    app_log::info(app_log::kCommands, "Watcher already exists for: " + name);
    return nullptr;
  }
  try {
    core::start_directory_watcher(ctx.services.events, folder, name);
  } catch (const core::WatcherError& e) {
    throw CommandError(e.what());
  }
  return nullptr;
}

// The page asks again each time it reloads a context. The name holds the folder, so a
// running watcher of the name already watches it; restarting it would only lose its
// watches and the changes between.
Json watch_folder(CommandContext& ctx) {
  const std::string& folder = ctx.args.string("folderPath");
  const std::string name = core::linked_folder_event_name(ctx.args.string("contextId"), folder);
  if (core::watcher_exists(name)) {
    app_log::info(app_log::kCommands, "Watcher already exists for: " + name);
    return nullptr;
  }
  try {
    core::start_directory_watcher(ctx.services.events, folder, name);
  } catch (const core::WatcherError& e) {
    throw CommandError(e.what());
  }
  return nullptr;
}

// A stop may wait seconds for a watcher to end; it waits on the blocking pool.
Task<Json> stop_watcher_body(CommandContext& ctx) {
  auto job = [name = ctx.args.string("eventName")] { core::stop_watcher_by_id(name); };
  co_await ctx.runtime.blocking(job);
  co_return nullptr;
}

Json get_watcher_health_body(CommandContext&) {
  Json health = Json::object();
  for (const auto& [name, healthy] : core::watcher_registry().health()) health[name] = healthy;
  return health;
}

const std::vector<ArgSpec> kPath{{"projectPath", kString}};
const std::vector<ArgSpec> kFolder{{"contextId", kString}, {"folderPath", kString}};

}  // namespace

std::vector<CommandRow> watcher_command_rows() {
  const std::vector<ServiceName> events{ServiceName::events};
  const std::vector<StateName> db{StateName::db};
  std::vector<CommandRow> rows;
  rows.push_back(blocking_row("watch_projects_database", {}, {}, events, watch_database));
  rows.push_back(blocking_row("watch_project_artifacts", kPath, db, events, watch_artifacts));
  rows.push_back(main_thread_row("watch_context_linked_folder", kFolder, {}, events, watch_folder));
  rows.push_back(awaiting_row("stop_watcher", {{"eventName", kString}}, {}, {}, stop_watcher_body));
  rows.push_back(blocking_row("get_watcher_health", {}, {}, {}, get_watcher_health_body));
  return rows;
}

}  // namespace tamsork::commands
