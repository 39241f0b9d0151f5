/*
 * Checks a command's JSON arguments against their declared types, then gives typed access to them.
 * The constructor runs check_value on each argument that is present and throws ArgumentError with
 * the first mismatch, so the accessors convert without checking again. Values are kept as pointers
 * into the caller's JSON, which must therefore outlive the Arguments object. ArgumentError reports
 * bad input, while std::logic_error reports a command reading a key it did not declare or that was
 * not given.
 */
#include "base/arguments.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tamsork::commands {
namespace {

// For the wrong kind of JSON: 5 where text is wanted gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_found(value) + ", expected " + std::string(expected);
}

// For the right kind outside its range: 4294967296 as a u32 gives "invalid value: integer
// `4294967296`, expected u32".
std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_found(value) + ", expected " + std::string(expected);
}

// Integers of a range given by the type; floats and other kinds are type errors.
std::optional<std::string> check_integer(const Json& value, std::string_view name, long double low,
                                         long double high) {
  // is_number_integer() is true for signed and unsigned storage alike, but false for a number
  // parsed as floating point, so 1.0 is a type error.
  if (!value.is_number_integer()) return invalid_type(value, name);
  // An unsigned value is read as such because one above the int64 maximum would turn negative if
  // read as signed. The common floating type lets one pair of bounds serve both cases.
  long double number = value.is_number_unsigned()
                           ? static_cast<long double>(value.get<std::uint64_t>())
                           : static_cast<long double>(value.get<std::int64_t>());
  if (number < low || number > high) return invalid_value(value, name);
  return std::nullopt;
}

std::optional<std::string> check_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return std::nullopt;
}

std::string struct_name(const ArgType& type) { return "struct " + std::string(type.record); }

std::optional<std::string> check_record(const ArgType& type, const Json& value) {
  // A record's own check decides which JSON forms it takes (some accept an array too).
  if (type.check != nullptr) return type.check(value);
  // Without a check of its own, a record is only tested for being an object; its fields are not
  // looked at.
  if (!value.is_object()) return invalid_type(value, struct_name(type));
  return std::nullopt;
}

}  // namespace

std::string record_type_mismatch(const Json& value, std::string_view record) {
  return invalid_type(value, "struct " + std::string(record));
}

std::string describe_arg_type(const ArgSpec& arg) {
  std::string text;
  switch (arg.type.kind) {
    case ArgKind::string:
      text = "string";
      break;
    case ArgKind::boolean:
      text = "bool";
      break;
    case ArgKind::i32:
      text = "i32";
      break;
    case ArgKind::u32:
      text = "u32";
      break;
    case ArgKind::usize:
      text = "usize";
      break;
    case ArgKind::i64:
      text = "i64";
      break;
    case ArgKind::string_list:
      text = "string[]";
      break;
    case ArgKind::string_pairs:
      text = "[string,string][]";
      break;
    case ArgKind::move_scope:
      text = "MoveScope";
      break;
    case ArgKind::record:
      text = std::string(arg.type.record);
      break;
    case ArgKind::record_list:
      text = std::string(arg.type.record) + "[]";
      break;
  }
  // The mark follows the whole type, so an optional string list reads "string[]?".
  return arg.optional ? text + "?" : text;
}

// Scalars are quoted with their value, while arrays and objects are named by kind alone, which
// keeps their contents out of error messages.
std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Returns nothing when the value fits, otherwise the reason. Lists stop at their first bad
// element, and the reason does not say which position it had. An empty list passes.
std::optional<std::string> check_value(const ArgType& type, const Json& value) {
  using L = std::numeric_limits<std::int32_t>;
  switch (type.kind) {
    case ArgKind::string:
      return check_string(value);
    case ArgKind::boolean:
      if (!value.is_boolean()) return invalid_type(value, "a boolean");
      return std::nullopt;
    case ArgKind::i32:
      return check_integer(value, "i32", L::min(), L::max());
    case ArgKind::u32:
      return check_integer(value, "u32", 0, std::numeric_limits<std::uint32_t>::max());
    // The upper bound is that of 64 bits, whatever the platform's own size type.
    case ArgKind::usize:
      return check_integer(value, "usize", 0, std::numeric_limits<std::uint64_t>::max());
    case ArgKind::i64:
      return check_integer(value, "i64", std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max());
    case ArgKind::string_list:
      if (!value.is_array()) return invalid_type(value, "a sequence");
      for (const auto& item : value) {
        if (auto reason = check_string(item)) return reason;
      }
      return std::nullopt;
    case ArgKind::string_pairs:
      if (!value.is_array()) return invalid_type(value, "a sequence");
      for (const auto& item : value) {
        if (!item.is_array()) return invalid_type(item, "a tuple of size 2");
        // string_pairs() later reads elements 0 and 1 without checking, so exactly two are
        // required here. ["a"] gives "invalid length 1, expected a tuple of size 2"; three
        // elements give the "fewer elements" text.
        if (item.size() < 2) {
          return "invalid length " + std::to_string(item.size()) + ", expected a tuple of size 2";
        }
        if (item.size() > 2) {
          return "invalid length " + std::to_string(item.size()) +
                 ", expected fewer elements in array";
        }
        for (const auto& part : item) {
          if (auto reason = check_string(part)) return reason;
        }
      }
      return std::nullopt;
    case ArgKind::move_scope: {
      // The text, or the JSON reader's other form of a unit variant: {"context": null}.
      std::string word;
      if (value.is_string()) {
        word = value.get<std::string>();
      } else if (value.is_object() && value.size() == 1) {
        // The inner value is judged before the name, so {"other": 1} is reported as "invalid type:
        // integer `1`, expected unit" and not as an unknown variant. An accepted object is stored
        // as it came, so string() would throw on it; a reader has to handle both forms.
        if (!value.begin().value().is_null()) {
          return invalid_type(value.begin().value(), "unit");
        }
        word = value.begin().key();
      } else {
        return invalid_type(value, "enum MoveScope");
      }
      if (word != "context" && word != "project") {
        return "unknown variant `" + word + "`, expected `context` or `project`";
      }
      return std::nullopt;
    }
    case ArgKind::record:
      return check_record(type, value);
    case ArgKind::record_list:
      if (!value.is_array()) return invalid_type(value, "a sequence");
      for (const auto& item : value) {
        if (auto reason = check_record(type, item)) return reason;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// Arguments are checked in declared order, and keys in `args` that were not declared are ignored.
// When `args` is no object, every key counts as missing, which passes only if all are optional. A
// missing `path` of command `open` gives "invalid args `path` for command `open`: command open
// missing required key path".
Arguments::Arguments(std::string_view command, const std::vector<ArgSpec>& declared,
                     const Json& args) {
  const std::string name(command);
  for (const auto& arg : declared) {
    const std::string key(arg.key);
    const std::string prefix = "invalid args `" + key + "` for command `" + name + "`: ";
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(key);
      if (it != args.end()) value = &*it;
    }
    // Null counts as absent only for an optional argument; for a required one it goes on to
    // check_value like any other value.
    if (value == nullptr || (arg.optional && value->is_null())) {
      if (arg.optional) continue;
      throw ArgumentError(prefix + "command " + name + " missing required key " + key);
    }
    if (auto reason = check_value(arg.type, *value)) throw ArgumentError(prefix + *reason);
    values_.emplace_back(arg.key, value);
  }
  // Keys that were left out are recorded too, so that find() can tell an absent optional argument
  // from one never declared.
  for (const auto& arg : declared) declared_.push_back(arg.key);
}

// Null means declared but not given; an undeclared key throws.
const Json* Arguments::find(std::string_view key) const {
  for (const auto& [name, value] : values_) {
    if (name == key) return value;
  }
  if (std::find(declared_.begin(), declared_.end(), key) == declared_.end()) {
    throw std::logic_error("argument not declared: " + std::string(key));
  }
  return nullptr;
}

// Throws for an optional argument that was left out, so those are read through the opt_ accessors
// or find().
const Json& Arguments::json(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) throw std::logic_error("argument not given: " + std::string(key));
  return *value;
}

// The reference points into the caller's JSON and is valid only as long as that is; opt_string()
// returns a copy.
const std::string& Arguments::string(std::string_view key) const {
  return json(key).get_ref<const std::string&>();
}

std::optional<std::string> Arguments::opt_string(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  return value->get<std::string>();
}

bool Arguments::boolean(std::string_view key) const { return json(key).get<bool>(); }

std::optional<bool> Arguments::opt_boolean(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  return value->get<bool>();
}

// The conversion itself checks no range. A usize argument may exceed the int64 maximum and belongs
// to unsigned_integer().
std::int64_t Arguments::integer(std::string_view key) const {
  return json(key).get<std::int64_t>();
}

std::optional<std::int64_t> Arguments::opt_integer(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  return value->get<std::int64_t>();
}

// Relies on a u32 or usize declaration, whose lower bound of 0 was checked; a negative number
// would wrap here.
std::uint64_t Arguments::unsigned_integer(std::string_view key) const {
  return json(key).get<std::uint64_t>();
}

std::optional<std::uint64_t> Arguments::opt_unsigned_integer(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  return value->get<std::uint64_t>();
}

std::vector<std::string> Arguments::strings(std::string_view key) const {
  return json(key).get<std::vector<std::string>>();
}

// An absent or null list gives no value, whereas [] gives an empty vector.
std::optional<std::vector<std::string>> Arguments::opt_strings(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  return value->get<std::vector<std::string>>();
}

std::vector<std::pair<std::string, std::string>> Arguments::string_pairs(
    std::string_view key) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Indexing is unchecked and depends on the argument being declared as string_pairs. Order and
  // repeated pairs are kept.
  for (const auto& item : json(key)) {
    pairs.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
  }
  return pairs;
}

}  // namespace tamsork::commands
