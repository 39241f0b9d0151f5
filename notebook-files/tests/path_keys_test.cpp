// The path comparison rules that every link operation relies on.

#include "tamsork_notebook/path_keys.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "notebook_test_support.hpp"

namespace tamsork_notebook {
namespace {

// Keys are made from the text without looking at the disk. "C:\Docs\Plan.MD\" gets forward
// slashes, loses the last one and becomes "c:/docs/plan.md", while "Ä" keeps its case. Inner "..",
// "." and doubled slashes stay, so two spellings of one place can have different keys.
TEST(PathKeysTest, KeysUnifySeparatorsTrailingSlashesAndAsciiCaseOnly) {
  const struct {
    std::string path;
    std::string key;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"///", "/"},
      {"\\\\", "/"},
      {"C:\\Docs\\Plan.MD\\", "c:/docs/plan.md"},
      {"Ärger/Note.md", "Ärger/note.md"},
      {"./a", "./a"},
      {"a//b/../C", "a//b/../c"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_key(c.path), c.key) << c.path;
}

// A bare prefix test would put "/a/bc" inside "/a/b"; whole components must match. A folder lies
// within itself, and an empty folder contains even relative paths.
TEST(PathKeysTest, WithinComparesWholeComponentsByKey) {
  const struct {
    std::string path, folder;
    bool within;
  } cases[] = {
      {"relative/x.md", "", true}, {"/anything", "/", true},    {"/a/b", "/a/b/", true},
      {"/A/B/c.md", "/a/b", true}, {"a\\b\\c.md", "a/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},       {"./a/x", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
  }
}

// The prefix is matched by key, but the rest is taken from the original path: "Sub\A.md" keeps its
// capitals and only its separator changes. A path outside the old prefix gives no value.
TEST(PathKeysTest, RebaseKeepsTheCaseBelowThePrefix) {
  const struct {
    std::string path, old_prefix, new_prefix;
    std::optional<std::string> result;
  } cases[] = {
      {"/a/b", "/A/B/", "/n/", "/n"},
      {"/a/b/c/d.md", "/a/b", "/n", "/n/c/d.md"},
      {"/Notes/Plans/Sub\\A.md", "/notes/plans/", "/notes/final", "/notes/final/Sub/A.md"},
      {"/a/bc", "/a/b", "/n", std::nullopt},
      {"/x/y", "/a", "/n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rebase_path_prefix(c.path, c.old_prefix, c.new_prefix), c.result) << c.path;
  }
}

// A trailing "." is skipped, so "docs/." gives "docs", but a path ending in ".." has no name.
TEST(PathKeysTest, FileNamesAreTheLastOrdinaryComponent) {
  const struct {
    std::string path, name;
  } cases[] = {
      {"docs/plan.md", "plan.md"},
      {"docs\\plan.md", "plan.md"},
      {"docs/", "docs"},
      {"docs/.", "docs"},
      {"docs/./", "docs"},
      {".hidden", ".hidden"},
      {"docs/..", ""},
      {"/", ""},
      {".", ""},
      {"", ""},
      {"/top", "top"},
      {"./x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_file_name(c.path), c.name) << c.path;
}

// True means the key was already there, the reverse of the flag that std::set::insert returns.
TEST(PathKeysTest, InsertingAKeyReportsWhetherItWasThere) {
  std::set<std::string> keys;
  EXPECT_FALSE(insert_path_key(keys, "a/b"));
  EXPECT_TRUE(insert_path_key(keys, "a/b"));
  EXPECT_EQ(keys.size(), 1u);
}

TEST(PathKeysTest, ListingsSkipNothingReadableAndEnd) {
  testing::TempDir dir;
  std::ofstream(dir / "one.md") << "x";
  std::filesystem::create_directory(dir / "sub");
  // A link without a target is still an entry of the folder and must be listed.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  std::filesystem::directory_iterator listing(dir.path());
  std::set<std::string> names;
  while (auto entry = next_dir_entry(listing)) names.insert(entry->path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"dangling", "one.md", "sub"}));
  // Asking again after the end gives no entry once more.
  EXPECT_FALSE(next_dir_entry(listing).has_value());
}

}  // namespace
}  // namespace tamsork_notebook
