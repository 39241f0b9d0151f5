/*
 * Exercises the directory watcher from a change on disk to the event the page receives: changes
 * come from the real inotify instance or from a fake, are judged by name, gathered until the
 * folder falls quiet and sent to a recording sink. DirectoryHarness holds the folder, sink, log
 * capture and registry that a test works with; the test starts a watcher, causes changes, then
 * waits on the sink or the log. The restart tests make the watcher fail through repeated errors or
 * an ended watch and follow its delayed replacements until it gives up. Many tests use log lines
 * as signals of progress, so their exact wording matters here.
 */
#include "watch/directory_watcher.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "main/shutdown.hpp"
#include "recording_events.hpp"
#include "tamsork_db/json_fields.hpp"
#include "target_log_capture.hpp"
#include "test_support.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = tamsork_db::JsonObject;
using tamsork::testing::Emitted;
using tamsork::testing::kHangGuard;
using tamsork::testing::RecordingEventSink;
using tamsork::testing::TargetLogCapture;
using tamsork_db::testing::TempDir;
using namespace std::chrono_literals;

// The fake's watches, and a fake that refuses chosen folders.
class RefusingFileEvents final : public system::FakeFileEvents {
 public:
  // The refusal is decided under this class's own lock, which is released before the base class is
  // called, so the two are not held together. ENOSPC is what inotify reports when the user's limit
  // of watches is reached.
  system::WatchId watch_folder(const std::string& folder, Callback callback) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (refused_.count(folder) != 0) throw std::system_error(ENOSPC, std::generic_category());
    }
    return FakeFileEvents::watch_folder(folder, std::move(callback));
  }
  // Affects watches asked for after this call; a folder already watched stays watched. A test can
  // therefore start normally and refuse a folder later.
  void refuse(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_.insert(folder);
  }

 private:
  // Guards the set of refused folders, since a watcher may ask for a watch from its own thread
  // while the test adds a folder.
  std::mutex mutex_;
  std::set<std::string> refused_;
};

using tamsork_db::testing::write_file;

using tamsork_db::testing::read_file;

// A set, because neither the order of the paths nor repeats matter to the tests. An entry that is
// not a string throws.
std::set<std::string> paths_of(const Json& payload) {
  std::set<std::string> out;
  for (const auto& path : payload) out.insert(path.get<std::string>());
  return out;
}

// Every path the watcher reported, over all its events.
std::set<std::string> all_paths(const std::vector<Emitted>& events) {
  std::set<std::string> out;
  for (const auto& event : events) {
    // Error events carry a text and a file watcher's events carry null; both are passed over here.
    if (event.payload.is_array()) out.merge(paths_of(event.payload));
  }
  return out;
}

// Checks about every 5 ms. The last check after the deadline counts a condition that became true
// during the final sleep, or while this thread was held back.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangGuard) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

struct DirectoryHarness {
  DirectoryHarness() { fs::create_directory(root); }
  // Watchers are stopped while the sink, the folder and the log capture still exist, because the
  // members are destroyed only after this body has run.
  ~DirectoryHarness() {
    for (const auto& name : registry.event_names()) registry.stop(name);
  }

  // Starts on the real inotify instance unless a fake is given.
  void start(std::shared_ptr<system::FileEvents> file_events = nullptr,
             std::chrono::milliseconds first_delay = kFirstRestartDelay) {
    start_directory_watcher(sink, root.string(), "notes-changed",
                            {&registry, std::move(file_events), first_delay});
    // Changes a test makes after this wait meet a running watcher. In a second start on the same
    // harness the first watcher's line already satisfies the wait, so such tests wait for
    // something more. A failed ASSERT here returns from start() alone and the test carries on.
    ASSERT_TRUE(log.wait_for("info Directory watcher started for: notes-changed"));
  }
  std::string path(const std::string& relative) const { return (root / relative).string(); }

  TargetLogCapture log{"tamsork_app::core::watcher"};
  TempDir dir;
  // Computed from dir, so it has to stay declared after it.
  fs::path root = dir / "notebook";
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  WatcherRegistry registry;
};

TEST(RelevantNotebookChangeTest, DecidesByTheNameAndWhetherAFolderIsThere) {
  TempDir dir;
  fs::create_directory(dir / "ideas");
  fs::create_directory(dir / "archive.old");
  fs::create_directory(dir / ".git");
  fs::create_directory(dir / "target");
  // A link whose name has an extension, to show that the check follows links when it looks for a
  // folder.
  fs::create_symlink(dir / "target", dir / "linked.d");
  struct Case {
    std::string name;
    bool relevant;
  };
  // Suffixes are compared with their case, so "README.MD" is out. A name without an extension
  // counts even when nothing is there, as "Makefile" does. Another extension counts only for an
  // existing folder: "archive.old" was made above and "removed.old" was not. Of the JSON files
  // here, the two exact names "config.json" and "clones.json" pass. "odd\xff.md" is accepted for
  // its ending; leaving out names that are not UTF-8 is tested separately, on the events.
  const Case cases[] = {
      {"a.md", true},         {"page.html", true},    {"page.htm", true},
      {".notes.md", true},    {"README.MD", false},   {"notes.markdown", false},
      {"config.json", true},  {"clones.json", true},  {"package.json", false},
      {"Config.json", false}, {"Makefile", true},     {"ideas", true},
      {"archive.old", true},  {"removed.old", false}, {".git", false},
      {".DS_Store", false},   {".env", false},        {"image.png", false},
      {"ends-with.", false},  {"linked.d", true},     {"odd\xff", false},
      {"odd\xff.md", true},   {"x.md/..", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_relevant_notebook_change((dir / c.name).string()), c.relevant) << c.name;
  }
  // Paths without a last name are answered with false and no exception.
  EXPECT_FALSE(is_relevant_notebook_change("/"));
  EXPECT_FALSE(is_relevant_notebook_change(""));
}

TEST(DirectoryWatcherTest, SavesOfADocumentGiveOneEventAfterTheFolderFellQuiet) {
  DirectoryHarness h;
  fs::create_directory(h.root / "notes");
  h.start();
  // Taken before each write: the watcher cannot see a write before it starts, so its event
  // comes a quiet period after this time at the earliest, however late this thread runs.
  Clock::time_point last;
  // The longest time between the starts of two neighbouring writes. Once it nears the quiet
  // period, the watcher may rightly send an event in between, and the expectation of a single
  // event no longer holds.
  Clock::duration widest_gap{};
  for (int i = 0; i < 3; ++i) {
    const auto now = Clock::now();
    if (i > 0) widest_gap = std::max(widest_gap, now - last);
    last = now;
    write_file(h.root / "notes" / "a.md", "version " + std::to_string(i));
    std::this_thread::sleep_for(30ms);
  }
  // The test is skipped and not failed in that case, with 50 ms to spare for the time between
  // reading the clock and the write being noticed.
  if (widest_gap >= kQuietPeriod - 50ms) {
    GTEST_SKIP() << "the machine held this thread back longer than the quiet period";
  }
  auto events = h.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "notes-changed");
  EXPECT_EQ(paths_of(events[0].payload), std::set<std::string>{h.path("notes/a.md")});
  EXPECT_GE(events[0].at - last, kQuietPeriod);
  // Leaves time for a second event to show up, which would mean the three writes were not merged.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(h.sink->events().size(), 1u);
  // The number in the line counts changed paths and not writes: three saves of one file make 1.
  EXPECT_EQ(h.log.count("debug Debounced 1 directory changes, emitting event"), 1u);
}

TEST(DirectoryWatcherTest, IrrelevantChangesAloneEmitNothing) {
  DirectoryHarness h;
  h.start();
  write_file(h.root / "image.png");
  write_file(h.root / "package.json");
  write_file(h.root / ".DS_Store");
  write_file(h.root / "README.MD");
  // There is no signal for an event that does not come, so a fixed wait is used. It has to be
  // longer than the quiet period, or a late event would go unnoticed.
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(h.sink->events().empty());
}

// A path with a name that is not UTF-8 would reach the page as a text that names nothing on
// disk: events leave it out, and the log names it once per folder, its bytes escaped.
TEST(DirectoryWatcherTest, PathsWithNamesThatAreNotUtf8AreLeftOutAndLogged) {
  DirectoryHarness h;
  h.start();
  const std::string skipped =
      "warning Skipped 1 entry whose name is not UTF-8 in " + h.root.string() + ": ";
  write_file(h.root / "bad\xFF.md");
  // Written last as a marker: once it is reported, the change to the badly named file before it
  // has been handled too.
  write_file(h.root / "good.md");
  ASSERT_TRUE(eventually([&] { return all_paths(h.sink->events()).contains(h.path("good.md")); }));
  EXPECT_TRUE(h.log.wait_for(skipped + "bad\\xFF.md"));

  // A document in a folder so named: the folder's name is the one noted.
  fs::create_directory(h.root / "sub\xFE");
  write_file(h.root / "sub\xFE" / "c.md");
  write_file(h.root / "later.md");
  ASSERT_TRUE(eventually([&] { return all_paths(h.sink->events()).contains(h.path("later.md")); }));
  EXPECT_TRUE(h.log.wait_for(skipped + "sub\\xFE"));
  // Compares everything sent since the start, so neither the badly named file, nor its folder, nor
  // "c.md" inside it slipped into an event. "c.md" has a proper name, but its full path contains
  // the folder's.
  EXPECT_EQ(all_paths(h.sink->events()),
            (std::set<std::string>{h.path("good.md"), h.path("later.md")}));
}

TEST(DirectoryWatcherTest, FoldersMadeOrMovedInAreWatchedAndReportWhatTheyHold) {
  DirectoryHarness h;
  h.start();

  // Made with its content at once: whatever came before the folder's watch is reported by it.
  fs::create_directories(h.root / "fresh" / "deeper");
  write_file(h.root / "fresh" / "one.md");
  write_file(h.root / "fresh" / "deeper" / "two.md");
  // Filled elsewhere, then moved in whole.
  fs::create_directories(h.dir / "outside" / "inner");
  write_file(h.dir / "outside" / "three.md");
  write_file(h.dir / "outside" / "inner" / "four.md");
  fs::rename(h.dir / "outside", h.root / "moved");

  // The folders themselves are expected as well as the files in them, whether made in place or
  // moved in.
  const std::set<std::string> expected = {h.path("fresh"),        h.path("fresh/deeper"),
                                          h.path("fresh/one.md"), h.path("fresh/deeper/two.md"),
                                          h.path("moved"),        h.path("moved/three.md"),
                                          h.path("moved/inner"),  h.path("moved/inner/four.md")};
  // std::includes needs both ranges sorted, which the sets provide. It asks for a subset, so the
  // paths may arrive over several events and in company of others.
  auto holds_expected = [&](const std::vector<Emitted>& events) {
    const auto seen = all_paths(events);
    return std::includes(seen.begin(), seen.end(), expected.begin(), expected.end());
  };
  auto events = h.sink->wait_until(holds_expected);
  EXPECT_TRUE(holds_expected(events)) << events.size();

  // Their watches are in place (each folder is watched before it is listed, and their contents
  // were reported): a change deep inside each is reported on its own.
  h.sink->clear();
  write_file(h.root / "fresh" / "deeper" / "five.md");
  write_file(h.root / "moved" / "inner" / "six.md");
  // Waits for two distinct paths instead of a number of events, because the two writes may be
  // reported together or apart.
  events = h.sink->wait_until([&](const auto& seen) { return all_paths(seen).size() >= 2; });
  EXPECT_EQ(all_paths(events),
            (std::set<std::string>{h.path("fresh/deeper/five.md"), h.path("moved/inner/six.md")}));
}

TEST(DirectoryWatcherTest, RenamesReportBothPathsAndMovedFoldersReportTheirNewPaths) {
  DirectoryHarness h;
  write_file(h.root / "a.md");
  fs::create_directory(h.root / "ideas");
  h.start();

  fs::rename(h.root / "a.md", h.root / "b.md");
  auto events = h.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  // The old name is gone from disk, but its ending still makes it relevant, so the page learns
  // about both sides of the rename.
  EXPECT_EQ(paths_of(events[0].payload), (std::set<std::string>{h.path("a.md"), h.path("b.md")}));

  fs::rename(h.root / "ideas", h.root / "thoughts");
  ASSERT_EQ(h.sink->wait_for(2).size(), 2u);
  h.sink->clear();
  // Shows that the watch went along with the folder: the path has to begin with the new name,
  // where a watch left as it was would report it below "ideas".
  write_file(h.root / "thoughts" / "new.md");
  events = h.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(paths_of(events[0].payload), std::set<std::string>{h.path("thoughts/new.md")});
}

TEST(DirectoryWatcherTest, DeletionsReportWhatIsStillRelevant) {
  DirectoryHarness h;
  write_file(h.root / "a.md");
  fs::create_directory(h.root / "ideas");
  write_file(h.root / "ideas" / "x.md");
  h.start();

  fs::remove(h.root / "a.md");
  auto events = h.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(paths_of(events[0].payload), std::set<std::string>{h.path("a.md")});

  // A folder without an extension stays relevant once it is gone.
  fs::remove_all(h.root / "ideas");
  // The sink has not been cleared, so the number waited for includes the deletion above and the
  // new event is at index 1.
  events = h.sink->wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(paths_of(events[1].payload),
            (std::set<std::string>{h.path("ideas"), h.path("ideas/x.md")}));

  // A folder made again under the removed name is watched again.
  fs::create_directory(h.root / "ideas");
  // The folder's own event is waited for before anything is written into it, so that "y.md" comes
  // in an event of its own.
  ASSERT_EQ(h.sink->wait_for(3).size(), 3u);
  write_file(h.root / "ideas" / "y.md");
  events = h.sink->wait_for(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(paths_of(events[3].payload), std::set<std::string>{h.path("ideas/y.md")});
}

// Relevance is decided again when the event goes out: a folder whose name has an extension
// counts while it exists, and an event whose paths all lost their relevance carries [].
TEST(DirectoryWatcherTest, APayloadLeavesOutWhatIsNoLongerRelevant) {
  DirectoryHarness h;
  // With the fake the test decides when a change is reported, while relevance is still judged by
  // what is really on disk.
  auto fake = std::make_shared<system::FakeFileEvents>();
  h.start(fake);
  fs::create_directory(h.root / "archive.old");
  // The fields of an event, as these tests fill them, are the path, an error text, whether the
  // watch has ended and whether changes were lost.
  fake->emit(h.root.string(), {h.path("archive.old"), ""});
  // The second watch shows that the folder was accepted while it existed. Removing it earlier
  // would test a path that was never relevant; removing it after the quiet period would be too
  // late for the payload.
  ASSERT_TRUE(eventually([&] { return fake->watched_folders().size() == 2; }));
  fs::remove(h.root / "archive.old");
  auto events = h.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  // The event still goes out, with an empty array, although nothing is left to name.
  EXPECT_EQ(events[0].payload, Json::array());

  // One event with an irrelevant and a relevant path keeps both, but sends only the one.
  fake->emit(h.root.string(), {h.path("image.png"), ""});
  write_file(h.root / "a.md");
  fake->emit(h.root.string(), {h.path("a.md"), ""});
  events = h.sink->wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(paths_of(events[1].payload), std::set<std::string>{h.path("a.md")});
}

TEST(DirectoryWatcherTest, ABurstOfWritesEndsInTheLastContent) {
  DirectoryHarness h;
  h.start();
  const fs::path document = h.root / "burst.md";
  for (int i = 0; i < 1000; ++i) write_file(document, "content " + std::to_string(i));
  // Read after the final write, so an event at or after this time was sent when the file already
  // held its last content.
  const auto last_write = Clock::now();

  // How many events come during the burst is left open. The test waits until the newest one is
  // late enough and names the document, since that is the one that makes the page read the final
  // text.
  auto events = h.sink->wait_until([&](const auto& seen) {
    return !seen.empty() && seen.back().at >= last_write &&
           paths_of(seen.back().payload).count(document.string()) != 0;
  });
  ASSERT_FALSE(events.empty());
  EXPECT_GE(events.back().at, last_write);
  EXPECT_EQ(paths_of(events.back().payload).count(document.string()), 1u);
  EXPECT_EQ(read_file(document), "content 999");
}

// Counts the kernel's reports of changes to one file, through the process's inotify instance,
// so that a writer can follow each write by its report and need no clock.
class ReportedChanges {
 public:
  explicit ReportedChanges(const fs::path& file) : file_events_(system::system_file_events()) {
    id_ = file_events_->watch_folder(
        file.parent_path().string(), [this, path = file.string()](const system::FileEvent& e) {
          // The watch is on the parent folder, so changes to neighbouring files arrive here too
          // and have to be left out.
          if (e.path != path) return;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
          }
          changed_.notify_all();
        });
  }
  // The callback holds a pointer to this object, so the watch has to be gone before the members
  // are destroyed.
  ~ReportedChanges() { file_events_->unwatch(id_); }
  ReportedChanges(const ReportedChanges&) = delete;
  ReportedChanges& operator=(const ReportedChanges&) = delete;

  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // True once more than `seen` changes were reported.
  bool wait_past(std::size_t seen) {
    // The caller must read count() before it writes. Read afterwards, the number could already
    // include the report, and the wait would run until its limit. For example, with 4 read before
    // the write, the first report makes it 5 and ends the wait.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return count_ > seen; });
  }

 private:
  std::shared_ptr<system::FileEvents> file_events_;
  system::WatchId id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// An agent rewriting a file without pause never lets its folder fall quiet; its changes are
// reported all the same while the writes go on, and again for the writes after, by the folder's
// watcher and by a file watcher (the database's) alike. Each write follows the kernel's report
// of the one before, so the writes come as fast as they are seen.
TEST(WatcherHoldTest, AFileRewrittenWithoutPauseIsReportedWhileTheWritesGoOn) {
  struct Case {
    std::string file;
    std::function<void(DirectoryHarness&, const fs::path&)> start;
    std::string event;
    bool names_the_file;  // or carries null
  };
  const Case cases[] = {
      {"agent.md", [](DirectoryHarness& h, const fs::path&) { h.start(); }, "notes-changed", true},
      {"tamsork.db",
       [](DirectoryHarness& h, const fs::path& file) {
         start_file_watcher(h.sink, file.string(), "db-changed", h.registry);
       },
       "db-changed", false},
  };
  for (const auto& c : cases) {
    DirectoryHarness h;
    const fs::path file = h.root / c.file;
    write_file(file, "draft");
    ReportedChanges reported(file);
    c.start(h, file);
    std::vector<Emitted> events;
    std::size_t writes = 0;
    // The sink is read again after each write, so the two events needed to leave the loop arrived
    // while the writing was still going on. One alone would not show that reporting starts anew
    // after an event. The time limit ends the loop if they do not come.
    for (const auto give_up = Clock::now() + kHangGuard;
         events.size() < 2 && Clock::now() < give_up; events = h.sink->events()) {
      const auto before = reported.count();
      write_file(file, "draft " + std::to_string(++writes));
      ASSERT_TRUE(reported.wait_past(before)) << c.file;
    }
    ASSERT_GE(events.size(), 2u) << c.file << ": " << writes << " writes";
    for (const auto& event : events) {
      EXPECT_EQ(event.name, c.event) << c.file;
      if (!c.names_the_file) {
        // A watcher of a single file has nothing to name, so its event carries null where the
        // folder's carries an array.
        EXPECT_EQ(event.payload, nullptr) << c.file;
        continue;
      }
      auto paths = paths_of(event.payload);
      paths.erase(h.root.string());  // named as well when changes were lost to a full queue
      EXPECT_EQ(paths, std::set<std::string>{file.string()}) << c.file;
    }
  }
}

TEST(DirectoryWatcherTest, LinkedFoldersAreNotFollowed) {
  DirectoryHarness h;
  fs::create_directory(h.dir / "elsewhere");
  fs::create_directory_symlink(h.dir / "elsewhere", h.root / "link");
  h.start();
  // A link made later is reported (it leads to a folder), but not entered either.
  fs::create_directory_symlink(h.dir / "elsewhere", h.root / "later");
  auto events = h.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(paths_of(events[0].payload), std::set<std::string>{h.path("later")});
  // "elsewhere" is reachable through both links, the one present at the start and the one made
  // later, so a watch placed through either would report this file.
  write_file(h.dir / "elsewhere" / "x.md");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(h.sink->events().size(), 1u);
}

TEST(DirectoryWatcherTest, WatchesFollowTheFoldersOfTheTree) {
  DirectoryHarness h;
  // "a b" and "a.b" sort between "a" and "a/b", and are no part of "a".
  for (const char* folder : {"a/b", "a b", "a.b"}) fs::create_directories(h.root / folder);
  auto fake = std::make_shared<system::FakeFileEvents>();
  h.start(fake);
  const std::string root = h.root.string();
  // Compares the complete set of watched folders, so a watch too many fails just like a missing
  // one. The root is always expected. It polls because the watcher handles events on its own task.
  auto watching = [&](std::initializer_list<const char*> folders) {
    std::set<std::string> expected{root};
    for (const char* folder : folders) expected.insert(h.path(folder));
    return eventually([&] {
      const auto watched = fake->watched_folders();
      return std::set<std::string>(watched.begin(), watched.end()) == expected;
    });
  };
  EXPECT_TRUE(watching({"a", "a/b", "a b", "a.b"}));

  // A new folder is watched once an event names it.
  fs::create_directory(h.root / "c");
  // The fake notices nothing on disk by itself; the test has to report the folder it made.
  fake->emit(root, {h.path("c"), ""});
  EXPECT_TRUE(watching({"a", "a/b", "a b", "a.b", "c"}));

  // A removed folder's watches go, when its parent reports it or when its watch ends.
  fs::remove_all(h.root / "a");
  // One event for "a" must drop "a" and "a/b" while "a b" and "a.b" stay. Comparing the bare text
  // "a" as a prefix would drop all four.
  fake->emit(root, {h.path("a"), ""});
  EXPECT_TRUE(watching({"a b", "a.b", "c"}));
  fs::remove(h.root / "c");
  // Here the watch on "c" itself reports its end, and the parent says nothing.
  fake->emit(h.path("c"), {"", "", true});
  EXPECT_TRUE(watching({"a b", "a.b"}));

  // Lost changes: folders made or removed meanwhile are found and the root itself is reported.
  fs::create_directories(h.root / "unseen" / "below");
  fs::remove(h.root / "a b");
  // The event names no path, so the watcher has to go through the tree again: it finds "unseen"
  // with "below" and lets go of "a b".
  fake->emit(root, {"", "", false, true});
  EXPECT_TRUE(watching({"a.b", "unseen", "unseen/below"}));
  auto events = h.sink->wait_until([&](const auto& seen) { return all_paths(seen).count(root); });
  EXPECT_EQ(all_paths(events).count(root), 1u);
}

TEST(DirectoryWatcherTest, AFullQueueMakesThePageReadEverythingAfresh) {
  DirectoryHarness h;
  auto fake = std::make_shared<system::FakeFileEvents>();
  h.start(fake);
  const std::string root = h.root.string();
  // While the sink holds, the watcher cannot take anything from its queue, so the number of
  // waiting events is known exactly.
  h.sink->hold(true);
  fake->emit(root, {h.path("first.md"), ""});
  ASSERT_EQ(h.sink->wait_for(1).size(), 1u);  // the task now hangs inside the emission
  // The queue takes 100 events: "n0.md" to "n99.md" fit and "n100.md" is dropped, which gives one
  // warning.
  for (int i = 0; i < 101; ++i) fake->emit(root, {h.path("n" + std::to_string(i) + ".md"), ""});
  EXPECT_EQ(h.log.count("warning Directory watcher channel full, dropping event"), 1u);
  h.sink->hold(false);
  auto events = h.sink->wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  // The root's path stands in for whatever was lost and tells the page to read everything again.
  // The changes that did fit are still named.
  auto paths = paths_of(events[1].payload);
  EXPECT_EQ(paths.count(root), 1u);
  EXPECT_EQ(paths.count(h.path("n99.md")), 1u);
  EXPECT_EQ(paths.count(h.path("n100.md")), 0u);
}

TEST(DirectoryWatcherTest, StartFailuresRegisterNothing) {
  DirectoryHarness h;
  write_file(h.dir / "plain");
  fs::create_directory(h.root / "sub");
  auto refusing = std::make_shared<RefusingFileEvents>();
  refusing->refuse(h.path("sub"));
  struct Case {
    std::string folder;
    std::shared_ptr<system::FileEvents> file_events;
    std::string error;
  };
  // The cases fail at three different steps: making a folder below a plain file, watching a path
  // that is a plain file, and watching a folder inside the tree. The last error names the folder,
  // as it is not the one that was asked for.
  const Case cases[] = {
      {(h.dir / "plain" / "x").string(), nullptr,
       "Failed to create directory: Not a directory (os error 20)"},
      {(h.dir / "plain").string(), nullptr,
       "Failed to start watching directory: Not a directory (os error 20)"},
      {h.root.string(), refusing,
       "Failed to start watching directory: " + h.path("sub") +
           ": No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    try {
      start_directory_watcher(h.sink, c.folder, "w", {&h.registry, c.file_events});
      // Records the failure without ending the test, so the remaining cases still run.
      ADD_FAILURE() << "started on " << c.folder;
    } catch (const WatcherError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.folder;
    }
  }
  EXPECT_FALSE(h.registry.exists("w"));
  // The root was watched before "sub" was refused, so a failed start has to give back what it
  // already holds.
  EXPECT_TRUE(refusing->watched_folders().empty()) << "the watches made before were let go";
}

TEST(DirectoryWatcherTest, AMissingFolderIsMadeAndWatched) {
  DirectoryHarness h;
  // Two levels are missing, so the start has to create the parents as well. The folder made by the
  // harness's constructor plays no part here.
  h.root = h.dir / "not" / "yet";
  h.start();
  EXPECT_TRUE(fs::is_directory(h.root));
  write_file(h.root / "a.md");
  EXPECT_EQ(h.sink->wait_for(1).size(), 1u);
}

TEST(DirectoryWatcherTest, AFolderThatCannotBeWatchedLaterIsReported) {
  DirectoryHarness h;
  auto refusing = std::make_shared<RefusingFileEvents>();
  h.start(refusing);
  fs::create_directory(h.root / "limit");
  // Refused only after the start, so the watcher is already running when it meets the folder it
  // cannot watch.
  refusing->refuse(h.path("limit"));
  refusing->emit(h.root.string(), {h.path("limit"), ""});
  const std::string cause = h.path("limit") + ": No space left on device (os error 28)";
  EXPECT_TRUE(h.log.wait_for("error Directory watcher error (#1/10): " + cause));
  // The error comes under its own event name, the watcher's name with "-error" added. An ordinary
  // event may be sent around the same time, so the test searches by name and not by position.
  auto events = h.sink->wait_until([](const auto& seen) {
    return std::any_of(seen.begin(), seen.end(),
                       [](const Emitted& e) { return e.name == "notes-changed-error"; });
  });
  auto error = std::find_if(events.begin(), events.end(),
                            [](const Emitted& e) { return e.name == "notes-changed-error"; });
  ASSERT_NE(error, events.end());
  EXPECT_EQ(error->payload, "Watcher error: " + cause);
}

TEST(DirectoryWatcherTest, ACancelEndsCleanlyAndASecondStartTakesTheName) {
  DirectoryHarness h;
  h.start();
  // A second start under the same name replaces the first watcher instead of failing.
  h.start();
  EXPECT_TRUE(h.log.wait_for("info Directory watcher cancelled: notes-changed"));
  EXPECT_TRUE(h.log.wait_for("info Directory watcher stopped cleanly: notes-changed"));
  EXPECT_EQ(h.registry.health(),
            (std::vector<std::pair<std::string, bool>>{{"notes-changed", true}}));
  write_file(h.root / "a.md");
  EXPECT_EQ(h.sink->wait_for(1).size(), 1u);
  // Long enough for a second event: had the first watcher gone on, the same write would be
  // reported twice.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(h.sink->events().size(), 1u) << "only one watcher is left";

  h.registry.stop("notes-changed");
  // Checked without waiting, as stop() returns only after the watcher's task has ended. The line
  // below counts 2 because the first watcher, ended by the second start, logged it too.
  EXPECT_EQ(h.log.count("info Watcher stopped gracefully: notes-changed"), 1u);
  EXPECT_EQ(h.log.count("info Directory watcher stopped cleanly: notes-changed"), 2u);
}

TEST(DirectoryWatcherTest, EmissionFailuresAreLoggedAndTheWatcherGoesOn) {
  DirectoryHarness h;
  h.start();
  h.sink->fail("window gone");
  write_file(h.root / "a.md");
  ASSERT_TRUE(h.log.wait_for("error Failed to emit directory change event: window gone"));
  h.sink->fail(std::nullopt);
  write_file(h.root / "b.md");
  // Two are waited for because the sink also records an emission that it then fails, so the event
  // for "a.md" is the first. The second names "b.md" alone: the failed change is not sent again.
  auto events = h.sink->wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(paths_of(events[1].payload), std::set<std::string>{h.path("b.md")});
}

// Restarts ------------------------------------------------------------------------------------

std::size_t count_errors(const std::vector<Emitted>& events, const std::string& text) {
  return std::count_if(events.begin(), events.end(), [&](const Emitted& e) {
    return e.name == "notes-changed-error" && e.payload == text;
  });
}

TEST(DirectoryWatcherRestartTest, TenErrorsInARowRestartAfterASecond) {
  DirectoryHarness h;
  auto fake = std::make_shared<system::FakeFileEvents>();
  h.start(fake);
  const std::string root = h.root.string();
  for (int i = 0; i < 5; ++i) fake->emit(root, {"", "boom"});
  fake->emit(root, {h.path("image.png"), ""});  // any event sets the count back
  for (int i = 0; i < 10; ++i) fake->emit(root, {"", "boom"});
  ASSERT_TRUE(h.log.wait_for("error Too many consecutive errors, attempting restart"));
  const auto failed = Clock::now();
  // The first five errors are numbered 1 to 5, the image event sets the count back, and the next
  // ten are numbered 1 to 10. Numbers up to 5 therefore appear twice and 6 to 10 once, which makes
  // the 15 error events checked below.
  for (int n = 1; n <= 10; ++n) {
    EXPECT_EQ(h.log.count("error Directory watcher error (#" + std::to_string(n) + "/10): boom"),
              n <= 5 ? 2u : 1u)
        << n;
  }
  EXPECT_EQ(count_errors(h.sink->events(), "Watcher error: boom"), 15u);
  EXPECT_EQ(h.log.count("warning Directory watcher crashed, restarting in 1000ms (attempt 1/5)"),
            1u);

  ASSERT_TRUE(h.log.wait_for("info Directory watcher successfully restarted"));
  // The clock was read after the log line had been seen, so part of the 1000 ms may already have
  // passed by then. The 50 ms less allow for that.
  EXPECT_GE(Clock::now() - failed, 950ms);
  // The replacement's task logs its start on its own thread, maybe after the line above.
  EXPECT_TRUE(h.log.wait_for("info Directory watcher started for: notes-changed", kHangGuard, 2));
  EXPECT_EQ(fake->watched_folders(), std::vector<std::string>{root});
  // The replacement took the entry and watches.
  EXPECT_TRUE(h.registry.exists("notes-changed"));
  fake->emit(root, {h.path("a.md"), ""});
  // Error events from before are still in the sink, so the wait looks at the name of the newest
  // event.
  auto events = h.sink->wait_until(
      [](const auto& seen) { return !seen.empty() && seen.back().name == "notes-changed"; });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(paths_of(events.back().payload), std::set<std::string>{h.path("a.md")});
}

TEST(DirectoryWatcherRestartTest, RestartsWithGrowingDelaysThenGivesUp) {
  DirectoryHarness h;
  auto fake = std::make_shared<system::FakeFileEvents>();
  h.start(fake, 2ms);
  const std::string root = h.root.string();
  // Each watcher's folder watch ends (the channel closes), five times restarted, then no more.
  for (std::size_t started = 1; started <= 6; ++started) {
    // The first watcher and its five replacements make six starts. Waiting for the exact number
    // makes sure that the next watcher, and not the one before, is ended by the event below.
    ASSERT_TRUE(eventually([&] {
      return h.log.count("info Directory watcher started for: notes-changed") == started;
    }));
    // Repeated until it returns true, so that the end of the watch really reaches a watcher.
    ASSERT_TRUE(eventually([&] { return fake->emit(root, {"", "", true}); }));
  }
  ASSERT_TRUE(h.log.wait_for("error Directory watcher exhausted retry attempts, giving up"));
  for (int attempt = 1; attempt <= 5; ++attempt) {
    // The delay doubles with each attempt, starting from the 2 ms given to start(): 2, 4, 8, 16
    // and 32 ms.
    const int delay = 2 << (attempt - 1);
    EXPECT_EQ(h.log.count("warning Directory watcher crashed, restarting in " +
                          std::to_string(delay) + "ms (attempt " + std::to_string(attempt) + "/5)"),
              1u)
        << attempt;
  }
  EXPECT_EQ(h.log.count("warning Directory watcher channel closed"), 6u);
  auto events = h.sink->wait_for(1);
  EXPECT_EQ(count_errors(events, "File watcher failed and could not be restarted"), 1u);
  // The entry stays, healthy as registered, until a stop.
  EXPECT_EQ(h.registry.health(),
            (std::vector<std::pair<std::string, bool>>{{"notes-changed", true}}));
}

TEST(DirectoryWatcherRestartTest, AWatcherOfTheFifthRestartGivesUpAtOnce) {
  DirectoryHarness h;
  auto fake = std::make_shared<system::FakeFileEvents>();
  // Starts with the restart count already at 5, so the next failure finds no attempt left. The
  // events below are emitted right away, which relies on the folder being watched when this call
  // returns.
  spawn_directory_watcher(h.sink, h.root.string(), "notes-changed", 5, {&h.registry, fake});
  for (int i = 0; i < 10; ++i) fake->emit(h.root.string(), {"", "boom"});
  ASSERT_TRUE(h.log.wait_for("error Directory watcher exhausted retry attempts, giving up"));
  EXPECT_EQ(h.log.count("info Directory watcher successfully restarted"), 0u);
  // Giving up also lets go of the folder's watch.
  EXPECT_TRUE(fake->watched_folders().empty());
}

TEST(DirectoryWatcherRestartTest, AFailedReplacementIsLogged) {
  DirectoryHarness h;
  auto fake = std::make_shared<system::FakeFileEvents>();
  h.start(fake, 1ms);
  // The first watcher already has its watch, so the refusal falls on the replacement's. The
  // message carries no path, since the folder that fails is the one the watcher was started for.
  fake->fail_next_watch(ENOSPC);
  fake->emit(h.root.string(), {"", "", true});
  EXPECT_TRUE(h.log.wait_for(
      "error Failed to restart directory watcher: Failed to start watching directory: No space "
      "left on device (os error 28)"));
}

TEST(DirectoryWatcherRestartTest, NoRestartWhileShuttingDown) {
  DirectoryHarness h;
  auto fake = std::make_shared<system::FakeFileEvents>();
  h.start(fake, 1ms);
  h.registry.begin_shutdown();
  fake->emit(h.root.string(), {"", "", true});
  ASSERT_TRUE(h.log.wait_for("info Skipping directory watcher restart - app shutting down"));
  // Long compared with the 1 ms delay, so a replacement would have started by now.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(h.log.count("info Directory watcher started for: notes-changed"), 1u);
  // The shutdown is checked before the restart is announced, so not even the warning appears.
  EXPECT_EQ(h.log.count("warning Directory watcher crashed, restarting in 1ms (attempt 1/5)"), 0u);
}

// A stop, a new watcher of the name or the shutdown cleanup during the wait: no replacement.
TEST(DirectoryWatcherRestartTest, TheWaitBeforeARestartListensForTheStop) {
  struct Case {
    std::string what;
    std::function<void(DirectoryHarness&)> interrupt;
  };
  const Case cases[] = {
      {"stop", [](DirectoryHarness& h) { h.registry.stop("notes-changed"); }},
      {"shutdown", [](DirectoryHarness& h) { stop_all_watchers(h.registry); }},
      {"main window closed",
       [](DirectoryHarness& h) {
         // Goes through the handler for a destroyed window, so the test also covers that closing
         // "main" leads to the cleanup passed in as the first callback.
         handle_main_window_destroyed({"main"}, {[&] { stop_all_watchers(h.registry); }, {}});
       }},
  };
  for (const auto& c : cases) {
    DirectoryHarness h;
    auto fake = std::make_shared<system::FakeFileEvents>();
    // A wait far longer than the stop's limit: a stop that did not end it would time out.
    h.start(fake, 1h);
    fake->emit(h.root.string(), {"", "", true});
    // One hour is 3600000 ms. The interruption has to wait for this line, or it would stop a
    // watcher that is still running and not one that is about to be replaced.
    ASSERT_TRUE(
        h.log.wait_for("warning Directory watcher crashed, restarting in 3600000ms (attempt 1/5)"));
    c.interrupt(h);
    // Stopping reports success only if the waiting task ended within the stop's limit, so this
    // line shows that the wait was cut short.
    EXPECT_EQ(h.log.count("info Watcher stopped gracefully: notes-changed"), 1u) << c.what;
    EXPECT_FALSE(h.registry.exists("notes-changed")) << c.what;
    // The wait has ended without a restart, and none can come after.
    EXPECT_TRUE(h.log.wait_for("info Directory watcher stopped cleanly: notes-changed")) << c.what;
    EXPECT_EQ(h.log.count("info Directory watcher successfully restarted"), 0u) << c.what;
    EXPECT_TRUE(fake->watched_folders().empty()) << c.what;
    EXPECT_FALSE(h.registry.exists("notes-changed")) << c.what;
  }
}

TEST(DirectoryWatcherRestartTest, ANewWatcherOfTheNameDuringTheWaitKeepsIt) {
  DirectoryHarness h;
  auto fake = std::make_shared<system::FakeFileEvents>();
  // The new watcher comes during the wait whatever the machine's speed; the wait ends at it.
  h.start(fake, 1h);
  fake->emit(h.root.string(), {"", "", true});
  ASSERT_TRUE(
      h.log.wait_for("warning Directory watcher crashed, restarting in 3600000ms (attempt 1/5)"));
  h.start(fake);
  EXPECT_TRUE(h.log.wait_for("info Directory watcher stopped cleanly: notes-changed"));
  EXPECT_EQ(h.log.count("info Directory watcher successfully restarted"), 0u);
  // Two lines are asked for because start() above was already satisfied by the first watcher's
  // line.
  EXPECT_TRUE(h.log.wait_for("info Directory watcher started for: notes-changed", kHangGuard, 2));
  EXPECT_EQ(h.log.count("info Directory watcher started for: notes-changed"), 2u);
  // Compared as a vector, so a second watch on the same folder would show.
  EXPECT_EQ(fake->watched_folders(), std::vector<std::string>{h.root.string()});
}

// Event names -----------------------------------------------------------------------------------

TEST(WatcherEventNameTest, ProjectArtifactNamesKeepOnlyWhatTheShellTakes) {
  // Letters, digits, hyphens and underscores stay and other characters become underscores. The
  // replacement counts UTF-16 units and not bytes: "Ü" has two bytes but gives one underscore,
  // while the four-byte emoji gives two, so "/tmp/" and the emoji end in three. Different paths
  // can share a name, as "my.proj" and "my_proj" would. An empty path leaves the bare prefix.
  const std::pair<std::string, std::string> cases[] = {
      {"/work/my.proj", "project-artifacts-changed-_work_my_proj"},
      {"/work/my-proj", "project-artifacts-changed-_work_my-proj"},
      {"C:\\Users\\me\\notes 1", "project-artifacts-changed-C__Users_me_notes_1"},
      {"/tmp/Über", "project-artifacts-changed-_tmp__ber"},
      {"/tmp/a+b(c)", "project-artifacts-changed-_tmp_a_b_c_"},
      {"/tmp/\xF0\x9F\x93\x9D", "project-artifacts-changed-_tmp___"},
      {"", "project-artifacts-changed-"},
  };
  for (const auto& [path, name] : cases)
    EXPECT_EQ(project_artifacts_event_name(path), name) << path;
}

TEST(WatcherEventNameTest, LinkedFolderNamesKeepOnlyAsciiLettersAndDigits) {
  // Here the replacement is a hyphen and underscores are replaced too, so "/a_b.c:d\e" becomes
  // "-a-b-c-d-e". The context's id goes in front with a hyphen of its own, hence the double hyphen
  // before the folder's part. The emoji again counts as two.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"ctx-1", "/data/Notes 2", "map-folder-changed-ctx-1--data-Notes-2"},
      {"ctx-1", "/tmp/Über", "map-folder-changed-ctx-1--tmp--ber"},
      {"c", "/a_b.c:d\\e", "map-folder-changed-c--a-b-c-d-e"},
      {"c", "/x/\xF0\x9F\x93\x9D", "map-folder-changed-c--x---"},
  };
  for (const auto& [context, folder, name] : cases) {
    EXPECT_EQ(linked_folder_event_name(context, folder), name) << folder;
  }
}

}  // namespace
}  // namespace tamsork::core
