/*
 * Checks how update keys and signatures are parsed and how a file is verified against them. Both
 * are Base64 text around two lines, a comment and a second Base64 line holding the raw bytes: 32
 * for a key, 64 for a signature. TestKey supplies matching pairs for verification, and the
 * malformed inputs are built with the local base64 helper. Bad text and an unreadable file raise
 * UpdaterError, whereas a signature that does not match is a plain false.
 */
#include "updater/updater_signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "test_support.hpp"
#include "fixtures/updater/update_test_support.hpp"
#include "updater/updater_config.hpp"
#include "updater/updater_error.hpp"

namespace tamsork::core {
namespace {

using testing::updater::TestKey;
using testing::updater::write_file;

std::string base64(const std::string& bytes) {
  // The macro's length includes the terminating zero that sodium_bin2base64 writes: 32 bytes need
  // 45 characters, 44 of text and the zero, which pop_back removes below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

TEST(UpdaterSignatureTest, TheProductKeyIsATwoLineKeyFileOf152Base64Characters) {
  // A default-constructed config carries the built-in key and endpoints, so these checks guard the
  // values that apply when nothing is overridden.
  const UpdaterConfig config;
  EXPECT_EQ(config.public_key.size(), 152u);
  EXPECT_NO_THROW(parse_update_public_key(config.public_key));
  for (const auto& endpoint : config.endpoints) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
    // 12 is the length of "/latest.json".
    EXPECT_EQ(endpoint.substr(endpoint.size() - 12), "/latest.json") << endpoint;
  }
  EXPECT_EQ(config.endpoints.size(), 2u);
  EXPECT_FALSE(config.allow_plain_http);
}

TEST(UpdaterSignatureTest, VerifiesTheSignedBytesAndNothingElse) {
  tamsork_db::testing::TempDir dir;
  TestKey key;
  const std::string archive = "archive bytes\n";
  const auto public_key = parse_update_public_key(key.public_key_text());
  const auto signature = parse_update_signature(key.sign(archive));

  write_file(dir / "good", archive);
  EXPECT_TRUE(verify_update_file(dir / "good", signature, public_key));
  // One letter differs and the length is the same, so only the content can give the change away.
  write_file(dir / "tampered", "archive bytez\n");
  EXPECT_FALSE(verify_update_file(dir / "tampered", signature, public_key));
  write_file(dir / "empty", "");
  EXPECT_FALSE(verify_update_file(dir / "empty", signature, public_key));

  // A signature by another key does not verify with this one.
  TestKey other;
  EXPECT_FALSE(
      verify_update_file(dir / "good", parse_update_signature(other.sign(archive)), public_key));
  // A file that cannot be read is an error, not a failed verification; the empty file above is
  // readable and so gives false.
  EXPECT_THROW(verify_update_file(dir / "missing", signature, public_key), UpdaterError);
}

TEST(UpdaterSignatureTest, AcceptsCrLfAndAMissingFinalLineEnd) {
  TestKey key;
  const auto expected = parse_update_signature(key.sign("x"));
  // Encodes the raw signature bytes again, so the test can wrap the same line in text with other
  // line ends.
  const std::string line =
      base64(std::string(reinterpret_cast<const char*>(expected.data()), expected.size()));
  EXPECT_EQ(parse_update_signature(base64("comment\r\n" + line + "\r\n")), expected);
  EXPECT_EQ(parse_update_signature(base64("comment\n" + line)), expected);
}

TEST(UpdaterSignatureTest, RefusesMalformedKeysAndSignatures) {
  // The parsers are tested for form only, so repeated letters of the right length will do.
  const std::string key_line = base64(std::string(32, 'k'));
  const std::string signature_line = base64(std::string(64, 's'));
  struct Case {
    const char* what;
    std::string text;
    bool key;
  };
  // Most rows spoil one thing in an otherwise valid text. The two swapped rows are well formed and
  // fail only by length: 64 bytes where 32 are needed, and the reverse.
  const std::vector<Case> cases{
      {"not Base64", "@@not base64@@", true},
      {"key line alone", base64(key_line + "\n"), true},
      {"three lines", base64("c\n" + key_line + "\nextra\n"), true},
      {"key of 31 bytes", base64("c\n" + base64(std::string(31, 'k')) + "\n"), true},
      {"key line not Base64", base64("c\n***\n"), true},
      {"signature of 63 bytes", base64("c\n" + base64(std::string(63, 's')) + "\n"), false},
      {"signature in place of a key", base64("c\n" + signature_line + "\n"), true},
      {"key in place of a signature", base64("c\n" + key_line + "\n"), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    if (c.key) {
      EXPECT_THROW(parse_update_public_key(c.text), UpdaterError) << c.what;
    } else {
      EXPECT_THROW(parse_update_signature(c.text), UpdaterError) << c.what;
    }
  }
  // The same lines in the right places are accepted, which shows that the refusals above come from
  // the spoiled part and not from how the texts are built.
  EXPECT_NO_THROW(parse_update_public_key(base64("c\n" + key_line + "\n")));
  EXPECT_NO_THROW(parse_update_signature(base64("c\n" + signature_line + "\n")));
}

}  // namespace
}  // namespace tamsork::core
