#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app_log_capture.hpp"
#include "base/background_threads.hpp"
#include "main/shutdown.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_system/testing/hang_guard.hpp"
#include "test_support.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;
using system::testing::kHangGuard;

// What a cleanup step that never ends by itself waits on. It opens when the test opens it, or
// at the hang guard, so that a call that waited for the step returns and fails its checks
// instead of hanging the run.
class Gate {
 public:
  Gate() : guard_([this] { open_at(std::chrono::steady_clock::now() + kHangGuard); }) {}
  ~Gate() {
    open();
    guard_.join();
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void open() { open_at(std::chrono::steady_clock::now()); }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  void open_at(std::chrono::steady_clock::time_point when) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, when, [&] { return open_; });
    open_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::thread guard_;
};

TEST(ShutdownTest, SecondaryWindowsKeepTheApplicationUp) {
  AppLogCapture log;
  std::atomic<int> stopped{0};
  ShutdownSteps steps{[&] { ++stopped; }, [&] { ++stopped; }};
  EXPECT_FALSE(handle_main_window_destroyed({"project-x"}, steps));
  EXPECT_FALSE(handle_main_window_destroyed({"main", "main-1234"}, steps));
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(log.lines().back(),
            "info Skipping app teardown after main window closed because secondary windows are "
            "still open");
}

TEST(ShutdownTest, CleanupRunsInOrderAndWithinItsLimit) {
  {
    AppLogCapture log;
    std::vector<std::string> order;
    ShutdownSteps steps{[&] { order.push_back("watchers"); }, [&] { order.push_back("agents"); }};
    EXPECT_TRUE(handle_main_window_destroyed({"main"}, steps));
    EXPECT_EQ(order, (std::vector<std::string>{"watchers", "agents"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"info App closing, cleaning up watchers...",
                                                     "info Watcher cleanup complete"}));
  }
  {
    // A step that ends only when the test lets it: returning at all shows it was abandoned.
    AppLogCapture log;
    auto agents_ran = std::make_shared<std::atomic<bool>>(false);
    auto gate = std::make_shared<Gate>();
    ShutdownSteps steps{[gate] { gate->wait(); }, [agents_ran] { *agents_ran = true; }};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(handle_main_window_destroyed({}, steps, std::chrono::milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200))
        << "the cleanup was given its whole limit";
    EXPECT_FALSE(*agents_ran);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"info App closing, cleaning up watchers...",
                                        "warning Shutdown cleanup timed out; quitting anyway",
                                        "info Watcher cleanup complete"}));
    gate->open();
    EXPECT_TRUE(core::wait_for_background_threads(kHangGuard));
    EXPECT_TRUE(*agents_ran) << "the abandoned cleanup goes on to its end";
  }
  {
    AppLogCapture log;
    ShutdownSteps steps{[] { throw std::runtime_error("boom"); }, nullptr};
    EXPECT_TRUE(handle_main_window_destroyed({}, steps));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"info App closing, cleaning up watchers...",
                                                     "error Shutdown cleanup panicked",
                                                     "info Watcher cleanup complete"}));
  }
}

// A cleanup that outlives its limit keeps running on its own thread: the end of main can see
// it and wait for it, instead of returning into the destruction of the statics under it.
TEST(ShutdownTest, AnAbandonedCleanupIsCountedUntilItEnds) {
  ASSERT_TRUE(core::wait_for_background_threads(kHangGuard));
  AppLogCapture log;
  auto gate = std::make_shared<Gate>();
  ShutdownSteps steps{[gate] { gate->wait(); }, nullptr};
  EXPECT_TRUE(handle_main_window_destroyed({}, steps, std::chrono::milliseconds(100)));
  EXPECT_EQ(core::background_threads_running(), 1u);
  EXPECT_FALSE(core::wait_for_background_threads(std::chrono::milliseconds(100)));
  gate->open();
  EXPECT_TRUE(core::wait_for_background_threads(kHangGuard));
  EXPECT_EQ(core::background_threads_running(), 0u);
}

TEST(BackgroundThreadsTest, AFailureIsLoggedAndTheThreadStillCountsDown) {
  AppLogCapture log;
  core::start_background_thread("Indexer", [] { throw std::runtime_error("disk gone"); });
  core::start_background_thread("Other", [] { throw 3; });
  ASSERT_TRUE(core::wait_for_background_threads(kHangGuard));
  auto lines = log.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"error Indexer failed: disk gone", "error Other failed"}));
}

}  // namespace
}  // namespace tamsork
