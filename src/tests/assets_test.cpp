/*
 * Checks how packed front-end files become answers to requests. A pack is read into a table of
 * keys and Brotli streams; a request path is looked up there with fallbacks, and the stream found
 * is decompressed into a body with a content type. The tables come from three places: built in
 * memory by TestTable, read from a fixture pack, or embedded from the built front end, and the
 * last two are compared with the files on disk. A further group takes the content security policy
 * apart, checks where its meta tag lands in a page and ties it to the hash of the built script.
 */
#include "shell/assets.hpp"
#include "shell/script_hash.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Packed at build time from fixtures/embed by tamsork-embed-assets and assembled into the
// tests as the front-end is into the program.
extern "C" const unsigned char tamsork_fixture_pack[];
// The array above is declared without a bound, so its length has to come from this second symbol.
// Both have C linkage because assembled data is found by its plain, unmangled name.
extern "C" const std::uint64_t tamsork_fixture_pack_size;

namespace tamsork::shell {
namespace {

AssetTable fixture_assets() {
  return embedded_pack_table(tamsork_fixture_pack, tamsork_fixture_pack_size);
}

namespace fs = std::filesystem;

// The buffer starts at the worst-case compressed size. size goes in as the capacity and comes back
// as the bytes written, so the resize is needed: left-over zero bytes would follow the end of the
// stream, which the lookup treats as an error.
std::string brotli(std::string_view content) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("compression failed");
  }
  out.resize(size);
  return out;
}

// A table of the test's own: key → stored stream (already compressed), kept sorted by key.
class TestTable {
 public:
  // The entries point into the strings held by streams_, so the loop runs over the member and not
  // over the moved-from parameter, which has the same content no more. A copied TestTable would
  // still point into the original's strings, so pass the object by reference or keep it in place.
  explicit TestTable(std::map<std::string, std::string> streams) : streams_(std::move(streams)) {
    for (const auto& [key, stream] : streams_) {
      entries_.push_back(
          EmbeddedAsset{key, reinterpret_cast<const unsigned char*>(stream.data()), stream.size()});
    }
  }
  // Compresses plain contents first. Call the constructor directly to store a stream as it stands,
  // for example a damaged one.
  static TestTable of_files(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> streams;
    for (const auto& [key, content] : files) streams[key] = brotli(content);
    return TestTable(std::move(streams));
  }
  AssetTable table() const { return entries_; }

 private:
  std::map<std::string, std::string> streams_;
  std::vector<EmbeddedAsset> entries_;
};

// A file that cannot be opened reads as an empty string, without an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Answer {
  std::optional<AssetResponse> response;
  std::string standard_error;
};

// The capture spans just the one call, so standard_error holds what that lookup printed. A call
// that throws would leave the capture running; requests expected to throw therefore go to
// answer_asset_request directly.
Answer ask(AssetTable table, std::string_view path) {
  ::testing::internal::CaptureStderr();
  std::optional<AssetResponse> response = answer_asset_request(table, path);
  return Answer{std::move(response), ::testing::internal::GetCapturedStderr()};
}

Answer ask(std::string_view path) { return ask(embedded_assets(), path); }

TEST(AssetLookupTest, PathsAndFallbacksInOrder) {
  // Both /about.html and /about/index.html are present, so the answer to /about shows which
  // fallback comes first. The order is the path's own key, then key.html, then key/index.html,
  // then /index.html.
  const TestTable files = TestTable::of_files({
      {"/index.html", "<p>index</p>"},
      {"/assets/app.js", "export {};"},
      {"/about.html", "<p>about page</p>"},
      {"/about/index.html", "<p>about folder</p>"},
      {"/guide/index.html", "<p>guide</p>"},
      {"/a b/\xC3\xBC.css", "p {}"},
  });
  struct Case {
    std::string request;
    std::string key;
    std::string fallback_line;  // empty: the path's own key answered
  };
  // Query and fragment are cut off, extra slashes at both ends are dropped and the rest is
  // percent-decoded; a bad escape such as %zz stays as text. The printed line names the first
  // fallback tried, not the one that answered: /guide reports /guide.html but gets
  // /guide/index.html.
  const Case cases[] = {
      {"index.html", "/index.html", ""},
      {"/index.html", "/index.html", ""},
      {"/", "/index.html", ""},
      {"", "/index.html", ""},
      {"?x=1", "/index.html", ""},
      {"/assets/app.js", "/assets/app.js", ""},
      {"/assets/app.js?v=3#top", "/assets/app.js", ""},
      {"/index.html#frag?x", "/index.html", ""},
      {"/assets/app.js/", "/assets/app.js", ""},
      {"//assets/app.js", "/assets/app.js", ""},
      {"/a%20b/%C3%BC.css", "/a b/\xC3\xBC.css", ""},
      {"/assets%2Fapp.js", "/assets/app.js", ""},
      {"/about.html", "/about.html", ""},
      {"/about", "/about.html", "Asset not found: /about, falling back to /about.html\n"},
      {"/guide", "/guide/index.html", "Asset not found: /guide, falling back to /guide.html\n"},
      {"/guide/", "/guide/index.html", "Asset not found: /guide, falling back to /guide.html\n"},
      {"/project-window?projectId=x&projectName=n&projectPath=%2Fp", "/index.html",
       "Asset not found: /project-window, falling back to /project-window.html\n"},
      {"/preview?resourceId=r&resourceType=image", "/index.html",
       "Asset not found: /preview, falling back to /preview.html\n"},
      {"/%zz", "/index.html", "Asset not found: /%zz, falling back to /%zz.html\n"},
      {"/assets/app.j", "/index.html",
       "Asset not found: /assets/app.j, falling back to /assets/app.j.html\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Answer answer = ask(files.table(), c.request);
    ASSERT_TRUE(answer.response.has_value());
    EXPECT_EQ(answer.response->key, c.key);
    EXPECT_EQ(answer.standard_error, c.fallback_line);
  }
}

TEST(AssetLookupTest, NothingAnswersWithoutAnIndexPage) {
  // With no /index.html the last fallback misses too. The response is then empty, yet the miss is
  // still reported on standard error.
  const TestTable files = TestTable::of_files({{"/assets/app.js", "export {};"}});
  for (const char* request : {"/", "/missing", "/project-window?projectId=x"}) {
    SCOPED_TRACE(request);
    const Answer answer = ask(files.table(), request);
    EXPECT_FALSE(answer.response.has_value());
    EXPECT_NE(answer.standard_error.find("Asset not found: "), std::string::npos);
  }
  EXPECT_FALSE(ask(AssetTable{}, "/index.html").response.has_value());
}

TEST(AssetLookupTest, AStreamThatDoesNotDecompressIsAnError) {
  const std::string good = brotli("<p>index</p>");
  const std::string cases[] = {
      good.substr(0, good.size() - 1),  // cut short
      good + "x",                       // bytes after the end of the stream
      "not brotli at all",
      "",
  };
  for (const std::string& stream : cases) {
    // Built through the constructor, since of_files would compress the damaged stream into a good
    // one.
    const TestTable files({{"/index.html", stream}});
    EXPECT_THROW(answer_asset_request(files.table(), "/"), std::runtime_error);
  }
}

TEST(AssetContentTest, TypeFromFontContentElseExtension) {
  struct Case {
    std::string key;
    std::string content;
    std::string type;
  };
  // The content's signature wins over the extension: font-named.js holding wOF2 bytes is a font,
  // while broken.woff2 without them gets no font type. Otherwise the extension of the last path
  // segment counts, so /folder.js/readme has none. The font strings give their length, 8, because
  // a literal alone would end at its first zero byte.
  const Case cases[] = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/app.js", "export {};", "text/javascript"},
      {"/assets/app.css", "", "text/css"},
      {"/assets/inter.woff", std::string("wOFF\0\1\0\0", 8), "font/woff"},
      {"/assets/inter.woff2", std::string("wOF2\0\1\0\0", 8), "font/woff2"},
      {"/assets/font-named.js", std::string("wOF2\0\1\0\0", 8), "font/woff2"},
      {"/assets/broken.woff2", "not a font", "application/octet-stream"},
      {"/LICENSE", "text", "application/octet-stream"},
      {"/index.html.bak", "<p>", "application/octet-stream"},
      {"/folder.js/readme", "x", "application/octet-stream"},
      {"/.js", "x", "text/javascript"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asset_content_type(c.key, c.content), c.type) << c.key;
  }

  // The table holds compressed streams, so the font type here shows that the signature is looked
  // for in the decompressed body.
  const TestTable files = TestTable::of_files({{"/index.html", "<p>"}, {"/f.woff2", "wOF2..."}});
  EXPECT_EQ(answer_asset_request(files.table(), "/")->content_type, "text/html");
  EXPECT_EQ(answer_asset_request(files.table(), "/f.woff2")->content_type, "font/woff2");
}

TEST(AssetEmbedToolTest, OneSortedEntryPerFileAndOneStreamPerContent) {
  const AssetTable table = fixture_assets();
  std::vector<std::string> keys;
  for (const EmbeddedAsset& entry : table) keys.emplace_back(entry.key);
  // Keys are in byte order: a space (0x20) sorts before a dot (0x2E), so "a 2.js" precedes "a.js".
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/a 2.js", "/assets/a.js", "/assets/b.css",
                                            "/assets/empty.css", "/index.html"}));

  std::map<std::string, const EmbeddedAsset*> by_key;
  for (const EmbeddedAsset& entry : table) by_key[std::string(entry.key)] = &entry;
  // Pointers are compared, not bytes, because equal pointers show that two files with one content
  // share a single stored stream.
  EXPECT_EQ(by_key["/assets/a.js"]->data, by_key["/assets/a 2.js"]->data);
  EXPECT_NE(by_key["/assets/a.js"]->data, by_key["/assets/b.css"]->data);
  EXPECT_NE(by_key["/assets/b.css"]->data, by_key["/assets/empty.css"]->data);

  const fs::path folder = fs::path(TAMSORK_APP_FIXTURES_DIR) / "embed";
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const std::optional<AssetResponse> response = answer_asset_request(table, key);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->key, key);
    // The leading slash has to go: joining a folder with an absolute path would discard the
    // folder.
    EXPECT_EQ(response->body, read_file(folder / key.substr(1)));
  }
  EXPECT_EQ(answer_asset_request(table, "/assets/a%202.js")->key, "/assets/a 2.js");
}

// A pack that does not hold together is a broken build; reading it must say so, never read
// outside it.
TEST(AssetPackTest, ABrokenPackIsRefused) {
  // Writes the low byte first, so 34 becomes 22 00 00 00 in hex. u64 below puts the low half
  // before the high half, which keeps the same order over 8 bytes.
  auto u32 = [](std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  };
  auto u64 = [&](std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)) + u32(v >> 32); };
  const std::string header = std::string(kAssetPackMagic);
  // One entry "/a" whose 3-byte stream starts right after the index (8 + 4 + 4 + 2 + 16 = 34).
  const std::string good = header + u32(1) + u32(2) + "/a" + u64(34) + u64(3) + "abc";
  struct Case {
    std::string pack;
    const char* error;  // nullptr: accepted
  };
  // The first 20 bytes end inside the offset field, as header, count, key length and key take 18.
  // A size of 4 at offset 34 needs 38 bytes where the pack has 37. Offset ~0 plus size 2 wraps
  // round to 1, so a bounds check that merely adds the two would let it pass. Keys must ascend,
  // hence /b before /a is refused.
  const Case cases[] = {
      {good, nullptr},
      {header + u32(0), nullptr},
      {"", "The embedded asset pack is cut short"},
      {"TSKPACK0" + u32(0), "The embedded asset pack has no pack header"},
      {good.substr(0, 20), "The embedded asset pack is cut short"},
      {header + u32(1) + u32(2) + "/a" + u64(34) + u64(4) + "abc",
       "The embedded asset pack points outside itself"},
      {header + u32(1) + u32(2) + "/a" + u64(~0ull) + u64(2) + "abc",
       "The embedded asset pack points outside itself"},
      {header + u32(2) + u32(2) + "/b" + u64(0) + u64(0) + u32(2) + "/a" + u64(0) + u64(0),
       "The embedded asset pack is out of order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error != nullptr ? c.error : "accepted");
    const std::span<const unsigned char> bytes(
        reinterpret_cast<const unsigned char*>(c.pack.data()), c.pack.size());
    if (c.error == nullptr) {
      EXPECT_NO_THROW(read_asset_pack(bytes));
      continue;
    }
    // EXPECT_THROW compares just the type, so the exception is caught here to compare its text as
    // well. Reaching ADD_FAILURE means the pack was read without complaint.
    try {
      read_asset_pack(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(good.data()),
                                             good.size());
  const auto entries = read_asset_pack(bytes);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, "/a");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[0].data), entries[0].size), "abc");
}

TEST(AssetEmbeddedFrontEndTest, ServesEveryBuiltFileByteForByte) {
  const fs::path source = TAMSORK_FRONTEND_DIST_DIR;
  std::vector<std::string> source_keys;
  for (const auto& item : fs::recursive_directory_iterator(source)) {
    if (item.is_regular_file()) {
      source_keys.push_back("/" + item.path().lexically_relative(source).generic_string());
    }
  }
  // The directory iterator promises no order, while the embedded keys come sorted. Comparing the
  // whole lists finds a file left out as well as one too many.
  std::sort(source_keys.begin(), source_keys.end());

  std::vector<std::string> embedded_keys;
  for (const EmbeddedAsset& entry : embedded_assets()) embedded_keys.emplace_back(entry.key);
  EXPECT_EQ(embedded_keys, source_keys);

  for (const std::string& key : source_keys) {
    SCOPED_TRACE(key);
    const Answer answer = ask(key);
    ASSERT_TRUE(answer.response.has_value());
    EXPECT_EQ(answer.response->key, key);
    EXPECT_EQ(answer.response->body, read_file(source / key.substr(1)));
    EXPECT_EQ(answer.standard_error, "");
  }
  // Had the build named these two files otherwise, the request would fall back to the page and the
  // type would be text/html.
  EXPECT_EQ(ask("/assets/app.js").response->content_type, "text/javascript");
  EXPECT_EQ(ask("/assets/app.css").response->content_type, "text/css");
}

TEST(AssetEmbeddedFrontEndTest, EveryWindowRouteGetsTheOnePage) {
  const std::string page = read_file(fs::path(TAMSORK_FRONTEND_DIST_DIR) / "index.html");
  struct Case {
    std::string request;
    std::string fallback_line;
  };
  // No window route has a file of its own, so each ends at /index.html with the same body. The
  // query is left out of the printed line.
  const Case cases[] = {
      {"index.html", ""},
      {"/", ""},
      {"/project-window?projectId=p1&projectName=Notes&projectPath=%2Fhome%2Fann&contextId=c1",
       "Asset not found: /project-window, falling back to /project-window.html\n"},
      {"/preview?resourceId=r1&resourceType=markdown",
       "Asset not found: /preview, falling back to /preview.html\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Answer answer = ask(c.request);
    ASSERT_TRUE(answer.response.has_value());
    EXPECT_EQ(answer.response->key, "/index.html");
    EXPECT_EQ(answer.response->content_type, "text/html");
    EXPECT_EQ(answer.response->body, page);
    EXPECT_EQ(answer.standard_error, c.fallback_line);
  }
}

// The policy's directives by name, each with its sources.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  // Splits at semicolons, then at spaces: "a b c; d" gives a with {b, c} and d with an empty list.
  std::map<std::string, std::vector<std::string>> out;
  std::size_t start = 0;
  while (start < policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::vector<std::string> words;
    std::size_t at = start;
    while (at < end) {
      while (at < end && policy[at] == ' ') ++at;
      // find may return npos or a space beyond the semicolon; the minimum keeps the word inside
      // this directive.
      const std::size_t word_end = std::min(end, policy.find(' ', at));
      if (word_end > at) words.push_back(policy.substr(at, word_end - at));
      at = word_end;
    }
    EXPECT_FALSE(words.empty()) << policy;
    if (!words.empty()) {
      // Browsers ignore a repeated directive and keep the first, so a second one would silently
      // have no effect.
      EXPECT_EQ(out.count(words[0]), 0u) << "twice: " << words[0];
      out[words[0]] = std::vector<std::string>(words.begin() + 1, words.end());
    }
    start = end + 1;
  }
  return out;
}

TEST(ContentSecurityPolicyTest, ScriptsOnlyFromTheFrontEndNeverInlineOrEval) {
  const std::vector<std::string_view> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  const std::string policy = content_security_policy(hashes);
  // with_policy_meta puts the policy between double quotes in an attribute, and a quote inside
  // would end it early.
  EXPECT_EQ(policy.find('"'), std::string::npos);
  auto found = directives(policy);
  EXPECT_EQ(found["script-src"],
            (std::vector<std::string>{"'self'", "'sha256-AAA='", "'sha256-BBB='"}));
  EXPECT_EQ(found["default-src"], std::vector<std::string>{"'self'"});
  EXPECT_EQ(found["object-src"], std::vector<std::string>{"'none'"});
  EXPECT_EQ(found["base-uri"], std::vector<std::string>{"'none'"});
  // Images and reads of notebook files through the asset protocol stay allowed.
  EXPECT_EQ(found["img-src"], (std::vector<std::string>{"'self'", "asset:", "data:", "blob:"}));
  EXPECT_EQ(found["connect-src"], (std::vector<std::string>{"'self'", "asset:"}));
  // Runs over all directives found, so one added later is held to the same limits. Inline content
  // is tolerated for styles alone.
  for (const auto& [name, sources] : found) {
    for (const std::string& source : sources) {
      SCOPED_TRACE(name);
      EXPECT_NE(source, "'unsafe-eval'");
      EXPECT_NE(source, "*");
      if (name != "style-src") {
        EXPECT_NE(source, "'unsafe-inline'");
      }
    }
  }
}

TEST(ContentSecurityPolicyTest, MetaGoesFirstIntoTheHead) {
  const std::string meta = R"(<meta http-equiv="Content-Security-Policy" content="P">)";
  struct Case {
    std::string html;
    std::string expected;
  };
  // The tag goes right behind the closing bracket of the opening head tag, whatever its case or
  // attributes, because a policy given in a meta tag does not apply to content parsed before it. A
  // page without a complete head tag comes back unchanged.
  const Case cases[] = {
      {"<html><head><script src=a.js></script></head></html>",
       "<html><head>" + meta + "<script src=a.js></script></head></html>"},
      {"<HTML><HEAD lang=en><title>x</title>", "<HTML><HEAD lang=en>" + meta + "<title>x</title>"},
      // A <header> is not the head.
      {"<header></header><head>", "<header></header><head>" + meta},
      {"<body>no head</body>", "<body>no head</body>"},
      {"<head", "<head"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_policy_meta(c.html, "P"), c.expected) << c.html;
  }
}

TEST(ContentSecurityPolicyTest, TheBuiltPageNamesItsScriptByHash) {
  const fs::path dist = TAMSORK_FRONTEND_DIST_DIR;
  // Hashed from the file on disk, so a match shows that the embedded script has the same bytes as
  // the built one. The search for the hash then starts at the meta tag, not at the top of the
  // page.
  const std::string hash = script_hash(read_file(dist / "assets/app.js"));
  const auto hashes = embedded_script_hashes();
  EXPECT_NE(std::find(hashes.begin(), hashes.end(), hash), hashes.end());
  const std::string page = with_policy_meta(read_file(dist / "index.html"),
                                            content_security_policy(hashes));
  const std::size_t meta = page.find("Content-Security-Policy");
  ASSERT_NE(meta, std::string::npos);
  EXPECT_NE(page.find(hash, meta), std::string::npos);
  EXPECT_LT(meta, page.find("<script"));
}

}  // namespace
}  // namespace tamsork::shell
