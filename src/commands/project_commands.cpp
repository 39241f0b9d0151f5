#include "commands/project_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/app_log.hpp"
#include "commands/command_rows.hpp"
#include "notebooks/notebook_folder_safety.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/project_operations.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
using tamsork_db::Project;

// The notebook folder name of a registration: detected when none or a blank one is given, "."
// as given, anything else through the folder-name rules (a refusal is the command's answer).
std::string registration_root_name(const std::string& path,
                                   const std::optional<std::string>& given) {
  if (!given || tamsork_notebook::text::trim(*given).empty()) {
    return tamsork_db::detect_notebook_root_name(path);
  }
  if (tamsork_notebook::text::trim(*given) == tamsork_db::kProjectFolderRootName) {
    return std::string(tamsork_db::kProjectFolderRootName);
  }
  try {
    return tamsork_db::validate_notebook_folder_name(*given);
  } catch (const tamsork_db::NotebookFolderNameError& e) {
    throw CommandError(e.what());
  }
}

// A file (or a link to one) registered as the project folder would make a notebook that no
// screen can open, so it is refused. A path that does not exist is left to the caller to judge.
void refuse_file_as_folder(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return;
  throw CommandError("Notebook folder is not a directory: " + path);
}

// NULL for no tags, else the compact JSON array text: ["a","b"].
std::optional<std::string> tags_column(const std::optional<std::vector<std::string>>& tags) {
  if (!tags || tags->empty()) return std::nullopt;
  return Json(*tags).dump();
}

Json create_project(CommandContext& ctx) {
  const std::int64_t now = tamsork_db::time::now_unix_millis();
  Project project;
  project.id = tamsork_db::new_uuid_v4();
  project.name = ctx.args.string("name");
  // Stored in one spelling, so that "…/atlas/" and "…/atlas" are one folder wherever paths are
  // matched as text.
  project.path = tamsork_db::normalize_project_path(ctx.args.string("path"));
  // The only looks at the disk happen here, before the connection is taken.
  refuse_file_as_folder(project.path);
  project.notebook_root_name =
      registration_root_name(project.path, ctx.args.opt_string("notebookRootName"));
  project.description = ctx.args.opt_string("description");
  project.tags = tags_column(ctx.args.opt_strings("tags"));
  project.created_at = now;
  project.updated_at = now;
  return db_operation(ctx, "create notebook", [&](Connection& c) {
    return tamsork_db::serialize_project(
        tamsork_db::entities::insert(c, tamsork_db::ProjectUpdateForm::from_record(project)));
  });
}

// The notebooks that already use the notebook folder that registering `path` would give (with
// `notebookRootName` as registration reads it), but `exceptProjectId`: the register and delete
// dialogs name them before a second notebook takes a folder or one throws it away.
Json get_notebooks_sharing_folder(CommandContext& ctx) {
  const std::string path = tamsork_db::normalize_project_path(ctx.args.string("path"));
  const std::string root_name =
      registration_root_name(path, ctx.args.opt_string("notebookRootName"));
  const std::string except = ctx.args.opt_string("exceptProjectId").value_or("");
  const std::vector<Project> notebooks =
      db_read(ctx, "get notebooks", [](Connection& c) { return tamsork_db::list_projects(c); });
  Json array = Json::array();
  for (const Project& project : core::notebooks_sharing_folder(
           notebooks, tamsork_db::notebook_dir(path, root_name), except)) {
    array.push_back(tamsork_db::serialize_project(project));
  }
  return array;
}

Json update_project(CommandContext& ctx) {
  const std::string& project_id = ctx.args.string("projectId");
  const std::optional<std::string> name = ctx.args.opt_string("name");
  std::optional<std::string> description = ctx.args.opt_string("description");
  return db_operation(ctx, "update notebook", [&](Connection& c) -> Json {
    // The read and the write in one transaction, so the row answered is the row written.
    std::optional<tamsork_db::Transaction> transaction;
    std::optional<Project> project;
    try {
      transaction.emplace(c);
      project = tamsork_db::entities::find_by_id<Project>(c, project_id);
    } catch (const tamsork_db::Error& e) {
      throw CommandError(failed_to("fetch notebook", e.what()));
    }
    if (!project) throw CommandError("Notebook not found: " + project_id);
    tamsork_db::ProjectUpdateForm form = tamsork_db::project_update_form_from_row(*project);
    if (name) form.set(&Project::name, *name);
    if (description) {
      form.set(&Project::description,
               description->empty() ? std::nullopt : std::optional<std::string>(*description));
    }
    form.set(&Project::updated_at, tamsork_db::time::now_unix_millis());
    Project stored = tamsork_db::entities::update(c, std::move(form));
    transaction->commit();
    return tamsork_db::serialize_project(stored);
  });
}

Json get_projects(CommandContext& ctx) {
  return db_read(ctx, "get notebooks", [](Connection& c) {
    Json array = Json::array();
    for (const Project& project : tamsork_db::list_projects(c)) {
      array.push_back(tamsork_db::serialize_project(project));
    }
    return array;
  });
}

Json toggle_project_pin(CommandContext& ctx) {
  return db_operation(ctx, "toggle notebook pin", [&](Connection& c) {
    return tamsork_db::serialize_project(tamsork_db::set_project_pinned(
        c, ctx.args.string("projectId"), ctx.args.boolean("pinned")));
  });
}

Json migrate_projects_to_database(CommandContext& ctx) {
  return db_operation(ctx, "migrate notebooks", [](Connection& c) {
    // The migration's own failure keeps its wording.
    try {
      return tamsork_db::serialize_registry_migration_result(
          tamsork_db::migrate_legacy_project_registry(c));
    } catch (const tamsork_db::Error& e) {
      throw CommandError(tamsork_db::utf8::lossy("Migration failed: " + std::string(e.what())));
    }
  });
}

const std::vector<ArgSpec> kCreateProjectArgs{{"name", kString},
                                              {"path", kString},
                                              {"description", kString, true},
                                              {"tags", kStrings, true},
                                              {"notebookRootName", kString, true}};
const std::vector<ArgSpec> kSharingArgs{{"path", kString},
                                        {"notebookRootName", kString, true},
                                        {"exceptProjectId", kString, true}};
const std::vector<ArgSpec> kUpdateProjectArgs{
    {"projectId", kString}, {"name", kString, true}, {"description", kString, true}};
const std::vector<ArgSpec> kTogglePinArgs{{"projectId", kString}, {"pinned", kBool}};

}  // namespace

std::vector<CommandRow> project_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(db_row("db_get_projects", {}, get_projects));
  rows.push_back(db_row("db_create_project", kCreateProjectArgs, create_project));
  rows.push_back(blocking_row("db_get_notebooks_sharing_folder", kSharingArgs, {StateName::db}, {},
                              get_notebooks_sharing_folder));
  rows.push_back(db_row("db_update_project", kUpdateProjectArgs, update_project));
  rows.push_back(db_row("db_toggle_project_pin", kTogglePinArgs, toggle_project_pin));
  rows.push_back(db_row("migrate_projects_to_database", {}, migrate_projects_to_database));
  return rows;
}

void auto_migrate_projects_task(Connection& connection) {
  try {
    const tamsork_db::RegistryMigrationResult result =
        tamsork_db::migrate_legacy_project_registry(connection);
    if (result.projects_migrated != 0) {
      app_log::info(app_log::kApp,
                    "Auto-migrated " + std::to_string(result.projects_migrated) + " projects");
    }
  } catch (const std::exception& e) {
    app_log::warn(app_log::kApp,
                  tamsork_db::utf8::lossy("Auto-migration failed: " + std::string(e.what())));
  }
}

void auto_migrate_projects_task(DbState& db) {
  try {
    db_operation(db, "migrate notebooks", [](Connection& c) { auto_migrate_projects_task(c); });
  } catch (const std::exception& e) {
    // The import logs its own failures; this catches only misuse of the connection, and the
    // task still must not throw into its runner.
    app_log::warn(app_log::kApp, "Auto-migration failed: " + std::string(e.what()));
  }
}

}  // namespace tamsork::commands
