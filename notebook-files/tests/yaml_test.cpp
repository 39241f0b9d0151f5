// Reading YAML into values, writing values back and turning them into the page's JSON.

#include "tamsork_notebook/yaml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tamsork_notebook/text.hpp"

namespace tamsork_notebook::yaml {
namespace {

using ::testing::HasSubstr;

// These builders keep the tables below short, so that each YAML text stands beside the value it
// should give. The kind is chosen by the builder and not by the content: S("42") is a text and
// I(42) an integer.
Value S(std::string s) { return Value::of_string(std::move(s)); }
Value I(std::int64_t i) { return Value::of_int(i); }
Value F(double d) { return Value::of_float(d); }
Value B(bool b) { return Value::of_bool(b); }
Value N() { return Value::null_value(); }
Value Seq(Sequence items) { return Value::of_sequence(std::move(items)); }
Value Map(Mapping entries) { return Value::of_mapping(std::move(entries)); }
// The tag is given as the reader stores it: a local tag keeps its exclamation mark, while a full
// URI stands without one.
Value Tag(std::string tag, Value inner) {
  return Value::of_tagged(std::move(tag), std::move(inner));
}

// Gives a readable text when nothing is thrown, so a check for part of a message then fails and
// shows "(no error)". The message is copied out before the exception is destroyed.
std::string error_of(std::string_view text) {
  try {
    parse(text);
  } catch (const YamlError& e) {
    return e.what();
  }
  return "(no error)";
}

struct ParseCase {
  std::string text;
  Value expected;
};

// The exception is caught for each case, so one text that is refused is reported and the rest of
// the table still runs. NaN cannot be tested this way, since it does not equal itself.
void expect_parses(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    try {
      EXPECT_EQ(parse(c.text), c.expected) << c.text;
    } catch (const YamlError& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

TEST(YamlParseTest, PlainScalarsResolveByTheCoreSchema) {
  // A leading zero does not mean octal, so 007 is 7, while 0o17 is 1 * 8 + 7 = 15. A sign is taken
  // on decimal numbers only, which leaves -0x1F a text. The hexadecimal and octal numbers past 64
  // bits both stand for 2^64. A float too large for a double becomes infinity instead of an error.
  expect_parses({
      {"~", N()},
      {"null", N()},
      {"Null", N()},
      {"NULL", N()},
      {"nULL", S("nULL")},
      {"true", B(true)},
      {"True", B(true)},
      {"TRUE", B(true)},
      {"false", B(false)},
      {"False", B(false)},
      {"FALSE", B(false)},
      {"tRUE", S("tRUE")},
      // The words of older YAML are texts here.
      {"yes", S("yes")},
      {"no", S("no")},
      {"on", S("on")},
      {"off", S("off")},
      {"y", S("y")},
      {"0", I(0)},
      {"42", I(42)},
      {"-17", I(-17)},
      {"+17", I(17)},
      {"007", I(7)},
      {"0o17", I(15)},
      {"0o", S("0o")},
      {"0o8", S("0o8")},
      {"0x1F", I(31)},
      {"0xff", I(255)},
      {"0x", S("0x")},
      {"0xG", S("0xG")},
      {"-0x1F", S("-0x1F")},
      {"1_000", S("1_000")},
      {"9223372036854775807", I(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", I(std::numeric_limits<std::int64_t>::min())},
      // Past 64 bits an integer becomes the nearest float.
      {"9223372036854775808", F(9223372036854775808.0)},
      {"-9223372036854775809", F(-9223372036854775809.0)},
      {"0x10000000000000000", F(18446744073709551616.0)},
      {"0o2000000000000000000000", F(18446744073709551616.0)},
      {"1.5", F(1.5)},
      {"-1.5", F(-1.5)},
      {"+.5", F(0.5)},
      {".5", F(0.5)},
      {"1.", F(1.0)},
      {"1.10", F(1.1)},
      {"1e3", F(1000.0)},
      {"1E-2", F(0.01)},
      {"2.5e+2", F(250.0)},
      {"1e400", F(std::numeric_limits<double>::infinity())},
      {"-1e400", F(-std::numeric_limits<double>::infinity())},
      {".inf", F(std::numeric_limits<double>::infinity())},
      {"+.Inf", F(std::numeric_limits<double>::infinity())},
      {"-.INF", F(-std::numeric_limits<double>::infinity())},
      {".iNF", S(".iNF")},
      {"1e", S("1e")},
      {"e3", S("e3")},
      {".", S(".")},
      {"1.2.3", S("1.2.3")},
      {"1,5", S("1,5")},
      {"12:30", S("12:30")},
      {"2024-01-31", S("2024-01-31")},
      {"hello world", S("hello world")},
      {"-", Seq({N()})},
      {"<<", S("<<")},
  });
  // Checked by kind and by isnan, because comparing with an expected NaN would fail even when the
  // reading is right.
  for (const char* nan : {".nan", ".NaN", ".NAN"}) {
    const Value v = parse(nan);
    EXPECT_EQ(v.kind, Value::Kind::floating) << nan;
    EXPECT_TRUE(std::isnan(v.floating)) << nan;
  }
  // Infinity takes a sign, NaN does not, so this stays a text.
  EXPECT_EQ(parse("-.nan"), S("-.nan"));
}

TEST(YamlParseTest, QuotedAndBlockScalarsAreAlwaysTexts) {
  // Quotes and block style switch off the resolving of plain words, so 42 under a bar stays a
  // text. The bar keeps the line breaks, the added minus drops the last one, and the angle bracket
  // joins neighbouring lines with a space.
  expect_parses({
      {"'true'", S("true")},
      {"\"true\"", S("true")},
      {"'42'", S("42")},
      {"\"1.5\"", S("1.5")},
      {"''", S("")},
      {"'~'", S("~")},
      {"\"null\"", S("null")},
      {"'it''s'", S("it's")},
      {"\"tab\\there\"", S("tab\there")},
      {"|\n  42\n", S("42\n")},
      {"|-\n  true\n", S("true")},
      {">\n  folded\n  line\n", S("folded line\n")},
      {"! 42", S("42")},  // the non-specific tag makes a text
  });
}

TEST(YamlParseTest, EmptyDocumentsAreNull) {
  // A stream without a document and a document without a node give the same null, so a caller
  // cannot tell the two apart by the value.
  expect_parses({
      {"", N()},
      {"   \n\n", N()},
      {"# only a comment\n# and another", N()},
      {"---\n", N()},
      {"---\n...\n", N()},
  });
}

TEST(YamlParseTest, CollectionsKeepTheirOrder) {
  // The first case expects b, a, c as written, not sorted. With the merge key, derived gets two
  // entries, << and y; the x of the base is found only inside the value of <<.
  expect_parses({
      {"b: 1\na: 2\nc: 3", Map({{S("b"), I(1)}, {S("a"), I(2)}, {S("c"), I(3)}})},
      {"title: A\ntags:\n- x\n- 'y'\n",
       Map({{S("title"), S("A")}, {S("tags"), Seq({S("x"), S("y")})}})},
      {"- a\n- [1, b]\n- {k: v}", Seq({S("a"), Seq({I(1), S("b")}), Map({{S("k"), S("v")}})})},
      {"outer:\n  inner:\n    deep: ~",
       Map({{S("outer"), Map({{S("inner"), Map({{S("deep"), N()}})}})}})},
      {"empty_list: []\nempty_map: {}\nnothing:",
       Map({{S("empty_list"), Seq({})}, {S("empty_map"), Map({})}, {S("nothing"), N()}})},
      // Keys are values like any other.
      {"1: one\ntrue: yes\n~: none\n1.5: x",
       Map({{I(1), S("one")}, {B(true), S("yes")}, {N(), S("none")}, {F(1.5), S("x")}})},
      {"? [a, b]\n: pair", Map({{Seq({S("a"), S("b")}), S("pair")}})},
      // A merge key is an ordinary key.
      {"base: &b {x: 1}\nderived:\n  <<: *b\n  y: 2",
       Map({{S("base"), Map({{S("x"), I(1)}})},
            {S("derived"), Map({{S("<<"), Map({{S("x"), I(1)}})}, {S("y"), I(2)}})}})},
      {"\xEF\xBB\xBFkey: v", Map({{S("key"), S("v")}})},  // a leading byte order mark is skipped
      {"name: Caf\xC3\xA9 \xE2\x98\x95", Map({{S("name"), S("Caf\xC3\xA9 \xE2\x98\x95")}})},
  });
}

TEST(YamlParseTest, CoreTagsChooseTheType) {
  // The tag wins over the quotes: '42' alone would be a text, but !!int makes it an integer, and
  // !!str does the reverse for a bare 42. The long form and a handle declared by %TAG reach the
  // same types as the double exclamation mark.
  expect_parses({
      {"!!str 42", S("42")},
      {"!!str true", S("true")},
      {"!!str", S("")},
      {"!!int '42'", I(42)},
      {"!!int 0x10", I(16)},
      {"!!float 1", F(1.0)},
      {"!!float '2.5'", F(2.5)},
      {"!!float .inf", F(std::numeric_limits<double>::infinity())},
      {"!!bool 'false'", B(false)},
      {"!!null ''", N()},
      {"!!seq [a]", Seq({S("a")})},
      {"!!map {a: 1}", Map({{S("a"), I(1)}})},
      {"!<tag:yaml.org,2002:str> 7", S("7")},
      {"%TAG !e! tag:yaml.org,2002:\n---\n!e!int '5'", I(5)},
  });
  struct Refused {
    std::string text;
    std::string message;
  };
  // A core tag is a demand, not a hint: 1.5 is not cut down to an integer, yes is not a boolean,
  // and a tag for one shape of node is refused on another.
  const Refused refused[] = {
      {"!!int abc", "invalid value for !!int"},     {"!!int 1.5", "invalid value for !!int"},
      {"!!float abc", "invalid value for !!float"}, {"!!bool yes", "invalid value for !!bool"},
      {"!!null 0", "invalid value for !!null"},     {"!!seq abc", "!!seq given to a scalar"},
      {"!!map [a]", "!!map given to a sequence"},   {"!!str [a]", "!!str given to a sequence"},
      {"!!seq {a: 1}", "!!seq given to a mapping"},
  };
  for (const Refused& r : refused) {
    EXPECT_THAT(error_of(r.text), HasSubstr(r.message)) << r.text;
  }
}

TEST(YamlParseTest, OtherTagsAreKeptAroundTheirValue) {
  // The value inside is resolved as if the tag were absent, so !thing 42 holds an integer and
  // !thing '42' a text. A declared handle is expanded to the full URI. !!binary keeps its short
  // form, and its content stays the text as written.
  expect_parses({
      {"!thing 42", Tag("!thing", I(42))},
      {"!thing '42'", Tag("!thing", S("42"))},
      {"!thing", Tag("!thing", N())},
      {"a: !ref {id: 7}", Map({{S("a"), Tag("!ref", Map({{S("id"), I(7)}}))}})},
      {"- !list [1]", Seq({Tag("!list", Seq({I(1)}))})},
      {"!!binary aGk=", Tag("!!binary", S("aGk="))},
      {"!<urn:x> v", Tag("urn:x", S("v"))},
      {"%TAG !e! tag:example.com,2000:\n---\n!e!point 1", Tag("tag:example.com,2000:point", I(1))},
  });
}

TEST(YamlParseTest, AliasesCopyTheirAnchoredValue) {
  // An alias brings the tag of its node along, as the last case shows. An anchor set on a key can
  // already be used in that key's own value, because the key is complete by then.
  expect_parses({
      {"a: &x 1\nb: *x", Map({{S("a"), I(1)}, {S("b"), I(1)}})},
      {"a: &list [1, {k: v}]\nb: *list", Map({{S("a"), Seq({I(1), Map({{S("k"), S("v")}})})},
                                              {S("b"), Seq({I(1), Map({{S("k"), S("v")}})})}})},
      // A later anchor of the same name replaces the earlier one.
      {"- &x 1\n- *x\n- &x 2\n- *x", Seq({I(1), I(1), I(2), I(2)})},
      {"&k key: *k", Map({{S("key"), S("key")}})},
      {"- &t !thing 5\n- *t", Seq({Tag("!thing", I(5)), Tag("!thing", I(5))})},
  });
  // The message names the alias, which the user needs to find it in a long text.
  EXPECT_THAT(error_of("a: *missing"), HasSubstr("undefined alias *missing"));
  // An alias inside the node it names refers to nothing yet.
  EXPECT_THAT(error_of("a: &x [1, *x]"), HasSubstr("undefined alias *x"));
}

TEST(YamlParseTest, AliasesThatExplodeAreRefused) {
  // Each line holds ten aliases to the line before, so the number of texts grows tenfold per
  // level: a0 has 10, a1 has 100, and a5 alone would have 1,000,000. The input itself stays below
  // one kilobyte, so a limit on its length would not help; the values have to be counted while
  // aliases are copied.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 9; ++level) {
    const std::string previous = "*a" + std::to_string(level - 1);
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    // The separator goes before each alias but the first.
    for (int i = 0; i < 10; ++i) text += (i ? ", " : "") + previous;
    text += "]\n";
  }
  EXPECT_THAT(error_of(text), HasSubstr("more than 1000000 values"));
}

TEST(YamlParseTest, MalformedOrRepeatedInputIsRefused) {
  struct Refused {
    std::string text;
    std::vector<std::string> parts;  // every one appears in the message
  };
  const Refused refused[] = {
      {"title: A\ntitle: B", {"duplicate entry with key \"title\"", "line 2 column 1"}},
      {"a:\n  x: 1\n  y: 2\n  x: 3", {"duplicate entry with key \"x\"", "line 4 column 3"}},
      {"1: a\n1: b", {"duplicate entry with key 1"}},
      {"~: a\nnull: b", {"duplicate entry with key null"}},
      {"true: a\nTrue: b", {"duplicate entry with key true"}},
      {"1.5: a\n1.50: b", {"duplicate entry with key", "line 2 column 1"}},
      {"0.0: a\n-0.0: b", {"duplicate entry with key", "line 2 column 1"}},
      {"? [a]\n: 1\n? [a]\n: 2", {"duplicate entry with key"}},
      {"&v x: 1\n*v : 2", {"duplicate entry with key \"x\""}},
      {"a: 1\n---\nb: 2", {"more than one document", "line 2"}},
      {"a: 1\n--- \n", {"more than one document"}},
      {"key: [unclosed", {"did not find expected", "line"}},
      {"a: b: c", {"mapping values are not allowed", "line 1 column 5"}},
      {"a:\n  - x\n b: y", {"line"}},
      {"\"unterminated", {"found unexpected end of stream"}},
      {"a: \x01", {"control characters are not allowed"}},
      {"a: \xFF", {"invalid leading UTF-8 octet"}},
  };
  for (const Refused& r : refused) {
    const std::string message = error_of(r.text);
    for (const std::string& part : r.parts) EXPECT_THAT(message, HasSubstr(part)) << r.text;
  }
  // Keys equal as texts differ from keys of another type; NaN equals no key, itself included.
  EXPECT_EQ(parse("1: a\n'1': b"), Map({{I(1), S("a")}, {S("1"), S("b")}}));
  // An integer and a float are different keys even when their numbers are equal, and so are a
  // boolean and its word as a text, so four entries remain.
  EXPECT_EQ(parse("1: a\n1.0: b\ntrue: c\n'true': d").entries.size(), 4u);
  EXPECT_EQ(parse(".nan: a\n.nan: b").entries.size(), 2u);
}

TEST(YamlParseTest, DeepNestingIsRefused) {
  // One level more than allowed. The closing brackets make the text well formed, so that depth is
  // the only reason to refuse it.
  EXPECT_THAT(error_of(std::string(257, '[') + std::string(257, ']')),
              HasSubstr("nesting deeper than 256 levels"));
  // The deepest document that reads can be written and sent to the page.
  for (const std::string& text :
       {std::string(256, '[') + std::string(256, ']'),
        "!t " + std::string(255, '[') + "{a: !u b}" + std::string(255, ']')}) {
    // Both texts are exactly 256 collections deep, the second as 255 sequences round one mapping.
    // Its two tags therefore do not count as levels.
    const Value deepest = parse(text);
    EXPECT_EQ(parse(emit(deepest)), deepest);
    // A tag becomes an object of its own in the JSON, so the second value nests deeper there than
    // in YAML and must still be accepted.
    EXPECT_NO_THROW(to_page_json(deepest));
  }
}

TEST(YamlParseTest, ParseMappingRefusesOtherDocuments) {
  EXPECT_EQ(parse_mapping("a: 1"), Map({{S("a"), I(1)}}));
  struct Refused {
    std::string text;
    std::string message;
  };
  // An empty text is refused as null and not taken for an empty mapping. A mapping under a tag is
  // refused too, because the tagged value is what stands at the top.
  const Refused refused[] = {
      {"- a\n- b", "expected a mapping, found a sequence"},
      {"just text", "expected a mapping, found a text"},
      {"", "expected a mapping, found null"},
      {"!thing {a: 1}", "expected a mapping, found a tagged value"},
  };
  for (const Refused& r : refused) {
    // Caught by hand because the whole message is compared, not just the type of the exception.
    try {
      parse_mapping(r.text);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << r.text;
    } catch (const YamlError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

TEST(YamlValueTest, FindAndSetWorkOnStringKeys) {
  Value v = parse("title: T\n1: one\nalias: old\nlast: x");
  // Stops the test on null, since the next line dereferences the result.
  ASSERT_NE(v.find("title"), nullptr);
  EXPECT_EQ(*v.find("title"), S("T"));
  EXPECT_EQ(v.find("1"), nullptr);  // the integer key is not the text "1"
  EXPECT_EQ(v.find("missing"), nullptr);

  // An existing key gets its new value in place, so alias stays between 1 and last; a new key such
  // as tags goes to the end. Front matter that is edited this way keeps the order its writer
  // chose.
  v.set("alias", S("new"));
  v.set("tags", Seq({S("a")}));
  EXPECT_EQ(v, Map({{S("title"), S("T")},
                    {I(1), S("one")},
                    {S("alias"), S("new")},
                    {S("last"), S("x")},
                    {S("tags"), Seq({S("a")})}}));
}

TEST(YamlPageJsonTest, ConvertsValuesInOrder) {
  struct Case {
    std::string yaml;
    std::string json;
  };
  // JSON keys are texts, so booleans and numbers used as keys are spelled out, and 2.0 keeps its
  // fraction to differ from 2. Infinity and NaN have no JSON form and become null. A tagged value
  // turns into an object with the tag as its one key, and a tag stored without an exclamation mark
  // gets one there.
  const Case cases[] = {
      {"title: A\ncount: 3\nratio: 0.5\ndone: true\nnone: ~",
       R"({"title":"A","count":3,"ratio":0.5,"done":true,"none":null})"},
      {"z: 1\na: 2", R"({"z":1,"a":2})"},
      {"- 1\n- two\n- [3]", R"([1,"two",[3]])"},
      {"true: a\nfalse: b\n7: c\n-2: d\n1.5: e\n2.0: f",
       R"({"true":"a","false":"b","7":"c","-2":"d","1.5":"e","2.0":"f"})"},
      {"inf: .inf\nnan: .nan\nminf: -.inf", R"({"inf":null,"nan":null,"minf":null})"},
      {"!thing 5", R"({"!thing":5})"},
      {"a: !ref {id: 7}", R"({"a":{"!ref":{"id":7}}})"},
      {"!!binary aGk=", R"({"!!binary":"aGk="})"},
      {"!<urn:x> v", R"({"!urn:x":"v"})"},
      {"plain", R"("plain")"},
      {"", "null"},
      {"nested:\n  list: [{k: v}]\n  empty: {}", R"({"nested":{"list":[{"k":"v"}],"empty":{}}})"},
  };
  for (const Case& c : cases) {
    // Comparing the dumped text makes the order of members count, so z has to come before a.
    EXPECT_EQ(to_page_json(parse(c.yaml)).dump(), c.json) << c.yaml;
  }
}

TEST(YamlPageJsonTest, KeysThatAreNotScalarsAreRefused) {
  // Null and the numbers that are not finite are fine as values but have no usable spelling as a
  // key. The last text shows that keys are checked at each depth, not just at the top.
  for (const char* yaml : {"~: a", "? [a]\n: b", "? {a: 1}\n: b", "!t k: v", ".inf: a", ".nan: a",
                           "outer:\n  ~: deep"}) {
    try {
      to_page_json(parse(yaml));
      ADD_FAILURE() << yaml;
    } catch (const YamlError& e) {
      EXPECT_EQ(std::string(e.what()), "key must be a string") << yaml;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writing.

TEST(YamlEmitTest, LaysOutBlockStyle) {
  struct Case {
    Value value;
    std::string yaml;
  };
  // Lists under a key are not indented, while mappings are, by two spaces. Whole floats keep ".0"
  // so that they read back as floats. The header |2- states the indentation, because the text's
  // own first line starts with two spaces that a reader would otherwise count as part of it. Long
  // lines are not folded, as the case with twice 300 letters shows.
  const Case cases[] = {
      {Map({{S("title"), S("T")}, {S("alias"), S("A")}}), "title: T\nalias: A\n"},
      {Map({{S("alias"), S("")}}), "alias: ''\n"},
      {Map({{S("alias"), S("true")}}), "alias: 'true'\n"},
      {Map({{S("tags"), Seq({})}}), "tags: []\n"},
      {Map({{S("meta"), Map({})}}), "meta: {}\n"},
      {Map({{S("tags"), Seq({S("a"), S("b")})}}), "tags:\n- a\n- b\n"},
      {Map({{S("outer"), Map({{S("inner"), Map({{S("k"), I(1)}})}, {S("list"), Seq({I(2)})}})}}),
       "outer:\n  inner:\n    k: 1\n  list:\n  - 2\n"},
      {Seq({Map({{S("a"), I(1)}, {S("b"), I(2)}}), Seq({I(3), I(4)}), S("x")}),
       "- a: 1\n  b: 2\n- - 3\n  - 4\n- x\n"},
      {Map({{S("n"), N()}, {S("t"), B(true)}, {S("f"), B(false)}, {S("i"), I(-12)}}),
       "n: null\nt: true\nf: false\ni: -12\n"},
      {Map({{S("a"), F(1.1)},
            {S("b"), F(2.0)},
            {S("c"), F(-0.0)},
            {S("d"), F(1e20)},
            {S("e"), F(std::numeric_limits<double>::infinity())},
            {S("f"), F(-std::numeric_limits<double>::infinity())},
            {S("g"), F(std::numeric_limits<double>::quiet_NaN())}}),
       "a: 1.1\nb: 2.0\nc: -0.0\nd: 1e+20\ne: .inf\nf: -.inf\ng: .nan\n"},
      {Map({{I(1), S("one")}, {B(false), S("no")}, {N(), S("none")}, {F(0.5), S("half")}}),
       "1: one\nfalse: no\nnull: none\n0.5: half\n"},
      {Map({{S("quoted"), S("it's")}, {S("1"), S("key")}}), "quoted: it's\n'1': key\n"},
      {Map({{S("q"), S("'lead")}}), "q: '''lead'\n"},
      {Map({{S("body"), S("line one\nline two")}}), "body: |-\n  line one\n  line two\n"},
      // A final line break would not outlive the trimming of the front matter.
      {Map({{S("body"), S("line\n")}}), "body: \"line\\n\"\n"},
      {Map({{S("body"), S("  indented\nnext")}}), "body: |2-\n    indented\n  next\n"},
      {Map({{S("body"), S("a\n\nb")}}), "body: |-\n  a\n\n  b\n"},
      {Seq({S("a\nb")}), "- |-\n  a\n  b\n"},
      {Map({{S("long"), S(std::string(300, 'x') + " " + std::string(300, 'y'))}}),
       "long: " + std::string(300, 'x') + " " + std::string(300, 'y') + "\n"},
      {Map({{S("name"), S("Caf\xC3\xA9 \xE2\x98\x95")}}), "name: Caf\xC3\xA9 \xE2\x98\x95\n"},
      {Map({{S("t"), Tag("!thing", S("x"))}}), "t: !thing x\n"},
      {Map({{S("t"), Tag("!ref", Map({{S("id"), I(7)}}))}}), "t: !ref\n  id: 7\n"},
      {Tag("!top", Map({{S("a"), I(1)}})), "!top\na: 1\n"},
      {Map({}), "{}\n"},
      {Seq({}), "[]\n"},
      {S("text"), "text\n"},
      {N(), "null\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(emit(c.value), c.yaml) << c.yaml;
  }
}

TEST(YamlEmitTest, TextsThatWouldReadOtherwiseAreQuoted) {
  // Every one of these must not be written plain, and must read back as itself.
  const char* const texts[] = {
      "",
      "~",
      "null",
      "Null",
      "true",
      "FALSE",
      "42",
      "-7",
      "+7",
      "007",
      "0o17",
      "0x1F",
      "1.5",
      ".5",
      "1e3",
      ".inf",
      "-.Inf",
      ".nan",
      "- a",
      "-a",
      "? a",
      ": a",
      "a: b",
      "a:",
      "a #b",
      "#c",
      "[a]",
      "{a}",
      ",a",
      "&a",
      "*a",
      "!a",
      "|a",
      ">a",
      "'a",
      "\"a",
      "%a",
      "@a",
      "`a",
      " lead",
      "trail ",
      "---",
      "...",
      "... x",
      "tab\tin",
      "\ttab",
      "a\rb",
      "a\x01z",
      "\xC2\x85nel",
      "ls\xE2\x80\xA8x",
      "bom\xEF\xBB\xBF",
      "\xEF\xBF\xBE",
      "nbsp\xC2\xA0",
      "\xE3\x80\x80lead",
  };
  for (const char* text : texts) {
    // The text is put under a key, so the quoting is tested where front matter values stand.
    const std::string yaml = emit(Map({{S("k"), S(text)}}));
    // Compares with the exact plain line, so any other style passes here; whether that style is
    // right is decided by reading it back.
    EXPECT_NE(yaml, std::string("k: ") + text + "\n") << text;
    try {
      EXPECT_EQ(parse(yaml), Map({{S("k"), S(text)}})) << yaml;
    } catch (const YamlError& e) {
      ADD_FAILURE() << yaml << ": " << e.what();
    }
  }
  // And these stand plain.
  for (const char* text : {"a-b", "a:b", "a#b", "C++", "1.2.3", "yes", "no", "on", "<<", "=",
                           "x, y", "a [b]", "Ünïcödé", "50%", "e3", "1_000", "x\xC2\xA0y"}) {
    // The words yes, no and on need no quotes, because this reader takes them as texts. A colon or
    // a number sign matters only next to white space, so a:b and a#b are plain too. A no-break
    // space is harmless in the middle of a text, unlike at its end, where trimming would take it.
    EXPECT_EQ(emit(Map({{S("k"), S(text)}})), std::string("k: ") + text + "\n") << text;
  }
}

// The values the writer must carry through a write and a read unchanged; the command that
// rewrites front matter also trims the written text's end before reading it back.
std::vector<Value> round_trip_values() {
  const double inf = std::numeric_limits<double>::infinity();
  // The numbers include both ends of the 64-bit range, the smallest and largest positive doubles,
  // and 1/3, which needs 17 digits to come back exactly. The text with a zero byte gives its
  // length, 8, since it would otherwise end at that byte. The key of 1100 letters is past the 1024
  // characters that YAML allows for a key without a question mark. NaN is left out because it
  // never equals itself.
  std::vector<Value> values = {
      N(),
      B(true),
      B(false),
      I(0),
      I(-1),
      I(std::numeric_limits<std::int64_t>::min()),
      I(std::numeric_limits<std::int64_t>::max()),
      F(0.1),
      F(1.0 / 3.0),
      F(-2.0),
      F(1e-300),
      F(5e-324),
      F(1.7976931348623157e308),
      F(inf),
      F(-inf),
      F(123456789012345678.0),
      S("plain"),
      S(""),
      S("multi\nline"),
      S("ends\n"),
      S("\n"),
      S("\n\n"),
      S("a\n\n"),
      S("\nlead"),
      S("  both  \n  x"),
      S("x\n  "),
      S("x \ny"),
      S("last \n"),
      S("\ttab\nx"),
      S("a\n\tb"),
      S("a\n \tb"),
      S("a\r\nb"),
      S("quote ' and \" and \\"),
      S("#not comment\n- not item\nkey: not map"),
      S("---\n...\n"),
      S("\xE2\x80\xA8"),
      S(std::string("nul\0byte", 8)),
      S("\x7F"),
      S("Ünïcödé ☕ \xF0\x9F\x98\x80"),
      S("nbsp\xC2\xA0"),
      S("\xE3\x80\x80ideographic"),
      S("a\nnbsp\xC2\xA0"),
      S("x\xC2\xA0y"),
      S("  "),
      S("'"),
      S("a'b"),
      Seq({}),
      Map({}),
      Seq({S("a"), Seq({S("b"), Seq({S("c")})}), Map({{S("k"), Seq({})}})}),
      Map({{S("tags"), Seq({S("a"), S("b")})}, {S("meta"), Map({{S("x"), Map({{S("y"), N()}})}})}}),
      Map({{S("text"), S("one\ntwo\n")}, {S("after"), I(1)}}),
      Map({{S("seq"), Seq({Map({{S("a"), S("x\ny")}, {S("b"), Seq({Map({})})}})})}}),
      Map({{I(1), S("int key")},
           {B(true), S("bool key")},
           {N(), S("null key")},
           {F(2.5), S("f")},
           {S("1"), S("text key")},
           {S(""), S("empty key")},
           {Tag("!t", S("k")), S("tagged key")},
           {Tag("!m", Map({{S("a"), I(1)}})), S("tagged mapping key")}}),
      Map({{Seq({S("a"), S("b")}), S("sequence key")},
           {Map({{S("k"), S("v")}}), Seq({S("sequence value")})},
           {Seq({}), Map({{S("in"), Map({{S("deep"), I(1)}})}})}}),
      Map({{S("line\nkey"), S("v")}, {S("key\r"), S("w")}, {S(std::string(1100, 'k')), S("long")}}),
      Map({{S("t1"), Tag("!thing", I(5))},
           {S("t2"), Tag("!ref", Map({{S("id"), S("7")}}))},
           {S("t3"), Tag("!list", Seq({S("a")}))},
           {S("t4"), Tag("!text", S("two\nlines"))},
           {S("t5"), Tag("!!binary", S("aGk="))},
           {S("t6"), Tag("urn:x", N())},
           {S("t7"), Tag("!empty", Map({}))}}),
      Seq({Tag("!m", Map({{S("a"), I(1)}})), Tag("!s", Seq({I(1)})), Tag("!x", S("y"))}),
      Tag("!top", Seq({S("a")})),
      Tag("!top", S("multi\nline")),
  };
  Value deep = S("bottom");
  // Builds 100 levels from the inside out, mappings on even steps and sequences on odd ones, so
  // the outermost value is a sequence. That stays well under the limit of 256.
  for (int i = 0; i < 100; ++i) {
    deep = i % 2 ? Seq({deep}) : Map({{S("k"), deep}});
  }
  values.push_back(deep);
  return values;
}

TEST(YamlEmitTest, WhatIsWrittenReadsBackTheSame) {
  for (const Value& value : round_trip_values()) {
    const std::string yaml = emit(value);
    // Asserted first, because back() on an empty string is undefined.
    ASSERT_FALSE(yaml.empty());
    EXPECT_EQ(yaml.back(), '\n');
    // Front matter is read back trimmed of white space at both ends.
    const std::string trimmed(text::trim(yaml));
    // Trimming takes the final line break and any white space before it, so a last text that ends
    // in line breaks must be written in a form that does not rely on them.
    for (const std::string& text : {yaml, trimmed}) {
      try {
        EXPECT_EQ(parse(text), value) << text;
      } catch (const YamlError& e) {
        ADD_FAILURE() << text << ": " << e.what();
      }
    }
    // A second round changes nothing.
    EXPECT_EQ(emit(parse(yaml)), yaml);
  }
  // NaN is checked apart from the list, by kind and isnan instead of equality.
  const Value nan = parse(emit(F(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_TRUE(nan.kind == Value::Kind::floating && std::isnan(nan.floating));
}

TEST(YamlEmitTest, ReadTextsAreWrittenBack) {
  // Documents as users write them come back as the writer lays them out, values unchanged.
  const char* const documents[] = {
      "title: My note\nalias: ''\ntags: [a, b]\ndescription: >\n  folded\n  text\n",
      "date: 2024-01-31\ntime: 12:30\nversion: 1.10\nhex: 0x1F\nurl: http://x.y/z?a=1#f\n",
      "list:\n  - a: 1\n    b: [x, {y: z}]\n  - - nested\n",
      "quoted: \"line\\nbreak\"\nsingle: 'a ''b'' c'\nnbsp: \xC2\xA0x\xC2\xA0\n",
      "? complex key\n: v\n? [a, b]\n: {c: d}\n",
  };
  for (const char* document : documents) {
    // The layout may change, for instance from a list in brackets to one with dashes, and comments
    // or quotes are not kept; only the values have to match.
    const Value value = parse(document);
    EXPECT_EQ(parse(emit(value)), value) << document << "\n---\n" << emit(value);
  }
}

TEST(YamlEmitTest, RefusesWhatCannotBeWritten) {
  struct Refused {
    Value value;
    std::string message;
  };
  // The writer refuses what the reader could not give back. Repeated keys would be rejected on
  // reading, a lone exclamation mark means "no specific tag", and !a!b would read as a handle that
  // was not declared. !!str on an integer would come back as a text, and a YAML node has room for
  // one tag only.
  const Refused refused[] = {
      {Map({{S("k"), S("bad \xFF byte")}}), "not valid UTF-8"},
      {Map({{S("bad\xC3"), S("v")}}), "not valid UTF-8"},
      {Map({{S("a"), I(1)}, {S("a"), I(2)}}), "duplicate entry with key \"a\""},
      {Map({{I(1), I(1)}, {I(1), I(2)}}), "duplicate entry with key 1"},
      {Tag("", S("x")), "cannot be written"},
      {Tag("!", S("x")), "cannot be written"},
      {Tag("!a b", S("x")), "cannot be written"},
      {Tag("!a!b", S("x")), "cannot be written"},
      {Tag("!!str", I(1)), "cannot be written"},
      {Tag("!a", Tag("!b", S("x"))), "cannot hold another tagged value"},
  };
  for (const Refused& r : refused) {
    try {
      const std::string yaml = emit(r.value);
      // Prints what was written, since the fault is easiest to see in the text itself.
      ADD_FAILURE() << "written: " << yaml;
    } catch (const YamlError& e) {
      EXPECT_THAT(e.what(), HasSubstr(r.message));
    }
  }
  // Built by hand, 257 levels deep, so the reader's limit plays no part: the writer and the JSON
  // conversion each have to check the depth themselves.
  Value deep = S("x");
  for (int i = 0; i < 257; ++i) deep = Seq({deep});
  EXPECT_THROW(emit(deep), YamlError);
  EXPECT_THROW(to_page_json(deep), YamlError);
}

}  // namespace
}  // namespace tamsork_notebook::yaml
