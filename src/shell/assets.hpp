#pragma once

// The front-end embedded in the program and the answer to a window's request for one of its
// files. At build time tamsork-embed-assets packs the front-end's dist folder into one file,
// which the assembler puts into the program as it is (`.incbin`); the table is read from that
// pack when first asked for.
//
// The pack, integers little-endian: kAssetPackMagic; the entry count (u32); per entry, sorted
// by key, the key's size (u32), the key, the offset of its Brotli stream from the start of
// the pack (u64) and the stream's size (u64); then the streams.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view kAssetPackMagic = "TSKPACK1";

// The entries of a pack; they point into `pack`, which must outlive them. Throws
// std::runtime_error for a pack that is cut short, points outside itself or is out of order.
std::vector<EmbeddedAsset> read_asset_pack(std::span<const unsigned char> pack);

// The table of a pack that the build embedded (tamsork_embed_assets in src/CMakeLists.txt
// defines `<symbol>` and `<symbol>_size`), read once per pack.
AssetTable embedded_pack_table(const unsigned char* pack, std::uint64_t size);

// The front-end embedded into the program.
AssetTable embedded_assets();

// The script hashes that tamsork-embed-assets lists beside a pack ("'sha256-…'", one per
// script entry in key order, each ending in "\n"). Throws std::runtime_error for a list that
// does not end its last line.
std::vector<std::string_view> read_script_hashes(std::string_view list);

// The hashes of a list that the build embedded (`<symbol>_script_hashes` and its size), read
// once per list.
std::span<const std::string_view> embedded_hash_list(const unsigned char* list, std::uint64_t size);

// The script hashes of the embedded front-end, for the policy's script sources.
std::span<const std::string_view> embedded_script_hashes();

// The content-security policy of the app's pages. Scripts come only from the embedded
// front-end (its own origin, each script also named by its hash): no inline script, no inline
// event handler, no eval. Images, media and fetches may also come from the asset protocol,
// images from data: addresses; no plug-ins, no <base>, no form posts.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

// `html` with `policy` as a meta element at the start of its head, before any script it names;
// unchanged when it has no head. The policy holds no double quote.
std::string with_policy_meta(std::string html, std::string_view policy);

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
