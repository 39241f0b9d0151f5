#pragma once

// Local files for the asset protocol: the checks and the opening, done off the main thread,
// after which the shell hands the page a stream over the open file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "shell/asset_scope.hpp"
#include "tamsork_system/unique_fd.hpp"

namespace tamsork::shell {

struct LocalFile {
  system::UniqueFd fd;  // open for reading, at offset 0
  std::uint64_t size = 0;
  std::string content_type;  // from the name and the first bytes; "application/octet-stream"
};

// Opens `path` for a page: it must lie in `scope` (checked again on the file actually opened)
// and be a regular file. A FIFO, device, socket or folder is refused without waiting on it.
// Gives the reason on refusal. May block on a slow file system: not for the main thread.
std::variant<LocalFile, std::string> open_local_file(const AssetScope& scope,
                                                     const std::filesystem::path& path);

}  // namespace tamsork::shell
