#pragma once

// YAML as notebook documents carry it in their front matter: a reader over libyaml's event
// parser into a small value type of our own, and a writer of block-style YAML.
//
// Reading follows the YAML 1.2 core schema: a plain scalar is null ("null", "Null", "NULL",
// "~" or empty), a boolean ("true"/"True"/"TRUE", "false"/…), an integer (decimal, "0o" octal,
// "0x" hexadecimal), a float (".inf", ".nan", decimal with fraction or exponent) or else a
// string; a quoted or block scalar is always a string. Explicit core tags ("!!str", "!!int",
// …) choose the type; any other tag is kept as a tagged value. Aliases are resolved to copies
// of their anchored value. A key given twice in one mapping is an error.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsork_notebook::yaml {

// JSON with its members in the order written, as the page receives it.
using JsonObject = nlohmann::ordered_json;

struct Value;
using Sequence = std::vector<Value>;
using Mapping = std::vector<std::pair<Value, Value>>;  // entries in the order read

struct Value {
  enum class Kind { null, boolean, integer, floating, string, sequence, mapping, tagged };

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  double floating = 0.0;
  std::string text;  // the string; for a tagged value, its tag as written ("!thing")
  Sequence items;    // the sequence; for a tagged value, exactly one element: the inner value
  Mapping entries;   // the mapping

  static Value null_value() { return {}; }
  static Value of_bool(bool b);
  static Value of_int(std::int64_t i);
  static Value of_float(double d);
  static Value of_string(std::string s);
  static Value of_sequence(Sequence items);
  static Value of_mapping(Mapping entries);
  static Value of_tagged(std::string tag, Value inner);

  bool is_mapping() const { return kind == Kind::mapping; }
  // The value of the entry whose key is the string `key`, or nullptr.
  const Value* find(std::string_view key) const;
  // Sets the string key `key`: in place when present, else appended.
  void set(std::string_view key, Value value);

  friend bool operator==(const Value&, const Value&) = default;
};

// A text that is not one well-formed YAML document; what() is the reader's message.
class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads `text` as exactly one YAML document (an empty text, or one of comments only, is null).
// Throws YamlError for malformed YAML, a repeated key in a mapping, an undefined alias, a
// second document, collections nested deeper than 256 levels, or aliases that expand the
// document past a million values. Messages name the line and column (for bytes that are
// not UTF-8, the byte offset).
Value parse(std::string_view text);

// parse(), refusing a document that is not a mapping.
Value parse_mapping(std::string_view text);

// Writes `value` as block-style YAML: one mapping entry per line as "key: value", nested
// mappings indented by two spaces, sequence items on lines beginning "- " at their key's
// indentation, empty collections as "[]" and "{}". A string is written plain where it reads
// back as the same string, in single quotes when it is empty or would read back as another
// type or cannot stand plain, and as a literal block when it holds a line break (in double
// quotes, with escapes, when it ends with one or holds characters that only escapes carry).
// Nothing is folded; non-ASCII printable characters stay as they are. The text ends with a
// line break, and it reads back the same after white space is trimmed from both its ends.
// Throws YamlError for a value that cannot be written: a text that is not UTF-8, a repeated
// key, a tag that cannot be written, or nesting deeper than 256 collections.
std::string emit(const Value& value);

// The value as the page receives front matter: a mapping becomes an object in entry order
// (string keys as they are, booleans as "true"/"false", integers and finite floats as their
// decimal text); a sequence an array; scalars themselves (a float that is not finite is
// null); a tagged value an object with one member, "!" + its tag without a leading "!", whose
// value is the converted inner value. Throws YamlError "key must be a string" for a key that
// is null, a collection, tagged or a float that is not finite.
JsonObject to_page_json(const Value& value);

}  // namespace tamsork_notebook::yaml
