/*
 * Checks which files a walk of a notebook folder collects, which links it follows and what it
 * reports when a folder cannot be listed. The tests build real trees in a temporary folder, run
 * the collector on them and compare full path texts. Files and warnings come back through two
 * separate vectors, so a walk that fails in one place still delivers what it found elsewhere.
 * Comparisons mostly ignore order, because a directory listing has no fixed one.
 */
#include "tamsork_notebook/markdown_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "notebook_test_support.hpp"
#include "tamsork_system/testing/unprivileged.hpp"

namespace tamsork_notebook {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

using tamsork_notebook::testing::write_file;

class CollectMarkdownFilesTest : public ::testing::Test {
 protected:
  CollectMarkdownFilesTest() {
    fs::create_directories(notebook_);
    fs::create_directories(outside_);
  }

  // Starts from a new list on each call, but hands over warnings_ as it stands, so a test that
  // collects twice has to clear it in between.
  std::vector<std::string> collect() {
    std::vector<std::string> files;
    collect_notebook_markdown_files(notebook_.string(), files, warnings_);
    return files;
  }
  std::string at(const std::string& relative) const { return (notebook_ / relative).string(); }

  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order they are declared.
  TempDir dir_;
  fs::path notebook_ = dir_.path() / "nb";
  fs::path outside_ = dir_.path() / "outside";
  std::vector<std::string> warnings_;
};

TEST_F(CollectMarkdownFilesTest, CollectsMarkdownFilesInEveryFolder) {
  write_file(notebook_ / "a.md");
  write_file(notebook_ / "sub" / "deeper" / "b.md");
  write_file(notebook_ / ".hidden" / "c.md");
  write_file(notebook_ / ".git" / "d.md");
  // The ending is compared exactly, case included, so neither this file nor long.markdown is
  // expected.
  write_file(notebook_ / "upper.MD");
  write_file(notebook_ / "long.markdown");
  write_file(notebook_ / "plain.txt");
  fs::create_directories(notebook_ / "folder.md");

  EXPECT_THAT(collect(), UnorderedElementsAre(at("a.md"), at("sub/deeper/b.md"), at(".hidden/c.md"),
                                              at(".git/d.md")));
  EXPECT_THAT(warnings_, IsEmpty());
}

TEST_F(CollectMarkdownFilesTest, ASubfolderIsWalkedWhereItStandsInTheListing) {
  write_file(notebook_ / "one" / "x.md");
  write_file(notebook_ / "one" / "y.md");
  write_file(notebook_ / "two.md");
  const std::vector<std::string> files = collect();
  ASSERT_EQ(files.size(), 3u);
  // The two files of "one" are next to each other, before or after two.md.
  const bool one_first = files[0] != at("two.md");
  // If the walk gave one/x.md, two.md, one/y.md, index 2 would hold y.md and this would fail.
  EXPECT_EQ(files[one_first ? 2 : 0], at("two.md"));
  EXPECT_THAT(std::vector<std::string>(files.begin() + (one_first ? 0 : 1),
                                       files.begin() + (one_first ? 2 : 3)),
              UnorderedElementsAre(at("one/x.md"), at("one/y.md")));
}

TEST_F(CollectMarkdownFilesTest, FollowsLinksInsideTheFolderOnlyAndEndsOnCycles) {
  write_file(notebook_ / "sub" / "b.md");
  write_file(notebook_ / "real.md");
  write_file(outside_ / "secret.md");
  fs::create_directory_symlink(notebook_, notebook_ / "sub" / "up");  // a cycle
  fs::create_directory_symlink("..", notebook_ / "sub" / "parent");   // a relative cycle
  // A second way to the same folder is not dropped: b.md is expected under both sub and alias.
  fs::create_directory_symlink(notebook_ / "sub", notebook_ / "alias");
  fs::create_symlink(notebook_ / "real.md", notebook_ / "linked.md");
  fs::create_directory_symlink(outside_, notebook_ / "out");
  fs::create_symlink(outside_ / "secret.md", notebook_ / "leak.md");
  // A link without a target is passed over silently, giving neither a file nor a warning.
  fs::create_symlink(notebook_ / "missing.md", notebook_ / "broken.md");

  EXPECT_THAT(collect(), UnorderedElementsAre(at("sub/b.md"), at("real.md"), at("alias/b.md"),
                                              at("linked.md")));
  EXPECT_THAT(warnings_, IsEmpty());
}

TEST_F(CollectMarkdownFilesTest, AFolderThatCannotBeListedBecomesAWarning) {
  std::vector<std::string> files;
  const std::string missing = (dir_.path() / "missing").string();
  collect_notebook_markdown_files(missing, files, warnings_);
  EXPECT_THAT(files, IsEmpty());
  EXPECT_THAT(warnings_, ElementsAre("Failed to read directory " + missing +
                                     ": No such file or directory (os error 2)"));

  TAMSORK_SKIP_AS_SUPERUSER("permissions do not stop the superuser");
  write_file(notebook_ / "a.md");
  write_file(notebook_ / "locked" / "b.md");
  fs::permissions(notebook_ / "locked", fs::perms::none);
  warnings_.clear();
  EXPECT_THAT(collect(), ElementsAre(at("a.md")));
  // Access is given back before the last check, so that the tree can be listed and deleted again.
  fs::permissions(notebook_ / "locked", fs::perms::owner_all);
  EXPECT_THAT(warnings_, ElementsAre("Failed to read directory " + at("locked") +
                                     ": Permission denied (os error 13)"));
}

}  // namespace
}  // namespace tamsork_notebook
