/*
 * Checks the commands that read git history, recognise or find a repository, create one, and add
 * lines to its exclude file. Text parsing and limit handling are tested as plain function calls,
 * with no repository involved. The other tests build real repositories under a sandbox folder,
 * send a command by name with JSON arguments through a dispatcher, and compare the reply with what
 * git or the disk then shows. GoogleTest makes a new fixture object for each test, so repositories
 * are set up inside every test that needs one. The last test also calls the exclude function
 * directly from several threads while the dispatcher is in use.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "git/git_history.hpp"
#include "git/git_probes.hpp"
#include "git/git_runner.hpp"
#include "git_test_support.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using commands::testing::GitCommandTest;
using commands::testing::GitStandIn;
using commands::testing::keys_of;
using tamsork::testing::GitSandbox;

using namespace std::string_literals;

TEST(CommitLogTest, ReadsLinesOfUnitSeparatedFields) {
  // The three vectors run in parallel: index 0 of each describes the first commit expected from
  // the output.
  struct Case {
    std::string output;
    std::vector<std::string> shas;
    std::vector<std::string> messages;
    std::vector<std::int64_t> times;
  };
  // The literals are split after some separators because a hex escape swallows every hex digit
  // that follows, so "\x1f" and "abc" must not touch. In the last row "+7" is read as 7, "1x" and
  // a number too large for 64 bits both become 0, and the smallest 64-bit value is still accepted.
  const Case cases[] = {
      {"", {}, {}, {}},
      {"abc\x1f"
       "a\x1f"
       "subject\x1f"
       "Ann\x1f"
       "1700000000\n"
       "def\x1f"
       "d\x1f\x1f"
       "Bob\x1f"
       "-5",
       {"abc", "def"},
       {"subject", ""},
       {1700000000, -5}},
      // Missing pieces are empty, the time then 0; extra pieces are ignored.
      {"abc\x1fshort", {"abc"}, {""}, {0}},
      {"abc\x1f"
       "a\x1fs\x1f"
       "A\x1f"
       "12\x1f"
       "extra\r\n",
       {"abc"},
       {"s"},
       {12}},
      // No hash: skipped.
      {"\n\x1f"
       "a\x1fs\x1f"
       "A\x1f"
       "1\n",
       {},
       {},
       {}},
      {"a\x1f\x1f\x1f\x1f+7\nb\x1f\x1f\x1f\x1f"
       "1x\nc\x1f\x1f\x1f\x1f"
       "99999999999999999999\n"
       "d\x1f\x1f\x1f\x1f-9223372036854775808",
       {"a", "b", "c", "d"},
       {"", "", "", ""},
       {7, 0, 0, std::numeric_limits<std::int64_t>::min()}},
  };
  // Whole vectors are compared, so a missing, extra or reordered commit fails as well as a wrong
  // field.
  for (const auto& c : cases) {
    auto commits = parse_commit_log(c.output);
    std::vector<std::string> shas;
    std::vector<std::string> messages;
    std::vector<std::int64_t> times;
    for (const auto& commit : commits) {
      shas.push_back(commit.commit_sha);
      messages.push_back(commit.message);
      times.push_back(commit.timestamp);
    }
    EXPECT_EQ(shas, c.shas) << c.output;
    EXPECT_EQ(messages, c.messages) << c.output;
    EXPECT_EQ(times, c.times) << c.output;
  }

  struct Limit {
    std::optional<std::uint64_t> given;
    std::uint32_t used;
  };
  // No value means 25; a given value is held between 1 and 200, so 0 becomes 1 and 201 becomes
  // 200.
  const Limit limits[] = {{std::nullopt, 25}, {0, 1}, {1, 1}, {200, 200}, {201, 200}, {500, 200}};
  for (const auto& l : limits) EXPECT_EQ(history_limit(l.given), l.used);
}

class GitProbeTest : public GitCommandTest {
 protected:
  // Left at its default, the limit is sent as an explicit JSON null. A discarded value serves as
  // the marker for leaving the key out, so both forms can be tested.
  Json history(const fs::path& repo, Json limit = nullptr) {
    Json args = {{"projectPath", text(repo)}};
    if (!limit.is_discarded()) args["limit"] = limit;
    return ok("git_commit_history", args);
  }
  // Hands back the reply's value without looking at its success flag: null after success, the
  // error text after a refusal. One comparison therefore tells the two apart.
  Json exclude(const fs::path& repo, const std::string& relative) {
    return h_
        .call("exclude_path_from_git", {{"projectPath", text(repo)}, {"relativePath", relative}})
        .value;
  }
};

TEST_F(GitProbeTest, HistoryNewestFirstWithinTheLimit) {
  fs::path repo = sandbox_.init(sandbox_.root() / "repo");
  // A repository with no commits yet gives an empty list, not an error.
  EXPECT_EQ(history(repo), Json::array());
  // 205 commits in one go; the author time of each is its number.
  std::string stream;
  // The data line must give the exact byte length of the message: commit 7 has the message "commit
  // 7" and so "data 8". No parent is named, since fast-import continues from the branch tip it has
  // just made. More than 200 commits are needed to see the upper limit cut the list.
  for (int i = 1; i <= 205; ++i) {
    const std::string message = "commit " + std::to_string(i);
    const std::string who = "Test Author <author@example.com> " + std::to_string(i) + " +0000\n";
    stream += "commit refs/heads/main\nauthor " + who + "committer " + who + "data " +
              std::to_string(message.size()) + "\n" + message + "\n";
  }
  GitSandbox::write(sandbox_.root() / "stream", stream);
  // A shell is needed for the input redirection. The word after the script becomes $0, so the
  // paths arrive as $1 and $2 and need no quoting of their own.
  auto made = system::run_process("sh", {"-c", "git -C \"$1\" fast-import --quiet < \"$2\"", "sh",
                                         text(repo), text(sandbox_.root() / "stream")});
  ASSERT_EQ(made.exit_status, 0) << made.standard_error;
  // This is commit 206 and the newest, so "commit 205" moves to index 1 in the checks below.
  git(repo, {"commit", "-q", "--allow-empty", "--allow-empty-message", "-m", ""});

  Json latest = history(repo);
  ASSERT_EQ(latest.size(), 25u);
  EXPECT_EQ(keys_of(latest[0]),
            (std::vector<std::string>{"commitSha", "shortSha", "message", "author", "timestamp"}));
  EXPECT_EQ(latest[0]["commitSha"], sandbox_.head(repo));
  EXPECT_EQ(latest[0]["message"], "");  // an empty subject still gives an entry
  EXPECT_EQ(latest[1]["message"], "commit 205");
  EXPECT_EQ(latest[1]["timestamp"], 205);
  EXPECT_EQ(latest[1]["author"], "Test Author");
  // Git's own abbreviation is the reference, because its length can vary between repositories.
  EXPECT_EQ(latest[1]["shortSha"], git(repo, {"rev-parse", "--short", "HEAD~1"}));
  EXPECT_EQ(latest[2]["message"], "commit 204");

  struct Case {
    Json limit;
    std::size_t count;
  };
  // A null limit counts as none given. With 206 commits present, asking for 500 and getting 200
  // shows the cap at work, not the end of the history.
  const Case cases[] = {{Json(), 25}, {0, 1}, {1, 1}, {3, 3}, {500, 200}};
  for (const auto& c : cases) EXPECT_EQ(history(repo, c.limit).size(), c.count) << c.limit;
  EXPECT_EQ(history(repo, Json(Json::value_t::discarded)).size(), 25u);  // key absent

  // A negative limit is refused, whereas 0 is raised to 1.
  auto negative = h_.call("git_commit_history", {{"projectPath", text(repo)}, {"limit", -1}});
  EXPECT_FALSE(negative.ok);
}

TEST_F(GitProbeTest, HistoryFailures) {
  fs::path plain = sandbox_.root() / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(error("git_commit_history", {{"projectPath", text(plain)}}),
            "Project path is not a git repository.");
  fs::path repo = repo_with_commit();
  {
    GitStandIn stand_in("log *", "", " fatal: bad object \n", 128);
    EXPECT_EQ(error("git_commit_history", {{"projectPath", text(repo)}}),
              "Failed to read commit history: fatal: bad object");
  }
  {
    GitStandIn stand_in("log *", "", "", 1);
    EXPECT_EQ(error("git_commit_history", {{"projectPath", text(repo)}}),
              "Failed to read commit history");
  }
}

TEST_F(GitProbeTest, RepositoryProbes) {
  fs::path repo = repo_with_commit();
  fs::create_directories(repo / "sub" / "deep");
  fs::path plain = sandbox_.root() / "plain";
  fs::create_directories(plain);
  const std::string missing = text(sandbox_.root() / "missing");

  EXPECT_EQ(ok("is_git_repo", {{"projectPath", text(repo)}}), true);
  // Only the top folder of a repository counts here; the search command further down is the one
  // that climbs to parents.
  EXPECT_EQ(ok("is_git_repo", {{"projectPath", text(repo / "sub")}}), false);
  EXPECT_EQ(ok("is_git_repo", {{"projectPath", text(plain)}}), false);
  // A missing path or a plain file is an error, not a false answer.
  EXPECT_EQ(error("is_git_repo", {{"projectPath", missing}}),
            "Project path does not exist: " + missing);
  EXPECT_EQ(error("is_git_repo", {{"projectPath", text(repo / "a.txt")}}),
            "Project path is not a directory: " + text(repo / "a.txt"));

  struct Case {
    std::string path;
    Json found;
  };
  // The search starts at the trimmed path, which need not exist, and climbs until a folder holds
  // `.git`. From "sub/deep/not-yet.md" that takes three steps up to the repository. The null
  // expected for the plain folder relies on the sandbox itself not lying inside a repository.
  const std::vector<Case> cases = {
      {text(repo / "sub" / "deep" / "not-yet.md"), text(repo)},
      {"  " + text(repo / "sub") + "/ \n", text(repo)},
      {text(repo) + "/", text(repo) + "/"},  // the starting folder as it reads
      {text(repo / "sub") + "/./", text(repo)},
      {text(plain), nullptr},
      {"   ", nullptr},
      {"", nullptr},
      {"relative/without/repository", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("find_enclosing_git_repo", {{"path", c.path}}), c.found) << c.path;
  }
  // A `.git` that git would refuse still counts: git is not asked.
  GitSandbox::write(plain / ".git", "junk");
  EXPECT_EQ(ok("find_enclosing_git_repo", {{"path", text(plain / "x")}}), text(plain));
}

TEST_F(GitProbeTest, InitMakesARepositoryOnMain) {
  // git's own default branch name must not matter.
  git(sandbox_.home(), {"config", "--global", "init.defaultBranch", "trunk"});
  fs::path plain = sandbox_.root() / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(ok("init_git_repo", {{"projectPath", text(plain)}}), true);
  // HEAD is read as a symbolic reference because the new repository has no commit for it to
  // resolve to.
  EXPECT_EQ(git(plain, {"symbolic-ref", "HEAD"}), "refs/heads/main");

  // An existing repository top is left exactly as it is.
  fs::path repo = repo_with_commit();
  // Being on another branch makes a second initialisation visible: if HEAD were reset to main, the
  // check below would fail.
  git(repo, {"checkout", "-q", "-b", "dev"});
  EXPECT_EQ(ok("init_git_repo", {{"projectPath", text(repo)}}), true);
  EXPECT_EQ(git(repo, {"symbolic-ref", "HEAD"}), "refs/heads/dev");

  // A subfolder of another repository becomes a nested one.
  fs::create_directories(repo / "nested");
  EXPECT_EQ(ok("init_git_repo", {{"projectPath", text(repo / "nested")}}), true);
  EXPECT_TRUE(fs::is_directory(repo / "nested" / ".git"));

  const std::string missing = text(sandbox_.root() / "missing");
  EXPECT_EQ(error("init_git_repo", {{"projectPath", missing}}),
            "Project path does not exist: " + missing);
}

TEST_F(GitProbeTest, ExcludeAppendsOneLineOnce) {
  fs::path repo = repo_with_commit();
  // With the folder gone, the command has to create both it and the file.
  fs::remove_all(repo / ".git" / "info");
  EXPECT_EQ(exclude(repo, "  build/out \n"), nullptr);
  const fs::path file = repo / ".git" / "info" / "exclude";
  EXPECT_EQ(read_file(file), "build/out\n");

  struct Case {
    std::string before;
    std::string path;
    std::string after;
  };
  // Lines are compared trimmed but case-sensitively, and a match leaves the file byte for byte as
  // it was, even without a final newline. When a line is added, an unfinished last line is closed
  // first, so "# comment" plus "x" gives two lines. The newline ending "a\n" does not count as a
  // blank line, hence an empty path adds one.
  const Case cases[] = {
      {"# comment", "x", "# comment\nx\n"},
      {"a\n", "a", "a\n"},
      {"  a \r\nb", " a", "  a \r\nb"},
      {"a\n\nb\n", "  ", "a\n\nb\n"},  // blank matches the blank line
      {"a\n", "", "a\n\n"},
      {"", "*.log", "*.log\n"},
      {"A\n", "a", "A\na\n"},
  };
  for (const auto& c : cases) {
    GitSandbox::write(file, c.before);
    EXPECT_EQ(exclude(repo, c.path), nullptr);
    EXPECT_EQ(read_file(file), c.after) << c.before << "|" << c.path;
  }
  // git itself now ignores what the line names.
  GitSandbox::write(file, "");
  exclude(repo, "secret.txt");
  GitSandbox::write(repo / "secret.txt", "s");
  // Untracked files would be listed here, so empty output proves that secret.txt is ignored.
  EXPECT_EQ(git(repo, {"status", "--porcelain"}), "");

  // A file that cannot be read as text is never replaced by the new line alone.
  GitSandbox::write(file, "keep\xff\n");
  // Called directly because the helper drops the success flag, which is checked here along with
  // the text.
  auto reply =
      h_.call("exclude_path_from_git", {{"projectPath", text(repo)}, {"relativePath", "y"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Failed to read .git/info/exclude: stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(file), "keep\xff\n");
}

TEST_F(GitProbeTest, ExcludeRefusals) {
  fs::path plain = sandbox_.root() / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(exclude(plain, "x"), text(plain) + " is not a git repository");
  const std::string missing = text(sandbox_.root() / "missing");
  EXPECT_EQ(exclude(missing, "x"), "Project path does not exist: " + missing);

  // A linked worktree's `.git` is a file: its info folder cannot be made.
  fs::path repo = repo_with_commit();
  fs::path worktree = sandbox_.root() / "worktree";
  git(repo, {"worktree", "add", "-q", text(worktree)});
  // The worktree passes the repository check, since its `.git` exists, and fails only at the next
  // step. The number is the system's code for "not a directory" and is part of the expected text.
  EXPECT_EQ(exclude(worktree, "x"), "Failed to create .git/info: Not a directory (os error 20)");
}

// A name that is not UTF-8 reaches this command only decoded, as a name that nothing has: it
// is refused rather than written as a line that ignores nothing.
TEST_F(GitProbeTest, ExcludeRefusesADecodedNameThatNamesNothing) {
  fs::path repo = repo_with_commit();
  // The byte FF never occurs in valid UTF-8, so this needs a file system that accepts arbitrary
  // bytes in names.
  GitSandbox::write(repo / "\xFF-bad.md", "x\n");
  const fs::path file = repo / ".git" / "info" / "exclude";
  GitSandbox::write(file, "# mine\n");
  // These three bytes are U+FFFD, the character a decoder puts in place of a bad byte. The result
  // is valid text but differs from the name on disk.
  const std::string mangled = "\xEF\xBF\xBD-bad.md";
  EXPECT_EQ(exclude(repo, mangled),
            "Cannot ignore " + mangled +
                ": nothing in the repository has this name (a name that is not UTF-8 cannot be "
                "given as text).");
  EXPECT_EQ(read_file(file), "# mine\n");

  // A name with that character that does exist is written as usual.
  GitSandbox::write(repo / mangled, "y\n");
  EXPECT_EQ(exclude(repo, mangled), nullptr);
  EXPECT_EQ(read_file(file), "# mine\n" + mangled + "\n");
}

// Overlapping calls for one repository, spelled in different ways, must not lose a line.
TEST_F(GitProbeTest, ConcurrentExcludesKeepEveryLine) {
  fs::path repo = repo_with_commit();
  fs::create_symlink(repo, sandbox_.root() / "link");
  // All three lead to the same exclude file, so protection keyed on the path as written would let
  // two writers overlap.
  const std::vector<std::string> spellings = {text(repo), text(repo) + "/",
                                              text(sandbox_.root() / "link")};
  constexpr int kThreads = 12;
  constexpr int kEach = 4;
  std::vector<std::thread> threads;
  // Sized before any thread starts, so each thread writes only its own slot and no lock is needed.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        try {
          // Thread 4 takes spelling 4 % 3 = 1, the one with the trailing slash. The direct call
          // reports failure by throwing, and an exception leaving a thread would end the whole
          // test program.
          exclude_path_from_git(spellings[t % spellings.size()],
                                "path-" + std::to_string(t) + "-" + std::to_string(i));
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
      }
    });
  }
  // And some through the dispatcher at the same time.
  for (int i = 0; i < 6; ++i) exclude(repo, "command-" + std::to_string(i));
  // All threads must finish before the failures and the file are read.
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");

  const std::string content = read_file(repo / ".git" / "info" / "exclude");
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      // Requiring a newline on both sides rejects lines that were run together; the one put before
      // the content lets the first line match too.
      const std::string line = "\npath-" + std::to_string(t) + "-" + std::to_string(i) + "\n";
      EXPECT_NE(("\n" + content).find(line), std::string::npos) << line;
    }
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_NE(content.find("command-" + std::to_string(i) + "\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace tamsork::core
