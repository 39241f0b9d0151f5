/*
 * Tests the layer that starts git and reads its answers, from the text helpers up to the lookups
 * for remotes, the current branch and the repository root. The line it draws throughout is between
 * git running and failing, which comes back as an ordinary result or an empty answer, and git not
 * starting at all, which is thrown as GitStartError. Tests that need repositories build them in
 * the sandbox, and some change environment variables for their own scope to alter how git is found
 * or which language it uses.
 */
#include "git/git_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git_test_support.hpp"
#include "tamsork_system/testing/scoped_env.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using commands::testing::GitCommandTest;
using system::testing::ScopedEnv;

TEST(GitTextTest, ToForwardSlashes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Backslashes are turned before the end is trimmed, so "C:\\x\\y\\" loses its last separator
  // too. Every trailing slash goes, which leaves "///" empty. A byte that is not valid UTF-8
  // becomes U+FFFD, written here as its three bytes.
  const Case cases[] = {
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b"},
      {"///", ""},
      {"", ""},
      {"C:\\x\\y\\", "C:/x/y"},
      {"a\\b/c//", "a/b/c"},
      {"\xff/", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_forward_slashes(c.in), c.out) << c.in;
}

TEST(GitTextTest, NonemptyTrimmedLines) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  // Trimming covers the carriage return of CRLF output, lines left blank are dropped, and a last
  // line without a line feed still counts.
  const Case cases[] = {
      {"", {}},
      {"origin\nupstream\n", {"origin", "upstream"}},
      {"\n  origin  \n\n\tfork\r\n", {"origin", "fork"}},
      {"last-without-feed", {"last-without-feed"}},
      {" \r\n \n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(nonempty_trimmed_lines(c.in), c.out) << c.in;
}

TEST(GitTextTest, ErrorMessageAddsTrimmedDetailOnlyWhenThere) {
  struct Case {
    std::string error;
    std::string out;
  };
  // Error text made only of whitespace counts as none, so no dangling colon is added. Only the
  // ends are trimmed; a line break inside the detail stays.
  const Case cases[] = {
      {"", "Failed to push to remote"},
      {" \n\t\r\n", "Failed to push to remote"},
      {"  fatal: rejected\n", "Failed to push to remote: fatal: rejected"},
      {"a:\nb\n", "Failed to push to remote: a:\nb"},
      {"bad \xff byte", "Failed to push to remote: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(git_error_message("Failed to push to remote", c.error), c.out) << c.error;
  }
}

using GitRunnerTest = GitCommandTest;

TEST_F(GitRunnerTest, RunReturnsAFailedRunInsteadOfThrowing) {
  fs::path repo = repo_with_commit();
  GitOutput output = run_git_command(text(repo), {"rev-parse", "--verify", "no-such-ref"});
  EXPECT_FALSE(output.succeeded());
  EXPECT_NE(output.exit_status, 0);
  EXPECT_NE(output.standard_error.find("fatal"), std::string::npos) << output.standard_error;

  // "format:" puts no line feed after the last entry, so the output can be compared exactly.
  GitOutput ok = run_git_command(text(repo), {"log", "-n1", "--pretty=format:%s"});
  EXPECT_TRUE(ok.succeeded());
  EXPECT_EQ(ok.standard_output, "first");
}

TEST_F(GitRunnerTest, AMissingGitIsAStartFailureEverywhere) {
  // The repository has to be made first, because building it needs the git that the changed PATH
  // then hides.
  fs::path repo = repo_with_commit();
  tamsork_db::testing::TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().string());
  const std::string expected =
      "Failed to execute git command: No such file or directory (os error 2)";
  try {
    run_git_command(text(repo), {"status"});
    FAIL() << "no failure";
  } catch (const GitStartError& failure) {
    // what() carries the full sentence, while cause() holds only the system's reason.
    EXPECT_EQ(failure.what(), expected);
    EXPECT_EQ(failure.cause(), "No such file or directory (os error 2)");
  }
  // The branch lookup turns a non-zero exit into no branch, but a git that never started must not
  // be mistaken for that.
  EXPECT_THROW(list_git_remotes(text(repo)), GitStartError);
  EXPECT_THROW(current_git_branch(text(repo)), GitStartError);
  // Commands pass the text on unchanged.
  EXPECT_EQ(error("is_git_repo", {{"projectPath", text(repo)}}), expected);
  EXPECT_EQ(error("git_local_changes", {{"projectPath", text(repo)}}), expected);
}

// git's messages are matched in English: a desktop in another language must not change them.
TEST_F(GitRunnerTest, GitSpeaksEnglishWhateverTheUserLanguage) {
  // LC_ALL and LC_MESSAGES both take precedence over LANG, so they are cleared to let the values
  // in the loop take effect.
  ScopedEnv lc_all("LC_ALL", std::nullopt);
  ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
  ScopedEnv language("LANGUAGE", "de");
  // de_DE may not be installed; C.UTF-8 with LANGUAGE still selects git's translations.
  for (const char* lang : {"de_DE.UTF-8", "C.UTF-8"}) {
    ScopedEnv lang_env("LANG", lang);
    GitOutput output = run_git_command(text(sandbox_.root() / "missing"), {"status"});
    EXPECT_NE(output.standard_error.find("fatal: cannot change to"), std::string::npos)
        << lang << ": " << output.standard_error;

    // A fresh folder for each language. A log of a repository without commits makes git exit with
    // an error, and the command must still answer with an empty list.
    fs::path empty = sandbox_.init(sandbox_.root() / (std::string("empty-") + lang));
    EXPECT_EQ(ok("git_commit_history", {{"projectPath", text(empty)}}), Json::array()) << lang;
  }
}

TEST_F(GitRunnerTest, RepositoryRootTest) {
  fs::path repo = repo_with_commit();
  fs::create_directories(repo / "sub");
  fs::create_symlink(repo, sandbox_.root() / "link");
  fs::path bare = sandbox_.init_bare(sandbox_.root() / "bare.git");
  fs::path broken = sandbox_.root() / "broken";
  fs::create_directories(broken);
  // A `.git` file that does not point to a repository: its mere presence must not make the folder
  // a root.
  tamsork::testing::GitSandbox::write(broken / ".git", "not a repository\n");
  fs::path plain = sandbox_.root() / "plain";
  fs::create_directories(plain);
  fs::path worktree = sandbox_.root() / "worktree";
  git(repo, {"worktree", "add", "-q", text(worktree)});

  struct Case {
    std::string path;
    bool root;
  };
  // Extra slashes and a symbolic link still lead to the root. A subfolder does not count although
  // git works inside it, and neither does a bare repository, which has no `.git` entry.
  const Case cases[] = {
      {text(repo), true},
      {text(repo) + "/", true},
      {text(sandbox_.root()) + "//repo//", true},
      {text(sandbox_.root() / "link"), true},
      {text(repo / "sub"), false},
      {text(bare), false},
      {text(broken), false},
      {text(plain), false},
      {text(worktree), true},  // a `.git` file counts as well as a folder
  };
  for (const auto& c : cases) EXPECT_EQ(is_git_root(c.path), c.root) << c.path;

  struct Failure {
    std::string path;
    std::string text;
  };
  const std::string missing = text(sandbox_.root() / "missing");
  const std::string file = text(repo / "a.txt");
  const Failure failures[] = {
      {missing, "Project path does not exist: " + missing},
      {file, "Project path is not a directory: " + file},
  };
  for (const auto& f : failures) {
    try {
      is_git_root(f.path);
      // ADD_FAILURE records the problem and goes on to the next path, where FAIL would leave the
      // test. A missing path or a plain file must throw and not just answer false.
      ADD_FAILURE() << f.path;
    } catch (const GitError& failure) {
      EXPECT_EQ(failure.what(), f.text);
    }
  }
}

TEST_F(GitRunnerTest, RemotesAndBranch) {
  fs::path repo = repo_with_commit();
  EXPECT_EQ(list_git_remotes(text(repo)), std::vector<std::string>{});
  // Added in reverse order, so the sorted result below cannot come from the order of creation.
  git(repo, {"remote", "add", "zeta", "/z"});
  git(repo, {"remote", "add", "alpha", "/a"});
  EXPECT_EQ(list_git_remotes(text(repo)), (std::vector<std::string>{"alpha", "zeta"}));

  EXPECT_EQ(current_git_branch(text(repo)), "main");
  git(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(current_git_branch(text(repo)), std::nullopt);
  // No commit yet: the lookup exits non-zero, which is no branch rather than an error.
  fs::path empty = sandbox_.init(sandbox_.root() / "empty");
  EXPECT_EQ(current_git_branch(text(empty)), std::nullopt);
  EXPECT_EQ(current_git_branch(text(sandbox_.root())), std::nullopt);

  // A configuration git cannot read fails the listing with git's complaint.
  tamsork::testing::GitSandbox::write(repo / ".git" / "config", "[broken\n");
  try {
    list_git_remotes(text(repo));
    FAIL() << "no failure";
  } catch (const GitError& failure) {
    std::string what = failure.what();
    EXPECT_EQ(what.rfind("Failed to read remotes: ", 0), 0u) << what;
    EXPECT_NE(what.find("bad config"), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace tamsork::core
