#include "git/git_changes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "git/git_runner.hpp"
#include "git_test_support.hpp"
#include "target_log_capture.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using commands::testing::field_of;
using commands::testing::GitCommandTest;
using commands::testing::GitStandIn;
using commands::testing::keys_of;
using tamsork::testing::GitSandbox;
using tamsork::testing::TargetLogCapture;

using namespace std::string_literals;

TEST(PorcelainStatusTest, ReadsEntries) {
  struct Case {
    std::string output;
    std::vector<std::string> paths;
    std::string letters;  // X and Y of each entry, in order
  };
  const Case cases[] = {
      {"", {}, ""},
      {" M a.txt\0?? new dir/x\0"s, {"a.txt", "new dir/x"}, " M??"},
      // A rename's source path is read past and kept nowhere.
      {"R  new.txt\0old.txt\0"s, {"new.txt"}, "R "},
      {"C  copy.txt\0orig.txt\0 D gone\0"s, {"copy.txt", "gone"}, "C  D"},
      {" R b\0a\0"s, {"b"}, " R"},
      {"A  \0"s, {""}, "A "},
      {"?? bad\xff\0"s, {"bad\xEF\xBF\xBD"}, "??"},
  };
  for (const auto& c : cases) {
    auto entries = parse_porcelain_status(c.output);
    std::vector<std::string> paths;
    std::string letters;
    for (const auto& e : entries) {
      paths.push_back(e.path);
      letters += e.index_letter;
      letters += e.work_tree_letter;
    }
    EXPECT_EQ(paths, c.paths) << c.output;
    EXPECT_EQ(letters, c.letters) << c.output;
  }
}

TEST(PorcelainStatusTest, RefusesCutOrMalformedOutput) {
  const std::string prefix = "Failed to parse git status output: ";
  struct Case {
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {" M", "truncated status entry."},
      {" M a\0 M"s, "truncated status entry."},
      {" Mx", "malformed status separator."},
      {" M ", "missing path terminator."},
      {" M a.txt", "missing path terminator."},
      {"R  new.txt\0"s, "missing rename source path terminator."},
      {"R  new.txt\0old"s, "missing rename source path terminator."},
  };
  for (const auto& c : cases) {
    try {
      parse_porcelain_status(c.output);
      ADD_FAILURE() << c.output;
    } catch (const GitError& failure) {
      EXPECT_EQ(failure.what(), prefix + c.error) << c.output;
    }
  }
}

TEST(ChangeStatusTest, FirstMatchingRuleWins) {
  struct Case {
    const char* letters;
    const char* status;
  };
  const Case cases[] = {
      {"??", "untracked"}, {"UU", "conflicted"}, {"AU", "conflicted"}, {"DU", "conflicted"},
      {"RD", "renamed"},   {"AD", "deleted"},    {"DD", "deleted"},    {"AA", "added"},
      {" M", "modified"},  {"M ", "modified"},   {"MM", "modified"},   {"C ", "modified"},
      {" T", "modified"},
  };
  for (const auto& c : cases) EXPECT_EQ(change_status(c.letters[0], c.letters[1]), c.status);
}

TEST(NumstatTest, SumsCountsAndIgnoresWhatIsNotACount) {
  struct Case {
    std::string text;
    std::uint32_t added;
    std::uint32_t deleted;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"3\t1\ta.txt\n", 3, 1},
      {"-\t-\tbinary.png\n", 0, 0},
      {"+3\t1\ta\n", 3, 1},
      {"4294967296\t0\ta\n", 0, 0},
      {"\n", 0, 0},
      {"7", 7, 0},
      {" 3\t1 \ta\n", 0, 0},
      {"3\t1\ta\r\n2\t5\tb\n", 5, 6},
      {"4294967295\t0\ta\n1\t0\tb\n", 4294967295u, 0},
  };
  for (const auto& c : cases) {
    NumstatTotals totals = sum_numstat_counts(c.text);
    EXPECT_EQ(totals.added, c.added) << c.text;
    EXPECT_EQ(totals.deleted, c.deleted) << c.text;
  }
}

TEST(DiffTextTest, AppendSectionAndCountLines) {
  struct Append {
    std::string buffer;
    std::string section;
    std::string out;
  };
  const Append appends[] = {
      {"", "  \n", ""},
      {"", "\n diff a \n\n", "diff a\n"},
      {"one\n", "two", "one\n\ntwo\n"},
      {"one", "two\n", "one\n\ntwo\n"},
      {"one\n", " \t", "one\n"},
  };
  for (const auto& a : appends) {
    std::string buffer = a.buffer;
    append_diff_section(buffer, a.section);
    EXPECT_EQ(buffer, a.out) << a.buffer << "|" << a.section;
  }

  struct Count {
    std::string text;
    std::uint32_t lines;
  };
  const Count counts[] = {
      {"", 0}, {"\n", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"a\r\nb\r\n", 2}, {"a\rb", 1}, {"\n\n", 2},
  };
  for (const auto& c : counts) EXPECT_EQ(count_text_lines(c.text), c.lines) << c.text;
}

class GitChangesTest : public GitCommandTest {
 protected:
  Json changes(const fs::path& repo) {
    return ok("git_local_changes", {{"projectPath", text(repo)}});
  }
  Json diff(const fs::path& repo, const std::string& file) {
    return ok("git_file_diff", {{"projectPath", text(repo)}, {"filePath", file}});
  }
  // The [path, status] pairs of the list the page is shown now.
  Json shown(const fs::path& repo) {
    Json pairs = Json::array();
    for (const Json& change : changes(repo)) pairs.push_back({change["path"], change["status"]});
    return pairs;
  }
  // The arguments of a commit of what the list shows now.
  Json commit_args(const fs::path& repo, const std::string& message) {
    return {{"projectPath", text(repo)}, {"message", message}, {"shown", shown(repo)}};
  }
  // What the index holds and what of it is staged, to compare before and after.
  std::string index_state(const fs::path& repo) {
    return git(repo, {"ls-files", "--stage"}) + "\n--\n" +
           git(repo, {"diff", "--cached", "--name-status"});
  }
  // The files the last commit changed, with their letters.
  std::string last_commit_files(const fs::path& repo) {
    return git(repo, {"show", "--name-status", "--format=", "HEAD"});
  }
};

// The made-up diff of a new file, as the page shows it.
std::string new_file_diff(const std::string& path, const std::vector<std::string>& lines,
                          const std::string& mode = "100644") {
  std::string out = "diff --git a/" + path + " b/" + path + "\nnew file mode " + mode +
                    "\nindex 0000000..0000000\n--- /dev/null\n+++ b/" + path + "\n@@ -0,0 +" +
                    (lines.empty() ? "0" : "1") + "," + std::to_string(lines.size()) + " @@\n";
  for (const auto& line : lines) out += "+" + line + "\n";
  return out;
}

TEST_F(GitChangesTest, ListsEveryKindOfChangeWithCountsSortedByBytes) {
  fs::path repo = sandbox_.init(sandbox_.root() / "repo");
  GitSandbox::write(repo / "a", "1\n2\n3\n");
  GitSandbox::write(repo / "old.txt", "keep\nthese\nlines\nhere\n");
  GitSandbox::write(repo / "gone.txt", "x\ny\n");
  GitSandbox::write(repo / "both.txt", "1\n");
  sandbox_.commit_file(repo, "ignored-rule", "", "base");
  EXPECT_EQ(changes(repo), Json::array());

  GitSandbox::write(repo / "a", "1\n2\nthree\nfour\n");  // unstaged: +2 -1
  git(repo, {"mv", "old.txt", "new.txt"});
  fs::remove(repo / "gone.txt");
  GitSandbox::write(repo / "both.txt", "1\n2\n");
  git(repo, {"add", "both.txt"});
  GitSandbox::write(repo / "both.txt", "1\n2\n3\n");  // staged +1, unstaged +1
  GitSandbox::write(repo / "Big.txt", "a\nb");        // untracked, no final line feed
  GitSandbox::write(repo / "a-b", "\n");
  GitSandbox::write(repo / "bin.dat", "\xff\xfe\x00\x01"s);
  GitSandbox::write(repo / "staged.txt", "s\n");
  git(repo, {"add", "staged.txt"});
  GitSandbox::write(repo / ".gitignore", "*.log\n");
  GitSandbox::write(repo / "skip.log", "ignored\n");

  Json list = changes(repo);
  ASSERT_TRUE(list.is_array()) << list.dump();
  EXPECT_EQ(keys_of(list.at(0)),
            (std::vector<std::string>{"path", "status", "addedLines", "deletedLines"}));
  struct Row {
    std::string path;
    std::string status;
    std::uint32_t added;
    std::uint32_t deleted;
  };
  const std::vector<Row> expected = {
      {".gitignore", "untracked", 1, 0}, {"Big.txt", "untracked", 2, 0},
      {"a", "modified", 2, 1},           {"a-b", "untracked", 1, 0},
      {"bin.dat", "untracked", 0, 0},    {"both.txt", "modified", 2, 0},
      {"gone.txt", "deleted", 0, 2},     {"new.txt", "renamed", 4, 0},
      {"staged.txt", "added", 1, 0},
  };
  ASSERT_EQ(list.size(), expected.size()) << list.dump(1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& item = list.at(i);
    EXPECT_EQ(item.at("path"), expected[i].path) << list.dump(1);
    EXPECT_EQ(item.at("status"), expected[i].status) << item.dump();
    EXPECT_EQ(item.at("addedLines"), expected[i].added) << item.dump();
    EXPECT_EQ(item.at("deletedLines"), expected[i].deleted) << item.dump();
  }
}

TEST_F(GitChangesTest, ConflictsEmptyRepositoriesAndLargeFiles) {
  // A merge that stops on a conflict.
  fs::path repo = repo_with_commit();
  git(repo, {"checkout", "-q", "-b", "other"});
  sandbox_.commit_file(repo, "a.txt", "theirs\n", "theirs");
  git(repo, {"checkout", "-q", "main"});
  sandbox_.commit_file(repo, "a.txt", "ours\n", "ours");
  auto merge = system::run_process("git", {"-C", text(repo), "merge", "-q", "other"});
  ASSERT_NE(merge.exit_status, 0);
  Json list = changes(repo);
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["status"], "conflicted");

  // No commit yet: staged files are compared with nothing.
  fs::path empty = sandbox_.init(sandbox_.root() / "empty");
  GitSandbox::write(empty / "staged.txt", "1\n2\n");
  git(empty, {"add", "staged.txt"});
  std::string large;
  for (int i = 0; i < 200000; ++i) large += "line " + std::to_string(i) + "\n";
  GitSandbox::write(empty / "large.txt", large);
  list = changes(empty);
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["path"], "large.txt");
  EXPECT_EQ(list[0]["addedLines"], 200000);
  EXPECT_EQ(list[1]["status"], "added");
  EXPECT_EQ(list[1]["addedLines"], 2);

  // A large diff must come through whole (both pipes are read together).
  git(empty, {"add", "large.txt"});
  std::string staged = diff(empty, "large.txt").get<std::string>();
  EXPECT_NE(staged.find("+line 199999\n"), std::string::npos);
  EXPECT_GT(staged.size(), large.size());
}

TEST_F(GitChangesTest, CommandsRefuseWhatIsNotARepository) {
  fs::path plain = sandbox_.root() / "plain";
  fs::create_directories(plain);
  fs::path repo = repo_with_commit();
  fs::create_directories(repo / "sub");
  const std::string missing = text(sandbox_.root() / "missing");
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"git_local_changes",
       {{"projectPath", text(plain)}},
       "Project path is not a git repository."},
      {"git_local_changes",
       {{"projectPath", text(repo / "sub")}},
       "Project path is not a git repository."},
      {"git_file_diff",
       {{"projectPath", text(plain)}, {"filePath", "a"}},
       "Project path is not a git repository."},
      {"git_local_commit",
       {{"projectPath", missing}, {"message", "m"}, {"shown", Json::array()}},
       "Project path does not exist: " + missing},
      {"git_file_diff",
       {{"projectPath", text(repo / "a.txt")}, {"filePath", "a"}},
       "Project path is not a directory: " + text(repo / "a.txt")},
      {"git_file_diff",
       {{"projectPath", text(repo)}, {"filePath", " \n "}},
       "File path is required."},
      {"git_local_commit",
       {{"projectPath", text(repo)}, {"message", " \t\n"}, {"shown", Json::array()}},
       "Commit message is required."},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.name, c.args), c.error) << c.name;
}

TEST_F(GitChangesTest, DiffsOfTrackedFilesAndFolders) {
  fs::path repo = repo_with_commit();
  sandbox_.commit_file(repo, "dir/f.txt", "1\n", "dir");
  EXPECT_EQ(diff(repo, "a.txt"), "");
  EXPECT_EQ(diff(repo, "dir"), "");

  GitSandbox::write(repo / "dir/f.txt", "1\n2\n");
  git(repo, {"add", "dir/f.txt"});
  GitSandbox::write(repo / "dir/f.txt", "1\n2\n3\n");
  GitSandbox::write(repo / "dir/new.txt", "n\n");
  const std::string unstaged = sandbox_.git_in(repo, {"diff", "--", "dir/f.txt"});
  const std::string staged = sandbox_.git_in(repo, {"diff", "--cached", "--", "dir/f.txt"});
  ASSERT_FALSE(unstaged.empty());

  // A file answers only the unstaged diff, exactly as git printed it; the path is trimmed.
  EXPECT_EQ(diff(repo, "  dir/f.txt \n"), unstaged);
  // A folder joins unstaged, staged and made-up sections, one empty line apart.
  std::string joined;
  append_diff_section(joined, unstaged);
  append_diff_section(joined, staged);
  append_diff_section(joined, new_file_diff("dir/new.txt", {"n"}));
  EXPECT_EQ(diff(repo, "dir"), joined);
  EXPECT_EQ(diff(repo, "dir/"), joined);

  // With only staged changes, the file answers the staged diff.
  git(repo, {"add", "-A"});
  EXPECT_EQ(diff(repo, "dir/f.txt"),
            sandbox_.git_in(repo, {"diff", "--cached", "--", "dir/f.txt"}));
  // A path ending in "/" takes the folder form even when nothing is there.
  EXPECT_EQ(diff(repo, "nowhere/"), "");
}

TEST_F(GitChangesTest, MadeUpDiffsOfUntrackedFiles) {
  fs::path repo = repo_with_commit();
  GitSandbox::write(repo / "x", "");
  GitSandbox::write(repo / "hello", "hello\n");
  GitSandbox::write(repo / "spaces", "a\nb  ");
  GitSandbox::write(repo / "crlf", "a\r\nb\r\n");
  GitSandbox::write(repo / "latin1", "caf\xe9\n");
  struct Case {
    std::string path;
    std::string diff;
  };
  const Case cases[] = {
      {"x", new_file_diff("x", {})},
      {"hello", new_file_diff("hello", {"hello"})},
      {"spaces", new_file_diff("spaces", {"a", "b"})},
      {"crlf", new_file_diff("crlf", {"a", "b"})},
      {"latin1", new_file_diff("latin1", {})},
  };
  for (const auto& c : cases) EXPECT_EQ(diff(repo, c.path), c.diff) << c.path;
}

// A link in the repository may lead anywhere; its diff shows the link, as git does, and never
// what it points at.
TEST_F(GitChangesTest, UntrackedLinksShowTheirTargetNotTheLinkedFile) {
  fs::path repo = repo_with_commit();
  fs::path secret = sandbox_.root() / "outside" / "secret.txt";
  GitSandbox::write(secret, "top secret\n");
  fs::create_symlink(secret, repo / "leak");
  fs::create_directories(repo / "folder");
  fs::create_symlink(secret, repo / "folder" / "inner-leak");

  const std::string expected = new_file_diff("leak", {text(secret)}, "120000");
  EXPECT_EQ(diff(repo, "leak"), expected);
  std::string folder = diff(repo, "folder").get<std::string>();
  EXPECT_EQ(folder.find("top secret"), std::string::npos) << folder;
  EXPECT_NE(folder.find("+" + text(secret) + "\n"), std::string::npos) << folder;

  Json list = changes(repo);
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(field_of(list, "path"), (std::vector<std::string>{"folder/inner-leak", "leak"}));
  EXPECT_EQ(list[1]["addedLines"], 1);
}

// A file whose name is not UTF-8 cannot be named by the page, whose texts are UTF-8: the
// listing leaves it out and says so, a diff or a commit never stands in another name for it,
// and "commit everything" does not take it in unseen.
// A name that is not UTF-8 is listed by its escaped bytes, with its counts and why it cannot be
// committed from here; a name with a line feed is listed as it is. Neither is taken for another.
TEST_F(GitChangesTest, NamesThatAreNotUtf8AreListedEscapedWithWhyTheyCannotBeCommitted) {
  fs::path repo = repo_with_commit();
  sandbox_.commit_file(repo, "old-\xFD.md", "1\n2\n", "a name that is not UTF-8");
  GitSandbox::write(repo / "old-\xFD.md", "1\n");
  GitSandbox::write(repo / "\xFF-bad.md", "a line\n");
  GitSandbox::write(repo / "docs" / "\xFE.md", "b\nc\n");
  GitSandbox::write(repo / "docs" / "ok.md", "ok\n");
  GitSandbox::write(repo / "two\nlines.md", "good\n");
  const std::string mangled = "\xEF\xBF\xBD-bad.md";  // what a lossy decoding makes of it
  const std::string status_before = git(repo, {"status", "--porcelain"});
  const std::string reason =
      "Cannot be committed from here: its name is not UTF-8, and while it is changed, Commit is "
      "refused. Rename it, or ignore it, and commit again.";

  {
    TargetLogCapture log{"tamsork_app::commands"};
    Json expected = Json::parse(R"([
      {"path": "\\xFF-bad.md", "status": "untracked", "addedLines": 1, "deletedLines": 0},
      {"path": "docs/\\xFE.md", "status": "untracked", "addedLines": 2, "deletedLines": 0},
      {"path": "docs/ok.md", "status": "untracked", "addedLines": 1, "deletedLines": 0},
      {"path": "old-\\xFD.md", "status": "modified", "addedLines": 0, "deletedLines": 1},
      {"path": "two\nlines.md", "status": "untracked", "addedLines": 1, "deletedLines": 0}
    ])");
    Json list = changes(repo);
    for (std::size_t i : {0, 1, 3}) expected[i]["cannotCommit"] = reason;
    EXPECT_EQ(list, expected) << list.dump(1);
    EXPECT_EQ(keys_of(list.at(0)), (std::vector<std::string>{"path", "status", "addedLines",
                                                             "deletedLines", "cannotCommit"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
  }
  {
    // A folder's diff shows what can be named, and notes the rest.
    TargetLogCapture log{"tamsork_app::commands"};
    EXPECT_EQ(diff(repo, "docs"), new_file_diff("docs/ok.md", {"ok"}));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"warning Skipped 1 entry whose name is not UTF-8 in " +
                                       text(repo) + ": docs/\\xFE.md"});
  }
  // The decoded name names no file: no "no difference" answer for it.
  EXPECT_EQ(error("git_file_diff", {{"projectPath", text(repo)}, {"filePath", mangled}}),
            "Cannot show the changes of " + mangled +
                ": no file has this name (a name that is not UTF-8 cannot be given as text).");

  // Committing everything would take in files the page cannot name.
  EXPECT_EQ(error("git_local_commit", commit_args(repo, "m")),
            "Not committed: 3 changed files have names that are not UTF-8, which cannot be "
            "committed from here: \\xFF-bad.md, docs/\\xFE.md, old-\\xFD.md. Rename them, or "
            "ignore them, and commit again.");
  EXPECT_EQ(git(repo, {"rev-list", "--count", "HEAD"}), "2");
  EXPECT_EQ(git(repo, {"status", "--porcelain"}), status_before);

  // Once they are out of the way, everything listed is committed.
  git(repo, {"checkout", "--", "old-\xFD.md"});
  GitSandbox::write(repo / ".gitignore", "*-bad.md\ndocs/\xFE.md\n");
  ok("git_local_commit", commit_args(repo, "m"));
  EXPECT_EQ(git(repo, {"ls-files", "-z"}),
            ".gitignore\0a.txt\0docs/ok.md\0old-\xFD.md\0two\nlines.md\0"s);
}

TEST_F(GitChangesTest, CommitsEverythingWithTheTrimmedMessage) {
  fs::path empty = sandbox_.init(sandbox_.root() / "empty");
  // Nothing at all: refused before anything is staged.
  EXPECT_EQ(error("git_local_commit", commit_args(empty, "m")), "No local changes to commit.");

  GitSandbox::write(empty / "a.txt", "a\n");
  GitSandbox::write(empty / "b.bin", "\x00\x01"s);
  Json result = ok("git_local_commit", commit_args(empty, " fix \n"));
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"commitSha", "summary"}));
  EXPECT_EQ(result["commitSha"], sandbox_.head(empty));
  EXPECT_NE(result["summary"].get<std::string>().find("fix"), std::string::npos);
  EXPECT_EQ(git(empty, {"log", "-n1", "--pretty=format:%B"}), "fix");
  EXPECT_EQ(git(empty, {"status", "--porcelain"}), "");
  EXPECT_EQ(git(empty, {"ls-files"}), "a.txt\nb.bin");

  // A message that looks like an option is still only the message.
  GitSandbox::write(empty / "a.txt", "b\n");
  ok("git_local_commit", commit_args(empty, "--amend"));
  EXPECT_EQ(git(empty, {"log", "-n1", "--pretty=format:%s"}), "--amend");
  EXPECT_EQ(git(empty, {"rev-list", "--count", "HEAD"}), "2");
  EXPECT_EQ(error("git_local_commit", commit_args(empty, "m")), "No local changes to commit.");
}

TEST_F(GitChangesTest, CommitFailuresAfterStaging) {
  fs::path repo = repo_with_commit();
  GitSandbox::write(repo / "a.txt", "changed\n");
  const Json args = commit_args(repo, "m");
  {
    // git prints "nothing to commit" on its standard output.
    GitStandIn git_stand_in("commit *", "nothing to commit, working tree clean", "", 1);
    EXPECT_EQ(error("git_local_commit", args), "No local changes to commit.");
  }
  {
    GitStandIn git_stand_in("commit *", "", "error: nothing to commit", 1);
    EXPECT_EQ(error("git_local_commit", args), "No local changes to commit.");
  }
  {
    GitStandIn git_stand_in("commit *", "", "fatal: hook said no", 1);
    EXPECT_EQ(error("git_local_commit", args), "Failed to create commit: fatal: hook said no");
    // Nothing was staged: the index is as it was.
    EXPECT_EQ(git(repo, {"status", "--porcelain"}), " M a.txt");
  }
  {
    GitStandIn git_stand_in("rev-parse HEAD", "", "fatal: no head", 128);
    EXPECT_EQ(error("git_local_commit", args),
              "Commit created but SHA lookup failed: fatal: no head");
  }
  EXPECT_EQ(git(repo, {"log", "-n1", "--pretty=format:%s"}), "m");
}

// A commit holds the changes the page listed and no other: when the repository changed since
// the list was read, nothing is committed or staged and the text says what differs.
TEST_F(GitChangesTest, CommitsOnlyWhatTheListShowed) {
  fs::path repo = repo_with_commit();
  sandbox_.commit_file(repo, "b.txt", "b\n", "second");
  GitSandbox::write(repo / "a.txt", "changed\n");
  GitSandbox::write(repo / "c.txt", "c\n");
  const Json before = shown(repo);
  ASSERT_EQ(before, Json::parse(R"([["a.txt", "modified"], ["c.txt", "untracked"]])"));
  const std::string head = sandbox_.head(repo);

  struct Case {
    std::string what;
    std::function<void()> change;
    std::string differs;
  };
  // Each change comes on top of the ones before.
  const std::vector<Case> cases = {
      {"a file appeared", [&] { GitSandbox::write(repo / "src/secret.c", "s\n"); },
       "new: src/secret.c"},
      {"a change went", [&] { fs::remove(repo / "c.txt"); },
       "new: src/secret.c; no longer changed: c.txt"},
      {"a status changed",
       [&] {
         fs::remove(repo / "b.txt");
         GitSandbox::write(repo / "c.txt", "c\n");
         git(repo, {"add", "c.txt"});
       },
       "new: b.txt, src/secret.c; changed otherwise: c.txt (now added)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const std::string status = git(repo, {"status", "--porcelain", "-uall"});
    const std::string index = index_state(repo);
    EXPECT_EQ(error("git_local_commit",
                    {{"projectPath", text(repo)}, {"message", "m"}, {"shown", before}}),
              "Not committed: the changes are no longer the ones listed (" + c.differs +
                  "). The list now shows them as they are: check it and commit again.");
    EXPECT_EQ(sandbox_.head(repo), head);
    EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), status);
    EXPECT_EQ(index_state(repo), index);
  }

  // The list read again commits exactly what it shows.
  ok("git_local_commit", commit_args(repo, "m"));
  EXPECT_EQ(last_commit_files(repo), "M\ta.txt\nD\tb.txt\nA\tc.txt\nA\tsrc/secret.c");
  EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), "");
}

// A file that appears between the check and the staging stays out of the commit, also when a
// listed name reads as a pattern that would match it.
TEST_F(GitChangesTest, AFileMadeDuringTheCommitStaysOut) {
  fs::path repo = repo_with_commit();
  GitSandbox::write(repo / "*.txt", "a file named with a star\n");
  GitSandbox::write(repo / "[a].md", "brackets\n");
  const Json args = commit_args(repo, "m");

  // git's staging is preceded by the arrival of two files its listed names would match as
  // patterns.
  tamsork_db::testing::TempDir bin;
  const fs::path script = bin.path() / "git";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "if [ \"$3\" = add ]; then echo late > \"$2/late.txt\"; echo late > \"$2/a.md\"; fi\n"
        << "exec '" << commands::testing::real_git_path() << "' \"$@\"\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  {
    const char* path = std::getenv("PATH");
    system::testing::ScopedEnv on_path("PATH", bin.path().string() + ":" + (path ? path : ""));
    ok("git_local_commit", args);
  }
  EXPECT_EQ(last_commit_files(repo), "A\t*.txt\nA\t[a].md");
  EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), "?? a.md\n?? late.txt");
}

// A commit git refuses leaves the index exactly as it was: what the user staged by hand stays
// staged and nothing else is. A commit that goes through leaves the index at the new commit,
// a staged removal, a staged rename and a file staged and changed again included.
TEST_F(GitChangesTest, TheIndexIsLeftAsItWasOrAtTheNewCommit) {
  fs::path repo = repo_with_commit();
  sandbox_.commit_file(repo, "old.txt", "o\n", "second");
  sandbox_.commit_file(repo, "gone.txt", "g\n", "third");
  git(repo, {"rm", "-q", "gone.txt"});
  GitSandbox::write(repo / "a.txt", "staged\n");
  git(repo, {"add", "a.txt"});
  GitSandbox::write(repo / "a.txt", "staged and changed again\n");
  git(repo, {"mv", "old.txt", "new.txt"});
  GitSandbox::write(repo / "notes/n.md", "n\n");
  const std::string status = git(repo, {"status", "--porcelain", "-uall"});
  ASSERT_EQ(status, "MM a.txt\nD  gone.txt\nR  old.txt -> new.txt\n?? notes/n.md");
  const std::string index = index_state(repo);

  const fs::path hook = repo / ".git/hooks/pre-commit";
  GitSandbox::write(hook, "#!/bin/sh\necho 'not today' >&2\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
  EXPECT_EQ(error("git_local_commit", commit_args(repo, "m")),
            "Failed to create commit: not today");
  EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), status);
  EXPECT_EQ(index_state(repo), index);

  fs::remove(hook);
  ok("git_local_commit", commit_args(repo, "m"));
  EXPECT_EQ(last_commit_files(repo),
            "M\ta.txt\nD\tgone.txt\nR100\told.txt\tnew.txt\nA\tnotes/n.md");
  EXPECT_EQ(git(repo, {"show", "HEAD:a.txt"}), "staged and changed again");
  EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), "");
}

// The answer is the commit made, and success only while HEAD is it. The user's own `git reset`
// reads HEAD before the commit lands and writes it back after; here a hook after the commit
// does what that reset leaves, at the worst moment, every time.
TEST_F(GitChangesTest, AnsweredSuccessOnlyWhileHeadIsTheCommitMade) {
  fs::path repo = repo_with_commit();
  const std::string before = sandbox_.head(repo);
  const fs::path hook = repo / ".git/hooks/post-commit";
  GitSandbox::write(hook, "#!/bin/sh\nenv -u GIT_INDEX_FILE git reset -q HEAD~\n");
  fs::permissions(hook, fs::perms::owner_all);
  GitSandbox::write(repo / "a.txt", "changed\n");

  const std::string answer = error("git_local_commit", commit_args(repo, "mine"));
  EXPECT_EQ(sandbox_.head(repo), before);
  // The commit made is kept by git's log of HEAD, just below the reset.
  const std::string made = git(repo, {"rev-parse", "HEAD@{1}"});
  EXPECT_EQ(git(repo, {"log", "-n1", "--format=%s", made}), "mine");
  EXPECT_EQ(answer, "Not committed to the branch: the commit " + made +
                        " was made, but another git program moved HEAD to " + before +
                        " right after (a reset or checkout meanwhile), so the branch does not "
                        "hold it. Check the history and the changes, and commit again.");
  // Nothing is lost: the change is listed again, to be committed again.
  EXPECT_EQ(shown(repo), Json::parse(R"([["a.txt", "modified"]])"));

  fs::remove(hook);
  const Json result = ok("git_local_commit", commit_args(repo, "again"));
  EXPECT_EQ(result["commitSha"], sandbox_.head(repo));
  EXPECT_EQ(git(repo, {"log", "-n1", "--format=%s"}), "again");
}

// Commits beside a person's `git add -A; git reset -q` loop: every answer tells the truth about
// the commit it made, whichever way each race goes.
TEST_F(GitChangesTest, CommitsBesideAnAddAndResetLoopAnswerTrue) {
  fs::path repo = repo_with_commit();
  const char* argv[] = {"/bin/sh", "-c", "while :; do git add -A; git reset -q; done", nullptr};
  pid_t loop = -1;
  posix_spawn_file_actions_t actions;
  ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
  posix_spawn_file_actions_addchdir_np(&actions, repo.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(::posix_spawn(&loop, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);

  std::vector<std::string> untrue;
  int committed = 0;
  for (int round = 0; round < 30; ++round) {
    const std::string message = "round " + std::to_string(round);
    GitSandbox::write(repo / "a.txt", message + "\n");
    const commands::CommandReply reply = h_.call("git_local_commit", commit_args(repo, message));
    if (reply.ok) {
      ++committed;
      const std::string sha = reply.value["commitSha"].get<std::string>();
      const std::string summary = reply.value["summary"].get<std::string>();
      if (git(repo, {"log", "-n1", "--format=%s", sha}) != message ||
          summary.find(git(repo, {"rev-parse", "--short", sha})) == std::string::npos) {
        untrue.push_back(message + ": " + reply.value.dump());
      }
      continue;
    }
    const std::string text = reply.value.get<std::string>();
    const std::string moved = "Not committed to the branch: the commit ";
    if (text.starts_with(moved)) {
      const std::string made =
          text.substr(moved.size(), text.find(' ', moved.size()) - moved.size());
      if (git(repo, {"log", "-n1", "--format=%s", made}) != message) {
        untrue.push_back(message + ": " + text);
      }
    } else if (!text.starts_with("Not committed: ")) {
      untrue.push_back(message + ": " + text);
    }
  }
  ::kill(loop, SIGKILL);
  ::waitpid(loop, nullptr, 0);
  EXPECT_EQ(untrue, std::vector<std::string>{});
  EXPECT_GT(committed, 0);
}

// Runs `step` at a commit's steps while it lives, as the user's own git would act there.
class AtCommitSteps {
 public:
  explicit AtCommitSteps(std::function<void(CommitStep)> step) {
    set_commit_step_hook(std::move(step));
  }
  ~AtCommitSteps() { set_commit_step_hook({}); }
  AtCommitSteps(const AtCommitSteps&) = delete;
  AtCommitSteps& operator=(const AtCommitSteps&) = delete;
};

// The index file as it is on disk: its bytes and the file that holds them (git replaces the
// index by renaming its lock over it, so a write shows as another inode).
std::string index_file_state(const fs::path& repo) {
  struct stat info {};
  EXPECT_EQ(::stat((repo / ".git/index").c_str(), &info), 0);
  std::ifstream in(repo / ".git/index", std::ios::binary);
  return std::to_string(info.st_ino) + ":" +
         std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Git view reads every few seconds; none of its reads may take the index's lock, which a
// status that refreshes stale file facts in the index would take to write them.
TEST_F(GitChangesTest, TheViewsReadsNeverTakeTheIndexLock) {
  fs::path repo = repo_with_commit();
  sandbox_.commit_file(repo, "b.txt", "b\n", "second");
  GitSandbox::write(repo / "c.txt", "c\n");
  GitSandbox::write(repo / "b.txt", "changed\n");
  // Same content, other file facts: a status that may write refreshes the entry and writes.
  // Its time a minute back, so that the facts differ from the index's also within a second.
  GitSandbox::write(repo / "a.txt", "one\n");
  fs::last_write_time(repo / "a.txt",
                      fs::last_write_time(repo / "a.txt") - std::chrono::minutes(1));
  const std::string before = index_file_state(repo);

  const Json in_repo = {{"projectPath", text(repo)}};
  const std::vector<std::pair<std::string, Json>> reads = {
      {"git_status_stamp", in_repo},
      {"git_local_changes", in_repo},
      {"git_file_diff", {{"projectPath", text(repo)}, {"filePath", "a.txt"}}},
      {"git_file_diff", {{"projectPath", text(repo)}, {"filePath", "."}}},
      {"git_remote_status", in_repo},
      {"git_commit_history", in_repo},
  };
  for (const auto& [name, args] : reads) {
    ok(name, args);
    EXPECT_EQ(index_file_state(repo), before) << name << " wrote the index";
  }
  // The case is sound: git's own status, free to take the lock, writes the index here.
  git(repo, {"status", "--porcelain"});
  EXPECT_NE(index_file_state(repo), before);
}

// The index is copied before the status is read: a file the user stages between the two is
// either in the copy and so listed and compared, or not in it and so not committed. Here it is
// not in the copy: the status against the copy finds it new, and the commit is refused.
TEST_F(GitChangesTest, AFileStagedWhileTheCommitReadsIsComparedNeverCommittedUnlisted) {
  fs::path repo = repo_with_commit();
  GitSandbox::write(repo / "a.txt", "two\n");
  const Json args = commit_args(repo, "m");
  const std::string head = sandbox_.head(repo);
  {
    AtCommitSteps at([&](CommitStep step) {
      if (step != CommitStep::index_copied) return;
      GitSandbox::write(repo / "late.txt", "late\n");
      git(repo, {"add", "late.txt"});
    });
    EXPECT_EQ(error("git_local_commit", args),
              "Not committed: the changes are no longer the ones listed (new: late.txt). The "
              "list now shows them as they are: check it and commit again.");
  }
  EXPECT_EQ(sandbox_.head(repo), head);
  EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), " M a.txt\nA  late.txt");

  // Listed, it is committed with the rest.
  ok("git_local_commit", commit_args(repo, "m"));
  EXPECT_EQ(last_commit_files(repo), "M\ta.txt\nA\tlate.txt");
  EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), "");
}

// Git trusts a file's facts only when the file is older than the index holding them. A file
// changed in the index's own second, with its size and times as before, is seen changed only
// through that rule; the commit's copy of the index keeps the index's time, so the copy sees
// the change too and the new text is what is committed.
TEST_F(GitChangesTest, AFileChangedInTheIndexsLastSecondIsCommittedWithItsNewText) {
  fs::path repo = sandbox_.init(sandbox_.root() / "repo");
  git(repo, {"config", "core.trustctime", "false"});
  const struct timespec past = {::time(nullptr) - 100, 0};
  const struct timespec times[2] = {past, past};
  GitSandbox::write(repo / "a.txt", "one\n");
  ASSERT_EQ(::utimensat(AT_FDCWD, (repo / "a.txt").c_str(), times, 0), 0);
  git(repo, {"add", "a.txt"});
  git(repo, {"commit", "-q", "-m", "first"});
  // The same size and inode, the same time as the index entry and as the index itself.
  std::fstream(repo / "a.txt", std::ios::in | std::ios::out | std::ios::binary) << "two\n";
  ASSERT_EQ(::utimensat(AT_FDCWD, (repo / "a.txt").c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (repo / ".git/index").c_str(), times, 0), 0);

  const Json args = commit_args(repo, "m");
  ASSERT_EQ(args.at("shown").size(), 1u) << args.dump();
  ok("git_local_commit", args);
  EXPECT_EQ(git(repo, {"show", "HEAD:a.txt"}), "two");
  EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), "");
}

// A listed path that the user stages anew while the commit runs keeps that staging: the commit
// holds what was listed, the index what the user staged after it.
TEST_F(GitChangesTest, APathStagedAnewDuringTheCommitKeepsItsStaging) {
  fs::path repo = repo_with_commit();
  sandbox_.commit_file(repo, "b.txt", "b\n", "second");
  GitSandbox::write(repo / "a.txt", "two\n");
  GitSandbox::write(repo / "b.txt", "b two\n");
  GitSandbox::write(repo / "c.txt", "c\n");
  const Json args = commit_args(repo, "m");
  {
    AtCommitSteps at([&](CommitStep step) {
      if (step != CommitStep::index_update_next) return;
      GitSandbox::write(repo / "a.txt", "three\n");
      git(repo, {"add", "a.txt"});
      // A new file, staged with other content than the commit takes.
      GitSandbox::write(repo / "c.txt", "c two\n");
      git(repo, {"add", "c.txt"});
    });
    ok("git_local_commit", args);
  }
  EXPECT_EQ(last_commit_files(repo), "M\ta.txt\nM\tb.txt\nA\tc.txt");
  EXPECT_EQ(git(repo, {"show", "HEAD:a.txt"}), "two");
  EXPECT_EQ(git(repo, {"show", ":a.txt"}), "three");
  EXPECT_EQ(git(repo, {"show", "HEAD:c.txt"}), "c");
  EXPECT_EQ(git(repo, {"show", ":c.txt"}), "c two");
  EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), "M  a.txt\nM  c.txt");
}

// The index is brought up to a commit under git's own lock on it. While another git program
// holds that lock the commit waits; when the lock stays, nothing is committed and the index is
// as it was, never left showing changes that would undo a commit.
TEST_F(GitChangesTest, ACommitWhoseIndexCannotFollowIsNotMade) {
  fs::path repo = repo_with_commit();
  sandbox_.commit_file(repo, "b.txt", "b\n", "second");
  GitSandbox::write(repo / "a.txt", "two\n");
  fs::remove(repo / "b.txt");
  GitSandbox::write(repo / "c.txt", "c\n");
  const Json args = commit_args(repo, "m");
  const std::string head = sandbox_.head(repo);
  const std::string status = git(repo, {"status", "--porcelain", "-uall"});
  const std::string index = index_state(repo);
  const fs::path lock = repo / ".git/index.lock";

  const auto wait = set_index_lock_wait(std::chrono::milliseconds(0));
  GitSandbox::write(lock, "");
  EXPECT_EQ(error("git_local_commit", args),
            "Not committed: another git program is using this repository's index (" +
                text(repo) +
                "/.git/index.lock exists). Let it finish, or remove that file when no git "
                "program runs, and commit again.");
  EXPECT_TRUE(fs::exists(lock)) << "the other program's lock was taken away";
  fs::remove(lock);
  EXPECT_EQ(sandbox_.head(repo), head);
  EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), status);
  EXPECT_EQ(index_state(repo), index);

  // A lock that goes while the commit waits lets it through.
  set_index_lock_wait(std::chrono::minutes(5));
  GitSandbox::write(lock, "");
  {
    AtCommitSteps at([&](CommitStep step) {
      if (step == CommitStep::index_lock_busy) fs::remove(lock);
    });
    ok("git_local_commit", args);
  }
  set_index_lock_wait(wait);
  EXPECT_EQ(last_commit_files(repo), "M\ta.txt\nD\tb.txt\nA\tc.txt");
  EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), "");
  EXPECT_FALSE(fs::exists(lock));
}

// A pre-commit hook that stages more (a formatter) commits what it staged, and the index
// follows the commit there too.
TEST_F(GitChangesTest, WhatAHookStagesIsFollowedByTheIndex) {
  fs::path repo = repo_with_commit();
  GitSandbox::write(repo / "a.txt", "two  \n");
  const fs::path hook = repo / ".git/hooks/pre-commit";
  GitSandbox::write(hook, "#!/bin/sh\nprintf 'two\\n' > a.txt\nprintf 'f\\n' > fmt.log\n"
                          "git add a.txt fmt.log\n");
  fs::permissions(hook, fs::perms::owner_all);
  ok("git_local_commit", commit_args(repo, "m"));
  EXPECT_EQ(last_commit_files(repo), "M\ta.txt\nA\tfmt.log");
  EXPECT_EQ(git(repo, {"show", "HEAD:a.txt"}), "two");
  EXPECT_EQ(git(repo, {"status", "--porcelain", "-uall"}), "");
}

// The stamp changes with whatever the Git view shows of the repository, and only then.
TEST_F(GitChangesTest, TheStatusStampFollowsTheRepository) {
  fs::path repo = repo_with_commit();
  GitSandbox::write(repo / "a.txt", "changed\n");
  const auto stamp = [&] {
    return ok("git_status_stamp", {{"projectPath", text(repo)}}).get<std::string>();
  };
  EXPECT_EQ(stamp(), stamp());

  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a file made in a folder", [&] { GitSandbox::write(repo / "src/deep/x.c", "x\n"); }},
      {"a changed file changed again",
       [&] { GitSandbox::write(repo / "a.txt", "again, longer\n"); }},
      {"a file staged",
       [&] {
         git(repo, {"add", "a.txt"});
       }},
      {"a commit",
       [&] {
         git(repo, {"commit", "-q", "-m", "c"});
       }},
      {"a commit that changes no file",
       [&] {
         git(repo, {"commit", "-q", "--allow-empty", "-m", "e"});
       }},
      {"another branch",
       [&] {
         git(repo, {"checkout", "-q", "-b", "other"});
       }},
      {"a file removed", [&] { fs::remove(repo / "src/deep/x.c"); }},
  };
  for (const auto& [what, change] : changes) {
    const std::string before = stamp();
    change();
    EXPECT_NE(stamp(), before) << what;
  }
  EXPECT_EQ(error("git_status_stamp", {{"projectPath", text(sandbox_.root())}}),
            "Project path is not a git repository.");
}

}  // namespace
}  // namespace tamsork::core
