#include "main/shutdown.hpp"

#include <future>
#include <memory>
#include <thread>

#include "base/app_log.hpp"
#include "base/background_threads.hpp"

namespace tamsork {
namespace {

// Runs the steps until the deadline. Steps still running then are abandoned: they go on in
// a background thread, which the end of main waits for within its own bound.
void shutdown_cleanup(const ShutdownSteps& steps, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  core::start_background_thread("Shutdown cleanup", [steps, done] {
    try {
      if (steps.stop_all_watchers) steps.stop_all_watchers();
      if (steps.shutdown_all_agents) steps.shutdown_all_agents();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (finished.wait_until(deadline) == std::future_status::timeout) {
    app_log::warn(app_log::kApp, "Shutdown cleanup timed out; quitting anyway");
    return;
  }
  finished.get();  // rethrows a failure of the steps
}

}  // namespace

bool handle_main_window_destroyed(const std::vector<std::string>& open_windows,
                                  const ShutdownSteps& steps, std::chrono::milliseconds limit) {
  for (const auto& label : open_windows) {
    if (label != "main") {
      app_log::info(app_log::kApp,
                    "Skipping app teardown after main window closed because secondary windows "
                    "are still open");
      return false;
    }
  }
  app_log::info(app_log::kApp, "App closing, cleaning up watchers...");
  bool failed = false;
  std::thread cleanup([&] {
    try {
      shutdown_cleanup(steps, limit);
    } catch (...) {
      failed = true;
    }
  });
  cleanup.join();
  if (failed) app_log::error(app_log::kApp, "Shutdown cleanup panicked");
  app_log::info(app_log::kApp, "Watcher cleanup complete");
  return true;
}

}  // namespace tamsork
