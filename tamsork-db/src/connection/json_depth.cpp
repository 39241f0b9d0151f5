/*
 * Checks how deeply JSON text is nested, and extracts the top-level scalars of an object without
 * building its nested parts. json_depth_within_limit is a flat scan over the characters.
 * json_top_level_scalars runs a SAX parse whose handler counts the open containers and stores only
 * values at depth one.
 */
#include "tamsork_db/json_depth.hpp"

#include <utility>

namespace tamsork_db {
namespace {

// Keeps the scalars directly inside the outermost object and drops everything else as it
// goes by; the parser walks the nesting with a stack of its own.
class TopLevelScalars {
 public:
  using number_integer_t = JsonObject::number_integer_t;
  using number_unsigned_t = JsonObject::number_unsigned_t;
  using number_float_t = JsonObject::number_float_t;
  using string_t = JsonObject::string_t;
  using binary_t = JsonObject::binary_t;

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(number_integer_t value) { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) { return scalar(value); }
  bool string(string_t& value) { return scalar(std::move(value)); }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) {
    // Set only by the outermost container, so a top-level array is later told apart from an
    // object.
    if (depth_++ == 0) object_ = true;
    return true;
  }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) {
    ++depth_;
    return true;
  }
  bool end_array() { return leave(); }
  bool key(string_t& name) {
    // Keys of nested objects are ignored, so they cannot overwrite the key of the current
    // top-level member.
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  bool object() const { return object_; }
  JsonObject take() { return std::move(members_); }

 private:
  template <typename Value>
  bool scalar(Value&& value) {
    // For {"a":1,"b":{"c":2},"d":[3]} only "a" is kept: 2 and 3 arrive at depth two. If a key
    // repeats with scalars, the last one wins.
    if (depth_ == 1 && object_) members_[key_] = std::forward<Value>(value);
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool object_ = false;
  std::string key_;
  JsonObject members_ = JsonObject::object();
};

}  // namespace

// Counts brackets outside strings and does not validate the JSON. Exactly kMaxJsonDepth open
// levels pass; one more fails at once.
bool json_depth_within_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is, does not end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // A stray closing bracket is ignored at depth zero, since the unsigned counter would
      // otherwise wrap round.
      if (++depth > kMaxJsonDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::string json_too_deep_message() {
  return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

// Gives nullopt for malformed text and for a top-level value that is not an object; an object
// without scalars gives an empty object.
std::optional<JsonObject> json_top_level_scalars(std::string_view text) {
  TopLevelScalars reader;
  if (!JsonObject::sax_parse(text, &reader) || !reader.object()) return std::nullopt;
  return reader.take();
}

}  // namespace tamsork_db
