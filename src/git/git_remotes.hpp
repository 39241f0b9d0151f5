#pragma once

// A repository's remote side: its status against the upstream, adding or changing a remote,
// and pushing or fast-forward pulling the current branch. Each operation checks first that
// `project_path` is the top of a repository, runs git only through run_git_command and keeps
// nothing between calls. Failures are thrown as GitError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsork::core {

struct GitRemoteStatus {
  bool is_git_repo = false;
  bool has_remote = false;
  std::optional<std::string> remote_name;
  std::optional<std::string> remote_url;
  std::optional<std::string> current_branch;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::string sync_state = "no_remote";  // "no_remote", "error", "pull_required", "updated",
                                         // "up_to_date"
  std::optional<std::string> last_error;
};

struct GitSyncResult {
  std::string remote_name;
  std::string branch;
  std::string summary;
};

// "origin" when it is among `remotes`, else the first; none for an empty list.
std::optional<std::string> preferred_remote(const std::vector<std::string>& remotes);

// The ahead and behind counts of `git rev-list --left-right --count` output; a word that is
// missing or not an unsigned 32-bit number counts 0.
std::pair<std::uint32_t, std::uint32_t> parse_ahead_behind(std::string_view output);

// The sync state word for the counts and whether an error was recorded.
std::string sync_state_for(bool has_error, std::uint32_t ahead, std::uint32_t behind);

// Not a repository top gives a status with `is_git_repo` false rather than an error.
GitRemoteStatus git_remote_status(const std::string& project_path);

// Whether git may be given `url` as a remote: an https://, ssh:// or file:// address, the
// scp-like user@host:path or an absolute path. Every other form, above all the transport
// helpers "<helper>::<address>" that run programs, and anything git would read as an
// option, is refused.
bool is_accepted_remote_url(std::string_view url);

// Adds the remote (or changes its address when the name exists) and points the current
// branch's upstream at it. A URL that is_accepted_remote_url refuses is refused before git
// runs.
void git_add_remote(const std::string& project_path, const std::string& remote_name,
                    const std::string& remote_url);

GitSyncResult git_push_current_branch(const std::string& project_path);
GitSyncResult git_pull_current_branch(const std::string& project_path);

}  // namespace tamsork::core
