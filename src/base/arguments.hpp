#pragma once

// Command arguments: the declared type of each key and the extraction of the values from a
// call's JSON object, with the error texts the page receives for a missing or ill-typed key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsork_db/json_fields.hpp"

namespace tamsork::commands {

using Json = tamsork_db::JsonObject;

enum class ArgKind {
  string,
  boolean,
  i32,
  u32,
  usize,
  i64,
  string_list,   // string[]
  string_pairs,  // [string, string][]
  move_scope,    // "context" or "project"
  record,        // an object in a record's shape
  record_list,   // an array of such objects
};

// Checks a value against a record's shape; gives the reader's reason when it does not fit
// (e.g. "missing field `id`"). Without a check a record is any JSON object.
using RecordCheck = std::optional<std::string> (*)(const Json& value);

struct ArgType {
  ArgKind kind;
  std::string_view record = {};  // the record's name for record kinds
  RecordCheck check = nullptr;
};

// The plain types, as command tables name them.
inline constexpr ArgType kString{ArgKind::string};
inline constexpr ArgType kBool{ArgKind::boolean};
inline constexpr ArgType kI32{ArgKind::i32};
inline constexpr ArgType kU32{ArgKind::u32};
inline constexpr ArgType kUsize{ArgKind::usize};
inline constexpr ArgType kI64{ArgKind::i64};
inline constexpr ArgType kStrings{ArgKind::string_list};
inline constexpr ArgType kPairs{ArgKind::string_pairs};
inline constexpr ArgType kScope{ArgKind::move_scope};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

// The type as the command table writes it: "string", "u32?", "string[]", "AgentConfig", …
std::string describe_arg_type(const ArgSpec& arg);

// How a JSON value is named in a mismatch: "null", "boolean `true`", "integer `7`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const Json& value);

// "invalid type: <found>, expected struct <record>".
std::string record_type_mismatch(const Json& value, std::string_view record);

// Checks one value against its type; the reason text when it does not fit.
std::optional<std::string> check_value(const ArgType& type, const Json& value);

// The values of one call, after every declared key was checked. They are not copied: each
// refers into the call's JSON object, which must outlive this (file contents and images pass
// through arguments). Reading a key that the command does not declare is a defect and throws
// std::logic_error.
class Arguments {
 public:
  // Checks `args` against `declared` in order; throws ArgumentError for the first bad key.
  Arguments(std::string_view command, const std::vector<ArgSpec>& declared, const Json& args);

  const Json* find(std::string_view key) const;
  const std::string& string(std::string_view key) const;
  std::optional<std::string> opt_string(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  std::uint64_t unsigned_integer(std::string_view key) const;
  std::optional<std::uint64_t> opt_unsigned_integer(std::string_view key) const;
  std::vector<std::string> strings(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_strings(std::string_view key) const;
  std::vector<std::pair<std::string, std::string>> string_pairs(std::string_view key) const;
  // A record or list value as received.
  const Json& json(std::string_view key) const;

 private:
  std::vector<std::pair<std::string_view, const Json*>> values_;  // present keys only
  std::vector<std::string_view> declared_;
};

// An argument that is missing or does not fit its type; what() is the reply text.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tamsork::commands
