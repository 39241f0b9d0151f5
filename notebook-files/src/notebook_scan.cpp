/*
 * Walks a folder tree and indexes what it finds, so that later questions about a path are answered
 * from memory instead of from disk. The walk reports folders and regular files to a callback, and
 * the scan's callback stores them under path keys and, for files, under their names too. Linked
 * folders wait until the tree at hand is finished, and one set of device and inode numbers, shared
 * by all these passes, keeps a folder from being listed twice. The lookups fold their argument
 * with the same path_key, so slash style and ASCII letter case do not matter.
 */
#include "tamsork_notebook/notebook_scan.hpp"

#include <sys/stat.h>

#include <set>
#include <system_error>
#include <utility>

#include "tamsork_notebook/path_keys.hpp"
#include "tamsork_notebook/unlistable_names.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork_notebook {
namespace {

namespace utf8 = tamsork::system::utf8;

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return utf8::lossy(path.native()); }

class FolderTreeWalk {
 public:
  FolderTreeWalk(const fs::path& root, bool stay_inside,
                 const std::function<void(const FolderWalkEntry&)>& visit)
      : root_(root), stay_inside_(stay_inside), visit_(visit) {
    // Resolved once, for may_follow to compare link targets with. If that fails, canonical_root_
    // stays empty and no link is followed, though real subfolders are still walked.
    if (stay_inside_) {
      std::error_code ec;
      const fs::path canonical = fs::canonical(root_, ec);
      if (!ec) canonical_root_ = canonical.native();
    }
  }

  void run() {
    if (!enter(root_)) return;
    walk(root_);
    // Growing while it is read: a folder walked here may meet further links.
    for (std::size_t i = 0; i < linked_folders_.size(); ++i) {
      // A copy, since walk() may append to linked_folders_ and reallocate it under a reference.
      const fs::path folder = linked_folders_[i];
      // Entering only now, not when the link was queued, lets the real folder win: with root/a
      // linking to root/b, the contents are reported under root/b and the link adds nothing.
      if (enter(folder)) walk(folder);
    }
  }

 private:
  struct Listing {
    fs::path folder;
    fs::directory_iterator entries;
    UnlistableNames skipped;
  };

  // Marks the folder's contents as walked; false when they already were, or when the folder
  // cannot be identified (then it cannot be listed either).
  bool enter(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    // stat follows links, so a link and its target give the same pair, and the second emplace
    // returns false.
    return entered_.emplace(info.st_dev, info.st_ino).second;
  }

  // Whether a link to a folder may be followed: always, unless the walk stays inside its root.
  bool may_follow(const fs::path& link) const {
    if (!stay_inside_) return true;
    if (!canonical_root_) return false;
    std::error_code ec;
    const fs::path target = fs::canonical(link, ec);
    return !ec && resolved_path_is_within(target.native(), *canonical_root_);
  }

  // Depth first, in listing order, with a stack of open listings rather than recursion, so
  // that a deep tree cannot exhaust the thread's stack.
  void walk(const fs::path& start) {
    std::vector<Listing> stack;
    push_listing(stack, start);
    while (!stack.empty()) {
      std::optional<fs::directory_entry> entry = next_dir_entry(stack.back().entries);
      if (!entry) {
        stack.back().skipped.log(kNotebookFilesLog);
        stack.pop_back();
        continue;
      }
      const fs::path folder = stack.back().folder;
      const fs::path& path = entry->path();
      // A folder skipped here is neither reported nor entered, so everything below it is left out
      // too.
      if (!stack.back().skipped.listable(path.filename().native())) continue;
      std::error_code ec;
      // is_directory below follows links, so this flag is what tells a linked folder from a real
      // one.
      const bool is_link = entry->is_symlink(ec);
      if (entry->is_directory(ec)) {
        // Reported before its contents, and even when it is then not entered.
        visit_(FolderWalkEntry{folder, path, true});
        if (is_link) {
          if (may_follow(path)) linked_folders_.push_back(path);
        } else if (enter(path)) {
          push_listing(stack, path);
        }
      } else if (entry->is_regular_file(ec)) {
        // A link to a regular file also arrives here, under the link's own path; broken links,
        // pipes and sockets match neither branch.
        visit_(FolderWalkEntry{folder, path, false});
      }
    }
  }

  static void push_listing(std::vector<Listing>& stack, const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    // A folder that cannot be opened simply contributes no entries; the walk goes on with the
    // rest.
    if (ec) return;
    stack.push_back({folder, std::move(entries), UnlistableNames(folder.native())});
  }

  fs::path root_;
  bool stay_inside_;
  const std::function<void(const FolderWalkEntry&)>& visit_;
  std::optional<std::string> canonical_root_;
  std::set<std::pair<dev_t, ino_t>> entered_;
  std::vector<fs::path> linked_folders_;
};

}  // namespace

void walk_folder_tree(const fs::path& root, bool stay_inside,
                      const std::function<void(const FolderWalkEntry&)>& visit) {
  FolderTreeWalk(root, stay_inside, visit).run();
}

void scan_notebook_folder(const fs::path& folder, NotebookScan& scan) {
  walk_folder_tree(folder, true, [&scan](const FolderWalkEntry& entry) {
    std::string text = path_text(entry.path);
    if (entry.is_folder) {
      scan.folders.insert(path_key(text));
      return;
    }
    scan.files.insert(path_key(text));
    // Unlike the key sets, this map keeps the exact name and the path's own spelling. The move
    // comes last because path_key still needs the text above.
    scan.files_by_name[path_text(entry.path.filename())].push_back(std::move(text));
  });
}

NotebookScan scan_notebook_blocking_task(const std::string& notebook_folder) {
  NotebookScan scan;
  std::error_code ec;
  if (!fs::is_directory(notebook_folder, ec)) return scan;
  // The walk reports only what lies below its root, so the root's own key is added here.
  scan.folders.insert(path_key(utf8::lossy(notebook_folder)));
  scan_notebook_folder(notebook_folder, scan);
  return scan;
}

bool notebook_scan_has_file(const NotebookScan& scan, std::string_view path) {
  return scan.files.contains(path_key(path));
}

bool notebook_scan_has_folder(const NotebookScan& scan, std::string_view path) {
  return scan.folders.contains(path_key(path));
}

// Gives a path only when exactly one scanned file of that name has a key other than the old
// path's. With /a/n.md and /b/n.md scanned and /a/n.md as the old path, the result is /b/n.md; a
// further /c/n.md makes it ambiguous and gives nothing.
std::optional<std::string> unique_relocation_candidate(const NotebookScan& scan,
                                                       std::string_view file_name,
                                                       std::string_view old_path) {
  const auto named = scan.files_by_name.find(std::string(file_name));
  if (named == scan.files_by_name.end()) return std::nullopt;
  const std::string old_key = path_key(old_path);
  const std::string* candidate = nullptr;
  for (const std::string& path : named->second) {
    if (path_key(path) == old_key) continue;
    if (candidate != nullptr) return std::nullopt;
    candidate = &path;
  }
  if (candidate == nullptr) return std::nullopt;
  return *candidate;
}

}  // namespace tamsork_notebook
