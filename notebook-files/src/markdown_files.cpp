/*
 * Gathers the paths of ".md" files below a folder into a list the caller owns; a directory that
 * fails to open or read adds a warning instead of ending the walk. Each folder is read to its end
 * and closed before its entries are visited, and a visit either descends into a subfolder or
 * offers a file for collection. Folders entered but not yet finished form a stack that must stay
 * in step with the recursion, because link loops are detected from it.
 */
#include "tamsork_notebook/markdown_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "tamsork_notebook/path_keys.hpp"
#include "tamsork_notebook/unlistable_names.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork_notebook {
namespace {

namespace utf8 = tamsork::system::utf8;

struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// The depth-first walk. Folders reached through a link are followed only while the link's
// target stays inside the canonical root, and a folder already on the walk's path (a link
// pointing back up the tree) is not entered again, so the walk always ends.
class MarkdownCollection {
 public:
  MarkdownCollection(const std::string& root, std::vector<std::string>& files,
                     std::vector<std::string>& warnings)
      : root_(canonical_path_text(root)), files_(files), warnings_(warnings) {}

  void walk(const std::string& folder) {
    struct Listed {
      std::string name;
      unsigned char type;
    };
    // Names are copied out first, so the directory is closed before the recursion starts and a
    // deep tree does not hold one open descriptor per level.
    std::vector<Listed> entries;
    {
      std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
      if (!dir) {
        warnings_.push_back("Failed to read directory " + utf8::lossy(folder) + ": " +
                            tamsork::system::os_error_cause(errno));
        return;
      }
      struct stat self {};
      // When the folder cannot be identified a 0, 0 pair is still pushed, since the pop at the end
      // of the walk removes one in either case.
      if (::fstat(::dirfd(dir.get()), &self) == 0)
        walking_.emplace_back(self.st_dev, self.st_ino);
      else
        walking_.emplace_back(0, 0);
      for (;;) {
        // readdir returns null both at the end and on failure, and only an errno cleared
        // beforehand tells them apart. Names read before a failure are still visited.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
          if (errno != 0) {
            warnings_.push_back("Failed to read directory entry in " + utf8::lossy(folder) + ": " +
                                tamsork::system::os_error_cause(errno));
          }
          break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), entry->d_type});
      }
    }
    UnlistableNames skipped(folder);
    for (const Listed& entry : entries)
      visit(tamsork::system::join_path_text(folder, entry.name), entry.type, entry.name, skipped);
    walking_.pop_back();
    skipped.log(kNotebookFilesLog);
  }

 private:
  // Only a name that would be walked or collected is checked, so that the log names no file
  // the walk would have passed over anyway.
  void visit(const std::string& path, unsigned char type, std::string_view name,
             UnlistableNames& skipped) {
    if (type == DT_UNKNOWN || type == DT_LNK) {
      struct stat link {};
      if (::lstat(path.c_str(), &link) != 0) return;
      if (S_ISLNK(link.st_mode)) {
        const std::optional<std::string> target = canonical_path_text(path);
        if (!target || !root_ || !resolved_path_is_within(*target, *root_)) return;
        struct stat followed {};
        if (::stat(path.c_str(), &followed) != 0) return;
        if (S_ISDIR(followed.st_mode)) {
          // Only folders still being walked are refused. With a folder "a" and a link "b" to it
          // side by side, x.md is collected twice, as a/x.md and b/x.md.
          if (on_walk(followed) || !skipped.listable(name)) return;
          walk(path);
        } else if (S_ISREG(followed.st_mode)) {
          collect(path, name, skipped);
        }
        return;
      }
      type = S_ISDIR(link.st_mode) ? DT_DIR : S_ISREG(link.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (skipped.listable(name)) walk(path);
    } else if (type == DT_REG) {
      collect(path, name, skipped);
    }
  }

  bool on_walk(const struct stat& folder) const {
    return std::find(walking_.begin(), walking_.end(),
                     std::pair<dev_t, ino_t>(folder.st_dev, folder.st_ino)) != walking_.end();
  }

  void collect(const std::string& path, std::string_view name, UnlistableNames& skipped) {
    // The match is case-sensitive, so "a.MD" is passed over. The lossy text serves the test only;
    // the path is stored with its bytes unchanged.
    if (utf8::lossy(path).ends_with(".md") && skipped.listable(name)) files_.push_back(path);
  }

  // Empty when the root cannot be resolved, and then no link is followed.
  std::optional<std::string> root_;
  std::vector<std::string>& files_;
  std::vector<std::string>& warnings_;
  std::vector<std::pair<dev_t, ino_t>> walking_;
};

}  // namespace

void collect_notebook_markdown_files(const std::string& folder, std::vector<std::string>& files,
                                     std::vector<std::string>& warnings) {
  MarkdownCollection(folder, files, warnings).walk(folder);
}

}  // namespace tamsork_notebook
