/*
 * Builds the menu of pinned notebooks, acts on the item chosen from it and mirrors the pinned
 * folders into the recent documents. Building a menu reads a cached list rather than the database
 * and starts a background refresh, whose result a later build shows. The refresh queries the
 * database on the runtime, posts the recent-documents update to the main thread and then replaces
 * the cache under its lock. Until the application handle is set, the menu offers just a new window
 * and chosen actions are dropped.
 */
#include "main/dock_menu.hpp"

#include <mutex>
#include <string_view>

#include "base/app_log.hpp"
#include "base/database_access.hpp"
#include "tamsork_db/entities/project.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork {
namespace {

constexpr const char* kMenuTitle = "Tamsork";

platform::DockMenuItem action_item(std::string title, std::string id) {
  return {platform::DockMenuItem::Kind::action, std::move(title), std::move(id)};
}

}  // namespace

// Walks back from the end one component at a time: "/srv/notes/./" yields an empty piece, then
// ".", then "notes", which is the title.
std::string dock_item_title(std::string_view path) {
  // The last component, skipping empty ones (repeated or trailing "/") and ".".
  std::string_view last;
  std::size_t end = path.size();
  while (end > 0) {
    std::size_t slash = path.rfind('/', end - 1);
    std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view component = path.substr(begin, end - begin);
    if (!component.empty() && component != ".") {
      last = component;
      break;
    }
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  // "/", ".." and blank names would make a useless label, so the path is shown whole.
  if (last.empty() || last == ".." || tamsork_notebook::text::trim(last).empty()) {
    return std::string(path);
  }
  return std::string(last);
}

std::vector<std::string> pinned_notebook_paths(tamsork_db::Connection& connection) {
  // Only the pinned rows and only their folder are read; among them the order in which
  // notebooks are listed everywhere: most recently opened first (never opened last), other
  // ties in the table's order.
  tamsork_db::Statement statement = connection.prepare(
      "SELECT \"path\" FROM \"projects\" WHERE \"is_pinned\" ORDER BY \"last_opened_at\" DESC");
  std::vector<std::string> paths;
  while (statement.step()) paths.push_back(statement.row().text("path"));
  return paths;
}

platform::DockMenu DockMenuController::build_dock_menu() {
  platform::DockMenu menu{kMenuTitle, {}};
  auto handle = context_.app_handle();
  if (!handle) {
    menu.items.push_back(action_item("New Window", std::string(kNewWindowItemId)));
    return menu;
  }
  // Copied before the refresh starts, so this menu does not wait for the database and may lag
  // behind it.
  std::vector<std::string> paths = pinned_paths();
  start_refresh_pinned_projects_dock_menu(*handle);

  menu.items.push_back(action_item("New Window", std::string(kNewWindowItemId)));
  if (!paths.empty()) {
    menu.items.push_back({platform::DockMenuItem::Kind::separator, {}, {}});
    menu.items.push_back({platform::DockMenuItem::Kind::header, "Pinned Notebooks", {}});
    // Folders that share a last component get the same title; the full path in the id still tells
    // them apart.
    for (const auto& path : paths) {
      menu.items.push_back(
          action_item(dock_item_title(path), std::string(kProjectItemPrefix) + path));
    }
  }
  return menu;
}

void DockMenuController::handle_dock_menu_action(const std::optional<std::string>& id) {
  if (!id || !tamsork_db::utf8::is_valid(*id)) return;
  auto handle = context_.app_handle();
  if (!handle) {
    app_log::warn(app_log::kApp, "Dock action ignored because app handle is unavailable");
    return;
  }
  try {
    if (*id == kNewWindowItemId) {
      handle->windows->open_new_main_window();
    } else if (id->starts_with(kProjectItemPrefix)) {
      // What follows the prefix is the path exactly as build_dock_menu appended it.
      hand_over_.start_open_recent_project(*handle, id->substr(kProjectItemPrefix.size()));
    }
  } catch (const std::exception& e) {
    app_log::warn(app_log::kApp, "Dock action '" + *id + "' failed: " + e.what());
  }
}

// The task owns a copy of the handle but holds a bare `this`, so the controller must outlive it.
void DockMenuController::start_refresh_pinned_projects_dock_menu(const AppHandle& handle) {
  context_.runtime().spawn([this, handle] { refresh_pinned_projects_dock_menu(handle); });
}

// The action of the refresh's one database read, the start of its failure's log line.
constexpr std::string_view kLoadPinned = "load pinned projects for Dock menu";

// A missing database or a failed read returns early and leaves the previous cache in place; a
// failed post is just logged, and the cache is still replaced.
void DockMenuController::refresh_pinned_projects_dock_menu(const AppHandle& handle) {
  auto db = context_.database();
  if (!db) return;
  commands::SharedStates states;
  states.db = std::move(db);
  std::vector<std::string> paths;
  try {
    paths = commands::db_operation(
        states, kLoadPinned, [](tamsork_db::Connection& c) { return pinned_notebook_paths(c); });
  } catch (const commands::CommandError& e) {
    app_log::warn(app_log::kApp, e.what());
    return;
  } catch (const std::exception& e) {
    app_log::warn(app_log::kApp, commands::failed_to(kLoadPinned, e.what()));
    return;
  }
  try {
    if (!handle.main_thread) throw std::runtime_error("the main thread cannot be reached");
    // The closure needs its own copy of the paths, since the original is moved into the cache
    // below.
    handle.main_thread->post([this, paths] { update_recent_documents(paths); });
  } catch (const std::exception& e) {
    app_log::warn(
        app_log::kApp,
        std::string("Failed to update macOS recent documents from pinned projects: ") + e.what());
  }
  // Locked for the swap alone, so a menu being built never waits on the query.
  std::unique_lock<std::shared_mutex> lock(cache_mutex_);
  pinned_projects_dock_cache_ = std::move(paths);
}

void DockMenuController::update_recent_documents(const std::vector<std::string>& paths) {
  if (!recent_) return;
  // Clearing first drops folders that are no longer pinned; an empty list leaves no entries.
  recent_->clear();
  // Each noted folder goes to the top, so the first path must be noted last.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) recent_->note_folder(*it);
}

// Returns a copy, so callers can loop over it after the lock is released.
std::vector<std::string> DockMenuController::pinned_paths() const {
  std::shared_lock<std::shared_mutex> lock(cache_mutex_);
  return pinned_projects_dock_cache_;
}

}  // namespace tamsork
