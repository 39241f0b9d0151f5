/*
 * Checks the repositories linked to a notebook: the rules for their names and folders, and the
 * operations that add, list, select, update and delete them. The rule tests call the pure
 * functions on values in memory. The others run against a fresh database with two notebooks and
 * compare what an operation returns with what SQL reads back. A recurring concern is that a
 * repository row and the notebook's selected_repo_id change together or not at all, and that
 * refused calls leave the stored data as it was.
 */
#include "tamsork_db/project_repo_operations.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::error_of;
using testing::query;
using testing::scalar;
using testing::WorkspaceDb;

class RepoOperationsTest : public ::testing::Test {
 protected:
  // Two notebooks let the tests show that order, names, folders and selection are kept per
  // notebook.
  void SetUp() override {
    db_.add_notebook("nb");
    db_.add_notebook("other");
  }
  Connection& c() { return db_.db(); }

  ProjectRepo add(const std::string& name, const std::string& path,
                  std::optional<std::string> description = std::nullopt,
                  const std::string& project = "nb") {
    return add_project_repo(c(), project, name, path, description);
  }
  // The custom error's message `body` raises, or "no error".
  template <typename F>
  std::string refusal(F&& body) {
    // Here message() is compared, which lacks the "Custom Error: " prefix that what() carries. The
    // kind check keeps a database error from passing as a deliberate refusal.
    auto error = error_of(std::forward<F>(body));
    if (!error) return "no error";
    EXPECT_EQ(error->kind(), ErrorKind::custom) << error->what();
    return error->message();
  }
  // The helper returns SQL NULL as the text "NULL", so a cleared selection is compared with that
  // string.
  std::string selected(const std::string& project = "nb") {
    return scalar(c(), "SELECT selected_repo_id FROM projects WHERE id = '" + project + "'");
  }

  WorkspaceDb db_;
};

TEST(RepoFieldRulesTest, TrimTrailingSeparators) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {" /Users/me/app/ ", "/Users/me/app"},
      {"/Users/me/app\\", "/Users/me/app"},
      {"/Users/me/app/\\//", "/Users/me/app"},
      {"/", "/"},
      {" //\\ ", "//\\"},
      {"   ", ""},
      {"", ""},
      {"app", "app"},
      {"\u3000/a/\u00a0", "/a"},  // Unicode white space counts
  };
  for (const Case& c : cases) EXPECT_EQ(trim_trailing_separators(c.input), c.expected) << c.input;
}

// A missing value and a blank one both come out as nullopt, so callers have a single form for no
// text.
TEST(RepoFieldRulesTest, NonEmptyTrimmed) {
  EXPECT_EQ(non_empty_trimmed(std::nullopt), std::nullopt);
  EXPECT_EQ(non_empty_trimmed(std::string(" \t ")), std::nullopt);
  EXPECT_EQ(non_empty_trimmed(std::string(" notes ")), "notes");
}

// The folder is checked before the name, which is why an empty name with the relative path "app"
// gets the folder message. Only then are the existing repositories compared one by one. An
// expected nullopt means the fields are accepted.
TEST(RepoFieldRulesTest, ValidationOrderAndMessages) {
  std::vector<ProjectRepo> repos(2);
  repos[0].id = "r1";
  repos[0].name = "API";
  // The trailing slash must be trimmed during the comparison too, or "/work/one" would not be seen
  // as the same folder.
  repos[0].path = "/work/one/";  // stored before normalisation
  repos[1].id = "r2";
  repos[1].name = "web";
  repos[1].path = "/work/two";

  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> exclude;
    std::optional<std::string> expected;
  } cases[] = {
      {"", "", std::nullopt, "Choose the repo folder."},
      {"x", "", std::nullopt, "Choose the repo folder."},
      {"x", "C:\\work\\app", std::nullopt, "The repo folder must be an absolute path."},
      {"", "app", std::nullopt, "The repo folder must be an absolute path."},
      {"", "/new", std::nullopt, "Give the repo a name."},
      {"api", "/new", std::nullopt, "This notebook already has a repo named \"api\"."},
      {"new", "/work/one", std::nullopt, "That folder is already linked."},
      {"new", "/work/One", std::nullopt, std::nullopt},  // letter case counts in folders
      // One repository conflicting both ways: the name test decides.
      {"WEB", "/work/two", std::nullopt, "This notebook already has a repo named \"WEB\"."},
      // The first repository in list order that conflicts decides.
      {"web", "/work/one", std::nullopt, "That folder is already linked."},
      // A repository's own name and folder do not count against it.
      {"api", "/work/one", "r1", std::nullopt},
      {"api", "/work/two", "r2", "This notebook already has a repo named \"api\"."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_repo_fields(c.name, c.path, repos, c.exclude), c.expected)
        << c.name << " " << c.path;
  }
}

// Folding only ASCII letters would turn ÄPFEL into Äpfel and miss the match. The message quotes
// the new name as given, not the stored one.
TEST(RepoFieldRulesTest, NamesCompareByFullLowerCasing) {
  std::vector<ProjectRepo> repos(1);
  repos[0].id = "r1";
  repos[0].name = "ÄPFEL";
  repos[0].path = "/a";
  EXPECT_EQ(validate_repo_fields("äpfel", "/b", repos, std::nullopt),
            "This notebook already has a repo named \"äpfel\".");
}

TEST_F(RepoOperationsTest, AddStoresNormalisedRowAndSelectsOnlyTheFirst) {
  const ProjectRepo first = add("  api ", " /Users/me/app/ ", std::string("  the api  "));
  // A UUID in its hyphenated text form has 36 characters.
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.project_id, "nb");
  EXPECT_EQ(first.name, "api");
  EXPECT_EQ(first.path, "/Users/me/app");
  EXPECT_EQ(first.description, "the api");
  EXPECT_EQ(first.order_index, 0);
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_GT(first.created_at, 1'600'000'000'000);  // milliseconds
  EXPECT_EQ(selected(), first.id);

  // The blank description is stored as none, and the selection stays with the first repository.
  const ProjectRepo second = add("web", "/Users/me/web", std::string("   "));
  EXPECT_EQ(second.order_index, 1);
  EXPECT_EQ(second.description, std::nullopt);
  EXPECT_EQ(selected(), first.id);

  // Cleared selection stays cleared: only the notebook's very first repository selects.
  select_project_repo(c(), "nb", std::nullopt);
  add("docs", "/Users/me/docs");
  EXPECT_EQ(selected(), "NULL");
  // Nothing else of the notebook row changed.
  EXPECT_EQ(scalar(c(), "SELECT updated_at FROM projects WHERE id = 'nb'"), "1");
  EXPECT_EQ(list_project_repos(c(), "nb").size(), 3u);
}

// The new index is the largest one plus 1, not the number of rows: with indexes 0 and 5 the next
// is 6, where a count would give 2. The other notebook starts again at 0.
TEST_F(RepoOperationsTest, AddPlacesAfterTheLargestOrderIndexAndLinksAcrossNotebooks) {
  add("a", "/a");
  ProjectRepo b = add("b", "/b");
  c().execute("UPDATE project_repos SET order_index = 5 WHERE id = '" + b.id + "'");
  EXPECT_EQ(add("c", "/c").order_index, 6);
  // The same folder and name in another notebook is a separate link.
  EXPECT_EQ(add("a", "/a", std::nullopt, "other").order_index, 0);
  EXPECT_EQ(add("root", "/").path, "/");
}

TEST_F(RepoOperationsTest, AddRefusalsWriteNothing) {
  add("API", "/Users/me/app");
  // The full rows are compared afterwards, so a changed column would show up as well as an added
  // row.
  const auto before = query(c(), "SELECT * FROM project_repos ORDER BY id");
  struct Case {
    const char* project;
    const char* name;
    const char* path;
    const char* message;
  } cases[] = {
      {"missing", "x", "/x", "Notebook not found: missing"},
      {"nb", " ", " ", "Choose the repo folder."},
      {"nb", "x", "C:\\work\\app", "The repo folder must be an absolute path."},
      {"nb", "", "/x", "Give the repo a name."},
      {"nb", "api", "/x", "This notebook already has a repo named \"api\"."},
      {"nb", "x", "/Users/me/app/", "That folder is already linked."},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(refusal([&] { add_project_repo(c(), k.project, k.name, k.path, std::nullopt); }),
              k.message);
  }
  EXPECT_EQ(query(c(), "SELECT * FROM project_repos ORDER BY id"), before);
  // A refusal must also close the transaction it may have begun, or later calls on this connection
  // would run inside it.
  EXPECT_FALSE(c().in_transaction());
  // The last add shows that the connection still works, and that a folder differing only in letter
  // case from a linked one is accepted.
  EXPECT_EQ(add("Api2", "/Users/me/App").path, "/Users/me/App");
}

// Adding a notebook's first repository also writes selected_repo_id, which fires the trigger. The
// error is the database's own, hence not of the custom kind, and the new row may not survive
// without its selection.
TEST_F(RepoOperationsTest, FailedAddLeavesNeitherRowNorSelection) {
  // A write the database refuses after the checks passed: the whole add is undone.
  c().execute(
      "CREATE TRIGGER refuse_select BEFORE UPDATE OF selected_repo_id ON projects "
      "BEGIN SELECT RAISE(ABORT, 'no selection'); END;");
  auto error = error_of([&] { add("a", "/a"); });
  ASSERT_TRUE(error);
  EXPECT_NE(error->kind(), ErrorKind::custom);
  EXPECT_EQ(scalar(c(), "SELECT count(*) FROM project_repos"), "0");
  EXPECT_EQ(selected(), "NULL");
}

TEST_F(RepoOperationsTest, AddJoinsACallersTransaction) {
  {
    // SQLite cannot begin a transaction inside another, so the add has to work within the open one
    // and leave the commit to its owner. The outer transaction is never committed here, so leaving
    // the block rolls it back.
    Transaction outer(c());
    add("a", "/a");
  }  // rolled back with the caller's transaction
  EXPECT_EQ(scalar(c(), "SELECT count(*) FROM project_repos"), "0");
}

// The rows early and late share index 1, so their creation times 10 and 20 decide, although late
// was inserted first. An unknown notebook yields an empty list, not an error.
TEST_F(RepoOperationsTest, ListOrdersByIndexThenCreation) {
  c().execute(
      "INSERT INTO project_repos (id, project_id, name, path, order_index, created_at,"
      " updated_at) VALUES ('late', 'nb', 'late', '/l', 1, 20, 20),"
      " ('early', 'nb', 'early', '/e', 1, 10, 10), ('zero', 'nb', 'zero', '/z', 0, 30, 30),"
      " ('foreign', 'other', 'f', '/f', 0, 1, 1)");
  std::vector<std::string> ids;
  for (const ProjectRepo& repo : list_project_repos(c(), "nb")) ids.push_back(repo.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"zero", "early", "late"}));
  EXPECT_TRUE(list_project_repos(c(), "no such notebook").empty());
}

// Ids are matched exactly: neither the trailing space in "nope " nor the capitals in "NB" are
// normalised, and the message repeats the id as given.
TEST_F(RepoOperationsTest, Lookups) {
  const ProjectRepo repo = add("a", "/a");
  EXPECT_EQ(find_project_repo_or_not_found(c(), repo.id), repo);
  EXPECT_EQ(find_project_or_not_found(c(), "nb").id, "nb");
  EXPECT_EQ(refusal([&] { find_project_repo_or_not_found(c(), "nope "); }),
            "Repo not found: nope ");
  EXPECT_EQ(refusal([&] { find_project_or_not_found(c(), "NB"); }), "Notebook not found: NB");
}

TEST_F(RepoOperationsTest, SelectSetsClearsAndRefuses) {
  add("a", "/a");
  const ProjectRepo b = add("b", "/b");
  const ProjectRepo foreign = add("f", "/f", std::nullopt, "other");
  select_project_repo(c(), "nb", b.id);
  EXPECT_EQ(selected(), b.id);
  select_project_repo(c(), "nb", std::nullopt);
  EXPECT_EQ(selected(), "NULL");

  // Selecting b again gives the refusals below something to destroy, so the later check on
  // selected() proves that none of them cleared or replaced it.
  select_project_repo(c(), "nb", b.id);
  EXPECT_EQ(refusal([&] { select_project_repo(c(), "nb", foreign.id); }),
            "That repo belongs to another notebook.");
  EXPECT_EQ(refusal([&] { select_project_repo(c(), "nb", std::string("gone")); }),
            "Repo not found: gone");
  EXPECT_EQ(refusal([&] { select_project_repo(c(), "nope", b.id); }), "Notebook not found: nope");
  EXPECT_EQ(selected(), b.id);
  EXPECT_EQ(scalar(c(), "SELECT updated_at FROM projects WHERE id = 'nb'"), "1");
}

TEST_F(RepoOperationsTest, UpdateRewritesFourColumns) {
  const ProjectRepo a = add("api", "/a", std::string("old"));
  add("web", "/w");
  // Its own name and folder, unchanged, are accepted.
  const ProjectRepo same = update_project_repo(c(), a.id, "api", "/a", std::string("old"));
  EXPECT_EQ(same.name, "api");

  // Setting an old time by hand makes the refreshed one detectable, even if the add and the update
  // fall in the same millisecond.
  c().execute("UPDATE project_repos SET updated_at = 5 WHERE id = '" + a.id + "'");
  const ProjectRepo changed = update_project_repo(c(), a.id, "  API v2 ", " /b// ", std::nullopt);
  EXPECT_EQ(changed.name, "API v2");
  EXPECT_EQ(changed.path, "/b");
  EXPECT_EQ(changed.description, std::nullopt);  // no description clears the stored one
  EXPECT_EQ(changed.id, a.id);
  EXPECT_EQ(changed.project_id, a.project_id);
  EXPECT_EQ(changed.order_index, a.order_index);
  EXPECT_EQ(changed.created_at, a.created_at);
  EXPECT_GT(changed.updated_at, 5);
  // The returned value has to match the stored row in full, so callers can use it without reading
  // again.
  EXPECT_EQ(find_project_repo_or_not_found(c(), a.id), changed);

  EXPECT_EQ(update_project_repo(c(), a.id, "x", "/b", std::string("  note ")).description, "note");
}

// Fields are trimmed before they are compared: " web " collides with Web and is quoted as "web",
// and "/w/" collides with "/w". Blank or relative folders are refused before the name is looked
// at.
TEST_F(RepoOperationsTest, UpdateRefusalsWriteNothing) {
  const ProjectRepo a = add("api", "/a");
  add("Web", "/w");
  const auto before = query(c(), "SELECT * FROM project_repos ORDER BY id");
  struct Case {
    std::string id;
    const char* name;
    const char* path;
    const char* message;
  } cases[] = {
      // The repository is looked up before the fields are checked.
      {"gone", "", "", "Repo not found: gone"},
      {a.id, "x", "  ", "Choose the repo folder."},
      {a.id, "x", "rel", "The repo folder must be an absolute path."},
      {a.id, " ", "/a", "Give the repo a name."},
      {a.id, " web ", "/a", "This notebook already has a repo named \"web\"."},
      {a.id, "api", "/w/", "That folder is already linked."},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(refusal([&] { update_project_repo(c(), k.id, k.name, k.path, std::nullopt); }),
              k.message);
  }
  EXPECT_EQ(query(c(), "SELECT * FROM project_repos ORDER BY id"), before);
}

// The return value is the notebook's selection after the delete, not the id that was removed.
// Deleting b leaves a selected, while deleting a clears the selection and does not pass it to d.
TEST_F(RepoOperationsTest, DeleteClearsOnlyItsOwnSelectionAndKeepsGaps) {
  const ProjectRepo a = add("a", "/a");  // selected
  const ProjectRepo b = add("b", "/b");
  const ProjectRepo d = add("d", "/d");
  EXPECT_EQ(delete_project_repo(c(), b.id), a.id);
  // The remaining indexes are not renumbered, so d keeps 2 after index 1 has gone.
  EXPECT_EQ(query(c(), "SELECT name || order_index FROM project_repos ORDER BY order_index"),
            (testing::Rows{"a0", "d2"}));
  EXPECT_EQ(delete_project_repo(c(), a.id), std::nullopt);
  EXPECT_EQ(selected(), "NULL");
  EXPECT_EQ(delete_project_repo(c(), d.id), std::nullopt);  // no selection to begin with

  // A stale stored selection is answered as it stands.
  const ProjectRepo e = add("e", "/e");
  c().execute("UPDATE projects SET selected_repo_id = 'stale' WHERE id = 'nb'");
  EXPECT_EQ(delete_project_repo(c(), e.id), "stale");
  EXPECT_EQ(refusal([&] { delete_project_repo(c(), "gone"); }), "Repo not found: gone");
}

TEST_F(RepoOperationsTest, FailedDeleteKeepsRepoAndSelection) {
  const ProjectRepo a = add("a", "/a");
  // Deleting the selected repository also has to clear the selection, which the trigger refuses.
  // Both writes must then be undone, or the notebook would point at a repository that no longer
  // exists.
  c().execute(
      "CREATE TRIGGER refuse_clear BEFORE UPDATE OF selected_repo_id ON projects "
      "BEGIN SELECT RAISE(ABORT, 'no'); END;");
  ASSERT_TRUE(error_of([&] { delete_project_repo(c(), a.id); }));
  EXPECT_EQ(scalar(c(), "SELECT count(*) FROM project_repos"), "1");
  EXPECT_EQ(selected(), a.id);
}

// A selected id that matches none of the notebook's repositories is reported as no selection, but
// the read does not repair the stored value. This differs from delete_project_repo, which returns
// a stale id unchanged.
TEST_F(RepoOperationsTest, StateHidesAStaleSelectionWithoutWriting) {
  EXPECT_EQ(get_project_repo_state(c(), "nb"), ProjectRepoState{});
  const ProjectRepo a = add("a", "/a");
  c().execute("UPDATE projects SET open_in_app = 'cursor' WHERE id = 'nb'");
  ProjectRepoState state = get_project_repo_state(c(), "nb");
  EXPECT_EQ(state.repos, std::vector<ProjectRepo>{a});
  EXPECT_EQ(state.selected_repo_id, a.id);
  EXPECT_EQ(state.open_in_app, "cursor");

  c().execute("UPDATE projects SET selected_repo_id = 'stale' WHERE id = 'nb'");
  EXPECT_EQ(get_project_repo_state(c(), "nb").selected_repo_id, std::nullopt);
  EXPECT_EQ(selected(), "stale");
  EXPECT_EQ(refusal([&] { get_project_repo_state(c(), "x"); }), "Notebook not found: x");

  // The dump is compared as text, which fixes the key names, their order and the explicit null for
  // a missing selection.
  const JsonObject json = serialize_project_repo_state(get_project_repo_state(c(), "nb"));
  EXPECT_EQ(json.dump(), "{\"repos\":[" + serialize_project_repo(a).dump() +
                             "],\"selectedRepoId\":null,\"openInApp\":\"cursor\"}");
}

// Text with any visible character keeps its outer spaces, while blank or missing text becomes
// NULL. The cases alternate so that each NULL replaces a stored text; starting from NULL, a call
// that did nothing would pass.
TEST_F(RepoOperationsTest, OpenInAppKeepsTextOrStoresNull) {
  struct Case {
    std::optional<std::string> app;
    const char* stored;
  } cases[] = {
      {std::string(" vscode "), " vscode "},
      {std::nullopt, "NULL"},
      {std::string("cursor"), "cursor"},
      {std::string(" \t"), "NULL"},
  };
  for (const Case& k : cases) {
    set_project_open_in_app(c(), "nb", k.app);
    EXPECT_EQ(scalar(c(), "SELECT open_in_app FROM projects WHERE id = 'nb'"), k.stored);
  }
  // Like selecting a repository, choosing an app does not count as a change to the notebook, so
  // updated_at keeps its initial 1.
  EXPECT_EQ(scalar(c(), "SELECT updated_at FROM projects WHERE id = 'nb'"), "1");
  EXPECT_EQ(refusal([&] { set_project_open_in_app(c(), "x", std::string("a")); }),
            "Notebook not found: x");
}

}  // namespace
}  // namespace tamsork_db
