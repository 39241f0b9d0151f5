#pragma once

// The set-up step: runs once on the main thread after the main window exists, in a fixed
// order — window menu, staged import, database (the application stops if it cannot be
// opened), the database-file watcher, the background start-up work, the shared states and the
// main window's shutdown handler.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "base/shared_states.hpp"

typedef struct _GMenuModel GMenuModel;

namespace tamsork {

namespace shell {
class GtkShell;
}

// The pieces set-up starts besides the database, each optional so a missing one is skipped.
struct SetupHooks {
  // Starts the watcher on the database file; gives the error text when it cannot start.
  std::function<std::optional<std::string>(const std::string& database_path)> start_db_watcher;
  // Told once the shared state `db` is registered.
  std::function<void()> database_ready;
  // Starts the refresh of the pinned notebooks behind the application menu; returns at once.
  std::function<void()> refresh_pinned_notebooks;
  // Opens the notebook paths that arrived before the database was ready.
  std::function<void()> open_deferred_paths;
  // What the main window's end stops.
  std::function<void()> stop_all_watchers;
  std::function<void()> shutdown_all_agents;
};

struct AppContext {
  shell::GtkShell& shell;
  Runtime& runtime;
  std::shared_ptr<commands::SharedStates> states;
  SetupHooks hooks;
};

// Looks for the "Window" submenu of the menu bar, where the shell lists the open windows, and
// logs whether it was found.
bool register_window_menu(GMenuModel* menubar);

// Runs every step. Ends the process with "Failed to initialize database: <error>" when the
// database cannot be opened or migrated.
void setup_app(AppContext& context);

}  // namespace tamsork
