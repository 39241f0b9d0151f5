// The commands of a notebook's linked repositories, called as the page calls them: the
// answer's JSON shape, which failures come bare and which behind the command's prefix, and the
// folder checks of check_repo_paths.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::keys_of;

// Each test starts with two notebooks and no linked repos. The second notebook exists so that a
// test can own a repo that does not belong to "nb".
class RepoCommandsTest : public testing::DbCommandTest {
 protected:
  RepoCommandsTest() {
    h_.add_notebook("nb", h_.dir() / "atlas");
    h_.add_notebook("other", h_.dir() / "borealis");
  }
  // Goes through the real command rather than SQL, so the trimming, the checks and the automatic
  // selection all apply. The answered record carries the id that later calls need.
  Json create(const std::string& name, const std::string& path, Json description = nullptr,
              const std::string& project = "nb") {
    return h_.ok(
        "db_create_project_repo",
        {{"projectId", project}, {"name", name}, {"path", path}, {"description", description}});
  }
  // Reads the column directly, so a test sees what is stored and not what a command reports. An
  // SQL null comes back as the text "NULL".
  std::string selected() { return sql("SELECT selected_repo_id FROM projects WHERE id = 'nb'"); }
};

// The vectors are compared element by element, so the order of the keys counts as well as their
// names.
const Strings kRepoKeys{"id",          "projectId",  "name",      "path",
                        "description", "orderIndex", "createdAt", "updatedAt"};

TEST_F(RepoCommandsTest, CreateListAndSelect) {
  // The padding and the trailing slash are deliberate: " /Users/me/app/ " has to come back as
  // "/Users/me/app".
  const Json first = create(" api ", " /Users/me/app/ ", " the api ");
  EXPECT_EQ(keys_of(first), kRepoKeys);
  EXPECT_EQ(first["projectId"], "nb");
  EXPECT_EQ(first["name"], "api");
  EXPECT_EQ(first["path"], "/Users/me/app");
  EXPECT_EQ(first["description"], "the api");
  EXPECT_EQ(first["orderIndex"], 0);
  EXPECT_EQ(first["createdAt"], first["updatedAt"]);
  // Creating the first repo of a notebook also selects it, with no call to the select command.
  EXPECT_EQ(selected(), first["id"].get<std::string>());

  // Without the key, with null and with blank text the description is none.
  const Json second =
      h_.ok("db_create_project_repo", {{"projectId", "nb"}, {"name", "web"}, {"path", "/w"}});
  EXPECT_EQ(second["description"], nullptr);
  EXPECT_EQ(create("docs", "/d", "  ")["description"], nullptr);

  const Json listed = h_.ok("db_list_project_repos", {{"projectId", "nb"}});
  // The list follows the order of creation; sorting by name would put "docs" before "web".
  EXPECT_EQ(testing::field_of(listed, "name"), (Strings{"api", "web", "docs"}));
  EXPECT_EQ(listed[0], first);
  // Listing an unknown notebook is not an error, unlike asking for its state, which fails.
  EXPECT_EQ(h_.ok("db_list_project_repos", {{"projectId", "nobody"}}), Json::array());

  EXPECT_EQ(h_.ok("db_select_project_repo", {{"projectId", "nb"}, {"repoId", second["id"]}}),
            nullptr);
  EXPECT_EQ(selected(), second["id"].get<std::string>());
  EXPECT_EQ(h_.ok("db_select_project_repo", {{"projectId", "nb"}, {"repoId", nullptr}}), nullptr);
  EXPECT_EQ(selected(), "NULL");
  // Selects a repo again first, because the column is already null here and the call without the
  // key would otherwise have nothing to clear.
  h_.ok("db_select_project_repo", {{"projectId", "nb"}, {"repoId", second["id"]}});
  EXPECT_EQ(h_.ok("db_select_project_repo", {{"projectId", "nb"}}), nullptr);
  EXPECT_EQ(selected(), "NULL");
}

TEST_F(RepoCommandsTest, WordedFailuresComeWithoutPrefix) {
  // Upper case on purpose: the case that creates "api" must still collide with it, and "/a/" must
  // collide with "/a" once the slash is dropped.
  const Json api = create("API", "/a");
  const Json foreign = create("f", "/f", nullptr, "other");
  // Some cases break several rules at once and so fix which check answers first. A blank name with
  // a blank path reports the folder, and an unknown repo id is reported before the blank name and
  // path sent with it.
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  } cases[] = {
      {"db_create_project_repo",
       {{"projectId", "ghost"}, {"name", "x"}, {"path", "/x"}},
       "Notebook not found: ghost"},
      {"db_create_project_repo",
       {{"projectId", "nb"}, {"name", " "}, {"path", " "}},
       "Choose the repo folder."},
      {"db_create_project_repo",
       {{"projectId", "nb"}, {"name", "x"}, {"path", "app"}},
       "The repo folder must be an absolute path."},
      {"db_create_project_repo",
       {{"projectId", "nb"}, {"name", "api"}, {"path", "/x"}},
       "This notebook already has a repo named \"api\"."},
      {"db_create_project_repo",
       {{"projectId", "nb"}, {"name", "x"}, {"path", "/a/"}},
       "That folder is already linked."},
      {"db_select_project_repo",
       {{"projectId", "nb"}, {"repoId", foreign["id"]}},
       "That repo belongs to another notebook."},
      {"db_select_project_repo", {{"projectId", "nb"}, {"repoId", "gone"}}, "Repo not found: gone"},
      {"db_select_project_repo", {{"projectId", "ghost"}}, "Notebook not found: ghost"},
      {"db_update_project_repo",
       {{"repoId", "gone"}, {"name", ""}, {"path", ""}},
       "Repo not found: gone"},
      {"db_update_project_repo",
       {{"repoId", foreign["id"]}, {"name", ""}, {"path", "/f"}},
       "Give the repo a name."},
      {"db_delete_project_repo", {{"repoId", "gone"}}, "Repo not found: gone"},
  };
  for (const Case& c : cases) EXPECT_EQ(h_.error(c.command, c.args), c.expected) << c.command;
  // The refused calls must leave no trace: no extra row was inserted, and both repos keep their
  // names.
  EXPECT_EQ(rows("SELECT name FROM project_repos ORDER BY name"), (Strings{"API", "f"}));
}

TEST_F(RepoCommandsTest, DatabaseFailuresCarryTheCommandsPrefix) {
  // The input sent next is valid, so the call gets past the worded checks and fails only at the
  // insert.
  exec(
      "CREATE TRIGGER refuse_repos BEFORE INSERT ON project_repos "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::string error =
      h_.error("db_create_project_repo", {{"projectId", "nb"}, {"name", "x"}, {"path", "/x"}});
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The rest of the message is left open.
  EXPECT_EQ(error.rfind("Failed to save the repo: Execution Error: ", 0), 0u) << error;

  // A notebook that is not there, for the commands that prefix every failure.
  EXPECT_EQ(h_.error("db_get_project_repo_state", {{"projectId", "ghost"}}),
            "Failed to load repos: Custom Error: Notebook not found: ghost");
  EXPECT_EQ(h_.error("db_set_project_open_in_app", {{"projectId", "ghost"}, {"app", "x"}}),
            "Failed to save the Open In app: Custom Error: Notebook not found: ghost");

  // Stays last in this test, since the steps above need the table. Without it the list query
  // itself fails.
  exec("DROP TABLE project_repos");
  const std::string list_error = h_.error("db_list_project_repos", {{"projectId", "nb"}});
  EXPECT_EQ(list_error.rfind("Failed to load repos: Query Error: ", 0), 0u) << list_error;
}

TEST_F(RepoCommandsTest, UpdateAnswersTheStoredRecord) {
  const Json api = create("api", "/a", "old");
  create("web", "/w");
  // Sets the timestamp far back so that the later comparison holds even if create and update fall
  // on the same clock reading.
  exec("UPDATE project_repos SET updated_at = 5 WHERE name = 'api'");
  const Json updated = h_.ok(
      "db_update_project_repo",
      {{"repoId", api["id"]}, {"name", " API v2 "}, {"path", "/b/"}, {"description", nullptr}});
  EXPECT_EQ(keys_of(updated), kRepoKeys);
  EXPECT_EQ(updated["name"], "API v2");
  EXPECT_EQ(updated["path"], "/b");
  EXPECT_EQ(updated["description"], nullptr);
  EXPECT_EQ(updated["createdAt"], api["createdAt"]);
  EXPECT_EQ(updated["orderIndex"], api["orderIndex"]);
  EXPECT_GT(updated["updatedAt"].get<std::int64_t>(), 5);
  // "WEB" differs from the other repo's "web" only in case, so an update applies the same name
  // rule as a create.
  EXPECT_EQ(
      h_.error("db_update_project_repo", {{"repoId", api["id"]}, {"name", "WEB"}, {"path", "/b"}}),
      "This notebook already has a repo named \"WEB\".");
}

TEST_F(RepoCommandsTest, DeleteAnswersTheRemainingSelection) {
  const Json a = create("a", "/a");  // selected
  const Json b = create("b", "/b");
  // Deleting a repo that is not selected leaves the selection alone, and the answer is the id
  // still selected.
  EXPECT_EQ(h_.ok("db_delete_project_repo", {{"repoId", b["id"]}}), a["id"]);
  EXPECT_EQ(h_.ok("db_delete_project_repo", {{"repoId", a["id"]}}), nullptr);
  EXPECT_EQ(selected(), "NULL");
}

TEST_F(RepoCommandsTest, StateAndOpenInApp) {
  Json state = h_.ok("db_get_project_repo_state", {{"projectId", "nb"}});
  // Comparing the dumped text also fixes the key order and shows that empty values are sent as
  // null rather than left out.
  EXPECT_EQ(state.dump(), R"({"repos":[],"selectedRepoId":null,"openInApp":null})");

  const Json a = create("a", "/a");
  EXPECT_EQ(h_.ok("db_set_project_open_in_app", {{"projectId", "nb"}, {"app", " cursor "}}),
            nullptr);
  state = h_.ok("db_get_project_repo_state", {{"projectId", "nb"}});
  EXPECT_EQ(keys_of(state), (Strings{"repos", "selectedRepoId", "openInApp"}));
  EXPECT_EQ(state["repos"], Json::array({a}));
  EXPECT_EQ(state["selectedRepoId"], a["id"]);
  // The app name keeps its surrounding spaces, unlike a repo's name and path.
  EXPECT_EQ(state["openInApp"], " cursor ");

  // Written with SQL because the select command refuses an id that matches no repo.
  exec("UPDATE projects SET selected_repo_id = 'stale' WHERE id = 'nb'");
  EXPECT_EQ(h_.ok("db_get_project_repo_state", {{"projectId", "nb"}})["selectedRepoId"], nullptr);
  // Reading the state hides the stale id from the answer but does not repair the row.
  EXPECT_EQ(selected(), "stale");

  // Text of spaces alone counts as no app, although spaces around a name are kept.
  for (Json app : {Json("  "), Json(nullptr)}) {
    h_.ok("db_set_project_open_in_app", {{"projectId", "nb"}, {"app", app}});
    EXPECT_EQ(sql("SELECT open_in_app FROM projects WHERE id = 'nb'"), "NULL");
  }
  // Stores a value first, so that the call without the key has something to clear.
  h_.ok("db_set_project_open_in_app", {{"projectId", "nb"}, {"app", "code"}});
  h_.ok("db_set_project_open_in_app", {{"projectId", "nb"}});
  EXPECT_EQ(sql("SELECT open_in_app FROM projects WHERE id = 'nb'"), "NULL");
}

TEST(CheckRepoPathsTest, ReportsFoldersAndGitMarkers) {
  tamsork_db::testing::TempDir dir;
  fs::create_directories(dir / "plain");
  fs::create_directories(dir / "repo/.git");
  fs::create_directories(dir / "worktree");
  // Here .git is a file instead of a folder, and the worktree must still count as a git repo.
  std::ofstream(dir / "worktree/.git") << "gitdir: /elsewhere\n";
  std::ofstream(dir / "file.txt") << "x";
  fs::create_directory_symlink(dir / "repo", dir / "link");
  const std::string base = dir.path().string();

  testing::DbCommandHarness h;
  EXPECT_EQ(h.ok("check_repo_paths", {{"paths", Json::array()}}), Json::array());

  // The part before the NUL names a real repo, so a check that stopped at the NUL would wrongly
  // answer true for both flags. The one-character string is needed because appending a "\0"
  // literal would add nothing.
  const std::string with_nul = base + "/repo" + std::string(1, '\0');
  struct Case {
    std::string path;
    // True only for a folder: file.txt is on disk and still expects false, while a link to a
    // folder expects true.
    bool exists;
    bool is_git;
  } cases[] = {
      {base + "/plain", true, false},    {base + "/repo", true, true},
      {base + "/repo/", true, true},     {base + "/worktree", true, true},
      {base + "/link", true, true},      {base + "/file.txt", false, false},
      {base + "/missing", false, false}, {with_nul, false, false},
      {base + "/plain", true, false},  // duplicates answer twice
  };
  Json paths = Json::array();
  for (const Case& c : cases) paths.push_back(c.path);
  const Json answer = h.ok("check_repo_paths", {{"paths", paths}});
  // Stops the test on a size mismatch, because the loop uses the answer's index to read cases and
  // could run past its end.
  ASSERT_EQ(answer.size(), std::size(cases));
  for (std::size_t i = 0; i < answer.size(); ++i) {
    EXPECT_EQ(keys_of(answer[i]), (Strings{"path", "exists", "isGit"}));
    // The path comes back exactly as sent, including a trailing slash or a NUL, and in the order
    // of the request.
    EXPECT_EQ(answer[i]["path"], cases[i].path);
    EXPECT_EQ(answer[i]["exists"], cases[i].exists) << cases[i].path;
    EXPECT_EQ(answer[i]["isGit"], cases[i].is_git) << cases[i].path;
  }
}

}  // namespace
}  // namespace tamsork::commands
