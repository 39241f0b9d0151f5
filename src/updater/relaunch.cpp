#include "updater/relaunch.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>

#include "base/app_log.hpp"
#include "base/window_routes.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::core {
namespace {

std::atomic<bool> requested{false};

void close_logged(shell::WindowHost& windows, const std::string& label) {
  try {
    if (auto error = windows.close_window(label)) {
      app_log::warn(app_log::kApp,
                    "Could not close window " + label + " for the relaunch: " + *error);
    }
  } catch (const std::exception& e) {
    app_log::warn(app_log::kApp,
                  "Could not close window " + label + " for the relaunch: " + e.what());
  }
}

}  // namespace

void request_relaunch(shell::WindowHost& windows) {
  requested.store(true);
  app_log::info(app_log::kApp, "Relaunching the application");
  std::vector<std::string> labels;
  try {
    labels = windows.window_labels();
  } catch (const std::exception& e) {
    app_log::warn(app_log::kApp, std::string("Could not list the windows: ") + e.what());
    return;
  }
  // The main window's end runs the shutdown, which waits for no other window: it goes last.
  bool has_main = false;
  for (const auto& label : labels) {
    if (label == shell::kMainWindowLabel) {
      has_main = true;
    } else {
      close_logged(windows, label);
    }
  }
  if (has_main) close_logged(windows, shell::kMainWindowLabel);
}

bool relaunch_requested() noexcept { return requested.load(); }

void clear_relaunch_request() noexcept { requested.store(false); }

std::string exec_self(char* const argv[]) {
  // Descriptors that nobody marked close-on-exec (the database's, a library's) must not leak
  // into the new run; marking rather than closing keeps them usable should the exec fail.
  (void)::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", argv);
  return system::os_error_cause(errno);
}

void relaunch_if_requested(char* const argv[]) {
  if (!relaunch_requested()) return;
  const std::string error = exec_self(argv);
  app_log::error(app_log::kApp, "Failed to relaunch the application: " + error);
}

}  // namespace tamsork::core
