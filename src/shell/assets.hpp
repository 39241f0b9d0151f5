#pragma once

// The front-end embedded in the program and the answer to a window's request for one of its
// files. The table is generated at build time by tamsork-embed-assets from the front-end's
// dist folder.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamsork::shell {

// One file of the front-end: its key ("/" + path relative to the dist folder) and its content
// as a Brotli stream. Entries with equal content share one stream.
struct EmbeddedAsset {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
};

// Entries sorted by key in byte order; lookups rely on it.
using AssetTable = std::span<const EmbeddedAsset>;

// The table compiled into the program (defined by the generated source).
AssetTable embedded_assets();

struct AssetResponse {
  std::string key;           // the entry that answered, after any fallback
  std::string content_type;  // the only header the shell sets
  std::string body;          // the decompressed content, exactly as stored
};

// Answers a request path (query and fragment allowed, they are dropped) from `table`: the
// path's own key, else "<path>.html", "<path>/index.html" and "/index.html", with a line on
// standard error when the path's own key is missing. nullopt when nothing answers. Throws
// std::runtime_error when the stored stream of the answering entry does not decompress.
std::optional<AssetResponse> answer_asset_request(AssetTable table, std::string_view uri_path);

// The same against the embedded front-end.
std::optional<AssetResponse> answer_asset_request(std::string_view uri_path);

// The content type of a file: from its content for the fonts, else from the key's extension;
// "application/octet-stream" when neither tells.
std::string asset_content_type(std::string_view key, std::string_view content);

}  // namespace tamsork::shell
