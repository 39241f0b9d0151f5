/*
 * Exercises the path from a note's front matter to index rows: the YAML block is cut out of the
 * text, parsed, converted to JSON with ordered keys, then flattened into typed rows that each
 * carry a hash. Two local helpers chain those steps so that a case can start from plain YAML text.
 * The digest, number and JSON text functions are checked separately, because the row hashes are
 * built from their exact output. The depth checks cover JSON text too deeply nested to hand to a
 * recursive parser. The last test runs a delete against a workspace database and reads back what
 * remains.
 */
#include "tamsork_db/frontmatter_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/json_depth.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/testing/unprivileged.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

// The JSON value of the mapping `yaml_text`, in the index's form.
JsonObject json_of(const std::string& yaml_text) {
  // Goes through the real YAML parser, so a case covers parsing and conversion together.
  return yaml_to_json_value(tamsork_notebook::yaml::parse(yaml_text));
}

// The rows of every top-level member, as the index flattens a document.
std::vector<PropertyRow> flatten_document(const std::string& yaml_text) {
  // The members arrive already sorted by key, which is why the tests can expect rows in key order
  // rather than in the order of the YAML text.
  const JsonObject object = json_of(yaml_text);
  std::vector<PropertyRow> rows;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // At the top level the key is both root and path, and ordinal and depth start at 0. Rows are
    // appended to the one vector, so it must outlive the loop and is never cleared between
    // members.
    flatten_frontmatter_value(it.value(), it.key(), it.key(), 0, 0, rows);
  }
  return rows;
}

TEST(Sha256HexTest, GivesTheKnownDigestsAndPathKeys) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The bytes are hashed as they are: an embedded NUL is part of the text.
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
  // The key is "path-" followed by the first 24 hex digits of the digest shown above for the same
  // text.
  EXPECT_EQ(path_key_id("abc"), "path-ba7816bf8f01cfea414140de");
  // The length does not depend on the path: 5 characters of prefix plus 24 hex digits make 29.
  EXPECT_EQ(path_key_id("/home/u/Project").size(), 29u);
}

TEST(Sha256HexTest, JoinedPartsHashAsTheJoinedText) {
  const std::string long_part(200, 'x');  // more than one block of the digest
  // The separator stands only between parts, so no parts and one empty part both hash the empty
  // text, while two empty parts hash "::".
  EXPECT_EQ(sha256_hex_joined({}), sha256_hex(""));
  EXPECT_EQ(sha256_hex_joined({""}), sha256_hex(""));
  EXPECT_EQ(sha256_hex_joined({"", ""}), sha256_hex("::"));
  EXPECT_EQ(sha256_hex_joined({"a", "b"}), sha256_hex("a::b"));
  EXPECT_EQ(sha256_hex_joined({"doc-1", "tags", "0", "string", "x"}),
            sha256_hex("doc-1::tags::0::string::x"));
  // A part of 200 bytes spans several 64-byte SHA-256 blocks, so the separator and the next part
  // are added in the middle of a block.
  EXPECT_EQ(sha256_hex_joined({long_part, "y"}), sha256_hex(long_part + "::y"));
}

TEST(SplitFrontmatterBlockTest, FindsTheBlockBetweenTheDashLines) {
  // Each text is paired with the JSON its block converts to. A null pointer covers every way of
  // having no usable block: no opening or closing line, an empty or blank block, text before it,
  // or YAML that does not parse to one document.
  const struct {
    const char* text;
    const char* json;  // nullptr: no front matter
  } cases[] = {
      {"---\ntitle: A\n---\nbody\n", R"({"title":"A"})"},
      {"\n\n   \t---\ntitle: A\n---\nbody\n", R"({"title":"A"})"},
      // Unicode white space before the block counts as white space; a byte-order mark does not.
      {"\u3000\u00a0---\ntitle: A\n---\n", R"({"title":"A"})"},
      {"\ufeff---\ntitle: A\n---\nbody\n", nullptr},
      {"---\r\ntitle: A\r\n---\r\nbody", R"({"title":"A"})"},
      // The opening line's rest belongs to the block; the closing line's rest is ignored.
      {"---title: A\n---\n", R"({"title":"A"})"},
      {"---\ntitle: A\n----\nbody", R"({"title":"A"})"},
      {"---\ntitle: A\n--- end\nbody", R"({"title":"A"})"},
      {"---\ntitle: A\nbody\n", nullptr},
      {"---\n---\nbody\n", nullptr},
      {"---\n  \n---\n", nullptr},
      {"text first\n---\ntitle: A\n---\n", nullptr},
      // Not YAML, or more than one document.
      {"---\ntitle: [\n---\n", nullptr},
      {"---\na: 1\n...\nb: 2\n---\n", nullptr},
      // A list or a scalar is returned as it is.
      {"---\n- a\n- b\n---\n", R"(["a","b"])"},
      {"---\njust text\n---\n", R"("just text")"},
  };
  for (const auto& c : cases) {
    // The result is the parsed value, not the text of the block, so malformed YAML shows up here
    // as an empty optional.
    const std::optional<tamsork_notebook::yaml::Value> block = split_frontmatter_block(c.text);
    if (c.json == nullptr) {
      EXPECT_FALSE(block) << c.text;
    } else {
      // Must be an ASSERT: the next line dereferences the optional.
      ASSERT_TRUE(block) << c.text;
      EXPECT_EQ(compact_json_text(yaml_to_json_value(*block)), c.json) << c.text;
    }
  }
}

TEST(JsonNumberTextTest, WritesNumbersAsAJsonWriterDoes) {
  // The texts matter beyond display, because they are hashed as the canonical form of a number. A
  // float with a whole value keeps ".0", so 3 and 3.0 stay distinct, and -0.0 keeps its sign.
  // Plain notation runs up to 1e15 and down to 0.00001; 1e16 and 0.000001 already use an exponent,
  // written without a plus sign or padding zeros. NaN has no JSON form and becomes null.
  const struct {
    JsonObject number;
    const char* text;
  } cases[] = {
      {JsonObject(3), "3"},
      {JsonObject(-7), "-7"},
      {JsonObject(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {JsonObject(3.0), "3.0"},
      {JsonObject(-0.0), "-0.0"},
      {JsonObject(0.0), "0.0"},
      {JsonObject(0.1), "0.1"},
      {JsonObject(12.34), "12.34"},
      {JsonObject(-2.5), "-2.5"},
      {JsonObject(1e15), "1000000000000000.0"},
      {JsonObject(1e16), "1e16"},
      {JsonObject(1.2345e20), "1.2345e20"},
      {JsonObject(123456789012345680.0), "1.2345678901234568e17"},
      {JsonObject(0.00001), "0.00001"},
      {JsonObject(0.000001), "1e-6"},
      {JsonObject(1.5e-7), "1.5e-7"},
      {JsonObject(-1.5e-300), "-1.5e-300"},
      {JsonObject(std::numeric_limits<double>::quiet_NaN()), "null"},
  };
  // The library's own dump only labels a failure; its notation may differ from the expected text.
  for (const auto& c : cases) EXPECT_EQ(json_number_text(c.number), c.text) << c.number.dump();
}

TEST(CompactJsonTextTest, HasNoWhiteSpaceAndKeepsMemberOrder) {
  // Members are added as z, a, é and must come out in that order: the writer does not sort, that
  // is the job of the key sorting functions.
  JsonObject value = JsonObject::object();
  value["z"] = JsonObject::array({1, 2.5, "x\"y\n\u0001", nullptr, true});
  value["a"] = JsonObject::object();
  value["é"] = 3.0;
  // In the raw string the backslashes are literal, so this expects the quote, the newline and the
  // control character in escaped form, while é stays as plain UTF-8.
  EXPECT_EQ(compact_json_text(value), R"({"z":[1,2.5,"x\"y\n\u0001",null,true],"a":{},"é":3.0})");
  // A string that is not valid UTF-8 is refused with an exception rather than written with a
  // replacement character.
  EXPECT_THROW(compact_json_text(JsonObject(std::string("bad \xff"))), std::exception);
}

// Far deeper than the thread's stack holds calls: the writer keeps a stack of its own.
TEST(CompactJsonTextTest, WritesValuesNestedBeyondTheCallStack) {
  constexpr std::size_t kDepth = 50'000;
  // Built by moves only: a copy of a deep value recurses as deep.
  JsonObject value = JsonObject::array();
  value.push_back(1);
  // Starts at 1 because the innermost array is already the first level. Each round wraps the value
  // in an object and an array; with a depth of 3 the result would be [{"k":[{"k":[1]}]}].
  for (std::size_t i = 1; i < kDepth; ++i) {
    JsonObject outer = JsonObject::object();
    outer["k"] = std::move(value);
    value = JsonObject::array();
    value.push_back(std::move(outer));
  }
  std::string expected;
  for (std::size_t i = 1; i < kDepth; ++i) expected += "[{\"k\":";
  expected += "[1]";
  for (std::size_t i = 1; i < kDepth; ++i) expected += "}]";
  // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print both texts on failure, each
  // about 400,000 characters long.
  EXPECT_TRUE(compact_json_text(value) == expected);
}

TEST(JsonDepthLimitTest, CountsArraysAndObjectsOutsideStrings) {
  // Exactly as many nested arrays as allowed, which must still pass; the object around them in the
  // next text adds the one level that must fail.
  const std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string past_limit = "{\"a\":" + at_limit + "}";
  struct Case {
    std::string text;
    bool within;
  };
  // The sibling case strips the outer pair from the 128-level text, leaving 127 levels, and puts
  // two of these side by side in a new array. The deepest point is 128 again, so a counter that
  // failed to go down on closing brackets would refuse it.
  const Case cases[] = {
      {"", true},
      {"1", true},
      {at_limit, true},
      {past_limit, false},
      {"[" + past_limit + "]", false},
      // Brackets in strings, escaped quotes included, are text.
      {"[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]", true},
      // Closing more than was opened does not lend depth to what follows.
      {std::string(50, ']') + past_limit, false},
      // Siblings do not add up.
      {"[" + at_limit.substr(1, at_limit.size() - 2) + "," +
           at_limit.substr(1, at_limit.size() - 2) + "]",
       true},
  };
  for (const Case& c : cases) {
    // Only the first 60 characters label a failure, as some of the texts are hundreds of
    // characters long.
    EXPECT_EQ(json_depth_within_limit(c.text), c.within) << c.text.substr(0, 60);
  }
  EXPECT_EQ(json_too_deep_message(), "JSON nested deeper than 128 levels");
}

// The id of a message too deep to parse is still read, at any depth, and nothing nested is
// taken for a member of the top level.
TEST(JsonDepthLimitTest, ReadsTheTopLevelScalarsOfAnObjectAtAnyDepth) {
  struct Case {
    std::string text;
    std::optional<std::string> members;  // as compact JSON; none when refused
  };
  // Members holding arrays or objects are dropped, even if they contain an "id" of their own, and
  // the last of two equal keys wins. The result is empty when the text is not an object, breaks
  // off early or has more text after the object.
  std::vector<Case> cases = {
      {R"({"id": 7, "method": "m", "ok": true, "none": null, "pi": 1.5, "n": -2})",
       R"({"id":7,"method":"m","ok":true,"none":null,"pi":1.5,"n":-2})"},
      {R"({"params": {"id": 1, "method": "inner"}, "list": [{"id": 2}], "id": "outer"})",
       R"({"id":"outer"})"},
      {R"({"id": 1, "id": 2})", R"({"id":2})"},
      {"{}", "{}"},
      {"[1, {\"id\": 3}]", std::nullopt},
      {"\"text\"", std::nullopt},
      {R"({"id": 1, "x": [)", std::nullopt},
      {R"({"id": 1} {"id": 2})", std::nullopt},
  };
  // The first depth is one past the limit of 128; the last would exhaust the call stack of a
  // reader that recursed once per bracket.
  for (const std::size_t depth : {129u, 10'000u, 100'000u, 1'000'000u}) {
    cases.push_back({R"({"jsonrpc": "2.0", "id": 12, "result": )" + std::string(depth, '[') +
                         std::string(depth, ']') + "}",
                     R"({"jsonrpc":"2.0","id":12})"});
  }
  for (const Case& c : cases) {
    const std::optional<JsonObject> members = json_top_level_scalars(c.text);
    // Comparing the two has_value results first means that the dereferences below happen only when
    // both sides hold a value.
    ASSERT_EQ(members.has_value(), c.members.has_value()) << c.text.substr(0, 60);
    if (members) {
      EXPECT_EQ(members->dump(), *c.members) << c.text.substr(0, 60);
    }
  }
}

TEST(YamlToJsonValueTest, ConvertsScalarsAndContainers) {
  const JsonObject value = json_of(
      "count: 3\n"
      "neg: -4\n"
      "ratio: 3.0\n"
      "nan: .nan\n"
      "inf: -.inf\n"
      "flag: false\n"
      "none: ~\n"
      "tagged: !thing x\n"
      "list: [b, 1, [c]]\n"
      "text: '12'\n");
  // JSON has no NaN or infinity, so both become null, and so does a value with a custom tag. The
  // quoted 12 stays a string. Members come out by key, not in the order of the YAML above.
  EXPECT_EQ(compact_json_text(value),
            R"({"count":3,"flag":false,"inf":null,"list":["b",1,["c"]],"nan":null,)"
            R"("neg":-4,"none":null,"ratio":3.0,"tagged":null,"text":"12"})");
  // The three number kinds are kept apart, because the writer chooses its notation by kind: an
  // unsigned 3 is written "3", a float 3.0 as "3.0".
  EXPECT_TRUE(value["count"].is_number_unsigned());
  EXPECT_TRUE(value["neg"].is_number_integer());
  EXPECT_TRUE(value["ratio"].is_number_float());
}

TEST(YamlToJsonValueTest, OrdersKeysByBytesAndWritesOtherKeysAsText) {
  // Byte order puts upper case before lower case (B is 0x42, a is 0x61), a prefix before the
  // longer key, and é, whose first byte is 0xC3, after z. The order applies inside nested objects
  // and objects within lists too.
  const struct {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"b: 1\nB: 2\na: 3\n", R"({"B":2,"a":3,"b":1})"},
      {"ab: 1\na: 2\n", R"({"a":2,"ab":1})"},
      {"é: 1\nz: 2\n", R"({"z":2,"é":1})"},
      {"outer: {y: 1, x: [{d: 1, c: 2}]}\n", R"({"outer":{"x":[{"c":2,"d":1}],"y":1}})"},
      {"1: one\ntrue: yes\n", R"({"1":"one","true":"yes"})"},
      // Two keys with one text: the later entry's value stays.
      {"1: number\n'1': text\n", R"({"1":"text"})"},
      {"'1': text\n1: number\n", R"({"1":"number"})"},
      // Other keys read as the YAML writer writes them, trimmed.
      {"~: v\n1.5: w\n0x1F: x\n", R"({"1.5":"w","31":"x","null":"v"})"},
      {"[a, b]: v\n{x: 1}: w\n", R"({"- a\n- b":"v","x: 1":"w"})"},
      // A merge key stays a member of its own; aliases are copies of their anchor.
      {"base: &b {x: 1}\nm:\n  <<: *b\n  y: 2\n", R"({"base":{"x":1},"m":{"<<":{"x":1},"y":2}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_json_text(json_of(c.yaml)), c.json) << c.yaml;
}

TEST(SortJsonObjectKeysTest, OrdersEveryObjectAndKeepsArrays) {
  // Parsing keeps the order of the text, b before a and y before x, so the input really is
  // unsorted.
  const JsonObject value = JsonObject::parse(R"({"b":[3,{"y":1,"x":2}],"a":{"d":null,"c":"s"}})");
  EXPECT_EQ(compact_json_text(sort_json_object_keys(value)),
            R"({"a":{"c":"s","d":null},"b":[3,{"x":2,"y":1}]})");
  // A value that is not a container passes through unchanged.
  EXPECT_EQ(sort_json_object_keys(JsonObject("x")), JsonObject("x"));
  EXPECT_EQ(compact_json_text(sort_json_object_keys(JsonObject::parse("[2,1]"))), "[2,1]");
  // Both functions must agree on the same input; the next check adds upper case and non-ASCII keys
  // for the second one.
  EXPECT_EQ(sort_json_keys(value), sort_json_object_keys(value));
  EXPECT_EQ(
      compact_json_text(sort_json_keys(JsonObject::parse(R"({"b":1,"B":2,"a":{"é":1,"z":2}})"))),
      R"({"B":2,"a":{"z":2,"é":1},"b":1})");
}

std::string hash_of(const std::string& key_path, int ordinal, const std::string& type,
                    const std::string& canonical) {
  // Joins the parts by hand instead of calling the joining function, so the expected hash is
  // independent of it. For example key n with the integer 3 hashes "n::0::number::3".
  return sha256_hex(key_path + "::" + std::to_string(ordinal) + "::" + type + "::" + canonical);
}

TEST(FlattenFrontmatterValueTest, GivesOneTypedRowPerScalar) {
  const std::vector<PropertyRow> rows =
      flatten_document("title: Ärger Über\ndone: true\nnote: ~\nn: 3\nm: 3.0\n");
  // Members come in key order: done, m, n, note, title.
  ASSERT_EQ(rows.size(), 5u);

  // The boolean is stored twice, as the text "true" and as the integer 1, while the number and
  // JSON fields stay empty.
  PropertyRow done{"done",
                   "done",
                   "boolean",
                   "true",
                   "true",
                   std::nullopt,
                   1,
                   std::nullopt,
                   0,
                   0,
                   hash_of("done", 0, "boolean", "true")};
  PropertyRow m{"m",
                "m",
                "number",
                std::nullopt,
                std::nullopt,
                3.0,
                std::nullopt,
                std::nullopt,
                0,
                0,
                hash_of("m", 0, "number", "3.0")};
  // Equal to row m in every value field, since both numbers are stored as 3.0; only the path and
  // the hashed text, "3" against "3.0", differ.
  PropertyRow n{"n",
                "n",
                "number",
                std::nullopt,
                std::nullopt,
                3.0,
                std::nullopt,
                std::nullopt,
                0,
                0,
                hash_of("n", 0, "number", "3")};
  // A null still gets a row, with the text "null", so that a key without a value can be found in
  // the index.
  PropertyRow note{"note",
                   "note",
                   "null",
                   "null",
                   "null",
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   0,
                   0,
                   hash_of("note", 0, "null", "null")};
  // The normalised text is lower-cased beyond ASCII, Ä to ä and Ü to ü, but the hash is taken over
  // the text as written.
  PropertyRow title{"title",
                    "title",
                    "string",
                    "Ärger Über",
                    "ärger über",
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    0,
                    0,
                    hash_of("title", 0, "string", "Ärger Über")};
  EXPECT_THAT(rows, ElementsAre(done, m, n, note, title));
}

TEST(FlattenFrontmatterValueTest, ANumberThatIsNotFiniteIsANullRow) {
  // The third value is a number only in appearance: its custom tag makes the conversion give null,
  // so it flattens like the two non-finite ones.
  for (const char* yaml : {"count: .nan\n", "count: -.inf\n", "count: !thing 3\n"}) {
    const std::vector<PropertyRow> rows = flatten_document(yaml);
    ASSERT_EQ(rows.size(), 1u) << yaml;
    EXPECT_EQ(rows[0].value_type, "null") << yaml;
    EXPECT_EQ(rows[0].value_text, "null") << yaml;
    EXPECT_EQ(rows[0].value_num, std::nullopt) << yaml;
  }
}

TEST(BuildPropertyRowTest, CopiesTheFieldsAndHashesTheCanonicalText) {
  // The arguments are not in field order: the number comes before the two texts here, but after
  // them in the row. The ordinal 3 is part of the hash, the depth 1 is not.
  const PropertyRow row = build_property_row("meta", "meta.size", "number", 2.5, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, 3, 1, "2.5");
  EXPECT_EQ(row, (PropertyRow{"meta", "meta.size", "number", std::nullopt, std::nullopt, 2.5,
                              std::nullopt, std::nullopt, 3, 1,
                              sha256_hex("meta.size::3::number::2.5")}));
  const PropertyRow text = build_property_row("t", "t", "string", std::nullopt, "Ab", "ab",
                                              std::nullopt, std::nullopt, 0, 0, "Ab");
  EXPECT_EQ(text.value_text, "Ab");
  EXPECT_EQ(text.value_text_norm, "ab");
  EXPECT_EQ(text.value_hash, sha256_hex("t::0::string::Ab"));
}

TEST(FlattenFrontmatterValueTest, ListsAndObjectsSetPathDepthAndOrdinal) {
  // The text field is read by type: the normalised text for strings, the JSON text for empty
  // containers, and nothing for numbers.
  struct Expected {
    std::string key_root, key_path, type, text;
    int ordinal, depth;
  };
  // Depth grows by one with each list or object entered. The ordinal is the index in the innermost
  // list and passes through objects unchanged, so the second author's name has ordinal 1 and depth
  // 2. In [[a], [b, c]] the inner lists restart it: a and b are both 0, c is 1. An empty container
  // has no scalar to give, so it becomes a single json row.
  const struct {
    const char* yaml;
    std::vector<Expected> rows;
  } cases[] = {
      {"tags: [x, Y]\n",
       {{"tags", "tags", "string", "x", 0, 1}, {"tags", "tags", "string", "y", 1, 1}}},
      {"authors: [{name: A}, {name: B}]\n",
       {{"authors", "authors.name", "string", "a", 0, 2},
        {"authors", "authors.name", "string", "b", 1, 2}}},
      {"meta: {due: {day: 4}}\n", {{"meta", "meta.due.day", "number", "", 0, 2}}},
      {"m: [[a], [b, c]]\n",
       {{"m", "m", "string", "a", 0, 2},
        {"m", "m", "string", "b", 0, 2},
        {"m", "m", "string", "c", 1, 2}}},
      {"empty: []\n", {{"empty", "empty", "json", "[]", 0, 0}}},
      {"meta: {}\n", {{"meta", "meta", "json", "{}", 0, 0}}},
      {"list: [{}, []]\n",
       {{"list", "list", "json", "{}", 0, 1}, {"list", "list", "json", "[]", 1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const std::vector<PropertyRow> rows = flatten_document(c.yaml);
    // Must stop the test on a mismatch, as the loop indexes the expected rows by the position of
    // the actual ones.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Expected& want = c.rows[i];
      EXPECT_EQ(rows[i].key_root, want.key_root);
      EXPECT_EQ(rows[i].key_path, want.key_path);
      EXPECT_EQ(rows[i].value_type, want.type);
      EXPECT_EQ(rows[i].ordinal, want.ordinal);
      EXPECT_EQ(rows[i].depth, want.depth);
      if (want.type == "string") {
        EXPECT_EQ(rows[i].value_text_norm, want.text);
      }
      if (want.type == "json") {
        EXPECT_EQ(rows[i].value_json, want.text);
        EXPECT_EQ(rows[i].value_text, std::nullopt);
        EXPECT_EQ(rows[i].value_hash, hash_of(want.key_path, want.ordinal, "json", want.text));
      }
    }
  }
}

TEST(FlattenFrontmatterValueTest, EqualNestedValuesGiveEqualHashes) {
  // Both collide on the key (key path, ordinal, value hash); the index must cope with them.
  for (const char* yaml : {"m: [[a], [a]]\n", "a: {b: x}\na.b: x\n"}) {
    const std::vector<PropertyRow> rows = flatten_document(yaml);
    ASSERT_EQ(rows.size(), 2u) << yaml;
    EXPECT_EQ(rows[0].key_path, rows[1].key_path) << yaml;
    EXPECT_EQ(rows[0].ordinal, rows[1].ordinal) << yaml;
    EXPECT_EQ(rows[0].value_hash, rows[1].value_hash) << yaml;
  }
}

TEST(DeleteProjectDocumentsStatementTest, DeletesOneNotebooksDocumentsAndTheirProperties) {
  testing::WorkspaceDb workspace;
  Connection& db = workspace.db();
  // Both notebooks hold a document with the same resource path, so a delete that matched on
  // anything but the project id would take the wrong row too.
  db.execute(
      "INSERT INTO fm_documents (id, project_id, project_path, resource_path, resource_name,"
      " resource_type, frontmatter_json, frontmatter_hash, indexed_at, updated_at) VALUES"
      " ('d1', 'p1', '/p1', 'a.md', 'a', 'file', '{}', 'h', 1, 1),"
      " ('d2', 'p2', '/p2', 'a.md', 'a', 'file', '{}', 'h', 1, 1);"
      "INSERT INTO fm_properties (id, doc_id, project_id, key_root, key_path, value_type,"
      " value_hash) VALUES ('x1', 'd1', 'p1', 'k', 'k', 'null', 'h'),"
      " ('x2', 'd2', 'p2', 'k', 'k', 'null', 'h');");

  // The count is that of the documents alone; the property row that goes with the document is not
  // included.
  EXPECT_EQ(delete_project_documents_statement(db, "p1").run(), 1);

  // A table name cannot be a bound parameter in SQL, so it is joined into the text; callers pass
  // only literals.
  auto remaining = [&](const char* table) {
    std::vector<std::string> ids;
    Statement select = db.prepare(std::string("SELECT id FROM ") + table + " ORDER BY id");
    while (select.step()) ids.push_back(select.row().text("id"));
    return ids;
  };
  EXPECT_THAT(remaining("fm_documents"), ElementsAre("d2"));
  EXPECT_THAT(remaining("fm_properties"), ElementsAre("x2"));
}

}  // namespace
}  // namespace tamsork_db
