/*
 * Checks that renaming a note rewrites its wikilinks inside the notebook folder recorded for the
 * project and nowhere else, and that the result becomes JSON with its two lists.
 */
#include "tamsork_db/wikilinks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::read_file;
using tamsork_db::testing::write_file;
using tamsork_notebook::WikilinkRewrite;
using ::testing::ElementsAre;

TEST(RewriteWikilinksInNotebookTest, FindsTheNotebookFolderOfTheProject) {
  testing::WorkspaceDb workspace;
  const std::string project = workspace.add_notebook("nb", {}, "docs");
  const fs::path notebook = fs::path(project) / "docs";
  write_file(notebook / "doc.md", "[[plan]]");
  write_file(fs::path(project) / ".tamsork" / "other.md", "[[plan]]");

  // The call gets the project root, not the notebook folder, so "docs" has to come from the
  // database; the same link under .tamsork must stay as written.
  const tamsork_notebook::WikilinkRewrite result = rewrite_wikilinks(
      workspace.db(), project, (notebook / "plan.md").string(), (notebook / "roadmap.md").string());

  EXPECT_THAT(result.updated_files, ElementsAre("doc"));
  EXPECT_EQ(read_file(notebook / "doc.md"), "[[roadmap]]");
  EXPECT_EQ(read_file(fs::path(project) / ".tamsork" / "other.md"), "[[plan]]");
}

TEST(SerializeWikilinkRewriteTest, WritesBothListsInOrder) {
  // "b" before "a" shows that the order is kept, not sorted.
  EXPECT_EQ(serialize_wikilink_rewrite({{"b", "a"}, {}}).dump(),
            R"({"updatedFiles":["b","a"],"failedFiles":[]})");
  EXPECT_EQ(serialize_wikilink_rewrite({}).dump(), R"({"updatedFiles":[],"failedFiles":[]})");
}

}  // namespace
}  // namespace tamsork_db
