/*
 * Decides whether one element of a flat order can be read and words the reason when it can't, so
 * that read_flat_order may index into an accepted element without checking again.
 */
#include "commands/flat_order_items.hpp"

namespace tamsork::commands {
namespace {

std::optional<std::string> check_string_field(const Json& value) {
  if (!value.is_string()) return "invalid type: " + describe_found(value) + ", expected a string";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_flat_order_element(const Json& value, std::string_view record) {
  static constexpr const char* kFields[] = {"id", "kind"};
  if (value.is_array()) {
    // Strings come before the length: [7] is refused for the number, while ["a"] passes here and
    // is refused for its length of 1.
    for (std::size_t i = 0; i < value.size() && i < 2; ++i) {
      if (auto reason = check_string_field(value[i])) return reason;
    }
    if (value.size() < 2) {
      return "invalid length " + std::to_string(value.size()) + ", expected struct " +
             std::string(record) + " with 2 elements";
    }
    if (value.size() > 2) {
      return "invalid length " + std::to_string(value.size()) +
             ", expected fewer elements in array";
    }
    return std::nullopt;
  }
  if (!value.is_object()) return record_type_mismatch(value, record);
  for (const auto& [key, field] : value.items()) {
    if (key != kFields[0] && key != kFields[1]) continue;
    if (auto reason = check_string_field(field)) return reason;
  }
  // Runs last, so {"kind": 5} is refused for its kind and not for the missing id.
  for (const char* field : kFields) {
    if (!value.contains(field)) return std::string("missing field `") + field + "`";
  }
  return std::nullopt;
}

}  // namespace tamsork::commands
