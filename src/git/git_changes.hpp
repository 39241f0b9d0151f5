#pragma once

// The uncommitted state of a repository: the changed files with their line counts, the diff
// of a file or folder (with diffs made up for files git does not track yet), the commit of what
// the page listed, and a stamp of the status for following the repository. Every operation
// checks first that `project_path` is the top of a repository and then runs git through
// run_git_command, one process after another, with `project_path` exactly as given and every
// path after "--" or in a pathspec file. Failures are thrown as GitError.

#include <cstdint>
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
// left out and logged, one warn line for the listing.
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
// the trimmed `message`. Under the repository's lock it reads the status afresh and refuses,
// committing nothing, when the changes are no longer the ones shown: the page shows the new list
// and asks again. The files are staged in a copy of the index and committed from it, by their
// paths as git printed them, so a file that appears meanwhile stays out, and a refused commit
// (a hook, a failure) leaves the repository's own index as it was; after the commit the
// committed paths of that index are brought up to the new commit. Refuses too when a changed
// path is not UTF-8: the listing leaves such a path out, and the user would believe it
// committed.
GitCommitResult git_local_commit(const std::string& project_path, const std::string& message,
                                 const std::vector<ShownChange>& shown);

// A short text that changes when the repository's state as the Git view shows it changes: the
// status of every file (untracked ones included), the size and time of each changed file, the
// branch and its commit. Read with one status run, for a page that checks now and then whether
// to read the rest again.
std::string git_status_stamp(const std::string& project_path);

}  // namespace tamsork::core
