// Finding a Markdown document's front matter, for reading it and for rewriting it.

#include "tamsork_notebook/front_matter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tamsork_notebook/text.hpp"

namespace tamsork_notebook {
namespace {

using yaml::Value;

Value S(std::string s) { return Value::of_string(std::move(s)); }
Value Map(yaml::Mapping entries) { return Value::of_mapping(std::move(entries)); }

TEST(SplitFrontMatterTest, ReadsTheBlockOrNothing) {
  const Value title_a = Map({{S("title"), S("A")}});
  struct Case {
    std::string text;
    std::optional<Value> expected;
  };
  const Case cases[] = {
      {"---\ntitle: A\n---\nBody", title_a},
      {"\n\n  \n---\ntitle: A\n---\nBody", title_a},          // blank lines before
      {"\xE2\x80\x83\xC2\xA0---\ntitle: A\n---\n", title_a},  // Unicode white space before
      {"---\r\ntitle: A\r\n---\r\nBody", title_a},
      {"---\ntitle: A\n---", title_a},                       // nothing after the closing
      {"---\ntitle: A\n--- trailing words\nBody", title_a},  // the closing line's rest
      {"---\ntitle: A\n-----\nBody", title_a},
      {"---\n\n   title: A   \n\n---\n", title_a},  // the block is trimmed
      {"---title: A\n---\n", title_a},              // the opening line's rest
      {"---\n- x\n- y\n---\n", Value::of_sequence({S("x"), S("y")})},
      {"---\njust words\n---\n", S("just words")},
      {"---\na: 1\n---\nb: 2\n---\n", Map({{S("a"), Value::of_int(1)}})},
      {"---\ntitle: A\n", std::nullopt},                      // no closing
      {"---\ntitle: A ---\n", std::nullopt},                  // "---" not at a line start
      {"---\n---\nBody", std::nullopt},                       // empty block
      {"---\n  \n\n---\nBody", std::nullopt},                 // blank block
      {"---\n# only a comment\n---\n", Value::null_value()},  // not empty: reads as null
      {"---\ntitle: [unclosed\n---\n", std::nullopt},         // does not parse
      {"---\na: 1\na: 2\n---\n", std::nullopt},               // repeated key
      {"---\na: 1\n...\nb: 1\n---\n", std::nullopt},          // two documents
      {"Body\n---\ntitle: A\n---\n", std::nullopt},           // not at the start
      {"\xEF\xBB\xBF---\ntitle: A\n---\n", std::nullopt},     // a byte order mark is no blank
      {"--\ntitle: A\n---\n", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"---", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_front_matter(c.text), c.expected) << c.text;
  }
}

TEST(SplitFrontMatterTest, NeverThrows) {
  std::string bomb = "---\na0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 9; ++level) {
    bomb += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *a" : "*a") + std::to_string(level - 1);
    bomb += "]\n";
  }
  bomb += "---\n";
  for (const std::string& text : {bomb, std::string("---\na: \xFF\n---\n"),
                                  std::string("---\n") + std::string(400, '[') + "\n---\n"}) {
    std::optional<Value> found;
    EXPECT_NO_THROW(found = split_front_matter(text));
    EXPECT_FALSE(found.has_value());
  }
}

TEST(SplitFrontMatterPartsTest, SeparatesBlockAndBody) {
  struct Case {
    std::string text;
    bool has_block;
    std::string block;
    std::string body;
  };
  const Case cases[] = {
      {"---\ntitle: T\n---\nBody", true, "title: T", "Body"},
      {"---\ntitle: T\n---\n\nBody", true, "title: T", "\nBody"},  // one blank line stays
      {"---\r\ntitle: T\r\n---\r\nLine 1\r\nLine 2\r\n", true, "title: T", "Line 1\r\nLine 2\r\n"},
      {"---\ntitle: T\n---", true, "title: T", ""},
      {"---\ntitle: T\n---\n", true, "title: T", ""},
      {"---\ntitle: T\n---rest\nBody", true, "title: T", "rest\nBody"},
      {"---\ntitle: T\n---\r\r\nBody", true, "title: T", "\r\r\nBody"},
      {"---\n---\nBody", true, "", "Body"},
      {"\n\n---\na: 1\n---\nBody", true, "a: 1", "Body"},
      {"---\n  a: 1  \n\n---\nBody", true, "a: 1", "Body"},
      {"---\n- not\n- a map\n---\nB", true, "- not\n- a map", "B"},  // parsing is the caller's
      {"---\na: [broken\n---\nB", true, "a: [broken", "B"},
      // Without a block the body is the whole text, white space before it included.
      {"Body", false, "", "Body"},
      {"\n\nBody\n", false, "", "\n\nBody\n"},
      {"---\ntitle: T\nno closing", false, "", "---\ntitle: T\nno closing"},
      {"\xEF\xBB\xBF---\ntitle: T\n---\nBody", false, "", "\xEF\xBB\xBF---\ntitle: T\n---\nBody"},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    const FrontMatterParts parts = split_front_matter_parts(c.text);
    EXPECT_EQ(parts.has_block, c.has_block) << c.text;
    EXPECT_EQ(parts.block, c.block) << c.text;
    EXPECT_EQ(parts.body, c.body) << c.text;
  }
}

// A rewritten document reads back with the values that were written, whatever they are.
TEST(SplitFrontMatterPartsTest, RewrittenBlocksReadBackTheSame) {
  const Value values[] = {
      Map({{S("title"), S("T")}, {S("alias"), S("")}, {S("tags"), Value::of_sequence({})}}),
      Map({{S("description"), S("two\nlines\n")}}),
      Map({{S("description"), S("ends in blank ")}, {S("last"), S("nbsp\xC2\xA0")}}),
      Map({{S("text"), S("---\nnot a closing")}}),
      Map({{S("text"), S("a\n---\nb")}}),
  };
  for (const Value& value : values) {
    const std::string yaml(text::trim(yaml::emit(value)));
    const std::string document = "---\n" + yaml + "\n---\nBody\n";
    const FrontMatterParts parts = split_front_matter_parts(document);
    ASSERT_TRUE(parts.has_block) << document;
    EXPECT_EQ(parts.body, "Body\n") << document;
    EXPECT_EQ(yaml::parse_mapping(parts.block), value) << document;
    EXPECT_EQ(split_front_matter(document), std::optional<Value>(value)) << document;
  }
}

}  // namespace
}  // namespace tamsork_notebook
