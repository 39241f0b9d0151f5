/*
 * Runs the commands that list saved clone records, build a notebook folder from one of them, and
 * clone from GitHub, against real git repositories in a temporary sandbox. The fixtures build the
 * repositories first; a test then writes its records or picks a target, calls a command through
 * `h_`, and compares the reply, the files on disk and the rows of `projects`. Environment
 * variables and git configuration steer the commands to private folders, so both must be set
 * before the first command runs. Failures are checked for what they leave behind as well as for
 * their text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "command_harness.hpp"
#include "git_sandbox.hpp"

namespace tamsork::commands::testing {
namespace {

namespace fs = std::filesystem;
using tamsork::testing::GitSandbox;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;

using tamsork_db::testing::read_file;

// The name is built from the id: record `c1` is called `Snapshot c1`, and that text turns up again
// in the description of the notebook made from it.
Json record(const std::string& id, const std::string& url, const std::string& commit) {
  return {{"id", id},
          {"name", "Snapshot " + id},
          {"description", "d"},
          {"gitUrl", url},
          {"gitCommit", commit},
          {"tags", Json::array()},
          {"createdAt", "2024-01-01"}};
}

// Offers a source repository with three commits. No test records the last one, the branch tip, so
// a copy holding the tip's text would show that the recorded commit was not checked out.
class ClonesTest : public DbCommandTest {
 protected:
  ClonesTest() {
    fs::create_directories(runtime_dir());
    repo_ = git_.init(git_.root() / "source");
    first_ = git_.commit_file(repo_, "readme.md", "first\n");
    fs::create_symlink("/etc/hostname", repo_ / "outside");
    fs::create_directories(repo_ / "docs" / ".git");  // a nested `.git` entry is left out too
    // With nothing but `x` inside, this folder is no repository to git, so `docs/guide.md` can
    // still be added as an ordinary file of the outer one.
    GitSandbox::write(repo_ / "docs" / ".git" / "x", "x");
    GitSandbox::write(repo_ / "docs" / "guide.md", "guide");
    git_.git_in(repo_, {"add", "readme.md", "outside", "docs/guide.md"});
    git_.git_in(repo_, {"commit", "-q", "-m", "more"});
    second_ = git_.head(repo_);
    // Committed after `second_` is taken: the tip now reads `third`, while `first_` and `second_`
    // both still have `first` in the readme.
    git_.commit_file(repo_, "readme.md", "third\n");
  }

  fs::path runtime_dir() const { return runtime_.path() / "run"; }
  // Takes the notebook folder, not the project folder; for a notebook with the default name that
  // is `<project>/.tamsork`.
  void write_clones(const fs::path& notebook_folder, const Json& records) {
    GitSandbox::write(notebook_folder / "clones.json", records.dump(2));
  }
  Json create(const std::string& id, const fs::path& target, bool register_project,
              Json title = nullptr) {
    Json a = {
        {"cloneId", id}, {"targetPath", target.string()}, {"registerProject", register_project}};
    // A null title leaves the key out, while an empty string is sent as it is. The command tells
    // the two apart, so they must not be merged here.
    if (!title.is_null()) a["projectTitle"] = title;
    return a;
  }
  // `rfind` with position 0 can match only at the start, which makes this a prefix test. The
  // iterator throws on a missing folder, so the constructor has to create it first.
  bool temp_clones_left() const {
    for (const auto& entry : fs::directory_iterator(runtime_dir())) {
      if (entry.path().filename().string().rfind("tamsork-clone-", 0) == 0) return true;
    }
    return false;
  }

  GitSandbox git_;
  TempDir runtime_;
  // Members are built in the order they are declared and `runtime_dir()` reads `runtime_`, so this
  // one has to stay below it.
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_dir().string()};
  fs::path repo_;
  std::string first_;
  std::string second_;
};

TEST_F(ClonesTest, ListsTheRecordsOfANotebook) {
  const fs::path project = git_.root() / "proj";
  h_.add_notebook("p", project, "notes");
  Json records = Json::array({record("a", "u", "c"), record("b", "u", "c")});
  // A null branch in the stored record must vanish from the listing: the expected keys below have
  // no `gitBranch`, not one with a null value.
  records[0]["gitBranch"] = nullptr;
  write_clones(project / "notes", records);
  const Json listed = h_.ok("get_project_clones", {{"projectPath", project.string()}});
  EXPECT_EQ(field_of(listed, "id"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(keys_of(listed[0]), (std::vector<std::string>{"id", "name", "description", "gitUrl",
                                                          "gitCommit", "tags", "createdAt"}));
}

// A project without a row in `projects` is looked up under `.tamsork`. No file there means an
// empty list, but a file holding only blanks is a parse error, so the two cases must stay
// distinct.
TEST_F(ClonesTest, ListingReadsTheDefaultFolderAndToleratesNoFile) {
  const fs::path unknown = git_.root() / "unregistered";
  EXPECT_EQ(h_.ok("get_project_clones", {{"projectPath", unknown.string()}}), Json::array());
  write_clones(unknown / ".tamsork", Json::array({record("x", "u", "c")}));
  EXPECT_EQ(h_.ok("get_project_clones", {{"projectPath", unknown.string()}}).size(), 1u);
  GitSandbox::write(unknown / ".tamsork" / "clones.json", "  ");
  const std::string error = h_.error("get_project_clones", {{"projectPath", unknown.string()}});
  EXPECT_EQ(error.rfind("Failed to parse clones.json: ", 0), 0u) << error;
}

TEST_F(ClonesTest, CreatesANotebookFolderAtTheRecordedCommit) {
  const fs::path project = git_.root() / "proj";
  h_.add_notebook("p", project);
  write_clones(project / ".tamsork", Json::array({record("c1", repo_.string(), second_)}));
  // The parent `made` does not exist yet, so the command has to create it. The last part, `Copy`,
  // becomes the notebook name because no title is given.
  const fs::path target = git_.root() / "made" / "Copy";
  EXPECT_EQ(h_.ok("create_project_from_clone", create("c1", target, true)),
            Json("Notebook created successfully at: " + target.string()));
  // `second_` left the readme alone, so it still says `first`; `third` would mean the tip was
  // copied. The guide, absent from `first_`, pins the commit from the other side.
  EXPECT_EQ(read_file(target / "readme.md"), "first\n");
  EXPECT_EQ(read_file(target / "docs" / "guide.md"), "guide");
  EXPECT_FALSE(fs::exists(target / ".git"));
  EXPECT_FALSE(fs::exists(target / "docs" / ".git"));
  // Links are copied as links, never as the file they lead to.
  ASSERT_TRUE(fs::is_symlink(target / "outside"));
  EXPECT_EQ(fs::read_symlink(target / "outside"), "/etc/hostname");
  EXPECT_FALSE(temp_clones_left());
  // The new id is not known beforehand, so the row is found as the one that isn't `p`.
  EXPECT_EQ(sql("SELECT name || '|' || path || '|' || notebook_root_name || '|' || description "
                "FROM projects WHERE id <> 'p'"),
            "Copy|" + target.string() + "|.tamsork|Created from clone: Snapshot c1");
}

TEST_F(ClonesTest, UnregisteredCopyAndGivenTitle) {
  const fs::path project = git_.root() / "proj";
  h_.add_notebook("p", project);
  write_clones(project / ".tamsork", Json::array({record("c1", repo_.string(), first_)}));
  h_.ok("create_project_from_clone", create("c1", git_.root() / "a", false));
  EXPECT_TRUE(fs::exists(git_.root() / "a" / "readme.md"));
  EXPECT_EQ(sql("SELECT count(*) FROM projects"), "1");
  // An empty title is taken literally and does not fall back to the folder name `b`. The brackets
  // in the query make the empty name visible as `[]`.
  h_.ok("create_project_from_clone", create("c1", git_.root() / "b", true, ""));
  EXPECT_EQ(sql("SELECT '[' || name || ']' FROM projects WHERE id <> 'p'"), "[]");
}

TEST_F(ClonesTest, FindsRecordsInNotebookOrderThenInTheLegacyRegistry) {
  h_.add_notebook("broken", git_.root() / "broken");
  h_.add_notebook("good", git_.root() / "good");
  GitSandbox::write(git_.root() / "broken" / ".tamsork" / "clones.json", "[{]");
  write_clones(git_.root() / "good" / ".tamsork",
               Json::array({record("c1", repo_.string(), first_)}));
  // `c1` is present in the good notebook, yet the unreadable file of the other one ends the search
  // with an error. Broken records are reported, not skipped.
  const std::string error =
      h_.error("create_project_from_clone", create("c1", git_.root() / "t", false));
  EXPECT_EQ(error.rfind("Failed to parse clones.json: ", 0), 0u) << error;

  // With the broken notebook gone the search can run through to its last stage: `old` is in no
  // registered notebook, so it is found only through the path listed in the legacy registry.
  exec("DELETE FROM projects WHERE id = 'broken'");
  const fs::path legacy = git_.root() / "legacy";
  write_clones(legacy / ".tamsork", Json::array({record("old", repo_.string(), first_)}));
  GitSandbox::write(
      git_.home() / ".tamsork" / "projectRegistry.json",
      Json::array({{{"id", "1"}, {"title", "t"}, {"description", ""}, {"path", legacy.string()}}})
          .dump());
  // Uses the same target as the failed call above. An existing target is refused, so this also
  // shows that the failed lookup created nothing there.
  h_.ok("create_project_from_clone", create("old", git_.root() / "t", false));
  EXPECT_TRUE(fs::exists(git_.root() / "t" / "readme.md"));
  EXPECT_EQ(h_.error("create_project_from_clone", create("none", git_.root() / "u", false)),
            "Clone not found: none");
}

TEST_F(ClonesTest, FailuresLeaveNoTemporaryFolder) {
  const fs::path project = git_.root() / "proj";
  h_.add_notebook("p", project);
  write_clones(project / ".tamsork",
               Json::array({record("missing", (git_.root() / "nothing").string(), first_),
                            record("badcommit", repo_.string(), "0123456789abcdef"),
                            record("option", repo_.string(), "--orphan=x"),
                            record("c1", repo_.string(), first_)}));
  // The folder is empty and still refused. `clone_from_github` differs here: it accepts an empty
  // target.
  fs::create_directories(git_.root() / "exists");
  struct Case {
    std::string id;
    fs::path target;
    std::string error_start;
  };
  // One case for each stage that can fail: the target check, the clone, then the checkout.
  // `--orphan=x` is a valid switch of `git checkout` and would succeed if git read it as one, so
  // the expected checkout failure shows that a commit value is not taken as an option.
  const Case cases[] = {
      {"c1", git_.root() / "exists",
       "Target path already exists: " + (git_.root() / "exists").string()},
      {"missing", git_.root() / "t1", "Git clone failed: "},
      {"badcommit", git_.root() / "t2", "Git checkout failed: "},
      {"option", git_.root() / "t3", "Git checkout failed: "},
  };
  for (const Case& c : cases) {
    // Registration is asked for each time, so the count of 1 at the end shows that a failed copy
    // adds no row beside `p`.
    const std::string error = h_.error("create_project_from_clone", create(c.id, c.target, true));
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_FALSE(temp_clones_left()) << c.id;
  }
  EXPECT_FALSE(fs::exists(git_.root() / "t1"));
  EXPECT_FALSE(fs::exists(git_.root() / "t3"));
  EXPECT_EQ(sql("SELECT count(*) FROM projects"), "1");
}

// GitHub is never reached: the private git configuration sends its addresses to local bare
// repositories.
class GitHubCloneTest : public DbCommandTest {
 protected:
  // Pushes one commit to a bare repository laid out as `remotes/owner/repo.git`, the same shape as
  // the path part of a GitHub address, so that swapping the front of the address is enough to
  // reach it.
  GitHubCloneTest() {
    const fs::path work = git_.init(git_.root() / "work");
    sha_ = git_.commit_file(work, "readme.md", "hello\n");
    git_.init_bare(git_.root() / "remotes" / "owner" / "repo.git");
    git_.git_in(work,
                {"push", "-q", (git_.root() / "remotes" / "owner" / "repo.git").string(), "main"});
    git_.git_in(git_.home(), {"config", "--global",
                              "url.file://" + (git_.root() / "remotes").string() + "/.insteadOf",
                              "https://github.com/"});
  }
  Json clone(const std::string& owner_repo, const fs::path& target, bool register_project,
             Json title = nullptr) {
    Json a = {{"ownerRepo", owner_repo},
              {"targetPath", target.string()},
              {"registerProject", register_project}};
    if (!title.is_null()) a["projectTitle"] = title;
    return a;
  }

  GitSandbox git_;
  std::string sha_;
};

TEST_F(GitHubCloneTest, RefusesNamesThatAreNotOwnerAndRepo) {
  // Each name breaks the pattern in its own way: an extra part, a space, an empty half, a dot in
  // the owner, no slash, and a trailing newline, which a loose end-of-text match would let
  // through.
  for (const char* name : {"owner/repo/x", "owner repo/x", "/repo", "owner/", "ow.ner/repo",
                           "owner", "owner/repo\n"}) {
    EXPECT_EQ(h_.error("clone_from_github", clone(name, git_.root() / "t", false)),
              "Invalid repository format. Use 'owner/repo'")
        << name;
  }
  // The name is checked before the target folder is made.
  EXPECT_FALSE(fs::exists(git_.root() / "t"));
}

TEST_F(GitHubCloneTest, ClonesWithoutRegistering) {
  const fs::path target = git_.root() / "deep" / "clone";
  EXPECT_EQ(h_.ok("clone_from_github", clone("owner/repo", target, false)),
            Json("Successfully cloned owner/repo to " + target.string()));
  EXPECT_EQ(read_file(target / "readme.md"), "hello\n");
  EXPECT_EQ(sql("SELECT count(*) FROM projects"), "0");
}

TEST_F(GitHubCloneTest, TargetMustBeMissingOrEmpty) {
  fs::create_directories(git_.root() / "empty");
  h_.ok("clone_from_github", clone("owner/repo", git_.root() / "empty", false));
  EXPECT_TRUE(fs::exists(git_.root() / "empty" / "readme.md"));
  // A single hidden file, itself empty, is enough to make the folder count as not empty.
  GitSandbox::write(git_.root() / "hidden" / ".keep", "");
  EXPECT_EQ(
      h_.error("clone_from_github", clone("owner/repo", git_.root() / "hidden", false)),
      "Target directory already exists and is not empty: " + (git_.root() / "hidden").string());
}

// The address is rewritten to a bare repository that does not exist, so git fails after the
// command has made the target. That folder stays, but no row is added even though registration was
// asked for.
TEST_F(GitHubCloneTest, FailedCloneKeepsTheCreatedFolder) {
  const fs::path target = git_.root() / "new";
  const std::string error = h_.error("clone_from_github", clone("owner/absent", target, true));
  EXPECT_EQ(error.rfind("Git clone failed: ", 0), 0u) << error;
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(sql("SELECT count(*) FROM projects"), "0");
}

// The git state goes to the row just made, even when an older notebook shares the folder.
TEST_F(GitHubCloneTest, RegistersWithGitStateOnTheNewRow) {
  const fs::path target = git_.root() / "mine";
  // The older row has the same path and a `last_opened_at` of 9, so an update that looked the
  // notebook up by its path could reach this row as well.
  exec(
      "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at, "
      "last_opened_at) VALUES ('older', 'o', '" +
      target.string() + "', '.', 1, 1, 9)");
  h_.ok("clone_from_github", clone("owner/repo", target, true));
  EXPECT_EQ(sql("SELECT git_connected || '|' || ifnull(git_url, 'NULL') FROM projects WHERE id = "
                "'older'"),
            "0|NULL");
  // The last two columns are SQL tests that give 1 when true, so neither the sync time nor the
  // start of the address has to be known. The folder name is `.` because the clone has no
  // `.tamsork` in it.
  const auto row = rows(
      "SELECT name, notebook_root_name, git_connected, git_remote, git_branch, last_commit_sha, "
      "last_synced_at IS NOT NULL, git_url LIKE '%owner/repo.git' FROM projects WHERE id <> "
      "'older'");
  EXPECT_EQ(row, (std::vector<std::string>{"mine|.|1|origin|main|" + sha_ + "|1|1"}));
}

TEST_F(GitHubCloneTest, DetectsTheNotebookFolderOfTheClone) {
  const fs::path work = git_.root() / "work";
  // This second commit puts a `.tamsork` folder into the remote, which turns the stored notebook
  // folder name from `.` into `.tamsork`. It must be pushed before the command clones.
  git_.commit_file(work, ".tamsork/index.md", "x");
  git_.git_in(work,
              {"push", "-q", (git_.root() / "remotes" / "owner" / "repo.git").string(), "main"});
  h_.ok("clone_from_github", clone("owner/repo", git_.root() / "c", true, "Named"));
  EXPECT_EQ(sql("SELECT name || '|' || notebook_root_name FROM projects"), "Named|.tamsork");
}

}  // namespace
}  // namespace tamsork::commands::testing
