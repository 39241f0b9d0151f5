/*
 * Turns YAML text into a tree of `Value`s, writes such a tree back as block-style YAML, and
 * converts it to JSON. Reading is driven by libyaml events: open collections wait on a stack, and
 * each finished scalar, alias or collection goes through one function that hands it to its parent
 * or makes it the root. The writer walks the tree recursively and picks the form of each text by
 * asking how it would be read back, so it leans on the same scalar rules as the reader. Reader and
 * writer also share the duplicate-key test and the nesting limit. Input or trees that break a rule
 * raise `YamlError`.
 */
#include "tamsork_notebook/yaml.hpp"

#include <locale.h>
#include <stdlib.h>
#include <unicode/utf8.h>
#include <yaml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "tamsork_notebook/text.hpp"

namespace tamsork_notebook::yaml {

Value Value::of_bool(bool b) {
  Value v;
  v.kind = Kind::boolean;
  v.boolean = b;
  return v;
}

Value Value::of_int(std::int64_t i) {
  Value v;
  v.kind = Kind::integer;
  v.integer = i;
  return v;
}

Value Value::of_float(double d) {
  Value v;
  v.kind = Kind::floating;
  v.floating = d;
  return v;
}

Value Value::of_string(std::string s) {
  Value v;
  v.kind = Kind::string;
  v.text = std::move(s);
  return v;
}

Value Value::of_sequence(Sequence items) {
  Value v;
  v.kind = Kind::sequence;
  v.items = std::move(items);
  return v;
}

Value Value::of_mapping(Mapping entries) {
  Value v;
  v.kind = Kind::mapping;
  v.entries = std::move(entries);
  return v;
}

// A tagged value reuses two fields: `text` holds the tag and `items` holds exactly one element,
// the value under the tag. Code that handles tagged values relies on that and goes straight to
// `items.front()`.
Value Value::of_tagged(std::string tag, Value inner) {
  Value v;
  v.kind = Kind::tagged;
  v.text = std::move(tag);
  v.items.push_back(std::move(inner));
  return v;
}

// Linear search that matches string keys only, so find("1") does not see an integer key 1. The
// result points into `entries` and must not be kept across a change to them. A value without
// entries gives null.
const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k.kind == Kind::string && k.text == key) return &v;
  }
  return nullptr;
}

// An existing key keeps its place and gets the new value; a new key goes to the end, so the order
// of the mapping is stable. `kind` is left as it is, so the value should already be a mapping.
void Value::set(std::string_view key, Value value) {
  for (auto& [k, v] : entries) {
    if (k.kind == Kind::string && k.text == key) {
      v = std::move(value);
      return;
    }
  }
  entries.emplace_back(of_string(std::string(key)), std::move(value));
}

namespace {

// Aliases copy their anchored value, so a few lines can name an enormous tree; reading stops
// past this many values.
constexpr std::size_t kMaxNodes = 1'000'000;
// Reading, writing and converting walk the tree recursively; deeper documents are refused.
constexpr std::size_t kMaxDepth = 256;
// libyaml hands over a tag such as "!!int" expanded with this prefix, so the comparisons work on
// the long form.
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// libyaml counts lines and columns from zero; messages count from one.
std::string at_mark(const yaml_mark_t& mark) {
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

// ---------------------------------------------------------------------------------------------
// Scalars of the core schema.

bool all_of_digits(std::string_view s, bool (*is_digit)(char)) {
  // An empty run is not a number. This is what turns down a lone "-" or "+" once its sign has been
  // removed.
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decimal text to double independent of the process locale.
double c_locale_strtod(std::string_view s) {
  // Created once and kept for the life of the process. Without it a locale with a decimal comma
  // would stop reading "1.5" at the point.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  // strtod_l needs a terminating zero, which a string_view does not promise.
  const std::string copy(s);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// Digits of base 8 or 16 that do not fit 64 bits, as the nearest double.
double digits_as_double(std::string_view digits, int base) {
  double result = 0.0;
  for (char c : digits) {
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      d = c - 'A' + 10;
    }
    // Each digit shifts the sum by one place: "1f" in base 16 goes 1, then 1 * 16 + 15 = 31.
    result = result * base + d;
  }
  return result;
}

Value integer_in_base(std::string_view digits, int base) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars reports a number past the signed 64-bit range as an error. So 0x7fffffffffffffff is
  // still an integer, while 0xffffffffffffffff falls through and becomes a float of about 1.8e19.
  if (error == std::errc() && end == digits.data() + digits.size()) return Value::of_int(value);
  return Value::of_float(digits_as_double(digits, base));
}

// Gives nothing when the text is not an integer, so the caller can try the next type. The 0o and
// 0x forms need at least one digit and take no sign: "-0x1F" matches neither here nor in
// core_float() and ends as a string. A leading zero alone does not mean octal, so "010" is 10.
std::optional<Value> core_int(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of_digits(s.substr(2), is_octal_digit)) {
    return integer_in_base(s.substr(2), 8);
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of_digits(s.substr(2), is_hex_digit)) {
    return integer_in_base(s.substr(2), 16);
  }
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  // Past this check the text holds at least one digit, which is what allows `s[0]` to be read
  // below.
  if (!all_of_digits(digits, is_decimal_digit)) return std::nullopt;
  std::int64_t value = 0;
  // from_chars takes a minus sign but not a plus sign.
  std::string_view number = s[0] == '+' ? digits : s;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc() && end == number.data() + number.size()) return Value::of_int(value);
  // A decimal integer outside 64 bits, such as 9223372036854775808, becomes a float instead of an
  // error.
  return Value::of_float(c_locale_strtod(s));
}

// Checks the whole shape by hand first and converts afterwards, because strtod_l alone would also
// accept forms such as hexadecimal or "inf". For "-1.5e3" the scan counts one digit before the
// point, one after it and one in the exponent, reaches the end, and the result is -1500.
std::optional<Value> core_float(std::string_view s) {
  std::string_view rest = s;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    const double inf = std::numeric_limits<double>::infinity();
    return Value::of_float(negative ? -inf : inf);
  }
  // Compared with the sign still in place, so "-.nan" is no number and stays a string, unlike
  // "-.inf".
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return Value::of_float(std::numeric_limits<double>::quiet_NaN());
  }
  // (\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  std::size_t i = 0;
  std::size_t integer_digits = 0;
  while (i < rest.size() && is_decimal_digit(rest[i])) ++i, ++integer_digits;
  std::size_t fraction_digits = 0;
  bool point = false;
  if (i < rest.size() && rest[i] == '.') {
    point = true;
    ++i;
    while (i < rest.size() && is_decimal_digit(rest[i])) ++i, ++fraction_digits;
  }
  // A digit is needed on at least one side of the point: "1." and ".5" pass, "." and ".e5" do not.
  if (integer_digits == 0 && (!point || fraction_digits == 0)) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) ++i;
    std::size_t exponent_digits = 0;
    while (i < rest.size() && is_decimal_digit(rest[i])) ++i, ++exponent_digits;
    // "1e" and "1e+" are texts, not numbers.
    if (exponent_digits == 0) return std::nullopt;
  }
  // Anything left over rules out a number, which keeps "1.2.3" a string.
  if (i != rest.size()) return std::nullopt;
  return Value::of_float(c_locale_strtod(s));
}

std::optional<Value> core_null(std::string_view s) {
  // The empty text counts as null, so the missing value in "key:" reads as null.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value{};
  return std::nullopt;
}

// Only these spellings are booleans; "yes", "no", "on" and "off" stay strings.
std::optional<Value> core_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return Value::of_bool(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value::of_bool(false);
  return std::nullopt;
}

// A plain scalar as the core schema resolves it.
Value resolve_plain(std::string_view s) {
  // The order matters for numbers: core_float() also accepts bare digits, so core_int() has to be
  // asked first or "12" would become 12.0. can_stand_plain() calls this function as well, so a
  // change to the rules here also changes which texts the writer quotes.
  if (auto v = core_null(s)) return *v;
  if (auto v = core_bool(s)) return *v;
  if (auto v = core_int(s)) return *v;
  if (auto v = core_float(s)) return *v;
  return Value::of_string(std::string(s));
}

// Whether `tag` is the core schema's tag of `name` ("str", "int", …).
bool is_core_tag(std::string_view tag, std::string_view name) {
  // The length is compared first because substr() throws when its start lies past the end of a
  // shorter tag.
  return tag.size() == kCoreTagPrefix.size() + name.size() &&
         tag.substr(0, kCoreTagPrefix.size()) == kCoreTagPrefix &&
         tag.substr(kCoreTagPrefix.size()) == name;
}

// A tag as this reader keeps it: core tags in their short "!!" form, others as written.
std::string tag_as_written(std::string_view tag) {
  if (tag.substr(0, kCoreTagPrefix.size()) == kCoreTagPrefix) {
    return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
  }
  return std::string(tag);
}

// ---------------------------------------------------------------------------------------------
// Reader.

struct Event {
  yaml_event_t event{};
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { yaml_event_delete(&event); }
};

// A finished anchored value with the number of values inside it, so that an alias can be charged
// for its full size before the copy is made.
struct Anchored {
  Value value;
  std::size_t nodes = 0;
};

// Whether `key` differs from the first `count` keys of `entries`: scalars through the hash
// set of those seen so far (a document of many keys stays linear), the rare collection and
// tagged keys by comparison.
// The text that stands for a scalar key in the set of keys seen, one kind apart from another;
// nothing for a collection or a tagged key, and for NaN, which equals no key.
std::optional<std::string> scalar_key_text(const Value& key) {
  // The leading letter keeps kinds apart: the string "1" gives "s1", the integer 1 gives "i1" and
  // the float 1.0 gives "f1", so all three may be keys of one mapping.
  switch (key.kind) {
    case Value::Kind::string:
      return "s" + key.text;
    case Value::Kind::null:
      return "n";
    case Value::Kind::boolean:
      return key.boolean ? "b1" : "b0";
    case Value::Kind::integer:
      return "i" + std::to_string(key.integer);
    case Value::Kind::floating: {
      if (std::isnan(key.floating)) return std::nullopt;
      // -0.0 equals 0.0; the shortest form of any other double is its own.
      const double value = key.floating == 0.0 ? 0.0 : key.floating;
      // The shortest form of a double takes at most 24 characters, so to_chars() cannot run out of
      // room.
      std::array<char, 32> digits{};
      const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
      return "f" + std::string(digits.data(), end);
    }
    default:
      return std::nullopt;
  }
}

// Calling this records a scalar key as well as testing it, so each key must be offered once, in
// order, with the same set for the whole mapping. The reader passes the full size as `count`; the
// writer passes the current index, so a key is not compared with itself.
bool is_new_key(std::unordered_set<std::string>& seen_scalars, const Mapping& entries,
                std::size_t count, const Value& key) {
  if (std::optional<std::string> text = scalar_key_text(key)) {
    return seen_scalars.insert(std::move(*text)).second;
  }
  if (key.kind == Value::Kind::floating) return true;  // NaN
  for (std::size_t index = 0; index < count; ++index) {
    const Value& earlier = entries[index].first;
    // Entries with a scalar key are skipped, since they cannot equal a collection or a tagged
    // value.
    if (!scalar_key_text(earlier) && earlier == key) return false;
  }
  return true;
}

// The leading space belongs to the result, so for keys without a short form the message simply
// ends after "key".
std::string describe_key(const Value& key) {
  switch (key.kind) {
    case Value::Kind::string:
      return " \"" + key.text + "\"";
    case Value::Kind::null:
      return " null";
    case Value::Kind::boolean:
      return key.boolean ? " true" : " false";
    case Value::Kind::integer:
      return " " + std::to_string(key.integer);
    default:
      return "";
  }
}

// Serves for one read: read() moves the root out at the end. libyaml keeps a pointer to the input
// and does not copy it, so the text must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view text) {
    if (!yaml_parser_initialize(&parser_)) throw YamlError("cannot start the YAML reader");
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Reader() { yaml_parser_delete(&parser_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Pulls events until the stream ends. For "a: [1, 2]" a mapping frame opens, "a" becomes its
  // waiting key, a sequence frame opens and collects 1 and 2, its end hands the list to the
  // mapping as the value of "a", and the end of the mapping sets the root. A stream without
  // content leaves the root as the default null.
  Value read() {
    while (true) {
      Event e;
      if (!yaml_parser_parse(&parser_, &e.event)) throw YamlError(parser_error());
      const yaml_mark_t& mark = e.event.start_mark;
      switch (e.event.type) {
        case YAML_STREAM_END_EVENT:
          return std::move(root_);
        case YAML_DOCUMENT_START_EVENT:
          if (++documents_ > 1) throw YamlError("more than one document" + at_mark(mark));
          break;
        case YAML_SCALAR_EVENT:
          on_scalar(e.event);
          break;
        case YAML_ALIAS_EVENT:
          on_alias(e.event);
          break;
        case YAML_SEQUENCE_START_EVENT:
          open(Value::Kind::sequence, e.event.data.sequence_start.anchor,
               e.event.data.sequence_start.tag, mark);
          break;
        case YAML_MAPPING_START_EVENT:
          open(Value::Kind::mapping, e.event.data.mapping_start.anchor,
               e.event.data.mapping_start.tag, mark);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          close();
          break;
        // The start of the stream and the end of a document carry nothing for the tree.
        default:
          break;
      }
    }
  }

 private:
  // A collection whose end has not been read yet. In a mapping, `key` tells whether the next
  // finished value is a key (empty) or the value that belongs to it (set).
  struct Frame {
    Value value;
    std::optional<std::string> anchor;
    std::optional<std::string> tag;  // a tag other than the collection's own core tag
    std::optional<Value> key;        // a mapping's key waiting for its value
    // Where the collection starts, so an error found after its end, such as a repeated collection
    // key, still points to its beginning.
    yaml_mark_t mark{};
    std::unordered_set<std::string> seen;  // the mapping's scalar keys
    // Counts the collection itself; complete() adds the size of each child. For "a: [1, 2]" the
    // mapping ends at 5: itself, the key, the list and its two numbers.
    std::size_t nodes = 1;
  };

  std::string parser_error() const {
    std::string message = parser_.problem ? parser_.problem : "malformed YAML";
    // When the raw input cannot be decoded, libyaml knows only a byte offset and no line or
    // column.
    if (parser_.error == YAML_READER_ERROR) {
      message += " at byte " + std::to_string(parser_.problem_offset);
      return message;
    }
    message += at_mark(parser_.problem_mark);
    if (parser_.context)
      message += ", " + std::string(parser_.context) + at_mark(parser_.context_mark);
    return message;
  }

  static std::optional<std::string> anchor_name(const yaml_char_t* anchor) {
    if (anchor == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(anchor));
  }

  // `nodes_` is the running total for the document, with an alias counted at the size of what it
  // stands for: an alias to a list of 500 values adds 500. A total of exactly `kMaxNodes` passes,
  // and one more throws.
  void count(std::size_t nodes, const yaml_mark_t& mark) {
    nodes_ += nodes;
    if (nodes_ > kMaxNodes) {
      throw YamlError("document expands to more than " + std::to_string(kMaxNodes) + " values" +
                      at_mark(mark));
    }
  }

  void on_scalar(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    // The length comes from libyaml because a quoted scalar can contain zero bytes, where a C
    // string would end early.
    const std::string_view text(reinterpret_cast<const char*>(scalar.value), scalar.length);
    const bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
    const char* tag = reinterpret_cast<const char*>(scalar.tag);
    Value value;
    if (tag == nullptr || std::strcmp(tag, "!") == 0) {
      // "!" alone is the non-specific tag: the scalar is a string.
      value = plain && tag == nullptr ? resolve_plain(text) : Value::of_string(std::string(text));
    } else {
      value = tagged_scalar(tag, text, plain, event.start_mark);
    }
    // A tagged scalar makes two values, the wrapper and the one inside it.
    const std::size_t nodes = value.kind == Value::Kind::tagged ? 2 : 1;
    count(nodes, event.start_mark);
    complete(std::move(value), nodes, anchor_name(scalar.anchor), event.start_mark);
  }

  // A core tag decides the type whatever the quoting, so !!int "5" is the integer 5, and a text
  // that does not fit the tag is an error. Any other tag is kept as a wrapper, and there quoting
  // counts: !x 5 holds an integer and !x "5" a string.
  static Value tagged_scalar(std::string_view tag, std::string_view text, bool plain,
                             const yaml_mark_t& mark) {
    const std::string shown = tag_as_written(tag);
    auto require = [&](std::optional<Value> v) {
      if (!v) throw YamlError("invalid value for " + shown + at_mark(mark));
      return std::move(*v);
    };
    if (is_core_tag(tag, "str")) return Value::of_string(std::string(text));
    if (is_core_tag(tag, "null")) return require(core_null(text));
    if (is_core_tag(tag, "bool")) return require(core_bool(text));
    if (is_core_tag(tag, "int")) return require(core_int(text));
    if (is_core_tag(tag, "float")) {
      std::optional<Value> v = core_float(text);
      if (!v) {
        // core_float() knows decimal forms only, so octal and hexadecimal come in through the
        // integer rules: !!float 0x10 gives 16.0. An integer too large for 64 bits is already a
        // float and is taken as it is.
        if (auto i = core_int(text)) {
          v = i->kind == Value::Kind::integer ? Value::of_float(static_cast<double>(i->integer))
                                              : *i;
        }
      }
      return require(std::move(v));
    }
    if (is_core_tag(tag, "seq") || is_core_tag(tag, "map")) {
      throw YamlError(shown + " given to a scalar" + at_mark(mark));
    }
    return Value::of_tagged(shown,
                            plain ? resolve_plain(text) : Value::of_string(std::string(text)));
  }

  void on_alias(const yaml_event_t& event) {
    const char* name = reinterpret_cast<const char*>(event.data.alias.anchor);
    // An anchor is stored when its value is complete. An alias inside the collection that carries
    // the anchor therefore does not find it, and no value can contain itself.
    auto found = anchors_.find(name);
    if (found == anchors_.end()) {
      throw YamlError("undefined alias *" + std::string(name) + at_mark(event.start_mark));
    }
    // Counted before the copy, so an alias that would pass the limit is refused without first
    // building the tree.
    count(found->second.nodes, event.start_mark);
    complete(Value(found->second.value), found->second.nodes, std::nullopt, event.start_mark);
  }

  void open(Value::Kind kind, const yaml_char_t* anchor, const yaml_char_t* tag,
            const yaml_mark_t& mark) {
    // The stack holds the collections around this one, so 256 nested levels are accepted and the
    // 257th is refused.
    if (stack_.size() >= kMaxDepth) {
      throw YamlError("nesting deeper than " + std::to_string(kMaxDepth) + " levels" +
                      at_mark(mark));
    }
    count(1, mark);
    Frame frame;
    frame.value.kind = kind;
    frame.mark = mark;
    frame.anchor = anchor_name(anchor);
    if (tag) {
      const std::string_view written(reinterpret_cast<const char*>(tag));
      const bool sequence = kind == Value::Kind::sequence;
      // A core tag of another type cannot apply to a collection: !!map on a sequence, or !!str on
      // either, is an error.
      bool other_core = is_core_tag(written, sequence ? "map" : "seq");
      for (const char* name : {"str", "null", "bool", "int", "float"}) {
        other_core = other_core || is_core_tag(written, name);
      }
      if (other_core) {
        throw YamlError(tag_as_written(written) + " given to a " +
                        (sequence ? "sequence" : "mapping") + at_mark(mark));
      }
      // The collection's own core tag and the bare "!" add nothing to the kind already known, so
      // they are dropped and not written back later.
      if (!is_core_tag(written, sequence ? "seq" : "map") && written != "!") {
        frame.tag = tag_as_written(written);
      }
    }
    stack_.push_back(std::move(frame));
  }

  void close() {
    // The frame leaves the stack before complete() runs, because complete() treats the top of the
    // stack as the parent.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Value value = std::move(frame.value);
    std::size_t nodes = frame.nodes;
    if (frame.tag) {
      value = Value::of_tagged(std::move(*frame.tag), std::move(value));
      ++nodes;
    }
    complete(std::move(value), nodes, frame.anchor, frame.mark);
  }

  // Every finished value arrives here, whatever event ended it. With no open collection it is the
  // root; otherwise it becomes the next item of a sequence, or the next key or value of a mapping.
  void complete(Value value, std::size_t nodes, const std::optional<std::string>& anchor,
                const yaml_mark_t& mark) {
    // The copy must be made before `value` is moved into the tree. An anchor name used again
    // replaces the earlier value, so later aliases see the latest one.
    if (anchor) anchors_[*anchor] = Anchored{value, nodes};
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& parent = stack_.back();
    parent.nodes += nodes;
    if (parent.value.kind == Value::Kind::sequence) {
      parent.value.items.push_back(std::move(value));
    } else if (!parent.key) {
      // Tested as soon as the key is complete, so the error points at the second key and its value
      // is never read.
      if (!is_new_key(parent.seen, parent.value.entries, parent.value.entries.size(), value)) {
        throw YamlError("duplicate entry with key" + describe_key(value) + at_mark(mark));
      }
      parent.key = std::move(value);
    } else {
      parent.value.entries.emplace_back(std::move(*parent.key), std::move(value));
      // Clearing the key makes the next finished value a key again.
      parent.key.reset();
    }
  }

  yaml_parser_t parser_{};
  std::vector<Frame> stack_;
  std::map<std::string, Anchored> anchors_;
  Value root_;
  int documents_ = 0;
  std::size_t nodes_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Writer.

// The code point at `i` (advanced past it), or a negative value for malformed UTF-8.
std::int32_t next_code_point(std::string_view s, std::size_t& i) {
  // U8_NEXT moves the position forward on malformed bytes too, so loops over a text come to an
  // end.
  std::int32_t at = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<std::int32_t>(s.size()), c);
  i = static_cast<std::size_t>(at);
  return c;
}

// Characters the YAML reader takes as they are; a byte order mark counts as not printable.
bool is_printable(std::int32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// What a text needs to be read back unchanged.
struct TextShape {
  bool has_newline = false;    // "\n"
  bool other_break = false;    // "\r", NEL, LS or PS: line breaks a block would normalise
  bool needs_escapes = false;  // a character that only a double-quoted text can hold
  // A tab rules out the plain form, but single quotes and a literal block hold it unchanged.
  bool has_tab = false;
};

TextShape shape_of(std::string_view s) {
  TextShape shape;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::int32_t c = next_code_point(s, i);
    // This check lets double_quoted() assume valid UTF-8, since inline_text() calls shape_of()
    // before it quotes anything.
    if (c < 0) throw YamlError("a text that is not valid UTF-8 cannot be written");
    if (c == '\n') {
      shape.has_newline = true;
    } else if (c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      shape.other_break = true;
    } else if (c == '\t') {
      shape.has_tab = true;
    } else if (!is_printable(c)) {
      shape.needs_escapes = true;
    }
  }
  return shape;
}

// The front matter is trimmed of White_Space before it is read, so a written line must not
// begin or end with such a character unquoted.
bool starts_with_white_space(std::string_view s) {
  // text::trim() returns a view into the same characters, so a moved start pointer means that
  // something was cut from the front.
  return !s.empty() && text::trim(s).data() != s.data();
}

bool ends_with_white_space(std::string_view s) {
  const std::string_view kept = text::trim(s);
  // A text made up of white space alone trims to nothing, which leaves no end to compare, so it is
  // handled first.
  return !s.empty() && (kept.empty() || kept.data() + kept.size() != s.data() + s.size());
}

// Decides whether the text can be written without quotes. Refusing a text that would have been
// fine costs only a pair of quotes; accepting a wrong one would change the value on reading.
bool can_stand_plain(std::string_view s, const TextShape& shape) {
  if (s.empty() || shape.has_newline || shape.other_break || shape.needs_escapes || shape.has_tab) {
    return false;
  }
  // Texts such as "12", "true" or "~" would come back as another type, so they are quoted.
  if (resolve_plain(s).kind != Value::Kind::string) return false;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  // Applies to the first character alone. Commas and brackets further in do no harm, because the
  // writer makes no flow collections except the empty "[]" and "{}".
  if (kIndicators.find(s.front()) != std::string_view::npos) return false;
  if (starts_with_white_space(s) || ends_with_white_space(s) || s.back() == ':') return false;
  // Three points at the start of a line can end the document.
  if (s.substr(0, 3) == "...") return false;
  // A colon before a space starts a value and a "#" after a space starts a comment. Without the
  // space both are ordinary, so "a:b" and "a#b" can stay plain.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) {
    return false;
  }
  return true;
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Doubling is the one escape single quotes know: it's becomes 'it''s'. Line breaks and
    // unprintable characters cannot be expressed here, so inline_text() sends such texts to
    // double_quoted().
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Escapes what would end the text, break the line or be refused by the reader, and copies every
// other character as its original bytes, including letters outside ASCII.
std::string double_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const std::int32_t c = next_code_point(s, i);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0x85:
        out += "\\N";
        continue;
      case 0x2028:
        out += "\\L";
        continue;
      case 0x2029:
        out += "\\P";
        continue;
      default:
        break;
    }
    if (is_printable(c)) {
      out.append(s.substr(start, i - start));
    } else if (c <= 0xFF) {
      out += "\\x";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
  }
  out += '"';
  return out;
}

// A literal block keeps every character of a text with line feeds. It is used only where the
// block reads back exactly even after the written text's end is trimmed: a final line break,
// or blanks at the end of the last line, would be lost there, so such texts are quoted.
bool fits_literal_block(std::string_view s, const TextShape& shape) {
  if (!shape.has_newline || shape.other_break || shape.needs_escapes) return false;
  // The text cannot be empty here, because it contains a line feed.
  if (s.back() == '\n') return false;
  // Looks at the last line only; blanks at the end of earlier lines are kept by the block.
  return !ends_with_white_space(s.substr(s.rfind('\n') + 1));
}

// to_chars() gives the shortest digits that read back as the same double and ignores the locale.
// So 3.0 is first "3" and then "3.0", while 1e+22 already shows by its exponent that it is a
// float. The special values use spellings that core_float() accepts.
std::string float_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::string text(buffer, end);
  // A whole number keeps a fraction so that it reads back as a float.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Block style has no way to show a collection without items, so these are written as "[]" or "{}".
bool is_empty_collection(const Value& v) {
  return (v.kind == Value::Kind::sequence && v.items.empty()) ||
         (v.kind == Value::Kind::mapping && v.entries.empty());
}

// Tells whether the value fits on the line of its indicator. The layout code asks this before it
// calls inline_text() and lays out the rest as a block.
bool is_inline(const Value& v) {
  switch (v.kind) {
    case Value::Kind::sequence:
    case Value::Kind::mapping:
      return is_empty_collection(v);
    case Value::Kind::string:
      return !fits_literal_block(v.text, shape_of(v.text));
    case Value::Kind::tagged:
      return is_inline(v.items.front());
    default:
      return true;
  }
}

// The tag as it is written in front of its value.
std::string tag_text(const Value& tagged) {
  const std::string& tag = tagged.text;
  if (tagged.items.size() != 1) throw YamlError("a tagged value must hold exactly one value");
  // YAML allows one tag per value, so a tag directly inside a tag has no written form.
  if (tagged.items.front().kind == Value::Kind::tagged) {
    throw YamlError("a tagged value cannot hold another tagged value");
  }
  auto bad_character = [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '{' || c == '}' || c == '[' || c == ']' ||
           c == ',' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '`' || c == '\\' ||
           c == '^' || c == '|' || static_cast<unsigned char>(c) >= 0x7F;
  };
  bool writable = !tag.empty();
  for (char c : tag) writable = writable && !bad_character(c);
  if (writable && tag.size() > 1 && tag[0] == '!') {
    // "!!" names a core type, which would turn the value into that type when read.
    static const char* const kCore[] = {"!!str",   "!!null", "!!bool", "!!int",
                                        "!!float", "!!seq",  "!!map"};
    for (const char* core : kCore) {
      if (tag == core) throw YamlError("the tag " + tag + " cannot be written on a tagged value");
    }
    // A "!" inside the suffix would read as the end of a handle.
    const std::string_view suffix =
        std::string_view(tag).substr(tag.compare(0, 2, "!!") == 0 ? 2 : 1);
    if (!suffix.empty() && suffix.find('!') == std::string_view::npos) return tag;
  } else if (writable && tag[0] != '!') {
    return "!<" + tag + ">";
  }
  throw YamlError("the tag \"" + tag + "\" cannot be written");
}

// Call this only for values that is_inline() accepts: a sequence or mapping is written as empty
// here without a look at its contents.
std::string inline_text(const Value& v) {
  switch (v.kind) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return v.boolean ? "true" : "false";
    case Value::Kind::integer:
      return std::to_string(v.integer);
    case Value::Kind::floating:
      return float_text(v.floating);
    case Value::Kind::string: {
      const TextShape shape = shape_of(v.text);
      if (can_stand_plain(v.text, shape)) return v.text;
      // Single quotes are preferred for their readability, but only double quotes can escape line
      // breaks and unprintable characters.
      if (shape.has_newline || shape.other_break || shape.needs_escapes) {
        return double_quoted(v.text);
      }
      return single_quoted(v.text);
    }
    case Value::Kind::sequence:
      return "[]";
    case Value::Kind::mapping:
      return "{}";
    case Value::Kind::tagged:
      return tag_text(v) + " " + inline_text(v.items.front());
  }
  return "";
}

// Builds the text in `out_` by mutual recursion: mapping() and sequence() write the indentation
// and an indicator, and after_indicator() decides how the value follows. The mapping {a: [1, {b:
// 2}]} gives the lines "a:", "- 1" and "- b: 2". One object serves for one write, since the result
// is moved out.
class Writer {
 public:
  std::string write(const Value& v) {
    if (v.kind == Value::Kind::mapping && !v.entries.empty()) {
      mapping(v, 0, 1);
    } else if (v.kind == Value::Kind::sequence && !v.items.empty()) {
      sequence(v, 0, 1);
    } else if (v.kind == Value::Kind::tagged && !is_inline(v)) {
      out_ += tag_text(v);
      after_tag(v.items.front(), 0, Place::top, 0);
    } else if (is_inline(v)) {
      out_ += inline_text(v);
      out_ += '\n';
    } else {
      literal_block(v.text, 2);
    }
    return std::move(out_);
  }

 private:
  // Where a value stands: after "key:", after "- " or "? ", or alone in the document.
  enum class Place { mapping_value, compact, top };

  // A tree put together in code has not passed the reader's nesting check, so the writer makes its
  // own before it recurses further.
  static void check_depth(std::size_t depth) {
    if (depth > kMaxDepth) {
      throw YamlError("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
  }

  void indent(std::size_t n) { out_.append(n, ' '); }

  // Writes a text that fits_literal_block() accepts, "|-" keeping it without a final break.
  void literal_block(std::string_view s, std::size_t content_indent) {
    // Callers give a content indentation two deeper than the line the "|" stands on, which is
    // exactly what the digit "2" announces when it has to be written. Changing one without the
    // other would shift the text when read.
    out_ += '|';
    // A first line that begins with a blank, or an empty first line, would mislead the reader's
    // guess of the indentation (and a tab there is refused outright).
    if (s.front() == ' ' || s.front() == '\t' || s.front() == '\n') out_ += '2';
    out_ += "-\n";
    std::string_view rest = s;
    while (true) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      // An empty line gets no indentation, so no trailing blanks are written; the reader still
      // takes it as an empty line of the block.
      if (!line.empty()) indent(content_indent);
      out_.append(line);
      out_ += '\n';
      // The last line has no line feed after it, so it is written first and the loop ends here.
      // "a\n\nb" gives three lines, the middle one empty.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  // Writes `v` after an indicator ("key:", "-", "?", ":" or a tag) that is already on the line;
  // `n` is the indentation of the line the indicator stands on.
  // `depth` counts the collections around `v`.
  void after_indicator(const Value& v, std::size_t n, Place place, std::size_t depth) {
    if (is_inline(v)) {
      out_ += ' ';
      out_ += inline_text(v);
      out_ += '\n';
      return;
    }
    switch (v.kind) {
      case Value::Kind::string:
        out_ += ' ';
        literal_block(v.text, n + 2);
        return;
      case Value::Kind::tagged:
        out_ += ' ';
        out_ += tag_text(v);
        // After a tag the collection starts on the next line.
        after_tag(v.items.front(), n, place, depth);
        return;
      case Value::Kind::mapping:
        if (place == Place::compact) {
          // "- " and "? " are two columns wide, so the collection's further lines line up with its
          // first at n + 2.
          compact(v, n + 2, depth);
        } else {
          out_ += '\n';
          mapping(v, n + 2, depth + 1);
        }
        return;
      case Value::Kind::sequence:
        if (place == Place::compact) {
          compact(v, n + 2, depth);
        } else {
          out_ += '\n';
          // A sequence under "key:" stays at the indentation of the key, where its dashes already
          // set it apart.
          sequence(v, place == Place::mapping_value ? n : n + 2, depth + 1);
        }
        return;
      default:
        return;
    }
  }

  // Receives the value under a tag when it does not fit on the line: a literal block, which stays
  // behind the tag, or a collection with entries. tag_text() has run before and ruled out a second
  // tag.
  void after_tag(const Value& v, std::size_t n, Place place, std::size_t depth) {
    if (v.kind == Value::Kind::string) {
      out_ += ' ';
      literal_block(v.text, n + 2);
      return;
    }
    out_ += '\n';
    const std::size_t child = place == Place::top ? 0 : n + 2;
    if (v.kind == Value::Kind::mapping) {
      mapping(v, child, depth + 1);
    } else {
      sequence(v, child, depth + 1);
    }
  }

  // A collection on the indicator's own line: its first line loses the indentation that the
  // indicator already stands for.
  void compact(const Value& v, std::size_t n, std::size_t depth) {
    // The text so far is set aside so the collection can be written alone with its normal
    // indentation. For {a: 1, b: 2} after a dash at column 0 the block is "  a: 1" and "  b: 2";
    // dropping the first two characters gives "- a: 1" with "  b: 2" below it. The collection must
    // not be empty, since the cut relies on a first line that begins with n spaces.
    std::string saved = std::move(out_);
    out_.clear();
    if (v.kind == Value::Kind::mapping) {
      mapping(v, n, depth + 1);
    } else {
      sequence(v, n, depth + 1);
    }
    std::string block = std::move(out_);
    out_ = std::move(saved);
    out_ += ' ';
    out_.append(block, n, std::string::npos);
  }

  void sequence(const Value& v, std::size_t n, std::size_t depth) {
    check_depth(depth);
    for (const Value& item : v.items) {
      indent(n);
      out_ += '-';
      after_indicator(item, n, Place::compact, depth);
    }
  }

  void mapping(const Value& v, std::size_t n, std::size_t depth) {
    check_depth(depth);
    std::unordered_set<std::string> seen;
    for (std::size_t index = 0; index < v.entries.size(); ++index) {
      const auto& [key, value] = v.entries[index];
      // The reader refuses repeated keys, so a tree that holds them is stopped here before it
      // turns into a document that cannot be read again.
      if (!is_new_key(seen, v.entries, index, key)) {
        throw YamlError("duplicate entry with key" + describe_key(key));
      }
      indent(n);
      std::string key_text;
      bool simple = is_inline(key);
      if (simple) {
        key_text = inline_text(key);
        // A key on one line is limited in length; longer ones take the explicit form.
        simple = key_text.size() <= 1000;
      }
      if (simple) {
        out_ += key_text;
        out_ += ':';
        after_indicator(value, n, Place::mapping_value, depth);
      } else {
        // Explicit form for keys that are blocks or too long: the key [1, 2] with the value x
        // gives "? - 1", "  - 2" and ": x". The key ends with its own line break, so the ":" line
        // needs its indentation again.
        out_ += '?';
        after_indicator(key, n, Place::compact, depth);
        indent(n);
        out_ += ':';
        after_indicator(value, n, Place::compact, depth);
      }
    }
  }

  std::string out_;
};

// ---------------------------------------------------------------------------------------------
// Page JSON.

std::string json_key(const Value& key) {
  switch (key.kind) {
    case Value::Kind::string:
      return key.text;
    case Value::Kind::boolean:
      return key.boolean ? "true" : "false";
    case Value::Kind::integer:
      return std::to_string(key.integer);
    case Value::Kind::floating:
      if (std::isfinite(key.floating)) return float_text(key.floating);
      break;
    default:
      break;
  }
  throw YamlError("key must be a string");
}

// `depth` counts the collections around `v`.
JsonObject page_json(const Value& v, std::size_t depth) {
  const bool collection = v.kind == Value::Kind::sequence || v.kind == Value::Kind::mapping;
  // The outermost collection has depth 0, so 256 levels pass, the same number as in the reader and
  // the writer.
  if (collection && depth >= kMaxDepth) {
    throw YamlError("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  switch (v.kind) {
    case Value::Kind::null:
      return nullptr;
    case Value::Kind::boolean:
      return v.boolean;
    case Value::Kind::integer:
      return v.integer;
    case Value::Kind::floating:
      // JSON has no notation for NaN or infinity, so both become null.
      if (!std::isfinite(v.floating)) return nullptr;
      return v.floating;
    case Value::Kind::string:
      return v.text;
    case Value::Kind::sequence: {
      JsonObject array = JsonObject::array();
      for (const Value& item : v.items) array.push_back(page_json(item, depth + 1));
      return array;
    }
    case Value::Kind::mapping: {
      // Keys that read as the same text (1 and "1") keep the first one's place and the last
      // one's value. Positions are found through a hash map: an ordered object's own look-up
      // goes member by member, which made a mapping of many keys quadratic.
      JsonObject object = JsonObject::object();
      // Members are added straight to the underlying container, past the object's own check for
      // repeated keys. `places` must therefore see every key first.
      auto& stored = object.get_ref<JsonObject::object_t&>();
      stored.reserve(v.entries.size());
      std::unordered_map<std::string, std::size_t> places;
      for (const auto& [key, value] : v.entries) {
        std::string text = json_key(key);
        // The current size is the position a new member will take, so it is stored with the key
        // before the member is appended. For {1: a, "1": b} the second key finds position 0 and
        // overwrites the value there, which leaves {"1": "b"}.
        const auto [place, added] = places.try_emplace(text, stored.size());
        if (added) {
          stored.emplace_back(std::move(text), page_json(value, depth + 1));
        } else {
          std::next(stored.begin(), static_cast<std::ptrdiff_t>(place->second))->second =
              page_json(value, depth + 1);
        }
      }
      return object;
    }
    case Value::Kind::tagged: {
      std::string_view tag = v.text;
      // One "!" is removed here and put back below, so "!x" stays "!x" and a tag without the mark,
      // such as "tag:x", gains one. The result is an object with that single member. The wrapper
      // is not counted as a level of nesting.
      if (!tag.empty() && tag.front() == '!') tag.remove_prefix(1);
      JsonObject object = JsonObject::object();
      object["!" + std::string(tag)] =
          v.items.empty() ? JsonObject(nullptr) : page_json(v.items.front(), depth);
      return object;
    }
  }
  return nullptr;
}

}  // namespace

// The temporary reader lives until read() has returned, so `text` has to stay valid only during
// the call.
Value parse(std::string_view text) { return Reader(text).read(); }

// For callers that need a mapping at the top. Empty text reads as null and is refused, and so is a
// mapping under a tag of its own, because its kind is tagged.
Value parse_mapping(std::string_view text) {
  Value value = parse(text);
  if (!value.is_mapping()) {
    // Indexed by the numeric value of `Kind`, so the names must stay in the order of the
    // enumerators.
    static const char* const kNames[] = {"null",   "a boolean",  "an integer", "a float",
                                         "a text", "a sequence", "a mapping",  "a tagged value"};
    throw YamlError(std::string("expected a mapping, found ") +
                    kNames[static_cast<int>(value.kind)]);
  }
  return value;
}

std::string emit(const Value& value) { return Writer().write(value); }

JsonObject to_page_json(const Value& value) { return page_json(value, 0); }

}  // namespace tamsork_notebook::yaml
