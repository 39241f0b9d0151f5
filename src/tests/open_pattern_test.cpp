/*
 * Feeds may_open_address a table of addresses and compares each verdict with the expected one, so
 * the table shows the rule by example: a known lower-case scheme at the very start, then a word
 * character directly after it.
 */
#include "shell/open_pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsork::shell {
namespace {

TEST(OpenPatternTest, SchemesWithAWordCharacterAfterThem) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://example.com", true},
      {"https://example.com/path?q=1#f", true},
      {"https://ab", true},
      {"mailto:ann@example.com", true},
      {"tel:0123456789", true},
      {"https://a", false},  // one word character and nothing after it
      {"https://", false},
      {"http:/x", false},
      {"http:example.com", false},
      {"https://-x.example", false},
      {"tel:+4912345", false},
      {"mailto:", false},
      {"HTTPS://example.com", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"javascript:alert(1)//https://example.com", false},
      {"javascript:x\nhttps://example.com", false},
      {"https://a\nb", false},  // "." does not take a line end
      {"https://a\rb", false},
      {"https://ab\n", true},
      {"https://_\xC3\xA9", true},
      {"mailto:a b", true},
      {"https:///x", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Streams the address so that a failing row can be told from the others.
    EXPECT_EQ(may_open_address(c.url), c.allowed) << c.url;
  }
}

}  // namespace
}  // namespace tamsork::shell
