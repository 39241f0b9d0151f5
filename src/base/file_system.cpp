/*
 * Wraps stat, lstat and rename, and takes paths apart as text without touching the disk. Failed
 * system calls come back as false, nullopt or an error number.
 */
#include "base/file_system.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace tamsork::commands {

namespace fs = std::filesystem;

bool exists_following_links(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_folder_following_links(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<struct stat> entry_at(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool same_entry(const struct stat& a, const struct stat& b) {
  // Inode numbers are unique only within one device, so both must match.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The test does not follow links, so a dangling link at the target also counts as taken.
  if (entry_at(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::optional<fs::path> parent_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/a/b//" has been cut to "/a/b" and gives "/a"; a bare "a" gives an empty path, not nullopt.
  const fs::path as_path{std::string(path)};
  if (path.empty() || !as_path.has_relative_path()) return std::nullopt;
  return as_path.parent_path();
}

std::optional<std::string> last_name(std::string_view path) {
  std::optional<std::string> name;
  for (const fs::path& component : fs::path(std::string(path))) {
    const std::string text = component.string();
    if (text.empty() || text == "." || text == "/") continue;
    // The last one kept wins: "/a/b/./" gives "b". A ".." is kept too, so that "a/.." ends in
    // nullopt rather than "a".
    name = text;
  }
  if (!name || *name == "..") return std::nullopt;
  return name;
}

}  // namespace tamsork::commands
