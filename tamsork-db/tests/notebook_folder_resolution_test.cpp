/*
 * Checks two questions asked of the registered projects: which folder holds a project's notebook,
 * and whether a path lies in some notebook. The first depends on the stored path text alone; the
 * second also looks at the disk, so the fixture creates real folders and links. A path that exists
 * is judged by where it really leads, one that does not by its text. Failing to read the projects
 * is an error, kept apart from the answer "outside".
 */
#include "tamsork_db/notebook_folder_resolution.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;

TEST(ResolveNotebookDirTest, UsesTheFolderNameOfTheNotebookRegisteredAtExactlyThatPath) {
  testing::WorkspaceDb workspace;
  const std::string dot = workspace.add_notebook("dot", "/p/dot", ".");
  const std::string padded = workspace.add_notebook("padded", "/p/padded", "  notes  ");
  const std::string blank = workspace.add_notebook("blank", "/p/blank", "   ");
  Connection& db = workspace.db();

  // The stored name is trimmed before use: "." makes the project folder itself the notebook, "
  // notes  " becomes `notes`, and a blank name falls back to `.tamsork`.
  EXPECT_EQ(resolve_notebook_dir(db, dot), "/p/dot");
  EXPECT_EQ(resolve_notebook_dir(db, padded), "/p/padded/notes");
  EXPECT_EQ(resolve_notebook_dir(db, blank), "/p/blank/.tamsork");
  EXPECT_EQ(resolve_notebook_dir(db, "/p/dot/"), "/p/dot/.tamsork");  // not registered so
  EXPECT_EQ(resolve_notebook_dir(db, "/p/none"), "/p/none/.tamsork");
}

class FindNotebookForPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = workspace_.add_notebook("nb");
    notebook_ = fs::path(project_) / ".tamsork";
    // `notes` has to exist on disk, because the link test needs a path that can be resolved
    // through a link.
    fs::create_directories(notebook_ / "notes");
  }

  bool inside(const std::string& path) { return find_notebook_for_path(workspace_.db(), path); }

  testing::WorkspaceDb workspace_;
  std::string project_;
  fs::path notebook_;
};

TEST_F(FindNotebookForPathTest, ComparesWholeComponentsOfCanonicalOrLiteralPaths) {
  const std::string nb = notebook_.string();
  struct Case {
    std::string path;
    bool inside;
  };
  // The siblings `.tamsork-old` and `.tamsork2` begin with the same characters as the notebook
  // folder, so a plain text prefix check would wrongly take them as inside.
  const std::vector<Case> cases = {
      {nb, true},
      {nb + "/", true},
      {nb + "/notes/a.md", true},            // not there yet: by its literal text
      {nb + "/notes/../notes/a.md", false},  // an unresolvable ".." goes nowhere
      {nb + "/../x.md", false},
      {project_ + "/.tamsork-old/a.md", false},
      {project_ + "/.tamsork2", false},
      {project_ + "/other.md", false},
      {"relative/a.md", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(inside(c.path), c.inside);
  }
}

TEST_F(FindNotebookForPathTest, FollowsLinksBothWays) {
  const fs::path link = workspace_.dir() / "link";
  fs::create_directory_symlink(notebook_, link);
  // Through the link: an existing path resolves into the notebook, a new one is compared as
  // written against the notebook registered at the link.
  EXPECT_TRUE(inside((link / "notes").string()));
  // The name "." makes the notebook folder the link itself, so `new.md`, which does not exist,
  // matches by its written path.
  workspace_.add_notebook("linked", (workspace_.dir() / "linked-project").string(), ".");
  fs::create_directory_symlink(notebook_, workspace_.dir() / "linked-project");
  EXPECT_TRUE(inside((workspace_.dir() / "linked-project" / "new.md").string()));
  // And a path written through the link's target lies in the notebook registered at the link.
  EXPECT_TRUE(inside((notebook_ / "new.md").string()));
}

TEST_F(FindNotebookForPathTest, ANotebookAtItsProjectFolderHoldsEverythingInIt) {
  workspace_.add_notebook("whole", (workspace_.dir() / "whole").string(), ".");
  // Only the folder is created; `src/main.cpp` stays absent and is matched by its text.
  fs::create_directories(workspace_.dir() / "whole");
  EXPECT_TRUE(inside((workspace_.dir() / "whole" / "src" / "main.cpp").string()));
}

TEST(FindNotebookForPathNoNotebooksTest, NoNotebookMeansOutsideAndAFailedReadIsAnError) {
  testing::WorkspaceDb workspace;
  EXPECT_FALSE(find_notebook_for_path(workspace.db(), "/anything"));
  // Dropping the table makes the next read fail, whereas the check above read an existing table
  // without rows and got false.
  workspace.db().execute("DROP TABLE projects");
  try {
    find_notebook_for_path(workspace.db(), "/anything");
    FAIL() << "no error";
  } catch (const NotebookPathValidationError& e) {
    // Only the beginning is compared, as the rest is the database's own wording.
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "Failed to load projects for notebook path validation: Query Error: "))
        << e.what();
  }
}

}  // namespace
}  // namespace tamsork_db
