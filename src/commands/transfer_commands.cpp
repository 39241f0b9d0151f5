#include "commands/transfer_commands.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/command_rows.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "updater/relaunch.hpp"

namespace tamsork::commands {
namespace {

namespace workspace = tamsork_db::workspace;
using tamsork_db::Connection;

// The live database as the transfer uses it: the shared connection, held for one statement
// at a time so a long copy or folder walk never keeps other commands waiting. The transfer
// words its own database failures.
workspace::LiveDatabase live_of(CommandContext& ctx) {
  SharedStates* states = &ctx.states;
  return [states](const std::function<void(Connection&)>& work) {
    db_operation_own_errors(*states, [&](Connection& c) { work(c); });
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

// Each transfer copies files or walks folders: the whole body runs on the blocking pool.

Json export_workspace(CommandContext& ctx) {
  return transfer([&] {
    return workspace::serialize_export_result(workspace::write_workspace_snapshot(
        live_of(ctx), ctx.args.string("destPath"),
        ctx.args.opt_boolean("includeSecrets").value_or(false)));
  });
}

Json inspect_workspace_file(CommandContext& ctx) {
  return transfer([&] {
    return workspace::serialize_file_info(
        workspace::read_workspace_file_info(ctx.args.string("path"), live_of(ctx)));
  });
}

Json backup_workspace(CommandContext& ctx) {
  return transfer([&] { return Json(workspace::backup_workspace_db(live_of(ctx))); });
}

// The counts the person was shown and confirmed; nothing else is staged.
std::optional<std::string> check_counts(const Json& value) {
  if (!value.is_object()) return record_type_mismatch(value, "WorkspaceCounts");
  for (const char* key : {"projects", "contexts", "notes", "tasks"}) {
    const auto found = value.find(key);
    if (found == value.end()) return std::string("missing field `") + key + "`";
    if (!found->is_number_integer()) {
      return "invalid type: " + describe_found(*found) + ", expected i64";
    }
  }
  return std::nullopt;
}

Json stage_workspace_import(CommandContext& ctx) {
  const Json& counts = ctx.args.json("confirmedCounts");
  tamsork_db::WorkspaceCounts confirmed;
  confirmed.projects = counts.at("projects").get<std::int64_t>();
  confirmed.contexts = counts.at("contexts").get<std::int64_t>();
  confirmed.notes = counts.at("notes").get<std::int64_t>();
  confirmed.tasks = counts.at("tasks").get<std::int64_t>();
  return transfer([&] {
    return workspace::serialize_stage_result(
        workspace::stage_workspace_import(ctx.args.string("path"), live_of(ctx), confirmed));
  });
}

Json list_project_locations(CommandContext& ctx) {
  return transfer([&] {
    return workspace::serialize_project_locations(workspace::list_project_locations(live_of(ctx)));
  });
}

Json relocate_project(CommandContext& ctx) {
  return transfer([&] {
    workspace::relocate_project(live_of(ctx), ctx.args.string("projectId"),
                                ctx.args.string("newPath"));
    return Json();
  });
}

Json is_workspace_empty(CommandContext& ctx) {
  return transfer([&] { return Json(workspace::is_workspace_empty(live_of(ctx))); });
}

Json list_workspace_backups(CommandContext&) {
  return transfer(
      [] { return workspace::serialize_backup_list(workspace::list_workspace_backups()); });
}

Json take_last_import_report(CommandContext&) {
  return transfer(
      [] { return workspace::serialize_import_report(workspace::take_last_import_report()); });
}

// The windows close and the process starts anew once its shutdown is done (app_main); the
// reply is queued behind the windows' closing and finds no page to answer.
Json relaunch(CommandContext& ctx) {
  core::request_relaunch(*ctx.services.windows);
  return Json();
}

const std::vector<ArgSpec> kExportArgs{{"destPath", kString}, {"includeSecrets", kBool, true}};
const std::vector<ArgSpec> kRelocateArgs{{"projectId", kString}, {"newPath", kString}};
const std::vector<ArgSpec> kStageArgs{
    {"path", kString}, {"confirmedCounts", {ArgKind::record, "WorkspaceCounts", check_counts}}};

CommandRow transfer_row(std::string_view name, std::vector<ArgSpec> args, PlainBody body) {
  return blocking_row(name, std::move(args), {StateName::db}, {}, body);
}

}  // namespace

std::vector<CommandRow> transfer_command_rows() {
  const std::vector<ArgSpec> path{{"path", kString}};
  const std::vector<ServiceName> windows{ServiceName::windows};
  std::vector<CommandRow> rows;
  rows.push_back(transfer_row("backup_workspace", {}, backup_workspace));
  rows.push_back(transfer_row("export_workspace", kExportArgs, export_workspace));
  rows.push_back(transfer_row("inspect_workspace_file", path, inspect_workspace_file));
  rows.push_back(db_row("is_workspace_empty", {}, is_workspace_empty));
  rows.push_back(transfer_row("list_project_locations", {}, list_project_locations));
  rows.push_back(main_thread_row("list_workspace_backups", {}, {}, {}, list_workspace_backups));
  rows.push_back(main_thread_row("relaunch_for_workspace_import", {}, {}, windows, relaunch));
  rows.push_back(transfer_row("relocate_project", kRelocateArgs, relocate_project));
  rows.push_back(transfer_row("stage_workspace_import", kStageArgs, stage_workspace_import));
  rows.push_back(main_thread_row("take_last_import_report", {}, {}, {}, take_last_import_report));
  return rows;
}

}  // namespace tamsork::commands
