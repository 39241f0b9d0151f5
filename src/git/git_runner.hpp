#pragma once

// The one road to the `git` program: every git operation of the application runs git through
// run_git_command, pointed at a folder with "-C", and turns a failed run into an error text
// with git_error_message. Also the shared small readers of a repository: whether a folder is
// the top of a working tree, its remotes and its current branch.
//
// git runs with LC_ALL=C so the complaints that callers look for ("does not have any commits
// yet", "nothing to commit") read the same on every desktop, whatever language the user's
// environment asks for, and with GIT_OPTIONAL_LOCKS=0, so that the Git view's reads (which run
// every few seconds) never take the index's lock from under the user's own git. A run blocks
// its thread until git has exited and both output streams are read whole. Only transfers
// (push, pull, clone), which wait on other machines, have a time limit.
//
// Failures are thrown as GitError, whose what() is the error text the user sees.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsork::core {

// A git operation's failure; what() is the whole error text.
class GitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// git could not be started (or its output not collected). what() is
// "Failed to execute git command: <cause>"; cause() is the system's text alone, for callers
// that word the failure their own way.
class GitStartError : public GitError {
 public:
  explicit GitStartError(std::string cause);
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

// What a finished git run printed, as raw bytes.
struct GitOutput {
  int exit_status = -1;  // -1 when git was ended by a signal
  int signal = 0;        // the signal that ended it, else 0
  std::string standard_output;
  std::string standard_error;

  // Only a normal end with exit code 0 is a success.
  bool succeeded() const { return exit_status == 0 && signal == 0; }
};

// Runs `git -C <folder> <arguments…>` (found through PATH, never a shell, standard input from
// nothing) and waits for it. A non-zero exit is returned, not thrown; throws GitStartError
// when git cannot be started.
GitOutput run_git_command(const std::string& folder, const std::vector<std::string>& arguments);

// As run_git_command with these variables set in git's environment (GIT_INDEX_FILE, …).
GitOutput run_git_command(const std::string& folder, const std::vector<std::string>& arguments,
                          const std::vector<std::pair<std::string, std::string>>& environment);

// As run_git_command for a run that talks to a remote: it never asks on a terminal, runs in a
// session of its own and is ended with its helpers (ssh, credential programs) once
// git_transfer_time_limit() has passed, so a stalled remote cannot hold a worker for ever.
// A run that was ended so fails with standard error "git did not finish within <n> seconds
// and was stopped".
GitOutput run_git_transfer(const std::string& folder, const std::vector<std::string>& arguments);

// Ten minutes unless changed; the setter returns the limit it replaced.
std::chrono::milliseconds git_transfer_time_limit();
std::chrono::milliseconds set_git_transfer_time_limit(std::chrono::milliseconds limit);

// `message`, or `message: <git's trimmed standard error>` when git printed more than white
// space there.
std::string git_error_message(std::string_view message, std::string_view standard_error);

// Bytes printed by git as UTF-8 text (invalid sequences replaced by U+FFFD), trimmed of
// Unicode White_Space.
std::string trimmed_git_text(std::string_view bytes);

// True when `project_path` is the top folder of a git working tree: it holds a `.git` entry
// and git names it (or the same folder through links) as the top level. Throws GitError
// "Project path does not exist: <path>", "Project path is not a directory: <path>", or
// GitStartError.
bool is_git_root(const std::string& project_path);

// is_git_root, or throws GitError "Project path is not a git repository.".
void require_git_root(const std::string& project_path);

// The names of the repository's remotes in git's order. Throws GitStartError, or GitError
// "Failed to read remotes[: <git detail>]".
std::vector<std::string> list_git_remotes(const std::string& folder);

// The checked-out branch; none for a detached HEAD or when git cannot tell. Throws
// GitStartError only.
std::optional<std::string> current_git_branch(const std::string& folder);

// The path text (invalid UTF-8 replaced) with every "\" turned into "/" and every trailing
// "/" removed; a path made only of slashes becomes empty.
std::string to_forward_slashes(std::string_view path);

// True when `path` holds U+FFFD and nothing exists at `path` inside `folder` (an absolute
// path alone; links not followed): the mark of a name that was not UTF-8 and reached us
// decoded into another one, which a command must not act on as if it were the file.
bool names_nothing_after_decoding(const std::string& folder, const std::string& path);

// The lines of `text` (split at line feeds, a carriage return before one belonging to the
// break), each trimmed, blank ones left out.
std::vector<std::string> nonempty_trimmed_lines(std::string_view text);

}  // namespace tamsork::core
