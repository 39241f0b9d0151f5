#pragma once

// The uncommitted state of a repository: the changed files with their line counts, the diff
// of a file or folder (with diffs made up for files git does not track yet), the commit of what
// the page listed, and a stamp of the status for following the repository. Every operation
// checks first that `project_path` is the top of a repository and then runs git through
// run_git_command, one process after another, with `project_path` exactly as given and every
// path after "--" or in a pathspec file. Failures are thrown as GitError.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork::core {

// One entry of git's NUL-terminated porcelain status (version 1). For a rename or copy the
// path is the new one; the source path is read past.
struct PorcelainEntry {
  std::string path;        // decoded as UTF-8, invalid sequences replaced
  std::string path_bytes;  // as git printed it: a name that is not UTF-8 is told by these
  char index_letter = ' ';
  char work_tree_letter = ' ';
};

struct GitLocalChange {
  std::string path;
  std::string status;  // "untracked", "conflicted", "renamed", "deleted", "added", "modified"
  std::uint32_t added_lines = 0;
  std::uint32_t deleted_lines = 0;
  // Empty when the change can be committed from here; otherwise why it cannot (a name that is
  // not UTF-8, whose `path` is then its bytes escaped, a text that names no file).
  std::string cannot_commit;
};

struct GitCommitResult {
  std::string commit_sha;
  std::string summary;
};

struct NumstatTotals {
  std::uint32_t added = 0;
  std::uint32_t deleted = 0;
};

// Reads `git status --porcelain -z` output. Throws GitError
// "Failed to parse git status output: <reason>." for output that is cut short or malformed.
std::vector<PorcelainEntry> parse_porcelain_status(std::string_view output);

// The status word of an entry, by its two letters.
std::string change_status(char index_letter, char work_tree_letter);

// Totals of `git diff --numstat` output; fields that are not plain counts (a binary file's
// "-") count 0, and the totals stop at the largest 32-bit value.
NumstatTotals sum_numstat_counts(std::string_view text);

// Appends the trimmed `section` to `buffer`, one empty line after what is there already and
// one line feed at its end; a blank section changes nothing.
void append_diff_section(std::string& buffer, std::string_view section);

// The number of lines of `text`: a final line without line feed counts, an empty text has
// none.
std::uint32_t count_text_lines(std::string_view text);

// The made-up diff of every untracked file at or under `path` in the repository at `folder`.
// A symbolic link is shown as a link whose content is its target text, never the content of
// what it leads to.
std::string synthesize_untracked_diff(const std::string& folder, const std::string& path);

// Every changed, added, deleted, renamed, conflicted and untracked file, sorted by the bytes
// of its path. A path that is not UTF-8 could only reach the page as another name, so it is
// listed by its escaped bytes with the reason it cannot be committed from here.
std::vector<GitLocalChange> git_local_changes(const std::string& project_path);

// The diff of one file (unstaged, else staged, else made up when untracked) or of a folder
// (all three joined; untracked files whose paths are not UTF-8 left out and logged). A path
// with U+FFFD that names no file and has no changes is refused rather than answered with an
// empty diff: it is most likely a name that is not UTF-8, decoded on its way to the page.
std::string git_file_diff(const std::string& project_path, const std::string& file_path);

// A change as the page was shown it: its path and status word, as git_local_changes gave them.
struct ShownChange {
  std::string path;
  std::string status;
};

// Commits exactly the changes the page showed (`shown`, as git_local_changes listed them) with
// the trimmed `message`. It copies the repository's index first and reads the status against
// that copy, refusing, committing nothing, when the changes are no longer the ones shown: the
// page shows the new list and asks again. The files are staged in the copy and committed from
// it, by their paths as git printed them, so a file that appears or is staged meanwhile stays
// out. Before the commit, under git's own lock on the index, the repository's index takes the
// listed paths as the commit will hold them, except paths the user staged anew since the copy,
// which keep their staging; when that lock cannot be had, nothing is committed. A refused
// commit (a hook, a failure) puts the index back as it was when nobody changed it meanwhile.
// Refuses too when a changed path is not UTF-8: it cannot be named to git from the page.
// Answers the commit git's summary names, and only while HEAD is that commit; when another
// program moved HEAD meanwhile (a reset that read HEAD before the commit writes it back after),
// the error names the commit made and where HEAD is.
GitCommitResult git_local_commit(const std::string& project_path, const std::string& message,
                                 const std::vector<ShownChange>& shown);

// The points of a commit at which a test acts as the user's own git would.
enum class CommitStep {
  index_copied,       // the index is copied; the status against the copy is read next
  index_update_next,  // the copy holds the commit; the repository's index is brought up next
  index_lock_busy,    // another program holds the index's lock; the commit waits for it
};

// The function called at each step, for tests; an empty one (the default) is not called.
void set_commit_step_hook(std::function<void(CommitStep)> hook);

// How long a commit waits for another program's lock on the index before it refuses (ten
// seconds unless changed); returns the wait it replaced.
std::chrono::milliseconds set_index_lock_wait(std::chrono::milliseconds wait);

// A short text that changes when the repository's state as the Git view shows it changes: the
// status of every file (untracked ones included), the size and time of each changed file, the
// branch and its commit. Read with one status run, for a page that checks now and then whether
// to read the rest again.
std::string git_status_stamp(const std::string& project_path);

}  // namespace tamsork::core
