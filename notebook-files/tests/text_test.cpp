// Lower-casing: the ASCII shortcut and the ICU path must give the same text.

#include "tamsork_notebook/text.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

namespace tamsork_notebook {
namespace {

// Full case mapping by ICU alone, the reference the shortcut must agree with.
std::string icu_lower(const std::string& value) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(value.data(), static_cast<std::int32_t>(value.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

TEST(ToLowerTest, EveryAsciiByteAsIcuLowersIt) {
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(text::to_lower(one), icu_lower(one)) << "byte " << byte;
  }
}

TEST(ToLowerTest, Cases) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Release PLAN 2", "release plan 2"},
      {"@[`{AZaz", "@[`{azaz"},                          // the neighbours of A-Z and a-z stay
      {std::string("A\0B", 3), std::string("a\0b", 3)},  // an embedded NUL is kept
      {"Caf\xC3\x89 ABC", "caf\xC3\xA9 abc"},            // É: one non-ASCII byte sends all to ICU
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},           // İ lowers to i + combining dot above
      {"STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},                                                     // ß has no lower-case change
      {"\xE1\xBA\x9E", "\xC3\x9F"},                              // capital sharp s lowers to ß
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ → σας: final sigma
      {"K\xE2\x84\xAA", "kk"},                                   // Kelvin sign lowers to k
      {"A\xFF", "a\xEF\xBF\xBD"},  // a malformed byte becomes U+FFFD, as ICU reads it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::to_lower(c.input), c.expected) << c.input;
    EXPECT_EQ(text::to_lower(c.input), icu_lower(c.input)) << c.input;
  }
}

// The system layer keeps its own table of White_Space, so it needs no Unicode library; it must
// agree with ICU's property for every code point.
TEST(WhiteSpaceTest, TheSystemTableIsIcusWhiteSpaceProperty) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(text::is_white_space(static_cast<char32_t>(c)), u_isUWhiteSpace(c) != 0)
        << std::hex << c;
  }
}

// trim() answers most ends without its table; at either end it must take every White_Space
// character and leave every other, as ICU's property says. The basic plane holds every one
// and every byte an end can show (a character beyond it only adds four-byte forms).
TEST(WhiteSpaceTest, TrimTakesEveryWhiteSpaceCharacterAtEitherEndAndNoOther) {
  for (UChar32 c = 0; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no UTF-8 for a surrogate
    std::string encoded;
    icu::UnicodeString(c).toUTF8String(encoded);
    const std::string around = encoded + "a" + encoded;
    ASSERT_EQ(text::trim(around), u_isUWhiteSpace(c) != 0 ? "a" : around) << std::hex << c;
  }
}

}  // namespace
}  // namespace tamsork_notebook
