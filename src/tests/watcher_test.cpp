#include "watch/watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "recording_events.hpp"
#include "tamsork_db/lib.hpp"
#include "target_log_capture.hpp"
#include "test_support.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tamsork::testing::Emitted;
using tamsork::testing::RecordingEventSink;
using tamsork::testing::TargetLogCapture;
using tamsork_db::testing::TempDir;
using namespace std::chrono_literals;

void append_to(const fs::path& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::app) << text;
}

struct WatcherHarness {
  ~WatcherHarness() {
    for (const auto& name : registry.event_names()) registry.stop(name);
  }
  void start(const fs::path& file, const std::string& name = "db-changed") {
    start_file_watcher(sink, file.string(), name, registry);
  }

  TargetLogCapture log{"tamsork_app::core::watcher"};
  TempDir dir;
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  WatcherRegistry registry;
};

TEST(FileWatcherTest, WatchesThroughTheSharedFileEventsUntilStoppedOrTheFolderGoes) {
  WatcherHarness h;
  auto file_events = std::make_shared<system::FakeFileEvents>();
  const std::string folder = h.dir.path().string();
  start_file_watcher(h.sink, folder + "/tamsork.db", "first", h.registry, file_events);
  start_file_watcher(h.sink, folder + "/tamsork.db", "second", h.registry, file_events);
  EXPECT_EQ(file_events->watched_folders(), (std::vector<std::string>{folder, folder}));

  // Only the watched name counts.
  file_events->emit(folder, {folder + "/tamsork.db-journal", "", false});
  file_events->emit(folder, {folder + "/tamsork.db", "", false});
  auto events = h.sink->wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, nullptr);

  h.registry.stop("first");
  EXPECT_EQ(file_events->watched_folders(), (std::vector<std::string>{folder}));

  // The folder going away ends the watcher's task.
  file_events->emit(folder, {"", "", true});
  EXPECT_TRUE(h.log.wait_for("warning Watcher channel closed, exiting task"));
}

TEST(FileWatcherTest, AChangeOfTheFileIsEmittedOnceAfterTheQuietPeriod) {
  WatcherHarness h;
  const fs::path db = h.dir / "tamsork.db";
  append_to(db);
  h.start(db);
  ASSERT_TRUE(h.log.wait_for("info File watcher started for: db-changed"));

  auto written = Clock::now();
  append_to(db);
  auto events = h.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "db-changed");
  EXPECT_EQ(events[0].payload, nullptr);
  EXPECT_GE(events[0].at - written, kQuietPeriod);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(h.sink->events().size(), 1u);

  // Deleting the file counts; so does a new file under the same name.
  fs::remove(db);
  EXPECT_EQ(h.sink->wait_for(2).size(), 2u);
  append_to(db);
  EXPECT_EQ(h.sink->wait_for(3).size(), 3u);
}

TEST(FileWatcherTest, OtherNamesInTheFolderDoNotCount) {
  WatcherHarness h;
  const fs::path db = h.dir / "tamsork.db";
  h.start(db);
  for (const char* name :
       {"tamsork.db-journal", "tamsork.db-shm", "tamsork.db-wal-x", "Tamsork.db", "tamsork.d"}) {
    append_to(h.dir / name);
  }
  fs::create_directory(h.dir / "tamsork.db.d");
  std::this_thread::sleep_for(900ms);
  EXPECT_TRUE(h.sink->events().empty());
}

// Another program's write lands in the write-ahead log and leaves the file itself untouched
// until a checkpoint; the watch must see it all the same.
TEST(FileWatcherTest, AWriteOfAnotherConnectionIsSeen) {
  WatcherHarness h;
  const fs::path db = h.dir / "tamsork.db";
  auto app = tamsork_db::init_database_at(db);
  // Another program (the sqlite3 shell, say) may have put the file in this mode.
  app.execute("PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER)");
  auto tool = tamsork_db::open_workspace_database(db, tamsork_db::OpenMode::read_write);
  h.start(db);
  ASSERT_TRUE(h.log.wait_for("info File watcher started for: db-changed"));
  for (int i = 0; i < 3; ++i) {
    tool.execute("INSERT INTO t VALUES (1)");
    ASSERT_EQ(h.sink->wait_for(static_cast<std::size_t>(i) + 1).size(),
              static_cast<std::size_t>(i) + 1)
        << "write " << i;
  }
}

// A failure inside a callback on the file events thread is logged there, never dropped.
TEST(FileWatcherTest, ACallbackFailureIsLogged) {
  TargetLogCapture log{"tamsork_app::core::watcher"};
  int calls = 0;
  auto callback = logged_watch_callback("/notebook/docs", [&](const system::FileEvent& event) {
    ++calls;
    if (event.path == "bad") throw std::runtime_error("no memory left");
    if (event.path == "odd") throw 7;
  });
  for (const char* path : {"good", "bad", "odd"}) {
    EXPECT_NO_THROW(callback(system::FileEvent{path, "", false, false})) << path;
  }
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(log.count("error File watch callback of /notebook/docs failed: no memory left"), 1u);
  EXPECT_EQ(log.count("error File watch callback of /notebook/docs failed"), 1u);
}

TEST(FileWatcherTest, ABurstOfWritesGivesOneEvent) {
  WatcherHarness h;
  const fs::path db = h.dir / "tamsork.db";
  h.start(db);
  // Taken before each write: its event cannot come sooner than a quiet period after it.
  Clock::time_point first;
  Clock::time_point last;
  Clock::duration widest_gap{};
  for (int i = 0; i < 10; ++i) {
    const auto now = Clock::now();
    if (i > 0) widest_gap = std::max(widest_gap, now - last);
    if (i == 0) first = now;
    last = now;
    append_to(db);
    std::this_thread::sleep_for(50ms);
  }
  if (widest_gap >= kQuietPeriod - 50ms) {
    GTEST_SKIP() << "the machine held this thread back longer than the quiet period";
  }
  // A burst longer than this is reported while it goes on, by design.
  if (last - first >= kLongestHold - kQuietPeriod - 50ms) {
    GTEST_SKIP() << "the machine spread the burst past the longest hold";
  }
  auto events = h.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_GE(events[0].at - last, kQuietPeriod);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(h.sink->events().size(), 1u);
  EXPECT_EQ(h.log.count("debug Debounced 1 file changes, emitting event"), 1u);
}

TEST(FileWatcherTest, StartFailuresAreReported) {
  WatcherHarness h;
  append_to(h.dir / "plain");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"/", "File path has no parent directory"},
      {"", "File path has no parent directory"},
      {(h.dir / "plain" / "x.db").string(),
       "Failed to start watching directory: Not a directory (os error 20)"},
      {(h.dir / "plain" / "sub" / "x.db").string(),
       "Failed to create directory: Not a directory (os error 20)"},
      {(h.dir / "made" / "..").string(), "Invalid file name"},
  };
  for (const auto& c : cases) {
    try {
      start_file_watcher(h.sink, c.path, "w", h.registry);
      ADD_FAILURE() << "started on " << c.path;
    } catch (const WatcherError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.path;
    }
  }
  EXPECT_FALSE(h.registry.exists("w"));
  // The folder of the refused name was still made.
  EXPECT_TRUE(fs::is_directory(h.dir / "made"));
}

TEST(FileWatcherTest, AMissingFolderIsMadeAndWatched) {
  WatcherHarness h;
  const fs::path db = h.dir / "data" / "deeper" / "tamsork.db";
  h.start(db);
  EXPECT_TRUE(fs::is_directory(db.parent_path()));
  append_to(db);
  EXPECT_EQ(h.sink->wait_for(1).size(), 1u);
}

TEST(WatcherRegistryTest, OneWatcherPerNameAndStopsByName) {
  WatcherHarness h;
  const fs::path db = h.dir / "tamsork.db";
  h.start(db, "first");
  EXPECT_TRUE(h.registry.exists("first"));
  EXPECT_FALSE(h.registry.exists("First"));

  // A second start under the name replaces the first watcher, which ends.
  h.start(db, "first");
  EXPECT_TRUE(h.log.wait_for("info Watcher cancelled: first"));
  EXPECT_TRUE(h.log.wait_for("info File watcher task exiting: first"));
  EXPECT_EQ(h.registry.health(), (std::vector<std::pair<std::string, bool>>{{"first", true}}));
  append_to(db);
  EXPECT_EQ(h.sink->wait_for(1).size(), 1u);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(h.sink->events().size(), 1u);

  // A watcher that did not end at once would be forced at the limit, not stopped gracefully.
  h.registry.stop("first");
  EXPECT_EQ(h.log.count("info Watcher stopped gracefully: first"), 1u);
  EXPECT_FALSE(h.registry.exists("first"));
  h.registry.stop("first");
  EXPECT_EQ(h.log.count("info Watcher already stopped (not found): first"), 1u);
}

// Stopping every watcher of one registry marks that registry as shutting down, for good, and
// nothing else: other registries (the process-wide one among them) still start and restart.
TEST(WatcherRegistryTest, StoppingAllMarksOnlyThatRegistryAsShuttingDown) {
  WatcherHarness h;
  WatcherRegistry other;
  h.start(h.dir / "tamsork.db", "first");
  EXPECT_FALSE(h.registry.shutting_down());
  stop_all_watchers(h.registry);
  EXPECT_TRUE(h.registry.shutting_down());
  EXPECT_TRUE(h.registry.event_names().empty());
  EXPECT_EQ(h.log.count("info All watchers stopped"), 1u);

  EXPECT_FALSE(other.shutting_down());
  EXPECT_FALSE(shutting_down());
  start_file_watcher(h.sink, (h.dir / "tamsork.db").string(), "second", other);
  EXPECT_TRUE(other.exists("second"));
  other.stop("second");
}

TEST(WatcherRegistryTest, AWatcherWhoseFolderWentAwayEndsButStaysRegistered) {
  WatcherHarness h;
  fs::create_directory(h.dir / "data");
  h.start(h.dir / "data" / "tamsork.db", "gone");
  fs::remove_all(h.dir / "data");
  EXPECT_TRUE(h.log.wait_for("warning Watcher channel closed, exiting task"));
  EXPECT_TRUE(h.log.wait_for("info File watcher task exiting: gone"));
  EXPECT_TRUE(h.registry.exists("gone"));
  h.registry.stop("gone");
  EXPECT_EQ(h.log.count("info Watcher stopped gracefully: gone"), 1u);
}

TEST(WatcherRegistryTest, AStopGivesUpOnATaskThatDoesNotEnd) {
  WatcherHarness h;
  const fs::path db = h.dir / "tamsork.db";
  h.start(db, "stuck");
  h.sink->hold(true);
  append_to(db);
  ASSERT_EQ(h.sink->wait_for(1).size(), 1u);  // the task now hangs inside the emission

  // The task is held until after the stop returns: returning at all is giving up on it.
  auto start = Clock::now();
  h.registry.stop("stuck", 200ms);
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(h.log.count("warning Watcher stop timed out (forced): stuck"), 1u);
  EXPECT_FALSE(h.registry.exists("stuck"));

  // Once released, the given-up task emits nothing more and ends.
  append_to(db);
  h.sink->hold(false);
  EXPECT_TRUE(h.log.wait_for("info File watcher task exiting: stuck"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(h.sink->events().size(), 1u);
}

TEST(FileWatcherTest, EmissionFailuresAreLoggedAndTheWatcherGoesOn) {
  WatcherHarness h;
  const fs::path db = h.dir / "tamsork.db";
  h.start(db);
  h.sink->fail("window gone");
  append_to(db);
  ASSERT_TRUE(h.log.wait_for("error Failed to emit file change event: window gone"));
  h.sink->fail(std::nullopt);
  append_to(db);
  EXPECT_EQ(h.sink->wait_for(2).size(), 2u);
}

// Changes the kernel lost may have touched the file: they count as a change of it.
TEST(FileWatcherTest, LostChangesCountAsAChangeOfTheFile) {
  WatcherHarness h;
  auto file_events = std::make_shared<system::FakeFileEvents>();
  const std::string folder = h.dir.path().string();
  start_file_watcher(h.sink, folder + "/tamsork.db", "db-changed", h.registry, file_events);
  file_events->emit(folder, {"", "", false, true});
  auto events = h.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "db-changed");
  EXPECT_EQ(events[0].payload, nullptr);
  EXPECT_EQ(h.log.count("error File watcher error: inotify event queue overflowed"), 0u);
}

TEST(WatcherRegistryTest, StoppingSeveralGivesEachItsWholeLimitAtOnce) {
  WatcherHarness h;
  const fs::path first = h.dir / "first.db";
  const fs::path second = h.dir / "second.db";
  h.start(first, "first");
  h.start(second, "second");
  h.sink->hold(true);
  append_to(first);
  append_to(second);
  ASSERT_EQ(h.sink->wait_for(2).size(), 2u);  // both tasks now hang inside their emissions

  auto start = Clock::now();
  h.registry.stop(std::vector<std::string>{"first", "second", "never"}, 500ms);
  EXPECT_GE(Clock::now() - start, 500ms);
  // Every name is taken and its watcher cancelled before the first wait: the last name's
  // lookup is told before the first watcher is given up. Stops one after the other would tell
  // it after both waits.
  const std::vector<std::string> told = {
      "info Watcher already stopped (not found): never",
      "warning Watcher stop timed out (forced): first",
      "warning Watcher stop timed out (forced): second",
  };
  std::vector<std::string> order;
  for (const std::string& line : h.log.lines()) {
    if (std::find(told.begin(), told.end(), line) != told.end()) order.push_back(line);
  }
  EXPECT_EQ(order, told);
  EXPECT_TRUE(h.registry.event_names().empty());
  h.sink->hold(false);
  EXPECT_TRUE(h.log.wait_for("info File watcher task exiting: second"));
}

TEST(WatcherRegistryTest, AReplacementTakesTheNameOnlyFromTheWatcherItFollows) {
  auto task_with_channel = [] {
    return std::make_shared<WatcherTask>(std::make_shared<WatchChannel>());
  };
  WatcherRegistry registry;
  auto first = task_with_channel();
  auto second = task_with_channel();
  auto other = task_with_channel();
  registry.insert("w", first);

  EXPECT_FALSE(registry.replace("w", other, second)) << "not the registered watcher";
  EXPECT_FALSE(registry.replace("unknown", first, second));
  EXPECT_EQ(registry.event_names(), std::vector<std::string>{"w"});

  EXPECT_TRUE(registry.replace("w", first, second));
  auto soon = Clock::now() + 10ms;
  EXPECT_TRUE(first->cancelled_before(soon)) << "the followed watcher is cancelled";
  EXPECT_FALSE(second->cancelled_before(soon));

  EXPECT_TRUE(registry.replace("w", second, nullptr));
  EXPECT_FALSE(registry.exists("w"));
}

TEST(WatchChannelTest, BoundedAndCancelComesFirst) {
  TargetLogCapture log{"tamsork_app::core::watcher"};
  WatchChannel channel;
  for (int i = 0; i < 100; ++i) on_file_watch_event(channel, {{"/d/f" + std::to_string(i)}, {}});
  EXPECT_TRUE(log.lines().empty());
  // A burst of writes past the bound joins the last queued change: nothing is dropped, each
  // path once, and the merged change stays bounded.
  for (int i = 0; i < 3 * static_cast<int>(kMergedPathsMost); ++i) {
    on_file_watch_event(channel, {{"/d/late" + std::to_string(i % 2)}, {}});
  }
  for (std::size_t i = 0; i < 2 * kMergedPathsMost; ++i) {
    on_file_watch_event(channel, {{"/d/many" + std::to_string(i)}, {}});
  }
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(channel.try_send({{"/d/plain"}, {}})) << "a plain send stays bounded";
  on_file_watch_event(channel, {{}, "an error"});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning Watcher channel full, dropping event"});

  WatchItem item;
  auto soon = Clock::now() + 10ms;
  ASSERT_EQ(channel.receive_until(soon, item), WatchChannel::Wake::item);
  EXPECT_EQ(item.paths, std::vector<std::string>{"/d/f0"});
  for (int i = 1; i < 100; ++i) ASSERT_EQ(channel.receive_until(soon, item), WatchChannel::Wake::item);
  ASSERT_EQ(item.paths.size(), kMergedPathsMost);
  EXPECT_EQ(std::vector<std::string>(item.paths.begin(), item.paths.begin() + 4),
            (std::vector<std::string>{"/d/f99", "/d/late0", "/d/late1", "/d/many0"}));
  channel.cancel();
  EXPECT_EQ(channel.receive_until(soon, item), WatchChannel::Wake::cancelled);

  WatchChannel quiet;
  EXPECT_EQ(quiet.receive_until(Clock::now() + 10ms, item), WatchChannel::Wake::timeout);
  quiet.close_sender();
  EXPECT_EQ(quiet.receive_until(Clock::now() + 10ms, item), WatchChannel::Wake::closed);
  quiet.close_receiver();
  EXPECT_FALSE(quiet.try_send({{"/d/f"}, {}}));
}

}  // namespace
}  // namespace tamsork::core
