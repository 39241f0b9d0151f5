#pragma once

// One walk of a notebook folder, kept in memory so that any number of links can be checked
// against it without asking the disk again. A scan is built once, then only read, and lives
// for one call: nothing is cached between calls.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamsork_notebook {

struct NotebookScan {
  // The path key of every file found.
  std::unordered_set<std::string> files;
  // The path key of every folder found, the walked folder itself included.
  std::unordered_set<std::string> folders;
  // File name (exact, case kept) → the full path text of every file of that name, in walk
  // order.
  std::unordered_map<std::string, std::vector<std::string>> files_by_name;
};

// The walk of `notebook_folder`, meant to run on a blocking pool. A folder that is missing or
// not a directory gives an empty scan; folders and entries that cannot be read add nothing.
// Never fails.
NotebookScan scan_notebook_blocking_task(const std::string& notebook_folder);

// Adds everything below `folder` to `scan` (not the folder itself).
void scan_notebook_folder(const std::filesystem::path& folder, NotebookScan& scan);

// True when the path key of `path` is among the files (folders) of the scan.
bool notebook_scan_has_file(const NotebookScan& scan, std::string_view path);
bool notebook_scan_has_folder(const NotebookScan& scan, std::string_view path);

// The full path of the one file named `file_name` (exact case) whose path key differs from
// that of `old_path`; nullopt when there is no such file or more than one.
std::optional<std::string> unique_relocation_candidate(const NotebookScan& scan,
                                                       std::string_view file_name,
                                                       std::string_view old_path);

// The walk behind the scan and behind a linked folder's listing. Symbolic links are followed,
// and every folder the walk meets, by any path, is reported; but no folder's contents are
// walked twice (folders are told apart by device and inode), so links forming a cycle end the
// walk instead of repeating it. A folder is walked under its own path first: folders reached
// through a link are walked last, and only when their contents were not already walked.
// With `stay_inside` set, a link that leads out of `root` is reported but not entered.
// Listings that cannot be opened and entries that cannot be read are skipped silently; an
// entry whose name is not UTF-8 is skipped (a folder with all below it) and logged once per
// folder (see unlistable_names.hpp).
struct FolderWalkEntry {
  const std::filesystem::path& folder;  // the folder being listed (below `root` by path)
  const std::filesystem::path& path;    // `folder` joined with the entry's name
  bool is_folder = false;               // else a regular file
};
void walk_folder_tree(const std::filesystem::path& root, bool stay_inside,
                      const std::function<void(const FolderWalkEntry&)>& visit);

}  // namespace tamsork_notebook
