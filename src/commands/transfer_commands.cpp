#include "commands/transfer_commands.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tamsork_db/error.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "updater/relaunch.hpp"

namespace tamsork::commands {
namespace {

namespace workspace = tamsork_db::workspace;
using tamsork_db::Connection;


// The live database as the transfer uses it: the shared connection, held for one statement
// at a time so a long copy or folder walk never keeps other commands waiting.
workspace::LiveDatabase live_of(CommandContext& ctx) {
  std::shared_ptr<DbState> db = ctx.states.db;
  if (db == nullptr) throw std::logic_error("state db is not registered");
  return [db](const std::function<void(Connection&)>& work) {
    db->with([&](Connection& c) { work(c); });
  };
}

// Runs a transfer operation; its message is the command's error, unchanged.
template <typename F>
Json transfer(F&& operation) {
  try {
    return std::forward<F>(operation)();
  } catch (const workspace::TransferError& e) {
    throw CommandError(tamsork_db::utf8::lossy(e.what()));
  } catch (const tamsork_db::Error& e) {
    throw CommandError(tamsork_db::utf8::lossy(e.what()));
  }
}

Task<Json> export_workspace(CommandContext& ctx) {
  auto job = [live = live_of(ctx), destination = ctx.args.string("destPath"),
              secrets = ctx.args.opt_boolean("includeSecrets").value_or(false)] {
    return transfer([&] {
      return workspace::serialize_export_result(
          workspace::write_workspace_snapshot(live, destination, secrets));
    });
  };
  co_return co_await ctx.runtime.blocking(job);
}

Task<Json> inspect_workspace_file(CommandContext& ctx) {
  auto job = [live = live_of(ctx), path = ctx.args.string("path")] {
    return transfer([&] {
      return workspace::serialize_file_info(workspace::read_workspace_file_info(path, live));
    });
  };
  co_return co_await ctx.runtime.blocking(job);
}

Task<Json> backup_workspace(CommandContext& ctx) {
  auto job = [live = live_of(ctx)] {
    return transfer([&] { return Json(workspace::backup_workspace_db(live)); });
  };
  co_return co_await ctx.runtime.blocking(job);
}

Task<Json> stage_workspace_import(CommandContext& ctx) {
  auto job = [live = live_of(ctx), path = ctx.args.string("path")] {
    return transfer([&] {
      return workspace::serialize_stage_result(workspace::stage_workspace_import(path, live));
    });
  };
  co_return co_await ctx.runtime.blocking(job);
}

Task<Json> list_project_locations(CommandContext& ctx) {
  auto job = [live = live_of(ctx)] {
    return transfer([&] {
      return workspace::serialize_project_locations(workspace::list_project_locations(live));
    });
  };
  co_return co_await ctx.runtime.blocking(job);
}

Task<Json> relocate_project(CommandContext& ctx) {
  auto job = [live = live_of(ctx), id = ctx.args.string("projectId"),
              path = ctx.args.string("newPath")] {
    return transfer([&] {
      workspace::relocate_project(live, id, path);
      return Json();
    });
  };
  co_return co_await ctx.runtime.blocking(job);
}

Json is_workspace_empty(CommandContext& ctx) {
  return transfer([&] { return Json(workspace::is_workspace_empty(live_of(ctx))); });
}

}  // namespace

std::vector<CommandRow> transfer_command_rows() {
  std::vector<CommandRow> rows;
  const std::vector<StateName> db{StateName::db};

  rows.push_back({"backup_workspace", Route::task, {}, db, {}, backup_workspace});
  rows.push_back({"export_workspace",
                  Route::task,
                  {{"destPath", kString}, {"includeSecrets", kBool, true}},
                  db,
                  {},
                  export_workspace});
  rows.push_back(
      {"inspect_workspace_file", Route::task, {{"path", kString}}, db, {}, inspect_workspace_file});
  rows.push_back({"is_workspace_empty", Route::task, {}, db, {}, is_workspace_empty});
  rows.push_back({"list_project_locations", Route::task, {}, db, {}, list_project_locations});
  rows.push_back(
      {"list_workspace_backups", Route::synchronous, {}, {}, {}, [](CommandContext&) -> Json {
         return transfer(
             [] { return workspace::serialize_backup_list(workspace::list_workspace_backups()); });
       }});
  // The windows close and the process starts anew once its shutdown is done (app_main); the
  // reply is queued behind the windows' closing and finds no page to answer.
  rows.push_back({"relaunch_for_workspace_import",
                  Route::synchronous,
                  {},
                  {},
                  {ServiceName::windows},
                  [](CommandContext& ctx) -> Json {
                    core::request_relaunch(*ctx.services.windows);
                    return Json();
                  }});
  rows.push_back({"relocate_project",
                  Route::task,
                  {{"projectId", kString}, {"newPath", kString}},
                  db,
                  {},
                  relocate_project});
  rows.push_back(
      {"stage_workspace_import", Route::task, {{"path", kString}}, db, {}, stage_workspace_import});
  rows.push_back(
      {"take_last_import_report", Route::synchronous, {}, {}, {}, [](CommandContext&) -> Json {
         return transfer([] {
           return workspace::serialize_import_report(workspace::take_last_import_report());
         });
       }});
  return rows;
}

}  // namespace tamsork::commands
