// tamsork_app: the desktop application.
//
//   tamsork_app [folder …]      open the app and the notebook registered at the first folder
//   tamsork_app --new-window    open another main window (in the running app, if any)
//   tamsork_app --automation    let a WebDriver drive the main window (end-to-end tests)
//   tamsork_app --help          describe these

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "agent/agent_session_manager.hpp"
#include "base/app_log.hpp"
#include "base/app_logging.hpp"
#include "base/asset_scope.hpp"
#include "base/background_threads.hpp"
#include "base/callback_guard.hpp"
#include "base/main_thread.hpp"
#include "base/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "commands/window_commands.hpp"
#include "main/app_handle.hpp"
#include "main/dock_menu.hpp"
#include "main/notebook_handover.hpp"
#include "main/setup.hpp"
#include "main/shutdown.hpp"
#include "platform/dock_menu_model.hpp"
#include "platform/main_thread.hpp"
#include "platform/recent_documents.hpp"
#include "shell/gtk_shell.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/untouched_view.hpp"
#include "tamsork_system/system_probe.hpp"
#include "updater/relaunch.hpp"
#include "watch/watcher.hpp"

namespace {

using namespace tamsork;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Notebook windows for work that arrives from the desktop (the application menu, folders
// handed over), through the same operations as the page's commands.
class ShellWindowOpener final : public NotebookWindowOpener {
 public:
  explicit ShellWindowOpener(shell::GtkShell& shell) : shell_(shell) {}
  void open_project_window(const std::string& id, const std::string& name,
                           const std::string& path) override {
    commands::open_project_window(shell_, id, name, path, std::nullopt);
  }
  void open_new_main_window() override { commands::open_new_main_window(shell_); }

 private:
  shell::GtkShell& shell_;
};

// The application menu of pinned notebooks; rebuilt when a window comes to the front, since a
// GTK menu has no "about to open" moment to rebuild it in.
class ApplicationMenu {
 public:
  ApplicationMenu(shell::GtkShell& shell, DockMenuController& dock)
      : shell_(shell), dock_(dock), menu_(g_menu_new()) {
    GSimpleAction* action = g_simple_action_new("dock-menu-action", G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
                       shell::guarded("Running a Dock menu action", [&] {
                         static_cast<ApplicationMenu*>(data)->dock_.handle_dock_menu_action(
                             std::string(g_variant_get_string(parameter, nullptr)));
                       });
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(shell_.application()), G_ACTION(action));
    g_object_unref(action);
    g_signal_connect(shell_.application(), "notify::active-window",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                       shell::guarded("Rebuilding the application menu",
                                      [&] { static_cast<ApplicationMenu*>(data)->rebuild(); });
                     }),
                     this);
    rebuild();
    shell_.set_application_menu(G_MENU_MODEL(menu_));
  }
  ~ApplicationMenu() { g_object_unref(menu_); }

  void rebuild() {
    g_menu_remove_all(menu_);
    platform::fill_dock_gmenu(menu_, dock_.build_dock_menu());
  }

 private:
  shell::GtkShell& shell_;
  DockMenuController& dock_;
  GMenu* menu_;
};

constexpr const char* kUsage =
    "Usage: tamsork_app [--new-window] [--automation] [folder ...]\n"
    "\n"
    "The Tamsork desktop application. The first folder given opens the notebook registered at\n"
    "that folder, when there is one; a folder that is no notebook's opens nothing, and any\n"
    "further folders are ignored.\n"
    "\n"
    "  --new-window   ask the running application for another main window\n"
    "  --automation   let a WebDriver session drive the main window (end-to-end tests)\n"
    "  -h, --help     show this help\n"
    "\n"
    "It needs a graphical session; the command-line tool `tamsork` works without one.\n";

}  // namespace

int main(int argc, char** argv) {
  shell::ShellOptions options;
  // Our own flags are taken out before GTK sees the arguments.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) {
      options.automation = true;
    } else if (i > 0 && std::strcmp(argv[i], "--new-window") == 0) {
      options.new_window = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  args.push_back(nullptr);

  // Asked before anything starts, so a session without a display gets a sentence, not GTK's
  // warning.
  int gtk_argc = static_cast<int>(args.size() - 1);
  char** gtk_argv = args.data();
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fputs(
        "tamsork_app needs a graphical session and found no display; the command-line tool "
        "`tamsork` works without one.\n",
        stderr);
    return 1;
  }

  install_app_logging(log_colours_enabled(env("NO_COLOR")));
  // Made here, so the thread that runs main counts as the main thread.
  shell::MainThreadQueue& main_thread = shell::main_thread();

  const std::size_t workers = std::max(2u, std::thread::hardware_concurrency());
  Runtime runtime(workers, 4);
  shell::GtkShell shell(options);
  // The shell outlives everything below; these pointers do not own it.
  std::shared_ptr<shell::GtkShell> shell_ref(&shell, [](shell::GtkShell*) {});

  // One scope: the shell serves files by it, and the page's commands widen it.
  std::shared_ptr<shell::AssetScope> asset_scope;
  try {
    asset_scope = std::make_shared<shell::AssetScope>(
        std::vector<std::string>{std::string(shell::kAssetProtocolScope)},
        tamsork_db::home_directory());
  } catch (const std::exception& e) {
    app_log::warn(app_log::kApp, std::string("No asset scope: ") + e.what());
  }
  shell.set_asset_scope(asset_scope);

  auto states = std::make_shared<commands::SharedStates>();
  commands::Services services{std::make_shared<system::LinuxSystemProbe>(), shell_ref, shell_ref,
                              platform::system_opener(), asset_scope};
  commands::Dispatcher dispatcher(commands::command_table(), states, runtime, services);
  shell.set_dispatcher(&dispatcher);

  DesktopContext desktop(runtime);
  NotebookHandOver hand_over(desktop);
  std::unique_ptr<DockMenuController> dock;
  std::unique_ptr<ApplicationMenu> application_menu;
  const AppHandle handle{std::make_shared<ShellWindowOpener>(shell),
                         std::shared_ptr<platform::MainThreadRunner>(
                             &main_thread, [](platform::MainThreadRunner*) {})};

  SetupHooks hooks;
  hooks.start_db_watcher = [&](const std::string& path) -> std::optional<std::string> {
    try {
      core::start_file_watcher(shell_ref, path, "tamsork-database-changed");
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  hooks.database_ready = [&] { desktop.set_database(states->db); };
  hooks.refresh_pinned_notebooks = [&] { dock->start_refresh_pinned_projects_dock_menu(handle); };
  hooks.open_deferred_paths = [&] { hand_over.process_pending_project_paths(handle); };
  hooks.stop_all_watchers = [] { core::stop_all_watchers(); };
  hooks.shutdown_all_agents = [states] {
    if (states->state) states->state->shutdown_all_agents();
  };
  AppContext context{shell, runtime, states, hooks};

  shell.on_setup([&] {
    desktop.set_app_handle(handle);
    dock = std::make_unique<DockMenuController>(
        desktop, hand_over, std::make_shared<platform::GtkRecentDocuments>("Tamsork"));
    setup_app(context);
    application_menu = std::make_unique<ApplicationMenu>(shell, *dock);
  });
  shell.on_open_paths([&](const std::vector<std::string>& paths) {
    hand_over.handle_open_files(
        std::vector<std::optional<std::string>>(paths.begin(), paths.end()));
  });
  shell.on_new_window([&] {
    try {
      commands::open_new_main_window(shell);
    } catch (const std::exception& e) {
      app_log::warn(app_log::kApp, e.what());
    }
  });

  // SIGTERM and SIGINT quit at once, as the Quit menu item does once the pages agree, so that
  // the agents end as at any quit; nobody is there to answer a page's question about unsaved
  // edits. GLib hands the signal to the main loop, where windows may be closed.
  for (const int stop : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        stop,
        +[](gpointer data) -> gboolean {
          shell::guarded("Quitting on a signal", [&] {
            app_log::info(app_log::kApp, "Quitting on a signal");
            // A look at a database ends early, removing its private copy, before the quit
            // waits for the workers.
            tamsork_db::stop_looks();
            static_cast<shell::GtkShell*>(data)->quit();
          });
          return G_SOURCE_CONTINUE;
        },
        &shell);
  }
  const int status = shell.run(gtk_argc, gtk_argv);
  // Work still queued for the loop will not run now: calls that wait for it fail, so the
  // tasks end and the runtime can be joined.
  main_thread.stop();
  application_menu.reset();
  runtime.shutdown();
  // Watchers and the cleanup run on threads of their own; none may run on into the
  // destruction of the process's statics. One that does not end in time is left to the
  // process's end without that destruction.
  if (!core::wait_for_background_threads(kShutdownLimit)) {
    app_log::warn(app_log::kApp,
                  std::to_string(core::background_threads_running()) +
                      " background threads did not end; quitting without tearing down");
    core::relaunch_if_requested(argv);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::_Exit(status);
  }
  // A relaunch asked for by a command starts the program anew once everything has stopped.
  core::relaunch_if_requested(argv);
  return status;
}
