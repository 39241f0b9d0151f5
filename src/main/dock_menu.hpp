#pragma once

// The Dock menu and the recent documents: the pinned notebooks offered outside the windows.
// The menu is rebuilt from a cache of pinned notebook folders each time it is asked for, and
// every request starts a refresh of that cache (so a change shows from the request after
// next); the refresh also rewrites the recent-documents list. Failures are warnings of the
// target "tamsork_app".

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_handle.hpp"
#include "main/notebook_handover.hpp"
#include "platform/dock_menu_model.hpp"
#include "platform/recent_documents.hpp"
#include "tamsork_db/connection.hpp"

namespace tamsork {

inline constexpr std::string_view kNewWindowItemId = "new_window";
inline constexpr std::string_view kProjectItemPrefix = "project:";

// The title of a notebook item: the folder's own name (trailing "/" and "." ignored), or the
// whole path when it ends in no name, in "..", or in a name of white space only.
std::string dock_item_title(std::string_view path);

// The folder of every pinned notebook, most recently opened first.
std::vector<std::string> pinned_notebook_paths(tamsork_db::Connection& connection);

class DockMenuController {
 public:
  // `recent`: the recent-documents list to rewrite; none leaves it alone.
  DockMenuController(DesktopContext& context, NotebookHandOver& hand_over,
                     std::shared_ptr<platform::RecentDocuments> recent)
      : context_(context), hand_over_(hand_over), recent_(std::move(recent)) {}
  DockMenuController(const DockMenuController&) = delete;
  DockMenuController& operator=(const DockMenuController&) = delete;

  // The menu from the cache as it is now; also starts a refresh. Main thread.
  platform::DockMenu build_dock_menu();
  // A chosen item's id (nullopt: the item carried none). Main thread.
  void handle_dock_menu_action(const std::optional<std::string>& id);

  // Starts refresh_pinned_projects_dock_menu as a detached task.
  void start_refresh_pinned_projects_dock_menu(const AppHandle& handle);
  // Reloads the pinned folders; hands the recent-documents rewrite to the main thread, then
  // replaces the cache. Does nothing before the database is registered.
  void refresh_pinned_projects_dock_menu(const AppHandle& handle);
  // Leaves exactly `paths` in the recent documents, the first at the top. Main thread.
  void update_recent_documents(const std::vector<std::string>& paths);

  // A copy of the cache.
  std::vector<std::string> pinned_paths() const;

 private:
  DesktopContext& context_;
  NotebookHandOver& hand_over_;
  std::shared_ptr<platform::RecentDocuments> recent_;
  mutable std::shared_mutex cache_mutex_;
  std::vector<std::string> pinned_projects_dock_cache_;
};

}  // namespace tamsork
