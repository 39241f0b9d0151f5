/*
 * Runs the rename_notebook_root command on real temporary folders and a database, and checks that
 * the disk and the projects row change together or not at all. A notebook is either an inner
 * folder named by notebook_root_name, or, when that name is a dot, the project folder itself;
 * renaming the second kind also changes the stored path and the document index. The fixture points
 * HOME at a temporary folder, which matters for the refusal about the application's own data
 * folder. The last test calls the folder rename directly, without a command or database.
 */
#include "notebooks/notebook_rename.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "command_harness.hpp"

namespace tamsork::commands::testing {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;

class RenameNotebookRootTest : public DbCommandTest {
 protected:
  RenameNotebookRootTest() { fs::create_directories(home()); }
  fs::path home() const { return home_.path() / "home"; }
  Json rename(const std::string& id, const std::string& name) {
    return {{"projectId", id}, {"newName", name}};
  }
  // Joins the three columns into one string, so a single comparison before and after shows a
  // change in any of them.
  std::string row(const std::string& id) {
    return sql(
        "SELECT path || '|' || notebook_root_name || '|' || updated_at FROM projects "
        "WHERE id = '" +
        id + "'");
  }

  // Must stay declared before home_env_, whose initialiser calls home() and so reads this member.
  // Destruction runs the other way round, so the environment guard goes before the folder.
  TempDir home_;
  ScopedEnv home_env_{"HOME", home().string()};
};

TEST_F(RenameNotebookRootTest, RenamesTheInnerFolderAndStoresTheTrimmedName) {
  const fs::path project = home() / "proj";
  h_.add_notebook("p", project);
  std::ofstream(project / ".tamsork" / "a.md") << "x";
  EXPECT_EQ(h_.ok("rename_notebook_root", rename("p", "  notes  ")), Json(nullptr));
  EXPECT_TRUE(fs::exists(project / "notes" / "a.md"));
  EXPECT_FALSE(fs::exists(project / ".tamsork"));
  EXPECT_EQ(sql("SELECT notebook_root_name FROM projects"), "notes");
  // An untouched row has the value 1 here, as the next test relies on, so any other value shows
  // that the save stamped the row.
  EXPECT_NE(sql("SELECT updated_at FROM projects"), "1");
}

TEST_F(RenameNotebookRootTest, CurrentNameTouchesNothing) {
  h_.add_notebook("p", home() / "proj");
  // A stored name of blanks only counts as the default .tamsork, so asking for .tamsork below is
  // no change.
  h_.add_notebook("empty", home() / "other", "  ");
  const std::string before = row("p");
  EXPECT_EQ(h_.ok("rename_notebook_root", rename("p", " .tamsork ")), Json(nullptr));
  EXPECT_EQ(h_.ok("rename_notebook_root", rename("empty", ".tamsork")), Json(nullptr));
  EXPECT_EQ(row("p"), before);
  EXPECT_EQ(sql("SELECT updated_at FROM projects WHERE id = 'empty'"), "1");
}

TEST_F(RenameNotebookRootTest, EmptyStoredNameRenamesTheDefaultFolder) {
  const fs::path project = home() / "proj";
  h_.add_notebook("p", project, "");
  // The folder is made under the default name because that is what an empty stored name stands
  // for.
  fs::create_directories(project / ".tamsork");
  h_.ok("rename_notebook_root", rename("p", "notes"));
  EXPECT_TRUE(fs::is_directory(project / "notes"));
}

TEST_F(RenameNotebookRootTest, LetterCaseOnlyRenameGoesThrough) {
  const fs::path project = home() / "proj";
  h_.add_notebook("p", project, "notes");
  fs::create_directories(project / "notes");
  std::ofstream(project / "notes" / "a.md") << "x";
  EXPECT_EQ(h_.ok("rename_notebook_root", rename("p", "Notes")), Json(nullptr));
  EXPECT_TRUE(fs::exists(project / "Notes" / "a.md"));
  // Needs a file system that tells letter case apart; elsewhere "notes" would still be found
  // through "Notes".
  EXPECT_FALSE(fs::exists(project / "notes"));
  for (const auto& entry : fs::directory_iterator(project)) {
    // Searching from position 0 only tests the start of the name, so npos means that no entry with
    // this prefix was left behind.
    EXPECT_EQ(entry.path().filename().string().rfind(".tamsork-rename-", 0), std::string::npos);
  }
  EXPECT_EQ(sql("SELECT notebook_root_name FROM projects"), "Notes");
}

TEST_F(RenameNotebookRootTest, RefusalsChangeNothing) {
  const fs::path project = home() / "proj";
  h_.add_notebook("p", project);
  h_.add_notebook("missing", home() / "nowhere");
  // The row stays while its folder goes, so the refusal has to come from the disk and not from the
  // notebook lookup.
  fs::remove_all(home() / "nowhere");
  h_.add_notebook("cased", home() / "cased", "notes");
  fs::create_directories(project / "taken");
  fs::create_directories(home() / "cased" / "notes");
  fs::create_directories(home() / "cased" / "Notes");  // a second folder, not the same one
  h_.add_notebook("data", home());                     // its notebook folder is the data folder
  struct Case {
    std::string id;
    std::string name;
    std::string error;
  };
  // "Notes" is refused for "cased" although it differs from "notes" only in case, because both
  // folders really exist. The case-only rename above succeeds because there is just one.
  const Case cases[] = {
      {"p", "a b", "Notebook folder name cannot contain spaces"},
      {"p", "..", "Notebook folder name cannot be '.' or '..'"},
      {"nobody", "x", "Notebook not found: nobody"},
      {"p", "taken", "'taken' already exists there"},
      {"missing", "x",
       "The notebook folder '" + (home() / "nowhere" / ".tamsork").string() + "' does not exist"},
      {"cased", "Notes", "'Notes' already exists there"},
      {"data", "x",
       "The notebook folder '" + (home() / ".tamsork").string() +
           "' holds Tamsork's own data, so it can't be renamed."},
  };
  const std::string before = row("p");
  // The cases share one state, so a refusal that changed something would also upset the cases
  // after it or the checks below.
  for (const Case& c : cases)
    EXPECT_EQ(h_.error("rename_notebook_root", rename(c.id, c.name)), c.error);
  EXPECT_EQ(row("p"), before);
  EXPECT_TRUE(fs::is_directory(project / ".tamsork"));
  EXPECT_TRUE(fs::is_directory(home() / ".tamsork"));
}

TEST_F(RenameNotebookRootTest, ProjectFolderNotebookRenamesTheProjectFolderAndReindexes) {
  const fs::path project = home() / "proj";
  fs::create_directories(project);
  std::ofstream(project / "a.md") << "---\ntitle: A\n---\nbody\n";
  // The blanks around the dot do not matter for its meaning, and the rename leaves them in the row
  // as stored.
  h_.add_notebook("p", project, " . ");
  // An index entry for a file that does not exist. Rewriting paths would keep it; only rebuilding
  // the index from the folder drops it.
  exec(
      "INSERT INTO fm_documents (id, project_id, project_path, resource_path, resource_name, "
      "resource_type, frontmatter_json, frontmatter_hash, indexed_at, updated_at) VALUES "
      "('old', 'p', '" +
      project.string() + "', 'stale.md', 'stale', 'file', '{}', 'h', 1, 1)");

  EXPECT_EQ(h_.error("rename_notebook_root", rename("p", ".hidden")),
            "A notebook's folder can't start with a dot. Finder hides those folders.");
  EXPECT_EQ(h_.ok("rename_notebook_root", rename("p", "renamed")), Json(nullptr));
  const fs::path moved = home() / "renamed";
  EXPECT_TRUE(fs::exists(moved / "a.md"));
  EXPECT_FALSE(fs::exists(project));
  EXPECT_EQ(sql("SELECT path || '|' || notebook_root_name FROM projects"), moved.string() + "| . ");
  // Exactly one row is expected, the one for a.md under the new path.
  EXPECT_EQ(rows("SELECT project_path FROM fm_documents WHERE project_id = 'p'"),
            (std::vector<std::string>{moved.string()}));
  EXPECT_EQ(sql("SELECT count(*) FROM fm_documents WHERE id = 'old'"), "0");
}

TEST_F(RenameNotebookRootTest, FailedSavePutsTheProjectFolderBack) {
  const fs::path project = home() / "proj";
  fs::create_directories(project);
  h_.add_notebook("p", project, ".");
  // Aborts any update that sets the path column, so the save fails and the folder must return to
  // its old name.
  exec(
      "CREATE TRIGGER keep_path BEFORE UPDATE OF path ON projects "
      "BEGIN SELECT RAISE(ABORT, 'paths are kept'); END");
  const std::string error = h_.error("rename_notebook_root", rename("p", "renamed"));
  EXPECT_EQ(error.rfind("Failed to save the new folder: ", 0), 0u) << error;
  EXPECT_TRUE(fs::is_directory(project));
  EXPECT_FALSE(fs::exists(home() / "renamed"));
}

TEST(RenameNotebookFolderTest, NeverReplacesAnExistingFolder) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  // Folder b is empty, and a plain POSIX rename would silently replace an empty folder, so the
  // refusal needs a check of its own.
  EXPECT_EQ(core::rename_notebook_folder(dir / "a", dir / "b"), "'b' already exists there");
  EXPECT_EQ(core::rename_notebook_folder(dir / "gone", dir / "c"),
            "The notebook folder '" + (dir / "gone").string() + "' does not exist");
  // No value means success; a failure returns its message instead.
  EXPECT_EQ(core::rename_notebook_folder(dir / "a", dir / "c"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir / "c"));
}

}  // namespace
}  // namespace tamsork::commands::testing
