// Home folders of new contexts and the starting folders of their kinds, on real folders.

#include "tamsork_db/context_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tamsork_db/context_operations.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::query;
using testing::Rows;
using testing::scalar;
using Strings = std::vector<std::string>;
using tamsork::system::testing::entries;

// A workspace with notebook p1 whose notebook folder exists on disk.
class HomeFolderTest : public ::testing::Test {
 protected:
  // ws_ is declared before the two path members, so the database is ready when the body runs. The
  // notebook folder starts out empty, and several tests compare its entries with an empty set, so
  // anything added here would break them.
  HomeFolderTest() {
    project_ = ws_.add_notebook("p1");
    notebook_ = project_ + "/.tamsork";
    fs::create_directories(notebook_);
  }

  Connection& db() { return ws_.db(); }
  // Fixes the notebook to p1 and the description to none; a test that needs another notebook or a
  // description calls create_context_with_home_folder itself.
  CreateContextWithFolderResult create(const std::string& name, const HomeFolderChoice& home,
                                       std::optional<std::string> kind = std::nullopt) {
    return create_context_with_home_folder(db(), "p1", name, std::nullopt, kind, home);
  }
  // The rows come in no fixed order, which is enough while the tests expect one row or equal ones,
  // as {inv, inv}. Add an ORDER BY before comparing rows that differ.
  Rows linked_rows() {
    return query(db(), "SELECT folder_path FROM session_context_linked_folders");
  }
  std::string context_count() { return scalar(db(), "SELECT COUNT(*) FROM session_contexts"); }

  testing::WorkspaceDb ws_;
  std::string project_;
  std::string notebook_;
};

TEST_F(HomeFolderTest, PathsInsideTheNotebookAreMadeScaffoldedAndLinked) {
  const struct {
    HomeFolderChoice home;
    std::optional<std::string> kind;
    std::string relative;  // where the folder lands, below the notebook folder
    Strings starting;
  } cases[] = {
      {HomeFolderChoice::within(" work/ideas/ "),
       "build",
       "work/ideas",
       {"context", "plan", "review"}},
      {HomeFolderChoice::within("a\\b//c"), std::nullopt, "a/b/c", {}},
      {HomeFolderChoice::within("x/../y/./z\\"), "custom", "y/z", {}},
      {HomeFolderChoice::default_folder(),
       "series",
       "don-t-stop-4",
       {"context", "sessions", "takeaways"}},
      {HomeFolderChoice::at_path("rel\\dir"), "build", "rel/dir", {"context", "plan", "review"}},
  };
  // The counter keeps the names apart, as a name already taken in the notebook is refused. It also
  // ends up in the default folder: the fourth case has n = 4, and its name becomes don-t-stop-4,
  // in lower case with a hyphen for the accent and for each space.
  int n = 0;
  for (const auto& c : cases) {
    // The default folder is named after the context.
    const std::string name = "Don\u00b4t stop " + std::to_string(++n);
    const CreateContextWithFolderResult result = create(name, c.home, c.kind);
    const std::string folder = notebook_ + "/" + c.relative;
    EXPECT_EQ(result.linked_folder, folder) << c.relative;
    EXPECT_EQ(result.starting_folders, c.starting) << c.relative;
    EXPECT_TRUE(result.warnings.empty()) << c.relative;
    EXPECT_TRUE(fs::is_directory(folder)) << c.relative;
    for (const std::string& sub : c.starting) EXPECT_TRUE(fs::is_directory(folder + "/" + sub));
    // The answer is the context as created; its links show when it is read again.
    EXPECT_TRUE(result.context.linked_paths.empty());
    // Links of the earlier cases are still in the table, so the row is picked by the new context's
    // id.
    EXPECT_EQ(scalar(db(),
                     "SELECT folder_path FROM session_context_linked_folders"
                     " WHERE context_id = '" +
                         result.context.id + "'"),
              c.relative);
  }
  EXPECT_EQ(context_count(), "5");
}

// U+3000, the ideographic space, is trimmed like an ordinary blank. A description of blanks alone
// is stored as null rather than as empty text, and the kind is stored trimmed and in lower case.
TEST_F(HomeFolderTest, NameAndDescriptionAreStoredTrimmed) {
  const CreateContextWithFolderResult result = create_context_with_home_folder(
      db(), "p1", "\u3000 Plan ", std::string(" \t "), " Investigate ", HomeFolderChoice::none());
  EXPECT_EQ(result.context.name, "Plan");
  EXPECT_EQ(result.context.description, std::nullopt);
  EXPECT_EQ(result.context.kind, "investigate");
  EXPECT_EQ(result.linked_folder, std::nullopt);
  EXPECT_TRUE(result.starting_folders.empty());
  EXPECT_TRUE(linked_rows().empty());
  EXPECT_EQ(entries(notebook_), std::set<std::string>{});
}

TEST_F(HomeFolderTest, NoFolderForBlankPathsAndTheRootIsNeverScaffolded) {
  // The three paths hold nothing but blanks and separators, the no-break space U+00A0 included, so
  // they count as no folder, the same as none().
  for (const HomeFolderChoice& home :
       {HomeFolderChoice::within(""), HomeFolderChoice::within(" //\\ "),
        HomeFolderChoice::at_path("\u00a0/"), HomeFolderChoice::none()}) {
    // The number of contexts so far, 0 to 3, makes each name new. The kind build would bring
    // context, plan and review, so the empty answers show that nothing is scaffolded without a
    // folder.
    const auto result =
        create("Blank " + std::to_string(std::stoi(context_count())), home, "build");
    EXPECT_EQ(result.linked_folder, std::nullopt);
    EXPECT_TRUE(result.starting_folders.empty());
    EXPECT_TRUE(result.warnings.empty());
  }
  EXPECT_TRUE(linked_rows().empty());
  EXPECT_EQ(entries(notebook_), std::set<std::string>{});

  // Choosing the root links the notebook folder itself, stored as a single dot. The starting
  // folders are left out although the kind has some, so the top level of the notebook stays as it
  // was.
  const auto root = create("Root", HomeFolderChoice::notebook_root(), "build");
  EXPECT_EQ(root.linked_folder, notebook_);
  EXPECT_TRUE(root.starting_folders.empty());
  EXPECT_EQ(entries(notebook_), std::set<std::string>{});
  EXPECT_EQ(linked_rows(), Rows{"."});
}

TEST_F(HomeFolderTest, RefusalsStoreNothingAndMakeNoFolder) {
  // This context takes the name for the duplicate case and accounts for the count of 1 at the end.
  create("Taken", HomeFolderChoice::none());
  // In a/./../../outside/ the first .. cancels a and the second climbs above the notebook folder,
  // so the path is refused although it starts inside. The message shows it without its last
  // separator. The name check trims and ignores letter case, so TAKEN between blanks meets Taken,
  // and the error quotes the stored spelling.
  const struct {
    std::string project;
    std::string name;
    std::optional<std::string> kind;
    HomeFolderChoice home;
    std::string error;
  } cases[] = {
      {"p1", " \t", std::nullopt, HomeFolderChoice::within("a"),
       "Custom Error: Context name cannot be empty"},
      {"p1", "Up", std::nullopt, HomeFolderChoice::within("../outside"),
       "Custom Error: The folder must stay inside the notebook: ../outside"},
      {"p1", "Up", std::nullopt, HomeFolderChoice::within("a/./../../outside/"),
       "Custom Error: The folder must stay inside the notebook: a/./../../outside"},
      {"p1", "Drive", std::nullopt, HomeFolderChoice::within("C:/outside"),
       "Custom Error: The folder must stay inside the notebook: C:/outside"},
      {"p1", "Drive", std::nullopt, HomeFolderChoice::within("c:outside"),
       "Custom Error: The folder must stay inside the notebook: c:outside"},
      {"p1", "Absolute", std::nullopt, HomeFolderChoice::within("/outside"),
       "Custom Error: The folder must stay inside the notebook: /outside"},
      {"nope", "Lost", std::nullopt, HomeFolderChoice::within("a"),
       "Custom Error: Notebook not found: nope"},
      {"p1", " TAKEN ", std::nullopt, HomeFolderChoice::within("a"),
       "Custom Error: A context named \"Taken\" already exists in this notebook"},
      {"p1", "Kind", "research", HomeFolderChoice::default_folder(),
       "Custom Error: Unknown context kind 'research' (expected one of: build, investigate, "
       "series, custom)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] {
                create_context_with_home_folder(db(), c.project, c.name, std::nullopt, c.kind,
                                                c.home);
              }),
              c.error)
        << c.name;
  }
  EXPECT_EQ(context_count(), "1");
  EXPECT_EQ(entries(notebook_), std::set<std::string>{});
  // The path ../outside would land beside the notebook folder, so the project folder is checked as
  // well.
  EXPECT_EQ(entries(project_), std::set<std::string>{".tamsork"});
}

TEST_F(HomeFolderTest, ExistingFoldersAreKeptAndListedAfterTheNewOnes) {
  fs::create_directories(notebook_ + "/inv/discovery");
  const auto first = create("First", HomeFolderChoice::within("inv"), "investigate");
  // The kind's own order is context, discovery, conclusions. Here discovery was on disk already,
  // so the two new folders come first and it follows them.
  EXPECT_EQ(first.starting_folders, (Strings{"context", "conclusions", "discovery"}));
  // A second context may pick the same folder; it finds everything there.
  const auto second = create("Second", HomeFolderChoice::within("inv"), "investigate");
  // Nothing is new this time, so the list is simply in the kind's order.
  EXPECT_EQ(second.starting_folders, (Strings{"context", "discovery", "conclusions"}));
  EXPECT_EQ(second.linked_folder, notebook_ + "/inv");
  EXPECT_EQ(linked_rows(), (Rows{"inv", "inv"}));
}

TEST_F(HomeFolderTest, FileProblemsAfterTheContextExistAreWarnings) {
  { std::ofstream(notebook_ + "/taken") << "a file"; }
  // A file in the place of the home folder ends the folder work: there is no link and no starting
  // folder, but the context stays and no error is thrown.
  auto blocked = create("Blocked", HomeFolderChoice::within("taken"), "build");
  EXPECT_EQ(blocked.warnings, Strings{"Could not create the folder " + notebook_ +
                                      "/taken: File exists (os error 17)"});
  EXPECT_EQ(blocked.linked_folder, std::nullopt);
  EXPECT_TRUE(blocked.starting_folders.empty());

  fs::create_directories(notebook_ + "/home");
  { std::ofstream(notebook_ + "/home/plan") << "a file"; }
  // A file named plan blocks only that starting folder; the other two are made and the home folder
  // is still linked.
  auto partly = create("Partly", HomeFolderChoice::within("home"), "build");
  EXPECT_EQ(partly.warnings, Strings{"Could not create plan/: File exists (os error 17)"});
  EXPECT_EQ(partly.starting_folders, (Strings{"context", "review"}));
  EXPECT_EQ(partly.linked_folder, notebook_ + "/home");

  // Makes the insert of the link row fail once the folder is on disk. The trigger stays for the
  // rest of the test, so the cases that need a link have to run before it; being TEMP, it belongs
  // to this connection alone.
  db().execute(
      "CREATE TEMP TRIGGER refuse_links BEFORE INSERT ON main.session_context_linked_folders"
      " BEGIN SELECT RAISE(ABORT, 'links refused'); END;");
  auto unlinked = create("Unlinked", HomeFolderChoice::within("loose"));
  EXPECT_EQ(unlinked.warnings, Strings{"Could not link the folder " + notebook_ +
                                       "/loose: Execution Error: links refused"});
  EXPECT_EQ(unlinked.linked_folder, std::nullopt);
  EXPECT_TRUE(fs::is_directory(notebook_ + "/loose"));

  EXPECT_EQ(context_count(), "3");
  EXPECT_EQ(linked_rows(), Rows{"home"});
}

TEST_F(HomeFolderTest, SymbolicLinksAreFollowedOnlyInsideTheNotebook) {
  testing::TempDir outside;
  fs::create_directory_symlink(outside.path(), notebook_ + "/escape");
  fs::create_directories(notebook_ + "/real");
  fs::create_directory_symlink(notebook_ + "/real", notebook_ + "/alias");
  fs::create_directory_symlink(notebook_ + "/gone", notebook_ + "/dangling");

  // The path text stays inside the notebook, so only the target of the link shows that it leads
  // out. The refusal is a warning, and nothing may appear in the outer folder.
  const auto escaped = create("Escape", HomeFolderChoice::within("escape/new"), "build");
  EXPECT_EQ(escaped.warnings,
            Strings{"Could not create the folder " + notebook_ +
                    "/escape/new: a symbolic link on the way leads out of the notebook"});
  EXPECT_EQ(entries(outside.path()), std::set<std::string>{});

  // The entry of the dangling link exists while its target does not, hence "File exists"; the
  // missing target must not be created through the link.
  const auto dangling = create("Dangling", HomeFolderChoice::within("dangling/new"));
  EXPECT_EQ(dangling.warnings, Strings{"Could not create the folder " + notebook_ +
                                       "/dangling/new: File exists (os error 17)"});
  EXPECT_FALSE(fs::exists(notebook_ + "/gone"));

  // The link alias leads to real, which lies inside the notebook, so the folders are made under
  // real/new. The stored link and the answer keep the alias spelling.
  const auto aliased = create("Alias", HomeFolderChoice::within("alias/new"), "build");
  EXPECT_TRUE(aliased.warnings.empty());
  EXPECT_EQ(aliased.linked_folder, notebook_ + "/alias/new");
  EXPECT_TRUE(fs::is_directory(notebook_ + "/real/new/plan"));
  EXPECT_EQ(linked_rows(), Rows{"alias/new"});
}

TEST_F(HomeFolderTest, AnAbsolutePathChoiceIsUsedAsGiven) {
  testing::TempDir elsewhere;
  const std::string folder = (elsewhere / "home").string();
  // The blanks and the last separator are dropped. A path outside the notebook folder is stored
  // whole, whereas the relative path given to at_path in the first test is stored relative to the
  // notebook.
  const auto result = create("Elsewhere", HomeFolderChoice::at_path(" " + folder + "/ "), "series");
  EXPECT_EQ(result.linked_folder, folder);
  EXPECT_EQ(result.starting_folders, (Strings{"context", "sessions", "takeaways"}));
  EXPECT_EQ(linked_rows(), Rows{folder});
}

}  // namespace
}  // namespace tamsork_db
