/*
 * Turns a folder path from the desktop into an open notebook window. The two handlers run on the
 * main thread, drop unusable paths and start a detached task for the rest. That task looks the
 * path up in the database and asks the window side to open the result, or parks the path while no
 * database is registered. Parked paths re-enter through the same task once set-up drains them, so
 * both routes share one lookup and one set of warnings.
 */
#include "main/notebook_handover.hpp"

#include "base/app_log.hpp"
#include "base/database_access.hpp"
#include "tamsork_db/entities/project.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork {
namespace {

// The notebook registered at exactly `path`; any one of them when several share it.
std::optional<tamsork_db::Project> find_project_by_path(tamsork_db::Connection& connection,
                                                        const std::string& path) {
  // Two lookups: the path yields an id, and the id yields the full entity whose name and path the
  // window needs.
  auto notebook = tamsork_db::find_notebook_by_path(connection, path);
  if (!notebook) return std::nullopt;
  return tamsork_db::entities::find_by_id<tamsork_db::Project>(connection, notebook->id);
}

// Folds "no path" and "not valid UTF-8" into nullopt, so callers test once; neither case is
// logged.
std::optional<std::string> utf8_text(const std::optional<std::string>& path) {
  if (!path || !tamsork_db::utf8::is_valid(*path)) return std::nullopt;
  return path;
}

}  // namespace

bool NotebookHandOver::handle_open_file(const std::optional<std::string>& path) {
  auto text = utf8_text(path);
  if (!text) return false;
  auto handle = context_.app_handle();
  if (!handle) {
    app_log::warn(app_log::kApp, "Open-file action ignored because app handle is unavailable");
    return false;
  }
  start_open_recent_project(*handle, *text);
  return true;
}

// An unusable first entry ends the call: for {nullopt, "/a"} nothing is opened, not even "/a".
void NotebookHandOver::handle_open_files(const std::vector<std::optional<std::string>>& paths) {
  if (paths.empty()) return;
  auto text = utf8_text(paths.front());
  if (!text) return;
  auto handle = context_.app_handle();
  if (!handle) {
    app_log::warn(app_log::kApp, "Open-files action ignored because app handle is unavailable");
    return;
  }
  start_open_recent_project(*handle, *text);
}

// The task owns its copy of the path but holds a bare `this`, so this object must outlive every
// task it started.
void NotebookHandOver::start_open_recent_project(const AppHandle& handle, std::string path) {
  context_.runtime().spawn(
      [this, handle, path = std::move(path)] { open_recent_project(handle, path); });
}

void NotebookHandOver::open_recent_project(const AppHandle& handle, const std::string& path) {
  std::shared_ptr<commands::DbState> db;
  {
    // Looking at the database and deferring under one lock: set-up registers the database
    // before it works off the list, so no path can be deferred after the list was taken.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    db = context_.database();
    if (!db) pending_project_paths_.push_back(path);
  }
  if (!db) {
    app_log::warn(app_log::kApp, "Recent project open deferred because database is not ready");
    return;
  }

  commands::SharedStates states;
  states.db = std::move(db);
  const std::string action = "resolve recent project path '" + path + "'";
  std::optional<tamsork_db::Project> project;
  // Exceptions stop here because a detached task has no caller to receive them.
  try {
    project = commands::db_operation(
        states, action, [&](tamsork_db::Connection& c) { return find_project_by_path(c, path); });
  } catch (const commands::CommandError& e) {
    app_log::warn(app_log::kApp, e.what());
    return;
  } catch (const std::exception& e) {
    app_log::warn(app_log::kApp, commands::failed_to(action, e.what()));
    return;
  }
  if (!project) {
    app_log::warn(app_log::kApp, "Recent project path not found in database: " + path);
    return;
  }
  try {
    handle.windows->open_project_window(project->id, project->name, project->path);
  } catch (const std::exception& e) {
    app_log::warn(app_log::kApp, "Recent project open failed for '" + path + "': " + e.what());
  }
}

void NotebookHandOver::process_pending_project_paths(const AppHandle& handle) {
  std::vector<std::string> paths;
  {
    // The swap empties the shared list, so a second call starts nothing twice.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    paths.swap(pending_project_paths_);
  }
  // Tasks start in arrival order but may overlap on the workers, so windows can open in another
  // order.
  for (auto& path : paths) start_open_recent_project(handle, std::move(path));
}

}  // namespace tamsork
