#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "git/git_remotes.hpp"
#include "git/git_runner.hpp"
#include "git_test_support.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using commands::testing::GitCommandTest;
using commands::testing::GitStandIn;
using commands::testing::keys_of;

TEST(SyncStateTest, CountsAndStates) {
  struct Case {
    std::string output;
    std::uint32_t ahead;
    std::uint32_t behind;
  };
  // Counts are split on whitespace, ahead first, and anything after the second is ignored. A field
  // that is missing or does not fit an unsigned 32-bit number counts as 0 without spoiling the
  // other: "-1\t4" gives 0 and 4, and 4294967296, one more than the type can hold, gives 0 while
  // its neighbour stays 1.
  const Case cases[] = {
      {"3\t2\n", 3, 2},
      {"", 0, 0},
      {"5", 5, 0},
      {"+1 +2", 1, 2},
      {"-1\t4", 0, 4},
      {"x\t4", 0, 4},
      {"4294967296\t1", 0, 1},
      {"  7 \n\n 8 9", 7, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ahead_behind(c.output), std::make_pair(c.ahead, c.behind)) << c.output;
  }

  struct State {
    bool error;
    std::uint32_t ahead;
    std::uint32_t behind;
    const char* state;
  };
  // The rows fix the precedence: an error outranks the counts, being behind outranks being ahead,
  // and only 0 and 0 is up to date. So 3 ahead and 2 behind is "pull_required", and the same
  // counts with an error are "error".
  const State states[] = {
      {false, 3, 0, "updated"},    {false, 0, 2, "pull_required"}, {false, 3, 2, "pull_required"},
      {false, 0, 0, "up_to_date"}, {true, 3, 2, "error"},
  };
  for (const auto& s : states) EXPECT_EQ(sync_state_for(s.error, s.ahead, s.behind), s.state);

  // "origin" wins even when it is listed last; a lone remote is taken whatever its name, and an
  // empty list gives no remote at all.
  EXPECT_EQ(preferred_remote({}), std::nullopt);
  EXPECT_EQ(preferred_remote({"fork"}), "fork");
  EXPECT_EQ(preferred_remote({"a", "b", "origin"}), "origin");
}

// The status, push and pull helpers expect the command to succeed and return its value; tests of
// refusals call error() with the same arguments instead.
class GitRemoteTest : public GitCommandTest {
 protected:
  Json status(const fs::path& repo) {
    return ok("git_remote_status", {{"projectPath", text(repo)}});
  }
  Json push(const fs::path& repo) {
    return ok("git_push_current_branch", {{"projectPath", text(repo)}});
  }
  Json pull(const fs::path& repo) {
    return ok("git_pull_current_branch", {{"projectPath", text(repo)}});
  }
  // Gives the short name, such as origin/main. git exits with an error when the branch has no
  // upstream, so call this only where one should exist.
  std::string upstream_of(const fs::path& repo) {
    return git(repo, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  }
  // A repository with one commit and an empty bare remote named `remote`.
  fs::path repo_with_remote(const std::string& remote = "origin") {
    fs::path repo = repo_with_commit();
    // The path is fixed, so a second call within one test would reuse the same bare repository.
    // Nothing is pushed here and no upstream is set; a test that needs either does it itself.
    bare_ = sandbox_.init_bare(sandbox_.root() / "remote.git");
    git(repo, {"remote", "add", remote, text(bare_)});
    return repo;
  }
  // Filled in by repo_with_remote and an empty path until then.
  fs::path bare_;
};

TEST_F(GitRemoteTest, StatusOfFoldersThatHaveNoRemote) {
  fs::path plain = sandbox_.root() / "plain";
  fs::create_directories(plain);
  // A folder outside git is a normal answer with every key present, not a failure, so a caller can
  // read the record without checking for missing keys.
  Json record = status(plain);
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"isGitRepo", "hasRemote", "remoteName",
                                                       "remoteUrl", "currentBranch", "ahead",
                                                       "behind", "syncState", "lastError"}));
  EXPECT_EQ(record, (Json{{"isGitRepo", false},
                          {"hasRemote", false},
                          {"remoteName", nullptr},
                          {"remoteUrl", nullptr},
                          {"currentBranch", nullptr},
                          {"ahead", 0},
                          {"behind", 0},
                          {"syncState", "no_remote"},
                          {"lastError", nullptr}}));

  fs::path repo = repo_with_commit();
  record = status(repo);
  EXPECT_EQ(record["isGitRepo"], true);
  EXPECT_EQ(record["syncState"], "no_remote");
  EXPECT_EQ(record["currentBranch"], nullptr);  // not looked up without a remote

  const std::string missing = text(sandbox_.root() / "missing");
  // Unlike a plain folder, a path that does not exist fails the whole command.
  EXPECT_EQ(error("git_remote_status", {{"projectPath", missing}}),
            "Project path does not exist: " + missing);
}

TEST_F(GitRemoteTest, StatusFollowsTheUpstream) {
  fs::path repo = repo_with_remote();
  // No upstream yet.
  Json record = status(repo);
  EXPECT_EQ(record["hasRemote"], true);
  EXPECT_EQ(record["remoteName"], "origin");
  EXPECT_EQ(record["remoteUrl"], text(bare_));
  EXPECT_EQ(record["currentBranch"], "main");
  // The branch was never pushed, yet this is neither "updated" nor an error: without an upstream
  // there is nothing to compare with, so both counts are 0.
  EXPECT_EQ(record["syncState"], "up_to_date");
  EXPECT_EQ(record["lastError"], nullptr);

  // Pushing through the command sets the upstream, which the counts need. The two commits that
  // follow are then ahead of origin/main, giving 2 and 0.
  push(repo);
  sandbox_.commit_file(repo, "b.txt", "b\n");
  sandbox_.commit_file(repo, "c.txt", "c\n");
  record = status(repo);
  EXPECT_EQ(record["ahead"], 2);
  EXPECT_EQ(record["behind"], 0);
  EXPECT_EQ(record["syncState"], "updated");

  // Another clone moves the remote on; after a fetch this one is both ahead and behind.
  fs::path other = sandbox_.root() / "other";
  git(sandbox_.root(), {"clone", "-q", text(bare_), text(other)});
  sandbox_.commit_file(other, "d.txt", "d\n");
  git(other, {"push", "-q"});
  // The other clone's push changed only the bare repository. The upstream resolves to this
  // repository's own copy of origin/main, and the fetch is what brings that copy up to date.
  git(repo, {"fetch", "-q"});
  record = status(repo);
  EXPECT_EQ(record["ahead"], 2);
  EXPECT_EQ(record["behind"], 1);
  EXPECT_EQ(record["syncState"], "pull_required");

  // A detached HEAD has no branch, and the counts still run.
  git(repo, {"checkout", "-q", "--detach"});
  // The branch was 2 ahead and 1 behind a moment ago, but a detached HEAD has no upstream, so the
  // counts fall back to 0 and the state to "up_to_date".
  record = status(repo);
  EXPECT_EQ(record["currentBranch"], nullptr);
  EXPECT_EQ(record["syncState"], "up_to_date");
}

TEST_F(GitRemoteTest, StatusPrefersOriginAndReportsLookupFailures) {
  fs::path repo = repo_with_remote("upstream");
  EXPECT_EQ(status(repo)["remoteName"], "upstream");
  // git only records these addresses, so they need not exist. "aaa" sorts before "origin", which
  // shows that the choice goes by name and not by position.
  git(repo, {"remote", "add", "origin", "/elsewhere"});
  git(repo, {"remote", "add", "aaa", "/first"});
  EXPECT_EQ(status(repo)["remoteName"], "origin");
  // The branch follows upstream/main while the reported remote is origin. The counts go by the
  // branch's upstream, so the next commit makes it 1 ahead.
  git(repo, {"push", "-q", "-u", "upstream", "main"});
  sandbox_.commit_file(repo, "b.txt", "b\n");
  {
    // Only the address lookup fails here, with exit status 2 and no text, so the record carries a
    // message of its own. The branch and the counts are still filled in, but the state becomes
    // "error" despite being 1 ahead.
    GitStandIn stand_in("remote get-url origin", "", "", 2);
    Json record = status(repo);
    EXPECT_EQ(record["remoteUrl"], nullptr);
    EXPECT_EQ(record["lastError"], "Failed to resolve remote URL for 'origin'");
    EXPECT_EQ(record["currentBranch"], "main");
    EXPECT_EQ(record["ahead"], 1);
    EXPECT_EQ(record["syncState"], "error");
  }
  {
    // When git does print something, its trimmed text is reported in place of the general message.
    GitStandIn stand_in("remote get-url origin", "", "  error: no such remote \n", 2);
    EXPECT_EQ(status(repo)["lastError"], "error: no such remote");
  }
  {
    // Only the first colon of the listing's failure counts.
    GitStandIn stand_in("remote", "", "fatal: bad: config: here\n", 128);
    // A listing that fails leaves hasRemote false, as if there were none, so the state is what
    // tells the two apart: "error" here, "no_remote" for an empty list. Status drops the "Failed
    // to read remotes" lead-in, while push below reports the text with it.
    Json record = status(repo);
    EXPECT_EQ(record["hasRemote"], false);
    EXPECT_EQ(record["remoteName"], nullptr);
    EXPECT_EQ(record["syncState"], "error");
    EXPECT_EQ(record["lastError"], "fatal: bad: config: here");
    EXPECT_EQ(error("git_push_current_branch", {{"projectPath", text(repo)}}),
              "Failed to read remotes: fatal: bad: config: here");
  }
}

// Compared with the command's whole answer, so the wording here and in the command must change
// together.
constexpr const char* kUnsupportedUrl =
    "Unsupported repository URL: use an https://, ssh:// or file:// address, user@host:path or "
    "an absolute path.";

TEST(RemoteUrlTest, OnlyHttpsSshScpLikeAndFileAddressesAreAccepted) {
  struct Case {
    const char* url;
    bool accepted;
  };
  // The scheme is matched without regard to case. A double colon right after the first word makes
  // git start a transport helper, so those are refused, while the one inside "[::1]" is part of a
  // host and passes. A leading dash could be read as an option. The host:path form needs text on
  // both sides of the colon, and a line break is refused even in an otherwise good address.
  const Case cases[] = {
      {"https://example.com/team/repo.git", true},
      {"HTTPS://example.com/repo", true},
      {"ssh://git@example.com:2222/team/repo.git", true},
      {"ssh://[::1]/repo", true},
      {"git@example.com:team/repo.git", true},
      {"example.com:repo", true},
      {"file:///srv/git/repo.git", true},
      {"/srv/git/repo.git", true},
      {"ext::sh -c touch% /tmp/pwned", false},
      {"fd::17", false},
      {"transport::https://example.com/repo", false},
      {"-uhelp", false},
      {"http://example.com/repo", false},
      {"git://example.com/repo", false},
      {"ftp://example.com/repo", false},
      {"relative/path", false},
      {"./repo", false},
      {"host:", false},
      {":path", false},
      {"https://", false},
      {"git@example.com:repo\n[core]", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_accepted_remote_url(c.url), c.accepted) << c.url;
}

TEST_F(GitRemoteTest, AddRemoteChecksAndConfigures) {
  fs::path repo = repo_with_commit();
  fs::path bare = sandbox_.init_bare(sandbox_.root() / "remote.git");
  // Returns the raw reply, since this test looks at both refusals and successes.
  auto add = [&](const std::string& name, const std::string& url) {
    return h_.call("git_add_remote",
                   {{"projectPath", text(repo)}, {"remoteName", name}, {"remoteUrl", url}});
  };
  struct Refusal {
    std::string name;
    std::string url;
    std::string error;
  };
  // A blank address is reported first, even when the name is bad too, as the second row shows. The
  // whitespace rule for names goes beyond ASCII: U+00A0, the no-break space, is refused as well.
  const Refusal refusals[] = {
      {"origin", "  \n", "Repository URL is required."},
      {"my remote", "", "Repository URL is required."},
      {"my remote", "/x", "Remote name cannot contain whitespace."},
      {"my\u00a0remote", "/x", "Remote name cannot contain whitespace."},
      // A transport helper would run a program of the address's choosing.
      {"origin", "ext::sh -c touch% /tmp/pwned", kUnsupportedUrl},
      {"origin", "--upload-pack=touch /tmp/pwned", kUnsupportedUrl},
  };
  for (const auto& r : refusals) {
    auto reply = add(r.name, r.url);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, r.error) << r.name;
  }
  // A refused call must leave the repository's configuration as it was.
  EXPECT_EQ(git(repo, {"remote"}), "");

  // A blank name means origin; the address is trimmed.
  auto reply = add("   ", " " + text(bare) + " ");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, true);
  EXPECT_EQ(git(repo, {"remote", "get-url", "origin"}), text(bare));

  // An existing name gets its address changed; once the remote has the branch the upstream
  // follows.
  git(repo, {"push", "-q", "origin", "main"});
  git(repo, {"fetch", "-q", "origin"});
  fs::path second = sandbox_.init_bare(sandbox_.root() / "second.git");
  EXPECT_EQ(add("origin", text(second)).value, true);
  EXPECT_EQ(git(repo, {"remote", "get-url", "origin"}), text(second));
  // second.git is empty, so origin/main can only be the ref left from the first address; changing
  // a remote's address does not remove it.
  EXPECT_EQ(upstream_of(repo), "origin/main");

  // This name has no whitespace and passes the command's own checks, but git does not allow ".."
  // in a ref name and refuses it. Only the start of the message is compared, because the rest is
  // git's wording; rfind with position 0 can match nowhere but at the start.
  auto bad = add("bad..name", "/x");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value.get<std::string>().rfind("Failed to configure remote: ", 0), 0u)
      << bad.value.dump();

  fs::path plain = sandbox_.root() / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(error("git_add_remote",
                  {{"projectPath", text(plain)}, {"remoteName", "o"}, {"remoteUrl", "/x"}}),
            "Project path is not a git repository.");
}

TEST_F(GitRemoteTest, PushSetsTheUpstreamThenFailsWhenRejected) {
  fs::path repo = repo_with_remote();
  Json result = push(repo);
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"remoteName", "branch", "summary"}));
  EXPECT_EQ(
      result,
      (Json{{"remoteName", "origin"}, {"branch", "main"}, {"summary", "Pushed main to origin."}}));
  // The first push has to create the branch in the empty remote and also make it the upstream; the
  // second push below runs with that upstream in place.
  EXPECT_EQ(upstream_of(repo), "origin/main");
  EXPECT_EQ(git(bare_, {"rev-parse", "main"}), sandbox_.head(repo));

  sandbox_.commit_file(repo, "b.txt", "b\n");
  push(repo);
  EXPECT_EQ(git(bare_, {"rev-parse", "main"}), sandbox_.head(repo));

  // The remote moves on elsewhere: a push from here is not a fast-forward.
  fs::path other = sandbox_.root() / "other";
  git(sandbox_.root(), {"clone", "-q", text(bare_), text(other)});
  sandbox_.commit_file(other, "c.txt", "c\n");
  git(other, {"push", "-q"});
  // This commit and the other clone's share a parent, so neither contains the other and git
  // rejects the push. Without it the branch would merely be behind.
  sandbox_.commit_file(repo, "d.txt", "d\n");
  std::string text_of_error = error("git_push_current_branch", {{"projectPath", text(repo)}});
  EXPECT_EQ(text_of_error.rfind("Failed to push to remote: ", 0), 0u) << text_of_error;
  EXPECT_NE(text_of_error.find("rejected"), std::string::npos) << text_of_error;
}

TEST_F(GitRemoteTest, PullFastForwardsAndRefusesDivergence) {
  fs::path repo = repo_with_remote();
  git(repo, {"push", "-q", "origin", "main"});  // no upstream set here
  fs::path other = sandbox_.root() / "other";
  git(sandbox_.root(), {"clone", "-q", text(bare_), text(other)});
  sandbox_.commit_file(other, "b.txt", "b\n");
  git(other, {"push", "-q"});

  // Without an upstream the pull names the remote and the branch.
  EXPECT_EQ(pull(repo), (Json{{"remoteName", "origin"},
                              {"branch", "main"},
                              {"summary", "Pulled main from origin."}}));
  EXPECT_EQ(sandbox_.head(repo), sandbox_.head(other));

  // With one, a plain fast-forward pull.
  git(repo, {"branch", "-q", "--set-upstream-to", "origin/main"});
  sandbox_.commit_file(other, "c.txt", "c\n");
  git(other, {"push", "-q"});
  pull(repo);
  EXPECT_EQ(sandbox_.head(repo), sandbox_.head(other));

  // Both sides changed the same file: no fast-forward, and nothing is merged.
  sandbox_.commit_file(other, "a.txt", "theirs\n");
  git(other, {"push", "-q"});
  const std::string before = sandbox_.head(repo);
  sandbox_.commit_file(repo, "a.txt", "ours\n");
  const std::string ours = sandbox_.head(repo);
  std::string text_of_error = error("git_pull_current_branch", {{"projectPath", text(repo)}});
  EXPECT_EQ(text_of_error.rfind("Failed to pull from remote: ", 0), 0u) << text_of_error;
  // Makes sure the local commit really moved HEAD; otherwise the next check could pass without
  // showing that the pull left it alone.
  EXPECT_NE(before, ours);
  EXPECT_EQ(sandbox_.head(repo), ours);
  // Empty output means no conflict markers or half-finished merge were left in the working tree.
  EXPECT_EQ(git(repo, {"status", "--porcelain"}), "");
}

// A remote that never answers: the transfer is stopped at its time limit, with its helper,
// instead of holding a worker until the app ends.
TEST_F(GitRemoteTest, AStalledRemoteIsStoppedAtTheTimeLimit) {
  fs::path repo = repo_with_commit();
  const fs::path stall = sandbox_.root() / "stall.sh";
  // exec replaces the shell with sleep, so the helper is a single process and stopping it leaves
  // no child behind. 120 seconds is far beyond the limit set below.
  std::ofstream(stall) << "#!/bin/sh\nexec sleep 120\n";
  fs::permissions(stall, fs::perms::owner_all);
  system::testing::ScopedEnv ssh("GIT_SSH_COMMAND", stall.string());
  git(repo, {"remote", "add", "origin", "ssh://stalled.invalid/repo.git"});
  // The setter returns the limit it replaces, which is put back at the end. The message counts
  // whole seconds, so 1500 milliseconds reads as 1.
  const auto previous = set_git_transfer_time_limit(std::chrono::milliseconds(1500));
  struct Case {
    const char* command;
    const char* prefix;
  };
  for (const Case c : {Case{"git_push_current_branch", "Failed to push to remote: "},
                       Case{"git_pull_current_branch", "Failed to pull from remote: "}}) {
    // The remote never answers, so the limit ends the transfer whatever the machine's speed;
    // a transfer that outlived it would end with the helper, in another message.
    EXPECT_EQ(error(c.command, {{"projectPath", text(repo)}}),
              std::string(c.prefix) + "git did not finish within 1 seconds and was stopped");
  }
  set_git_transfer_time_limit(previous);
}

// Transfers stalled on remotes that never answer hold transfer threads only: a search, which
// runs on the blocking pool, is answered while every one of them still waits.
TEST_F(GitRemoteTest, StalledTransfersLeaveTheBlockingPoolFree) {
  // Each remote answers nothing until the test lets it go, and then hangs up.
  const fs::path started = sandbox_.root() / "started";
  const fs::path release = sandbox_.root() / "release";
  fs::create_directories(started);
  const fs::path stall = sandbox_.root() / "stall.sh";
  // The shell expands $$ to its own process id, so each script leaves a separate file in `started`
  // and the number of files is the number of waiting remotes. The script then polls for the
  // release file and exits without having printed anything.
  std::ofstream(stall) << "#!/bin/sh\ntouch '" << started.string() << "/'$$\nwhile [ ! -e '"
                       << release.string() << "' ]; do sleep 0.05; done\n";
  fs::permissions(stall, fs::perms::owner_all);
  // Creates the release file when the test is left by any path, including a failed ASSERT, so the
  // scripts do not go on polling. The braces matter: with parentheses the statement would declare
  // a local variable called file and create nothing.
  struct Release {
    fs::path file;
    ~Release() { std::ofstream{file}; }
  } let_go{release};
  system::testing::ScopedEnv ssh("GIT_SSH_COMMAND", stall.string());
  // Much longer than the test's own 60-second waits, so the release file, and not the limit, is
  // what ends the transfers.
  const auto previous = set_git_transfer_time_limit(std::chrono::minutes(10));
  std::vector<std::shared_ptr<commands::testing::FutureReply>> transfers;
  for (int i = 0; i < 4; ++i) {
    const fs::path repo = repo_with_commit("repo" + std::to_string(i));
    git(repo, {"remote", "add", "origin", "ssh://stalled.invalid/repo.git"});
    transfers.push_back(std::make_shared<commands::testing::FutureReply>());
    // Even numbers pull and odd ones push, each in its own repository. dispatch is given the reply
    // object to fill in later, and the shared pointer kept in the vector lets the test look at it
    // afterwards.
    h_.dispatcher().dispatch({i % 2 == 0 ? "git_pull_current_branch" : "git_push_current_branch",
                              {{"projectPath", text(repo)}}, "main", transfers.back()});
  }
  const fs::path project = sandbox_.root() / "project";
  fs::create_directories(project / ".tamsork");
  std::ofstream(project / ".tamsork" / "a.md") << "the cat\n";
  h_.add_notebook("nb", project);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto stalled = [&] {
    return std::distance(fs::directory_iterator(started), fs::directory_iterator());
  };
  while (stalled() < 4 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The search proves nothing unless all four transfers are already waiting, so the test stops
  // here if they are not.
  ASSERT_EQ(stalled(), 4) << "the transfers never reached their remotes";

  auto search = std::make_shared<commands::testing::FutureReply>();
  h_.dispatcher().dispatch(
      {"search_notebook_text", {{"projectPath", text(project)}, {"query", "cat"}}, "main", search});
  ASSERT_TRUE(search->ready(std::chrono::seconds(60))) << "the search waited for the transfers";
  const commands::CommandReply found = search->wait();
  ASSERT_TRUE(found.ok) << found.value.dump();
  EXPECT_EQ(found.value.at("totalMatches"), 1);
  // A wait of 0 seconds only asks whether the reply is there. None may be, or the search might
  // have been answered on a thread that a finished transfer had given back.
  for (const auto& transfer : transfers) {
    EXPECT_FALSE(transfer->ready(std::chrono::seconds(0))) << "a transfer ended before the search";
  }
  // Lets all four scripts exit. git then loses its connection, and each transfer must end with the
  // failure text of its own command, following the same even and odd split as above.
  std::ofstream{release};
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const commands::CommandReply reply = transfers[i]->wait();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.get<std::string>().rfind(
                  i % 2 == 0 ? "Failed to pull from remote: " : "Failed to push to remote: ", 0),
              0u)
        << reply.value.dump();
  }
  set_git_transfer_time_limit(previous);
}

TEST_F(GitRemoteTest, PushAndPullRefusals) {
  fs::path plain = sandbox_.root() / "plain";
  fs::create_directories(plain);
  fs::path lonely = repo_with_commit("lonely");
  // Has to come before the empty repository is given its remote, because this call fills in bare_.
  fs::path detached = repo_with_remote();
  git(detached, {"checkout", "-q", "--detach"});
  fs::path empty = sandbox_.init(sandbox_.root() / "empty");
  git(empty, {"remote", "add", "origin", text(bare_)});
  struct Case {
    fs::path repo;
    std::string push;
    std::string pull;
  };
  // The checks run in order: a git repository, then a remote, then a branch. Each row passes the
  // earlier checks and stops at the next one; the empty repository has a remote, so it gets as far
  // as the branch.
  const std::vector<Case> cases = {
      {plain, "Project path is not a git repository.", "Project path is not a git repository."},
      {lonely, "No remote configured. Add a remote before pushing.",
       "No remote configured. Add a remote before pulling."},
      {detached, "Current HEAD is detached. Check out a branch before pushing.",
       "Current HEAD is detached. Check out a branch before pulling."},
      // A repository without commits has no branch to name.
      {empty, "Current HEAD is detached. Check out a branch before pushing.",
       "Current HEAD is detached. Check out a branch before pulling."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("git_push_current_branch", {{"projectPath", text(c.repo)}}), c.push);
    EXPECT_EQ(error("git_pull_current_branch", {{"projectPath", text(c.repo)}}), c.pull);
  }
  // What push and pull refuse, status still answers: no branch, nothing to count, and no error
  // state.
  Json record = status(empty);
  EXPECT_EQ(record["currentBranch"], nullptr);
  EXPECT_EQ(record["syncState"], "up_to_date");
}

}  // namespace
}  // namespace tamsork::core
