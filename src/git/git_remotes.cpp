/*
 * Reports how the current branch stands against its upstream, sets up remotes, and pushes or
 * pulls. The operations share the same questions: which remotes exist, which one is preferred,
 * which branch is checked out and whether it has an upstream. The status query records a failed
 * remote listing or address lookup in its result, while the changing operations throw. Adding a
 * remote tries to set the upstream, and a first push sets it when that did not work; later calls
 * then find it.
 */
#include "git/git_remotes.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "git/git_runner.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::core {
namespace {

// Takes an optional plus sign and digits, so "+7" gives 7 while "-1", "7x" and "4294967296" give
// 0. The range is checked after each digit, so the 64-bit value never gets near its own limit.
std::uint32_t parse_u32_or_zero(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// Compares characters directly, so the result does not depend on the locale and bytes above 127
// are simply not spaces.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Zero exit of the lookup means the current branch has an upstream; its name is not used.
bool has_upstream(const std::string& folder) {
  // Git also exits with a failure here when HEAD is detached, so that case counts as having no
  // upstream.
  GitOutput output =
      run_git_command(folder, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  return output.succeeded();
}

// The text after the first ":" of a failure, trimmed; the whole text when it has none.
std::string after_first_colon(const std::string& text) {
  // Drops the leading context of a message: "A: b: c" becomes "b: c", as later colons stay.
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) return text;
  return tamsork_notebook::text::trimmed(std::string_view(text).substr(colon + 1));
}

enum class SyncDirection { push, pull };

// Push and pull share one path: a repository top, a remote and a checked-out branch are required
// in this order, and each missing one throws before any transfer starts.
GitSyncResult sync_current_branch(const std::string& project_path, SyncDirection direction) {
  const bool push = direction == SyncDirection::push;
  const std::string verb = push ? "pushing" : "pulling";
  require_git_root(project_path);
  auto remote = preferred_remote(list_git_remotes(project_path));
  if (!remote) throw GitError("No remote configured. Add a remote before " + verb + ".");
  auto branch = current_git_branch(project_path);
  if (!branch) {
    throw GitError("Current HEAD is detached. Check out a branch before " + verb + ".");
  }
  const bool upstream = has_upstream(project_path);
  std::vector<std::string> arguments;
  if (push) {
    // Without an upstream, -u makes git record the pushed branch as one, so the next push or pull
    // takes the other form.
    arguments = upstream ? std::vector<std::string>{"push", *remote, *branch}
                         : std::vector<std::string>{"push", "-u", *remote, *branch};
  } else {
    // With an upstream git takes the source from its configuration; without one it must be named.
    // --ff-only makes git fail when both sides have commits of their own, rather than create a
    // merge.
    arguments = upstream ? std::vector<std::string>{"pull", "--ff-only"}
                         : std::vector<std::string>{"pull", "--ff-only", *remote, *branch};
  }
  GitOutput output = run_git_transfer(project_path, arguments);
  if (!output.succeeded()) {
    throw GitError(git_error_message(
        push ? "Failed to push to remote" : "Failed to pull from remote", output.standard_error));
  }
  GitSyncResult result;
  result.remote_name = *remote;
  result.branch = *branch;
  result.summary = push ? "Pushed " + *branch + " to " + *remote + "."
                        : "Pulled " + *branch + " from " + *remote + ".";
  return result;
}

}  // namespace

std::optional<std::string> preferred_remote(const std::vector<std::string>& remotes) {
  if (std::find(remotes.begin(), remotes.end(), "origin") != remotes.end()) return "origin";
  if (remotes.empty()) return std::nullopt;
  return remotes.front();
}

std::pair<std::uint32_t, std::uint32_t> parse_ahead_behind(std::string_view output) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // Splits off at most two words and ignores the rest: "3\t1\n" gives 3 ahead and 1 behind, and
  // blank output gives 0 for both.
  while (i < output.size() && words.size() < 2) {
    while (i < output.size() && is_ascii_space(output[i])) ++i;
    std::size_t start = i;
    while (i < output.size() && !is_ascii_space(output[i])) ++i;
    if (i > start) words.push_back(output.substr(start, i - start));
  }
  std::uint32_t ahead = words.size() > 0 ? parse_u32_or_zero(words[0]) : 0;
  std::uint32_t behind = words.size() > 1 ? parse_u32_or_zero(words[1]) : 0;
  return {ahead, behind};
}

// The order of the tests decides: with 2 ahead and 3 behind the answer is "pull_required", because
// a plain push would be rejected until the upstream's commits are taken in.
std::string sync_state_for(bool has_error, std::uint32_t ahead, std::uint32_t behind) {
  if (has_error) return "error";
  if (behind > 0) return "pull_required";
  if (ahead > 0) return "updated";
  return "up_to_date";
}

// Fills the status step by step and returns early with what is known so far; the fields not
// reached keep their defaults, among them the "no_remote" state.
GitRemoteStatus git_remote_status(const std::string& project_path) {
  GitRemoteStatus status;
  if (!is_git_root(project_path)) return status;
  status.is_git_repo = true;

  std::vector<std::string> remotes;
  try {
    remotes = list_git_remotes(project_path);
  } catch (const GitError& failure) {
    status.sync_state = "error";
    status.last_error = after_first_colon(failure.what());
    return status;
  }
  auto remote = preferred_remote(remotes);
  if (!remote) return status;  // "no_remote"
  status.has_remote = true;
  status.remote_name = remote;

  // A failed address lookup does not end the query: the branch and counts are still filled in, but
  // the recorded error makes the final state "error".
  GitOutput url = run_git_command(project_path, {"remote", "get-url", *remote});
  if (url.succeeded()) {
    status.remote_url = trimmed_git_text(url.standard_output);
  } else {
    std::string complaint = trimmed_git_text(url.standard_error);
    status.last_error =
        complaint.empty() ? "Failed to resolve remote URL for '" + *remote + "'" : complaint;
  }

  status.current_branch = current_git_branch(project_path);
  // Without an upstream, or when counting fails, both counts stay 0 and the state is "up_to_date"
  // unless an error was recorded.
  if (has_upstream(project_path)) {
    // The three dots select commits reachable from just one side; left is HEAD, hence ahead, and
    // right is the upstream, hence behind. No fetch happens here, so the counts reflect the
    // upstream as last fetched.
    GitOutput counts = run_git_command(
        project_path, {"rev-list", "--left-right", "--count", "HEAD...@{upstream}"});
    if (counts.succeeded()) {
      std::tie(status.ahead, status.behind) =
          parse_ahead_behind(system::utf8::lossy(counts.standard_output));
    }
  }
  status.sync_state = sync_state_for(status.last_error.has_value(), status.ahead, status.behind);
  return status;
}

bool is_accepted_remote_url(std::string_view url) {
  if (url.empty() || url.front() == '-') return false;
  for (const char c : url) {
    // The cast matters where char is signed: bytes of a non-ASCII name would be negative there and
    // be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  const auto has_scheme = [&](std::string_view scheme) {
    return url.size() > scheme.size() &&
           tamsork_notebook::text::to_lower(std::string(url.substr(0, scheme.size()))) == scheme;
  };
  if (has_scheme("https://") || has_scheme("ssh://") || has_scheme("file://")) return true;
  // Any other scheme (http, git, ftp, …) is refused, not read as a host named after it.
  if (url.find("://") != std::string_view::npos) return false;
  // Has to come before the colon tests, so that an absolute path such as "/srv/a:b" is accepted
  // although it holds a colon.
  if (url.front() == '/') return true;
  // scp-like: a host (with an optional user) that holds no "/" before the first ":", and a
  // path after it. "helper::address" would run a helper program.
  const std::size_t colon = url.find(':');
  // Both sides of the colon must have text: "git@host:repo" passes this test, while "host:" and
  // ":repo" do not.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= url.size()) return false;
  const std::string_view host = url.substr(0, colon);
  if (host.find('/') != std::string_view::npos || url[colon + 1] == ':') return false;
  return host.find_first_of(" \t") == std::string_view::npos;
}

void git_add_remote(const std::string& project_path, const std::string& remote_name,
                    const std::string& remote_url) {
  require_git_root(project_path);
  std::string name = tamsork_notebook::text::trimmed(remote_name);
  if (name.empty()) name = "origin";
  const std::string url = tamsork_notebook::text::trimmed(remote_url);
  if (url.empty()) throw GitError("Repository URL is required.");
  if (tamsork_notebook::text::contains_white_space(name)) {
    throw GitError("Remote name cannot contain whitespace.");
  }
  if (!is_accepted_remote_url(url)) {
    throw GitError(
        "Unsupported repository URL: use an https://, ssh:// or file:// address, user@host:path "
        "or an absolute path.");
  }
  std::vector<std::string> remotes = list_git_remotes(project_path);
  const bool known = std::find(remotes.begin(), remotes.end(), name) != remotes.end();
  // Git refuses to add a name that exists already, so a known remote gets its address replaced
  // instead.
  GitOutput configured =
      run_git_command(project_path, {"remote", known ? "set-url" : "add", name, url});
  if (!configured.succeeded()) {
    throw GitError(git_error_message("Failed to configure remote", configured.standard_error));
  }
  // With a detached HEAD there is no branch to link, and the remote stays configured without this
  // step. A failing exit status is not looked at either, so the outcome here does not affect the
  // caller.
  if (auto branch = current_git_branch(project_path)) {
    // The remote may not have the branch yet; the upstream is then set by the first push.
    try {
      run_git_command(project_path, {"branch", "--set-upstream-to", name + "/" + *branch, *branch});
    } catch (const GitError&) {
    }
  }
}

GitSyncResult git_push_current_branch(const std::string& project_path) {
  return sync_current_branch(project_path, SyncDirection::push);
}

GitSyncResult git_pull_current_branch(const std::string& project_path) {
  return sync_current_branch(project_path, SyncDirection::pull);
}

}  // namespace tamsork::core
