#include "main/setup.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <variant>

#include "base/app_log.hpp"
#include "commands/project_commands.hpp"
#include "commands/states_setup.hpp"
#include "main/shutdown.hpp"
#include "main/staged_import.hpp"
#include "shell/gtk_shell.hpp"
#include "skills/skill_refresh.hpp"
#include "tamsork_db/lib.hpp"

namespace tamsork {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Opens the database on a worker while the main thread waits: nothing else may run before it.
tamsork_db::Connection open_database(Runtime& runtime) {
  using Outcome = std::variant<tamsork_db::Connection, std::string>;
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  runtime.spawn([promise] {
    try {
      promise->set_value(tamsork_db::init_database());
    } catch (const std::exception& e) {
      promise->set_value(std::string(e.what()));
    }
  });
  Outcome outcome = [&]() -> Outcome {
    try {
      return future.get();
    } catch (const std::future_error&) {
      fatal("Database initialization channel closed unexpectedly");
    }
  }();
  if (auto* error = std::get_if<std::string>(&outcome)) {
    fatal("Failed to initialize database: " + *error);
  }
  return std::move(std::get<tamsork_db::Connection>(outcome));
}

Task<void> refresh_skills_on_blocking_pool(Runtime& runtime) {
  auto job = [] { skills::refresh_managed_skills_task(); };
  co_await runtime.blocking(job);
}

}  // namespace

bool register_window_menu(GMenuModel* menubar) {
  if (menubar == nullptr) return false;
  for (int i = 0; i < g_menu_model_get_n_items(menubar); ++i) {
    GMenuModel* submenu = g_menu_model_get_item_link(menubar, i, G_MENU_LINK_SUBMENU);
    if (submenu == nullptr) continue;
    g_object_unref(submenu);
    gchar* title = nullptr;
    if (!g_menu_model_get_item_attribute(menubar, i, G_MENU_ATTRIBUTE_LABEL, "s", &title)) {
      continue;
    }
    bool found = std::string(title) == "Window";
    g_free(title);
    if (found) {
      app_log::info(app_log::kApp,
                    "Registered macOS Window menu for native window list integration");
      return true;
    }
  }
  app_log::warn(app_log::kApp,
                "Failed to locate Window submenu for macOS window menu registration");
  return false;
}

void setup_app(AppContext& context) {
  auto& states = *context.states;
  // 1. The window menu.
  register_window_menu(context.shell.menubar());

  // 2-3. The application handle and the hand-over hooks are wired by the shell itself.

  // 4. A staged workspace import replaces the database before it is opened.
  try {
    apply_staged_workspace_import(tamsork_db::data_directory());
  } catch (const tamsork_db::Error&) {
    // No data folder can be found: nothing can be staged there.
  }

  // 5-6. The database, then the shared state `db`.
  states.db = std::make_shared<commands::DbState>(open_database(context.runtime));
  if (context.hooks.database_ready) context.hooks.database_ready();

  // 7. The watcher that tells pages about writes of the command-line tool.
  if (context.hooks.start_db_watcher) {
    try {
      const std::string path = tamsork_db::get_database_path().string();
      if (auto error = context.hooks.start_db_watcher(path)) {
        app_log::warn(app_log::kApp, "Failed to start operational DB watcher: " + *error);
      }
    } catch (const tamsork_db::Error&) {
    }
  }

  // 8. The pinned notebooks behind the application menu.
  if (context.hooks.refresh_pinned_notebooks) context.hooks.refresh_pinned_notebooks();

  // 9. Notebook paths that arrived before the database was ready.
  if (context.hooks.open_deferred_paths) context.hooks.open_deferred_paths();

  // 10. The legacy notebook registry import, in the background at every start.
  context.runtime.spawn([db = states.db] { commands::auto_migrate_projects_task(*db); });

  // 11. The refresh of the managed skill copies, on the blocking pool.
  context.runtime.spawn(refresh_skills_on_blocking_pool(context.runtime));

  // 12. The other shared states.
  commands::register_states_besides_db(states);

  // 13. The main window's end drives the shutdown.
  auto hooks = context.hooks;
  shell::GtkShell* shell = &context.shell;
  context.shell.on_main_window_destroyed([shell, hooks] {
    handle_main_window_destroyed(shell->window_labels(),
                                 ShutdownSteps{hooks.stop_all_watchers, hooks.shutdown_all_agents});
  });
}

}  // namespace tamsork
