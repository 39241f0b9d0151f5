#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "base/background_threads.hpp"
#include "main/shutdown.hpp"
#include "main/staged_import.hpp"
#include "tamsork_db/connection.hpp"
#include "test_support.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::LogCapture;
using tamsork_db::testing::TempDir;

// The capture registers the database library's targets; the application's are added here.
class AppLogCapture {
 public:
  AppLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    sink_->set_pattern("%l %v");
    for (const char* target : {"tamsork_app", "tamsork_app::workspace_transfer"}) {
      spdlog::drop(target);
      auto logger = std::make_shared<spdlog::logger>(target, sink_);
      logger->set_level(spdlog::level::trace);
      spdlog::register_logger(logger);
    }
  }
  ~AppLogCapture() {
    spdlog::drop("tamsork_app");
    spdlog::drop("tamsork_app::workspace_transfer");
  }
  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& line : out) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A small database whose one row says what it is.
void make_database(const fs::path& path, const std::string& what) {
  auto db = tamsork_db::Connection::open(path, tamsork_db::OpenMode::read_write_create);
  db.execute("CREATE TABLE what (name TEXT)");
  db.prepare("INSERT INTO what VALUES (?)").bind_all(what).run();
}

TEST(StagedImportTest, ReplacesTheDatabaseAndItsSideFiles) {
  TempDir dir;
  std::ofstream(dir / "tamsork.db") << "old";
  std::ofstream(dir / "tamsork.db-wal") << "old wal";
  std::ofstream(dir / "tamsork.db-shm") << "old shm";
  make_database(dir / "pending-import.db", "new");
  const std::string staged = read(dir / "pending-import.db");
  AppLogCapture log;
  apply_staged_workspace_import(dir.path());
  EXPECT_EQ(read(dir / "tamsork.db"), staged);
  EXPECT_FALSE(fs::exists(dir / "pending-import.db"));
  EXPECT_FALSE(fs::exists(dir / "tamsork.db-wal"));
  EXPECT_FALSE(fs::exists(dir / "tamsork.db-shm"));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info Applying staged workspace import from " +
                                                       (dir / "pending-import.db").string(),
                                                   "info Workspace import applied"}));
}

// A staged file that SQLite's integrity check does not find whole never replaces the
// workspace: it goes aside, with the report of its staging, and the start goes on.
TEST(StagedImportTest, ADamagedStagedFileIsNotPutInPlace) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* finding;
  };
  const Case cases[] = {
      {"garbage among its pages",
       [](const fs::path& staged) {
         make_database(staged, "new");
         {
           auto db = tamsork_db::Connection::open(staged, tamsork_db::OpenMode::read_write);
           db.execute(
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
               "INSERT INTO what SELECT hex(randomblob(2000)) FROM n");
         }
         std::fstream out(staged, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(3 * 4096);
         out << std::string(4 * 4096, '\x5a');
       },
       ""},
      {"not a database", [](const fs::path& staged) { std::ofstream(staged) << "new"; },
       "not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_database(dir / "tamsork.db", "old");
    std::ofstream(dir / "tamsork.db-wal") << "wal";
    std::ofstream(dir / "last-import.json") << R"({"importedAt":1,"backupPath":"/b/x.db"})";
    c.make(dir / "pending-import.db");
    const std::string current = read(dir / "tamsork.db");
    AppLogCapture log;
    apply_staged_workspace_import(dir.path());

    EXPECT_EQ(read(dir / "tamsork.db"), current);
    EXPECT_TRUE(fs::exists(dir / "tamsork.db-wal"));
    EXPECT_FALSE(fs::exists(dir / "pending-import.db"));
    EXPECT_FALSE(fs::exists(dir / "last-import.json"));
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("pending-import.db")) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_THAT(aside[0], ::testing::StartsWith("pending-import.db.damaged-"));
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_THAT(log.lines()[1],
                ::testing::StartsWith("warning Staged workspace import is damaged (keeping "
                                      "current workspace): "));
    EXPECT_THAT(log.lines()[1], ::testing::HasSubstr(c.finding));
    EXPECT_THAT(log.lines()[1], ::testing::EndsWith("moved aside to " + (dir / aside[0]).string()));
  }
}

TEST(StagedImportTest, NothingStagedChangesNothing) {
  TempDir dir;
  std::ofstream(dir / "tamsork.db") << "old";
  std::ofstream(dir / "tamsork.db-wal") << "wal";
  AppLogCapture log;
  apply_staged_workspace_import(dir.path());
  apply_staged_workspace_import(dir / "missing-folder");
  EXPECT_EQ(read(dir / "tamsork.db"), "old");
  EXPECT_TRUE(fs::exists(dir / "tamsork.db-wal"));
  EXPECT_TRUE(log.lines().empty());
}

TEST(StagedImportTest, AFailedCopyKeepsTheCurrentWorkspaceWhole) {
  TempDir dir;
  std::ofstream(dir / "tamsork.db") << "old";
  std::ofstream(dir / "tamsork.db-wal") << "wal";
  // A staged entry that can be neither renamed onto the file nor read: a folder.
  fs::create_directories(dir / "pending-import.db/inner");
  AppLogCapture log;
  apply_staged_workspace_import(dir.path());
  EXPECT_EQ(read(dir / "tamsork.db"), "old");
  EXPECT_TRUE(fs::exists(dir / "tamsork.db-wal"));  // side files stay when nothing replaced
  EXPECT_TRUE(fs::exists(dir / "pending-import.db/inner"));
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1],
            "warning Failed to apply staged workspace import (keeping current workspace): Is a "
            "directory (os error 21)");
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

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
    AppLogCapture log;
    auto agents_ran = std::make_shared<std::atomic<bool>>(false);
    ShutdownSteps steps{[] { std::this_thread::sleep_for(std::chrono::seconds(2)); },
                        [agents_ran] { *agents_ran = true; }};
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(handle_main_window_destroyed({}, steps, std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_FALSE(*agents_ran);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"info App closing, cleaning up watchers...",
                                        "warning Shutdown cleanup timed out; quitting anyway",
                                        "info Watcher cleanup complete"}));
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
  ASSERT_TRUE(core::wait_for_background_threads(std::chrono::seconds(10)));
  AppLogCapture log;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ShutdownSteps steps{[released] { released.wait(); }, nullptr};
  EXPECT_TRUE(handle_main_window_destroyed({}, steps, std::chrono::milliseconds(100)));
  EXPECT_EQ(core::background_threads_running(), 1u);
  EXPECT_FALSE(core::wait_for_background_threads(std::chrono::milliseconds(100)));
  release.set_value();
  EXPECT_TRUE(core::wait_for_background_threads(std::chrono::seconds(10)));
  EXPECT_EQ(core::background_threads_running(), 0u);
}

TEST(BackgroundThreadsTest, AFailureIsLoggedAndTheThreadStillCountsDown) {
  AppLogCapture log;
  core::start_background_thread("Indexer", [] { throw std::runtime_error("disk gone"); });
  core::start_background_thread("Other", [] { throw 3; });
  ASSERT_TRUE(core::wait_for_background_threads(std::chrono::seconds(10)));
  auto lines = log.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"error Indexer failed: disk gone", "error Other failed"}));
}

}  // namespace
}  // namespace tamsork
