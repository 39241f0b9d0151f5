/*
 * Checks the time helpers, which format, parse and read the clock, and the notebook's text
 * helpers, which trim and lowercase UTF-8. Most tests run a table of cases through one function;
 * the clock and TZ tests instead depend on the process's own clock and environment. Instants are
 * compared as whole Unix seconds, and text byte for byte.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tamsork_db/time.hpp"
#include "tamsork_notebook/text.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using namespace std::chrono;

TEST(TimeTest, FormatsRfc3339WithTheShortestExactFraction) {
  const time::Clock::time_point base{seconds(1741079107)};  // 2025-03-04T09:05:07Z
  struct Case {
    nanoseconds fraction;
    const char* expected;
  };
  const Case cases[] = {
      {nanoseconds(0), "2025-03-04T09:05:07+00:00"},
      {milliseconds(120), "2025-03-04T09:05:07.120+00:00"},
      {microseconds(120334), "2025-03-04T09:05:07.120334+00:00"},
      {nanoseconds(120334001), "2025-03-04T09:05:07.120334001+00:00"},
  };
  for (const auto& c : cases) {
    // The sum is in nanoseconds, so it is cast back to the clock's own tick before a time_point is
    // built. Fractions come in groups of three digits: 120 ms gives .120, not .12.
    EXPECT_EQ(time::format_rfc3339(time::Clock::time_point(
                  duration_cast<time::Clock::duration>(base.time_since_epoch() + c.fraction))),
              c.expected);
  }
}

TEST(TimeTest, ParsesRfc3339WithAnyOffset) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // The offset is subtracted: 11:05:07+02:00 and 04:05:07-05:00 are both 09:05:07 UTC. A fraction
  // is dropped, not rounded, so .999 stays in the same second. A missing offset or trailing text
  // refuses the whole string.
  const Case cases[] = {
      {"2025-03-04T09:05:07+00:00", 1741079107},
      {"2025-03-04T09:05:07.999Z", 1741079107},
      {"2025-03-04T11:05:07+02:00", 1741079107},
      {"2025-03-04T04:05:07-05:00", 1741079107},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2025-03-04T09:05:07", std::nullopt},
      {"2025-03-04", std::nullopt},
      {"2025-13-04T09:05:07Z", std::nullopt},
      {"2025-03-04T09:05:07.Z", std::nullopt},
      {"2025-03-04T09:05:07Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(time::parse_rfc3339_seconds(c.text), c.seconds) << c.text;
  }
  const auto before = time::now_unix_seconds();
  auto now = time::now_rfc3339();
  const auto after = time::now_unix_seconds();
  auto parsed = time::parse_rfc3339_seconds(now);
  ASSERT_TRUE(parsed.has_value()) << now;
  EXPECT_GE(*parsed, before) << now;
  EXPECT_LE(*parsed, after) << now;
}

TEST(TimeTest, FormatsLocalTimeInTheZoneOfTz) {
  testing::ScopedEnv tz("TZ", std::string("Asia/Tokyo"));
  EXPECT_EQ(time::format_local(0, "%Y-%m-%d %H:%M"), "1970-01-01 09:00");
  // TZ changes while the first override is still alive, so format_local has to honour the new zone
  // within one process.
  testing::ScopedEnv utc("TZ", std::string("UTC"));
  EXPECT_EQ(time::format_local(0, "%Y-%m-%d %H:%M"), "1970-01-01 00:00");
}

TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Some literals are split before the letter a, since a hex escape would otherwise take it as
  // another digit.
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \xC2\x85", "a"},  // controls and NEXT LINE
      {"\xC2\xA0\xE3\x80\x80"
       "a"
       "\xE2\x80\xAF",
       "a"},  // no-break, ideographic, narrow spaces
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // zero width space is not White_Space
      {"   ", ""},
      {"\xFF a ", "\xFF a"},  // malformed bytes are kept
  };
  for (const auto& c : cases)
    EXPECT_EQ(tamsork_notebook::text::trim(c.input), c.expected) << c.input;
}

TEST(TextTest, LowersWithFullCaseMapping) {
  // Lowering can lengthen the text or depend on a letter's neighbours, so mapping one character at
  // a time would fail here.
  EXPECT_EQ(tamsork_notebook::text::to_lower("ÄÖÜ ABC"), "äöü abc");
  EXPECT_EQ(tamsork_notebook::text::to_lower("\xC4\xB0"),
            "i\xCC\x87");                                     // İ lowers to i + combining dot
  EXPECT_EQ(tamsork_notebook::text::to_lower("ΣΑΣ"), "σας");  // final sigma
}

}  // namespace
}  // namespace tamsork_db
