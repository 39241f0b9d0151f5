/*
 * Keeps platform-specific workarounds behind plain functions that hold no state.
 */
#include "tamsork_system/quirks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tamsork::system::quirks {

std::string sqlite_plain_file_name(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // SQLite can take a leading "file:" for a URI; "file:a.db" becomes "./file:a.db", the same
  // relative file.
  if (text.rfind("file:", 0) == 0) return "./" + text;
  return text;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only a kernel or filesystem lacking the flag reaches the fallback, where link also refuses an
  // existing `to`.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

void spawn_add_chdir(posix_spawn_file_actions_t* actions, const char* folder) {
  posix_spawn_file_actions_addchdir_np(actions, folder);
}

}  // namespace tamsork::system::quirks
