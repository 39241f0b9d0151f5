#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace tamsork::testing {

// A writable folder on another volume than `path`, or an empty path when the machine has none.
// The temporary folders of the tests may themselves be in memory, so more than one is tried.
inline std::filesystem::path other_volume_than(const std::filesystem::path& path) {
  struct stat here {};
  if (::stat(path.c_str(), &here) != 0) return {};
  for (const char* candidate : {"/dev/shm", "/var/tmp", "/tmp"}) {
    struct stat there {};
    if (::stat(candidate, &there) == 0 && there.st_dev != here.st_dev &&
        ::access(candidate, W_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

}  // namespace tamsork::testing
