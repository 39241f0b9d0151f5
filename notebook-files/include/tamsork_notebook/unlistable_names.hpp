#pragma once

// Names a listing cannot offer. A file or folder name that is not UTF-8 would reach the page or
// the tool as a text with U+FFFD in it, a path that names nothing on disk: opening, renaming
// or deleting it would miss. So every listing of a notebook's files and folders leaves such an
// entry out (a folder with everything below it) and says so in one warn line per folder.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork_notebook {

// The log target of this library's own walks. A program that registers no logger under it
// (the command-line tool) stays silent.
inline constexpr std::string_view kNotebookFilesLog = "tamsork_notebook";

// `bytes` as a readable text: well-formed UTF-8 as it is, except that "\" is doubled and
// control characters are escaped; every byte that is not part of well-formed UTF-8, and each
// control character, as "\xHH" (upper-case hex), so that the bytes on disk can be read back.
std::string escaped_bytes(std::string_view bytes);

// The names one listing of `folder` left out.
class UnlistableNames {
 public:
  // The most names one warn line shows; the rest are counted.
  static constexpr std::size_t kNamesShown = 10;

  explicit UnlistableNames(std::string folder) : folder_(std::move(folder)) {}

  // True when `name` is UTF-8 and may be listed; otherwise false, and the name is remembered.
  bool listable(std::string_view name);

  // "Skipped <n> entries whose names are not UTF-8 in <folder>: <name>, …" with the folder and
  // the names escaped, the names (the first ten met) in byte order; the empty text when
  // nothing was left out.
  std::string warning() const;

  // Writes `warning()` at warn level under `target`, when anything was left out.
  void log(std::string_view target) const;

 private:
  std::string folder_;
  std::vector<std::string> shown_;
  std::size_t skipped_ = 0;
};

// Whole paths met one by one, as a watcher or a search reports them rather than a listing:
// a path that is not UTF-8 is filed under the folder above its first name that is not.
class UnlistablePaths {
 public:
  // True when `path` is UTF-8 throughout; otherwise false, and its first such name remembered.
  bool listable(std::string_view path);

  // One warn line under `target` for each folder, as UnlistableNames writes it, in the order
  // of the folders' bytes.
  void log(std::string_view target) const;

 private:
  std::map<std::string, std::set<std::string>> by_folder_;
};

}  // namespace tamsork_notebook
