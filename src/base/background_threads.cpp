/*
 * Runs detached threads and keeps one mutex-guarded count of those not yet finished. A start
 * raises the count, the end of the body lowers it and wakes the waiters, which sleep until it is
 * zero or their time is up.
 */
#include "base/background_threads.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "base/app_log.hpp"

namespace tamsork::core {
namespace {

struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};

// Never destroyed: a thread that outlives the wait at the end of main still counts down here.
Running& running() {
  static auto* state = new Running;
  return *state;
}

}  // namespace

void start_background_thread(std::string what, std::function<void()> body) {
  Running& state = running();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Counted before the thread exists, so a wait begun right after the start cannot see zero
    // while the body has yet to run.
    ++state.count;
  }
  const auto count_down = [&state] {
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      --state.count;
    }
    state.ended.notify_all();
  };
  try {
    std::thread([what = std::move(what), body = std::move(body), count_down] {
      try {
        body();
      } catch (const std::exception& e) {
        app_log::error(app_log::kApp, what + " failed: " + e.what());
      } catch (...) {
        app_log::error(app_log::kApp, what + " failed");
      }
      count_down();
    }).detach();
  } catch (...) {
    // No thread will count down in this case, and a later wait would run to its limit.
    count_down();
    throw;
  }
}

std::size_t background_threads_running() {
  Running& state = running();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.count;
}

bool wait_for_background_threads(std::chrono::milliseconds limit) {
  Running& state = running();
  std::unique_lock<std::mutex> lock(state.mutex);
  return state.ended.wait_for(lock, limit, [&] { return state.count == 0; });
}

}  // namespace tamsork::core
