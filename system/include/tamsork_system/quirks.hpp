#pragma once

// Places where this system works around a property of the platform it runs on, each with its
// reason, so that they are found in one place when the platform changes.

#include <spawn.h>

#include <filesystem>
#include <string>

namespace tamsork::system::quirks {

// Debian builds SQLite with SQLITE_USE_URI=1, so a file name that begins with "file:" is read
// as a URI (with "?mode=…" and "%" escapes) even when the caller did not ask for URIs. A
// relative name of that form gets "./" in front, so that it names the file it spells; every
// other name is returned as it is.
std::string sqlite_plain_file_name(const std::filesystem::path& path);

// Renames `from` to `to` unless `to` exists. renameat2(RENAME_NOREPLACE) does it in one step,
// but some file systems (older overlay and network ones) refuse the flag with EINVAL; there a
// hard link followed by removing the old name gives the same guarantee. False with errno set.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Sets the working folder of a spawned child. posix_spawn_file_actions_addchdir_np needs
// glibc 2.29 (Debian 11 and later have it); the POSIX name addchdir arrives only in glibc 2.35
// headers under a newer standard level, so the _np form is used.
void spawn_add_chdir(posix_spawn_file_actions_t* actions, const char* folder);

}  // namespace tamsork::system::quirks
