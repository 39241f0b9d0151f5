/*
 * Checks the updater's handling of release text: ordering versions, reading a release document and
 * turning internal errors into what the user is shown. Inputs are literals or strings built in
 * place, and refusals are expected as UpdaterError. The tests share no state, so they can run in
 * any order.
 */
#include "updater/updater_release.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/updater.hpp"
#include "updater/updater_error.hpp"

namespace tamsork::core {
namespace {

TEST(UpdaterReleaseTest, OrdersVersionsBySemanticVersionPrecedence) {
  // The order is matched exactly as -1, 0 or 1, not just by its sign.
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Pre-release parts are compared one by one: alpha is below alpha.1 because it runs out first, 1
  // is below beta because numbers rank under words, and beta.2 is below beta.11 as 2 is below 11.
  // Build text after "+" does not count. The twenty-digit major number is larger than a signed
  // 64-bit integer can hold and must still compare as the greater.
  const std::vector<Case> cases{
      {"0.7.0", "0.7.0", 0},
      {"0.7.1", "0.7.0", 1},
      {"0.10.0", "0.9.9", 1},  // numbers, not text
      {"1.0.0", "0.99.99", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"12345678901234567890.0.0", "9.0.0", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, which checks each row in both directions.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  // These break the form in different ways: too few or too many numbers, a leading zero (also in a
  // numeric pre-release part), an empty part, a letter for a number, or a "v" in front.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "v1.0.0", "1.x.0",
                          "1.0.0+", "1.0.0-a..b"}) {
    EXPECT_THROW(compare_versions(bad, "1.0.0"), UpdaterError) << bad;
  }
}

TEST(UpdaterReleaseTest, ReadsAReleaseDocument) {
  // minimum_version stands for a field the parser does not know; it must not make the document
  // fail.
  const auto release = parse_release_document(R"({
    "version": "0.8.0", "notes": "Faster", "pub_date": "2025-01-02T03:04:05Z",
    "platforms": {"linux-x86_64": {"url": "https://h/a.tar.gz", "signature": "c2ln"},
                  "linux-aarch64": {"url": "https://h/b.tar.gz"}},
    "minimum_version": "0.5.0"})");
  EXPECT_EQ(release.version, "0.8.0");
  EXPECT_EQ(release.notes, "Faster");
  EXPECT_EQ(release.pub_date, "2025-01-02T03:04:05Z");
  ASSERT_EQ(release.platforms.size(), 2u);
  EXPECT_EQ(release.platforms.at("linux-x86_64").url, "https://h/a.tar.gz");
  EXPECT_EQ(release.platforms.at("linux-x86_64").signature, "c2ln");
  EXPECT_EQ(release.platforms.at("linux-aarch64").signature, "");  // unsigned: never installed

  // A null notes field counts as absent, and a document without platforms gives an empty map, not
  // an error.
  const auto bare = parse_release_document(R"({"version": "1.0.0", "notes": null})");
  EXPECT_FALSE(bare.notes);
  EXPECT_TRUE(bare.platforms.empty());
}

TEST(UpdaterReleaseTest, RefusesDocumentsThatAreNoRelease) {
  // The last body shows the difference between the two platform fields: a missing url is refused,
  // while a missing signature was accepted above.
  for (const char* body : {
           "not json",
           "[]",
           "{}",
           R"({"version": 8})",
           R"({"version": "eight"})",
           R"({"version": "1.0.0", "notes": 3})",
           R"({"version": "1.0.0", "platforms": []})",
           R"({"version": "1.0.0", "platforms": {"linux-x86_64": "u"}})",
           R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       }) {
    EXPECT_THROW(parse_release_document(body), UpdaterError) << body;
  }
  // A server's document nested beyond the limit for JSON from outside, in a field nobody reads,
  // however deep (the document's object is one level).
  for (const std::size_t depth : {129u, 10'000u, 100'000u, 200'000u, 1'000'000u}) {
    // The object is one level and the brackets add depth - 1, so the first case has 128 brackets
    // and is 129 levels deep, the first depth past the limit. The brackets are balanced, which
    // leaves depth as the only reason to refuse.
    const std::string deep = R"({"version": "1.0.0", "x": )" + std::string(depth - 1, '[') +
                             std::string(depth - 1, ']') + "}";
    try {
      parse_release_document(deep);
      // Records the failure without leaving the loop, so the remaining depths are still tried.
      ADD_FAILURE() << "a document " << depth << " levels deep was taken";
    } catch (const UpdaterError& e) {
      EXPECT_STREQ(e.what(), "the release document is refused: JSON nested deeper than 128 levels");
    }
  }
}

TEST(UpdaterReleaseTest, FriendlyErrorsMatchTheUpdaterFragmentsExactly) {
  const std::string page = "https://example.test/download";
  const std::string unreachable =
      "Couldn't reach the update server. Check your connection and try again, or download the "
      "latest version from https://example.test/download.";
  const std::string suffix =
      ". The manifest did not contain an entry for this platform/target. For Apple Silicon, "
      "include platforms.darwin-aarch64.";
  struct Case {
    std::string error;
    std::string shown;
  };
  // The fragments are found anywhere in the error. A fetch failure replaces the whole text with
  // the unreachable message, while a missing release keeps its text and gains the suffix. An error
  // with neither fragment comes back unchanged, as the 404 row shows.
  const std::vector<Case> cases{
      {"Could not fetch a valid release JSON from the remote (x: refused)", unreachable},
      {"Could not fetch a valid release. JSON from the remote", unreachable},
      {"No release found for the platform linux-x86_64",
       "No release found for the platform linux-x86_64" + suffix},
      {"No Release found", "No Release found" + suffix},
      // Case matters, and the release-document text wins over the platform text.
      {"no release found", "no release found"},
      {"could not fetch a valid release JSON from the remote",
       "could not fetch a valid release "
       "JSON from the remote"},
      {"No release found; Could not fetch a valid release JSON from the remote", unreachable},
      {"Download failed with HTTP status 404", "Download failed with HTTP status 404"},
  };
  for (const auto& c : cases) EXPECT_EQ(friendly_updater_error(c.error, page), c.shown) << c.error;
}

}  // namespace
}  // namespace tamsork::core
