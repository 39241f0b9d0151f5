#pragma once

// Small questions and changes about a folder before it is treated as a repository: making it
// a new repository whose first branch is `main`, adding a path to the repository's own ignore
// list `.git/info/exclude`, and finding the nearest folder at or above a path that holds a
// `.git` entry. Failures are thrown as GitError.

#include <optional>
#include <string>

namespace tamsork::core {

// Runs `git init` unless the folder already is a repository top, points HEAD at
// refs/heads/main, and answers whether the folder is a repository top afterwards.
bool init_git_repo(const std::string& project_path);

// Appends the trimmed `relative_path` as one line of `.git/info/exclude` unless a line already
// reads the same (trimmed). Calls for one repository are serialised within the process, and
// the file is replaced whole through a synced temporary file, so no line is ever lost. An
// exclude file that cannot be read is left alone and reported. A path with U+FFFD that names
// nothing is refused: it is most likely a name that is not UTF-8, decoded on its way here.
void exclude_path_from_git(const std::string& project_path, const std::string& relative_path);

// The first folder, starting at the trimmed `path` and going up by the text of the path, that
// holds an entry named ".git" (links followed); none for a blank path or when no folder up to
// the top holds one. Never fails and does not run git.
std::optional<std::string> find_enclosing_git_root(const std::string& path);

}  // namespace tamsork::core
