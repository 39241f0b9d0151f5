#include "notebooks/artifact_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "target_log_capture.hpp"
#include "test_support.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;

using tamsork_db::testing::write_file;

void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ArtifactCacheTest : public ::testing::Test {
 protected:
  // The text of a read that must succeed.
  std::string read(const std::string& path) {
    std::string error;
    std::optional<std::string> text = cache_.read_cached_file(path, error);
    EXPECT_TRUE(text.has_value()) << error;
    return text.value_or("");
  }
  // The error of a read that must fail.
  std::string read_error(const std::string& path) {
    std::string error;
    std::optional<std::string> text = cache_.read_cached_file(path, error);
    EXPECT_FALSE(text.has_value()) << *text;
    return error;
  }

  tamsork_db::testing::TempDir dir_;
  ArtifactCache cache_;
  tamsork::testing::TargetLogCapture log_{"tamsork_app::core::cache"};
};

TEST_F(ArtifactCacheTest, AnUnchangedFileIsReadFromDiskOnce) {
  const std::string path = (dir_ / "a.md").string();
  write_file(path, "first");
  set_mtime(path, 1'700'000'000, 5);

  EXPECT_EQ(read(path), "first");
  EXPECT_EQ(read(path), "first");

  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "debug Cache miss for " + path + ", reading from disk",
                              "debug Cache hit for " + path,
                          }));
  EXPECT_EQ(cache_.size(), 1u);
}

// Only the time decides: a new time is a miss, whether it moved forward or back, and a
// rewrite under the stored time is not noticed until the entry is invalidated.
TEST_F(ArtifactCacheTest, TheModificationTimeAloneDecidesWhetherTheEntryHolds) {
  const std::string path = (dir_ / "a.md").string();
  write_file(path, "one");
  set_mtime(path, 1'700'000'000, 500);
  EXPECT_EQ(read(path), "one");

  write_file(path, "two");
  set_mtime(path, 1'700'000'000, 499);  // one nanosecond earlier
  EXPECT_EQ(read(path), "two");
  EXPECT_EQ(log_.count("debug Cache miss for " + path + ", reading from disk"), 2u);

  write_file(path, "three, longer");
  set_mtime(path, 1'700'000'000, 499);
  EXPECT_EQ(read(path), "two");

  cache_.invalidate_cached_file(path);
  EXPECT_EQ(read(path), "three, longer");
  EXPECT_EQ(log_.count("debug Invalidated cache for " + path), 1u);
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(ArtifactCacheTest, InvalidatingAPathThatIsNotCachedLogsNothing) {
  const std::string path = (dir_ / "a.md").string();
  cache_.invalidate_cached_file(path);
  write_file(path, "x");
  read(path);
  cache_.invalidate_cached_file((dir_ / "b.md").string());
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{"debug Cache miss for " + path + ", reading from disk"}));
  EXPECT_EQ(cache_.size(), 1u);
}

// Failed reads leave the cache as it was: nothing is inserted, and a stale entry of a file
// that is gone stays until it is invalidated.
TEST_F(ArtifactCacheTest, FailedReadsNeitherInsertNorRemove) {
  const std::string path = (dir_ / "a.md").string();
  write_file(path, "kept");
  set_mtime(path, 1'600'000'000, 0);
  read(path);
  fs::remove(path);
  EXPECT_EQ(read_error(path), "File does not exist: " + path);
  EXPECT_EQ(cache_.size(), 1u);

  // Back under the same time: the old entry answers, which shows it was never dropped.
  write_file(path, "changed");
  set_mtime(path, 1'600'000'000, 0);
  EXPECT_EQ(read(path), "kept");

  const std::string latin1 = (dir_ / "latin1.md").string();
  write_file(latin1, "caf\xe9");
  EXPECT_EQ(read_error(latin1),
            "Failed to read file " + latin1 + ": stream did not contain valid UTF-8");
  const std::string folder = (dir_ / "folder.md").string();
  fs::create_directory(folder);
  EXPECT_EQ(read_error(folder), "Failed to read file " + folder + ": Is a directory (os error 21)");
  const std::string dangling = (dir_ / "dangling.md").string();
  fs::create_symlink(dir_ / "nowhere.md", dangling);
  EXPECT_EQ(read_error(dangling), "File does not exist: " + dangling);
  EXPECT_EQ(read_error(path + std::string(1, '\0') + "x"),
            "File does not exist: " + path + std::string(1, '\0') + "x");
  EXPECT_EQ(cache_.size(), 1u);
}

// A pipe would never end a read while no program writes to it; it is refused at once.
TEST_F(ArtifactCacheTest, APipeIsRefusedInsteadOfWaitedOn) {
  const std::string path = (dir_ / "pipe.md").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(read_error(path), "Failed to read file " + path + ": Invalid argument (os error 22)");
  EXPECT_EQ(cache_.size(), 0u);
}

TEST_F(ArtifactCacheTest, SpellingsOfOnePathShareOneEntry) {
  fs::create_directory(dir_ / "notes");
  const std::string path = (dir_ / "notes" / "a.md").string();
  write_file(path, "x");
  read(path);
  const std::string doubled = dir_.path().string() + "//notes//a.md";
  EXPECT_EQ(read(doubled), "x");
  EXPECT_EQ(log_.count("debug Cache hit for " + doubled), 1u);

  cache_.invalidate_cached_file(dir_.path().string() + "/./notes/a.md/");
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_EQ(log_.count("debug Invalidated cache for " + dir_.path().string() + "/./notes/a.md/"),
            1u);
}

TEST(CacheKeyTest, KeysCompareComponentByComponent) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/a/b", "/a/b"},     {"/a//b", "/a/b"},    {"/a/b/", "/a/b"},
      {"/a/./b", "/a/b"},   {"/a/b/.", "/a/b"},   {"//a", "/a"},
      {"/./a", "/a"},       {"/", "/"},           {"a/b", "a/b"},
      {"./a", "./a"},       {"./a/./b", "./a/b"}, {".", "."},
      {"a/../b", "a/../b"}, {"/A/b", "/A/b"},     {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cache_key(c.path), c.key) << c.path;
}

// Many tasks reading and invalidating one file at once always get its text.
TEST_F(ArtifactCacheTest, ConcurrentReadsAndInvalidationsServeTheText) {
  const std::string path = (dir_ / "a.md").string();
  write_file(path, std::string(10000, 'x'));
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string error;
        const std::optional<std::string> text = cache_.read_cached_file(path, error);
        if (!text || text->size() != 10000) ++failures[t];
        if (i % 7 == t) cache_.invalidate_cached_file(path);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace tamsork::commands
