#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "app_log_capture.hpp"
#include "base/background_threads.hpp"
#include "main/shutdown.hpp"
#include "tamsork_db/connection.hpp"
#include "test_support.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;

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
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ShutdownSteps steps{[released] { released.wait(); }, [agents_ran] { *agents_ran = true; }};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(handle_main_window_destroyed({}, steps, std::chrono::milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200))
        << "the cleanup was given its whole limit";
    EXPECT_FALSE(*agents_ran);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"info App closing, cleaning up watchers...",
                                        "warning Shutdown cleanup timed out; quitting anyway",
                                        "info Watcher cleanup complete"}));
    release.set_value();
    EXPECT_TRUE(core::wait_for_background_threads(std::chrono::seconds(60)));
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
  ASSERT_TRUE(core::wait_for_background_threads(std::chrono::seconds(60)));
  AppLogCapture log;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ShutdownSteps steps{[released] { released.wait(); }, nullptr};
  EXPECT_TRUE(handle_main_window_destroyed({}, steps, std::chrono::milliseconds(100)));
  EXPECT_EQ(core::background_threads_running(), 1u);
  EXPECT_FALSE(core::wait_for_background_threads(std::chrono::milliseconds(100)));
  release.set_value();
  EXPECT_TRUE(core::wait_for_background_threads(std::chrono::seconds(60)));
  EXPECT_EQ(core::background_threads_running(), 0u);
}

TEST(BackgroundThreadsTest, AFailureIsLoggedAndTheThreadStillCountsDown) {
  AppLogCapture log;
  core::start_background_thread("Indexer", [] { throw std::runtime_error("disk gone"); });
  core::start_background_thread("Other", [] { throw 3; });
  ASSERT_TRUE(core::wait_for_background_threads(std::chrono::seconds(60)));
  auto lines = log.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"error Indexer failed: disk gone", "error Other failed"}));
}

}  // namespace
}  // namespace tamsork
