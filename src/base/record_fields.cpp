/*
 * Checks the kind of a JSON value before converting it, and sends each mismatch through
 * refuse_record, whose throw ends the read at once.
 */
#include "base/record_fields.hpp"

#include <utility>

namespace tamsork::commands {

void refuse_record(std::string reason) { throw RecordReadError(std::move(reason)); }

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_found(value) + ", expected " + std::string(expected);
}

std::string read_string(const Json& value) {
  if (!value.is_string()) refuse_record(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::optional<std::string> read_optional_string(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_string(value);
}

// All or nothing: ["a", 1] throws at the second item, and its message describes that item without
// giving its position. A null item is refused too, since items go through read_string.
std::vector<std::string> read_strings(const Json& value) {
  if (!value.is_array()) refuse_record(invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const Json& item : value) texts.push_back(read_string(item));
  return texts;
}

// With count 3, two elements give "invalid length 2, expected struct … with 3 elements", and four
// give "invalid length 4, expected fewer elements in array".
void check_record_length(const Json& value, std::size_t count, std::string_view record) {
  if (value.size() < count) {
    refuse_record("invalid length " + std::to_string(value.size()) + ", expected struct " +
                  std::string(record) + " with " + std::to_string(count) + " elements");
  }
  if (value.size() > count) {
    refuse_record("invalid length " + std::to_string(value.size()) +
                  ", expected fewer elements in array");
  }
}

}  // namespace tamsork::commands
