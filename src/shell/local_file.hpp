#pragma once

// Local files for the page: the asset protocol's (checked and opened off the main thread, after
// which the shell hands the page a stream over the open file) and the file facility's
// (window.tamsork.fs, answered whole).

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/asset_scope.hpp"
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

// What the page's file facility can be asked, by the names its bridge sends.
enum class PageFileRequest { read_file, read_text_file, exists };
std::optional<PageFileRequest> page_file_request(std::string_view name);

// Files larger than this are not read for the page.
inline constexpr std::uint64_t kPageFileLimit = 64u << 20;

struct PageFileAnswer {
  bool ok = false;
  // read_file: the content in Base64 (with padding); read_text_file: the content, valid
  // UTF-8; exists: true or false; on failure the error text, which names the path as given.
  nlohmann::json value;
};

// Answers a request of the page's file facility against `scope`: paths must be absolute and
// lie in it once links and ".." are resolved; only regular files of at most kPageFileLimit
// bytes are read. May block on a slow file system: not for the main thread.
PageFileAnswer answer_page_file(const AssetScope& scope, PageFileRequest request,
                                const std::string& path);

}  // namespace tamsork::shell
