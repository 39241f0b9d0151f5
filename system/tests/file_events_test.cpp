// Folder changes through the process's one inotify instance, and the fake that tests use.

#include "tamsork_system/file_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "tamsork_system/testing/hang_guard.hpp"

namespace tamsork::system {
namespace {

using tamsork::system::testing::kHangGuard;

namespace fs = std::filesystem;

// Owns a uniquely named folder for one test and deletes it, with whatever the test put inside,
// when it goes out of scope.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string. path_ copies the
    // result before pattern goes away.
    std::string pattern = (fs::temp_directory_path() / "tamsork-events-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With an error code, a failed removal is ignored. An exception leaving a destructor would end
    // the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Collects the paths a watch reports and lets the test wait for one.
class Seen {
 public:
  // The returned function keeps a plain pointer to this object, so the object must outlive the
  // time in which the watch can call it.
  FileEvents::Callback callback() {
    return [this](const FileEvent& event) {
      std::lock_guard lock(mutex_);
      // A set makes repeated events for one path count once, so tests do not depend on how many a
      // single write causes.
      paths_.insert(event.path);
      changed_.notify_all();
    };
  }
  // The condition is tested before the first sleep, so a path reported earlier is found at once.
  // The answer is false only when kHangGuard runs out.
  bool wait_for(const std::string& path) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return paths_.count(path) != 0; });
  }
  std::set<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> paths_;
};

TEST(FileEventsTest, TwoWatchesOfOneFolderShareTheKernelsWatchAndEndApart) {
  TempFolder folder;
  auto events = system_file_events();
  Seen first;
  Seen second;
  WatchId a = events->watch_folder(folder.path().string(), first.callback());
  WatchId b = events->watch_folder(folder.path().string(), second.callback());

  // The unnamed stream is destroyed at the end of this statement, so the file is written and
  // closed before the waits begin.
  std::ofstream(folder.path() / "one.md") << "x";
  const std::string one = (folder.path() / "one.md").string();
  EXPECT_TRUE(first.wait_for(one));
  EXPECT_TRUE(second.wait_for(one));

  events->unwatch(a);
  std::ofstream(folder.path() / "two.md") << "x";
  const std::string two = (folder.path() / "two.md").string();
  // This wait must come before the check on the first watch: right after the write, that check
  // could pass merely because no event had arrived yet.
  EXPECT_TRUE(second.wait_for(two)) << "the other watch of the folder must go on";
  EXPECT_EQ(first.paths().count(two), 0u) << "an ended watch is never called again";
  events->unwatch(b);
}

TEST(FileEventsTest, AWatchCanEndItselfFromItsCallback) {
  TempFolder folder;
  auto events = system_file_events();
  std::mutex mutex;
  std::condition_variable done;
  int calls = 0;
  WatchId id = 0;
  {
    std::lock_guard lock(mutex);
    id = events->watch_folder(folder.path().string(), [&](const FileEvent&) {
      // The call comes from inside the running callback. If unwatch waited for that callback to
      // return, it would wait for itself, and the wait below would time out.
      events->unwatch(id);
      std::lock_guard inner(mutex);
      ++calls;
      done.notify_all();
    });
  }
  // The file is made only after id has its value, so the callback ends the real watch and not 0.
  std::ofstream(folder.path() / "a") << "x";
  std::unique_lock lock(mutex);
  EXPECT_TRUE(done.wait_for(lock, kHangGuard, [&] { return calls > 0; }));
}

TEST(FileEventsTest, TheWatchEndsWhenItsFolderIsDeleted) {
  TempFolder parent;
  // The watched folder sits inside the temporary one, so the test can delete it and still leave
  // cleanup to parent.
  const fs::path folder = parent.path() / "watched";
  fs::create_directory(folder);
  auto events = system_file_events();
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  WatchId id = events->watch_folder(folder.string(), [&](const FileEvent& event) {
    std::lock_guard lock(mutex);
    // Once true, the flag stays true: another event before or after the ending one cannot clear
    // it.
    ended = ended || event.ended;
    changed.notify_all();
  });
  fs::remove(folder);
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kHangGuard, [&] { return ended; }));
  }
  events->unwatch(id);  // an ended watch can still be let go
}

TEST(FileEventsTest, AMissingFolderCannotBeWatched) {
  TempFolder folder;
  EXPECT_THROW(system_file_events()->watch_folder((folder.path() / "gone").string(), {}),
               std::system_error);
}

TEST(FakeFileEventsTest, DeliversToTheWatchesOfAFolderUntilTheyEnd) {
  FakeFileEvents events;
  Seen seen;
  WatchId id = events.watch_folder("/n", seen.callback());
  events.watch_folder("/other", [](const FileEvent&) { FAIL() << "wrong folder"; });
  EXPECT_EQ(events.watched_folders(), (std::vector<std::string>{"/n", "/other"}));
  // emit answers whether a watch was reached: true here, false once the only watch of "/n" has
  // ended. The next line reads the paths without waiting, so the callback must have run before
  // emit returns.
  EXPECT_TRUE(events.emit("/n", {"/n/a.md", ""}));
  EXPECT_EQ(seen.paths(), (std::set<std::string>{"/n/a.md"}));
  events.unwatch(id);
  EXPECT_FALSE(events.emit("/n", {"/n/b.md", ""}));
  // The failure is used up by one call: the first watch_folder throws and the same call then
  // succeeds.
  events.fail_next_watch(ENOSPC);
  EXPECT_THROW(events.watch_folder("/n", {}), std::system_error);
  EXPECT_NO_THROW(events.watch_folder("/n", {}));
}

}  // namespace
}  // namespace tamsork::system
