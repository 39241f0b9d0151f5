// Validation and lossy decoding of UTF-8 from outside (file names, program output).

#include "tamsork_system/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsork::system {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

std::string replacements(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kReplacement;
  return out;
}

TEST(Utf8Test, LossyDecodingReplacesEachMaximalIllFormedPart) {
  struct Case {
    const char* title;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"ASCII", "plain text", "plain text"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest scalar value", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"empty", "", ""},
      {"overlong slash in two bytes", "\xC0\xAF", replacements(2)},
      {"overlong in three bytes", "\xE0\x80\xAF", replacements(3)},
      {"overlong in four bytes", "\xF0\x80\x80\xAF", replacements(4)},
      {"surrogate", "\xED\xA0\x80", replacements(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", replacements(4)},
      {"lead byte that never begins a sequence", "a\xF5z", std::string("a") + kReplacement + "z"},
      {"lone continuation bytes", "\x80\xBF", replacements(2)},
      {"three-byte sequence cut at the end", "x\xE2\x82", std::string("x") + kReplacement},
      {"four-byte sequence cut before ASCII",
       "\xF0\x9F\x98"
       "A",
       std::string(kReplacement) + "A"},
      {"two cut sequences in a row", "\xE2\x82\xE2\x82", replacements(2)},
      {"NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(utf8::lossy(c.input), c.expected);
    EXPECT_EQ(utf8::is_valid(c.input), c.input == c.expected);
    EXPECT_TRUE(utf8::is_valid(utf8::lossy(c.input)));
  }
}

}  // namespace
}  // namespace tamsork::system
