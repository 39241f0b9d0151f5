/*
 * Hashes script contents with script_hash and compares the results with the lists embedded beside
 * the assets, once for a small fixture pack and once for the program's own assets. Both
 * comparisons walk an asset table in its own order and choose entries with is_script_key, so a
 * list has to follow that order and hold one hash per script, repeats included. The key filter and
 * the list parser that these comparisons lean on are also tested alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/script_hash.hpp"

// Packed with its script hashes at build time from fixtures/embed, as the front-end is.
extern "C" const unsigned char tamsork_fixture_pack[];
extern "C" const std::uint64_t tamsork_fixture_pack_size;
extern "C" const unsigned char tamsork_fixture_pack_script_hashes[];
extern "C" const std::uint64_t tamsork_fixture_pack_script_hashes_size;

namespace tamsork::shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are packed, since one changed line ending would change the
// hash. A file that can't be opened reads as empty.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ScriptHashTest, KnownDigestsInPolicyForm) {
  struct Case {
    std::string content;
    std::string hash;
  };
  // The last content is built with an explicit length, because a plain literal would end at its
  // zero byte and hash only "a".
  const Case cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
      {std::string("a\0b", 3), "'sha256-WbJxrhu8sdMdQZKYF/Sxb7Q5608xUgta0dXOmJIKcTg='"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(script_hash(c.content), c.hash) << c.content;
    // Two quotes, 7 characters of "sha256-" and 44 of base64 for 32 bytes make 53.
    EXPECT_EQ(script_hash(c.content).size(), 53u);
  }
}

TEST(ScriptHashTest, OnePerScriptEntryOfThePackInKeyOrder) {
  const AssetTable table = embedded_pack_table(tamsork_fixture_pack, tamsork_fixture_pack_size);
  const fs::path folder = fs::path(TAMSORK_APP_FIXTURES_DIR) / "embed";
  std::vector<std::string> expected;
  for (const EmbeddedAsset& entry : table) {
    if (is_script_key(entry.key)) {
      // The key's leading slash is dropped, because joining an absolute path would replace the
      // folder.
      expected.push_back(script_hash(read_file(folder / std::string(entry.key.substr(1)))));
    }
  }
  ASSERT_EQ(expected.size(), 2u);  // "a 2.js" and "a.js", equal contents
  const auto hashes = embedded_hash_list(tamsork_fixture_pack_script_hashes,
                                         tamsork_fixture_pack_script_hashes_size);
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  EXPECT_EQ(hashes[0], hashes[1]);

  // The program's own list: the hash of every script it serves, in key order.
  std::vector<std::string> served;
  for (const EmbeddedAsset& entry : embedded_assets()) {
    if (is_script_key(entry.key)) {
      // Hashes the body that is served for the key.
      served.push_back(script_hash(answer_asset_request(entry.key)->body));
    }
  }
  const auto program = embedded_script_hashes();
  EXPECT_EQ(std::vector<std::string>(program.begin(), program.end()), served);
}

TEST(ScriptHashTest, AListReadsBackLineByLine) {
  EXPECT_TRUE(read_script_hashes("").empty());
  EXPECT_EQ(read_script_hashes("'a'\n'b'\n"), (std::vector<std::string_view>{"'a'", "'b'"}));
  // A cut-off last line is an error, not a shorter list.
  EXPECT_THROW(read_script_hashes("'a'\n'b"), std::runtime_error);
}

TEST(ScriptHashTest, ScriptsAreTheDotJsEntries) {
  for (const char* key : {"/assets/app.js", "/a 2.js", "/x.js"}) EXPECT_TRUE(is_script_key(key));
  for (const char* key :
       {"/index.html", "/assets/app.css", "/a.json", "/a.mjs", "/a.js.map", "/assets/js"}) {
    EXPECT_FALSE(is_script_key(key)) << key;
  }
}

}  // namespace
}  // namespace tamsork::shell
