// Validation and lossy decoding of UTF-8 from outside (file names, program output).

#include "tamsork_system/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsork::system {
namespace {

// Runs one table of byte strings through utf8::lossy and utf8::is_valid and checks that the two
// agree. Well-formed rows must come back unchanged, and ill-formed rows must come back with this
// constant, U+FFFD in UTF-8, in place of each bad part.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

std::string replacements(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kReplacement;
  return out;
}

TEST(Utf8Test, LossyDecodingReplacesEachMaximalIllFormedPart) {
  struct Case {
    const char* title;
    // A std::string carries its own length, so the NUL row keeps all three bytes; a plain C string
    // would end after "a".
    std::string input;
    std::string expected;
  };
  // E2 82 is a valid start cut short and yields one replacement, but in E0 80 AF the 80 cannot
  // follow E0, so each byte yields its own, three in all. Literals are split after some escapes
  // because \x takes in every hex digit that follows, such as the "A" after \x98.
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
      // Runs of ASCII longer than the eight bytes checked at once, with the fault before,
      // inside and after such a run.
      {"bad byte after a long ASCII run", "0123456789abcdef\xFF",
       std::string("0123456789abcdef") + kReplacement},
      {"bad byte in the second word", "01234567\x80" "abcdefgh",
       std::string("01234567") + kReplacement + "abcdefgh"},
      {"sequence across a word boundary", "0123456\xE2\x82\xAC" "0123456789",
       "0123456\xE2\x82\xAC" "0123456789"},
      {"sequence cut by a long ASCII run", "\xE2\x82" "0123456789abcdef",
       std::string(kReplacement) + "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(utf8::lossy(c.input), c.expected);
    // Validity needs no column of its own: a row is valid exactly when decoding is expected to
    // leave it unchanged.
    EXPECT_EQ(utf8::is_valid(c.input), c.input == c.expected);
    EXPECT_TRUE(utf8::is_valid(utf8::lossy(c.input)));
  }
}

}  // namespace
}  // namespace tamsork::system
