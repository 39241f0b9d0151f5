/*
 * Answers page requests from Brotli-compressed assets held in memory and builds the
 * Content-Security-Policy text that goes with them. A pack is parsed once into a table sorted by
 * key. A request path is reduced to a key and looked up there by binary search, with fallbacks,
 * and the entry found is decompressed afresh for that answer. The tables and the script hash lists
 * are cached in function statics, each behind its own mutex. What they hold points into the
 * embedded bytes, so those bytes must outlive every use of them.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/percent_decode.hpp"

namespace tamsork::shell {
namespace {

// Needs the table in ascending key order, which read_asset_pack enforces. lower_bound stops at the
// first key not less than the wanted one, which may be a greater key or the end, hence the second
// test.
const EmbeddedAsset* find_entry(AssetTable table, std::string_view key) {
  const auto it = std::lower_bound(
      table.begin(), table.end(), key,
      [](const EmbeddedAsset& entry, std::string_view wanted) { return entry.key < wanted; });
  return it != table.end() && it->key == key ? &*it : nullptr;
}

// The request's path as the lookup sees it: query and fragment gone, one trailing "/" gone,
// percent escapes decoded, "index.html" for nothing.
std::string lookup_path(std::string_view uri_path) {
  std::string_view path = uri_path.substr(0, uri_path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) decoded = "index.html";
  return decoded;
}

// Gives the path exactly one leading slash, the form the table's keys take: "index.html" and
// "//index.html" both become "/index.html". For a path of slashes only, find_first_not_of returns
// npos, and min turns that into the whole length.
std::string key_of(std::string_view path) {
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  return "/" + std::string(path);
}

std::string decompress(const EmbeddedAsset& entry) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) throw std::bad_alloc();

  std::string out;
  // These two live outside the loop because the decoder advances them, so each round goes on where
  // the last one stopped.
  std::size_t available_in = entry.size;
  const std::uint8_t* next_in = entry.data;
  unsigned char chunk[64 * 1024];
  for (;;) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is looked at, since the final round carries output too. With
    // 1,000 bytes of the 65,536 left free, 64,536 are taken.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was handed over at once, so asking for more means the stream is cut short;
    // bytes left after the end of the stream mean it is not the one that was stored.
    if (result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) return out;
    throw std::runtime_error("Embedded asset " + std::string(entry.key) + " does not decompress");
  }
}

AssetResponse answer(const EmbeddedAsset& entry) {
  std::string body = decompress(entry);
  // The type is judged from the decompressed body and the key of the entry found, so a fallback
  // page is labelled as what it is and not by the path asked for.
  std::string content_type = asset_content_type(entry.key, body);
  return AssetResponse{std::string(entry.key), std::move(content_type), std::move(body)};
}

// Reads the pack front to back; every read is checked against its end.
class PackReader {
 public:
  explicit PackReader(std::span<const unsigned char> pack) : pack_(pack) {}

  std::span<const unsigned char> bytes(std::size_t count) {
    // Compared with what remains rather than by adding to position_, so a huge count cannot wrap
    // around. The subtraction holds because position_ never passes the pack's end.
    if (count > pack_.size() - position_) fail("is cut short");
    auto out = pack_.subspan(position_, count);
    position_ += count;
    return out;
  }
  template <typename T>
  T integer() {
    T value = 0;
    auto raw = bytes(sizeof(T));
    // Lowest byte first, whatever the machine's own byte order: the bytes 01 02 00 00 read as 513.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(raw[i]) << (8 * i);
    return value;
  }
  [[noreturn]] static void fail(const std::string& what) {
    throw std::runtime_error("The embedded asset pack " + what);
  }

 private:
  std::span<const unsigned char> pack_;
  std::size_t position_ = 0;
};

}  // namespace

// Layout: the magic, a 32-bit entry count, then for each entry a 32-bit key length, the key, a
// 64-bit offset and a 64-bit size. Keys must rise strictly, so a duplicate is refused as well.
std::vector<EmbeddedAsset> read_asset_pack(std::span<const unsigned char> pack) {
  PackReader reader(pack);
  auto magic = reader.bytes(kAssetPackMagic.size());
  if (std::memcmp(magic.data(), kAssetPackMagic.data(), magic.size()) != 0) {
    PackReader::fail("has no pack header");
  }
  const auto count = reader.integer<std::uint32_t>();
  std::vector<EmbeddedAsset> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto key = reader.bytes(reader.integer<std::uint32_t>());
    const auto offset = reader.integer<std::uint64_t>();
    const auto size = reader.integer<std::uint64_t>();
    // Offsets count from the start of the pack, not from the end of the index. In a pack of 1,000
    // bytes, offset 900 with size 101 fails, because only 100 bytes remain; testing size against
    // the remainder avoids an overflowing sum.
    if (offset > pack.size() || size > pack.size() - offset) {
      PackReader::fail("points outside itself");
    }
    EmbeddedAsset entry{std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                        pack.data() + offset, static_cast<std::size_t>(size)};
    // Lookups search by key, so the order is part of the format.
    if (!entries.empty() && !(entries.back().key < entry.key)) PackReader::fail("is out of order");
    entries.push_back(entry);
  }
  return entries;
}

// Parses on the first call for an address; later calls return that table and ignore size. If
// parsing throws, nothing is stored and the next call tries again.
AssetTable embedded_pack_table(const unsigned char* pack, std::uint64_t size) {
  static std::mutex mutex;
  static std::map<const unsigned char*, std::vector<EmbeddedAsset>> tables;
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = tables.find(pack);
  if (it == tables.end()) {
    it = tables.emplace(pack, read_asset_pack({pack, static_cast<std::size_t>(size)})).first;
  }
  return it->second;
}

// Every hash, the last included, must end in a line feed: "a\nb\n" gives two, "a\nb" throws. An
// empty list gives none.
std::vector<std::string_view> read_script_hashes(std::string_view list) {
  std::vector<std::string_view> hashes;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    if (end == std::string_view::npos) {
      throw std::runtime_error("The embedded script hash list is cut short");
    }
    hashes.push_back(list.substr(0, end));
    list.remove_prefix(end + 1);
  }
  return hashes;
}

std::span<const std::string_view> embedded_hash_list(const unsigned char* list,
                                                     std::uint64_t size) {
  static std::mutex mutex;
  static std::map<const unsigned char*, std::vector<std::string_view>> lists;
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = lists.find(list);
  if (it == lists.end()) {
    const std::string_view text(reinterpret_cast<const char*>(list),
                                static_cast<std::size_t>(size));
    it = lists.emplace(list, read_script_hashes(text)).first;
  }
  // The span stays valid after the lock is released: map nodes do not move when others are added,
  // and no list is changed or erased once stored.
  return it->second;
}

// Hashes are joined as they stand, so each must already carry the single quotes that the policy
// syntax requires.
std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string scripts = "script-src 'self'";
  for (std::string_view hash : script_hashes) (scripts += ' ') += hash;
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data: blob:; "
         "media-src 'self' asset:; connect-src 'self' asset:; font-src 'self' data:; "
         "object-src 'none'; base-uri 'none'; form-action 'none'";
}

// Places the policy directly after the opening head tag, because a policy in a meta element does
// not govern content that comes before it. Text with no such tag is returned unchanged. The policy
// goes inside a double-quoted attribute, so it must contain no double quotes itself.
std::string with_policy_meta(std::string html, std::string_view policy) {
  // The head's opening tag in any case, with or without attributes.
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Tells "<head>" and "<head lang=…>" from "<header>", where the character after the five matched
  // ones is "e".
  const auto opens_head = [&](std::size_t at) {
    const char next = lower[at + 5];  // '\0' at the end of the text
    return next == '>' || std::isspace(static_cast<unsigned char>(next)) != 0;
  };
  std::size_t at = lower.find("<head");
  while (at != std::string::npos && !opens_head(at)) at = lower.find("<head", at + 5);
  if (at == std::string::npos) return html;
  // Lowercasing byte by byte keeps the length, so a position found in lower fits html too.
  const std::size_t end = lower.find('>', at);
  if (end == std::string::npos) return html;
  html.insert(end + 1, "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                           std::string(policy) + "\">");
  return html;
}

// For "/preview?x=1" the keys tried are "/preview", "/preview.html", "/preview/index.html" and
// "/index.html", in that order. Nothing is returned only when the table lacks "/index.html" too;
// an entry that does not decompress throws instead of falling through.
std::optional<AssetResponse> answer_asset_request(AssetTable table, std::string_view uri_path) {
  const std::string path = lookup_path(uri_path);
  const std::string key = key_of(path);
  if (const EmbeddedAsset* entry = find_entry(table, key)) return answer(*entry);

  const std::string html_key = key_of(path + ".html");
  std::cerr << "Asset not found: " + key + ", falling back to " + html_key + "\n";
  if (const EmbeddedAsset* entry = find_entry(table, html_key)) return answer(*entry);
  if (const EmbeddedAsset* entry = find_entry(table, key_of(path + "/index.html"))) {
    return answer(*entry);
  }
  // The page's own routes ("/project-window?…", "/preview?…") end here.
  if (const EmbeddedAsset* entry = find_entry(table, "/index.html")) return answer(*entry);
  return std::nullopt;
}

std::optional<AssetResponse> answer_asset_request(std::string_view uri_path) {
  return answer_asset_request(embedded_assets(), uri_path);
}

std::string asset_content_type(std::string_view key, std::string_view content) {
  // The font signatures are tested first and so win over whatever extension the key has.
  if (content.starts_with("wOFF")) return "font/woff";
  if (content.starts_with("wOF2")) return "font/woff2";

  // Only the last path segment is searched for a dot, so "/v1.2/app" has no extension. With no
  // slash, npos + 1 wraps to 0 and the whole key is the name. The extension comparison is
  // case-sensitive.
  const std::string_view name = key.substr(key.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  if (extension == ".html") return "text/html";
  if (extension == ".js") return "text/javascript";
  if (extension == ".css") return "text/css";
  return "application/octet-stream";
}

}  // namespace tamsork::shell
