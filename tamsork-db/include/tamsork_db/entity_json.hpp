#pragma once

// JSON of entity records: each declared field under the camelCase form of its column name, in
// declared order, through the shared field writers.

#include <string>
#include <string_view>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db::entities {

// "notebook_root_name" → "notebookRootName".
std::string camel_case(std::string_view column);

// Appends one field with the writer its type selects.
template <typename T>
void json_field_of(JsonObject& object, std::string_view key, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    json_field_string(object, key, value);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    json_field_opt_string(object, key, value);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    json_field_i32(object, key, value);
  } else if constexpr (std::is_same_v<T, std::optional<std::int32_t>>) {
    json_field_opt_i32(object, key, value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    json_field_i64(object, key, value);
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    json_field_opt_int64(object, key, value);
  } else {
    static_assert(std::is_same_v<T, bool>);
    json_field_bool(object, key, value);
  }
}

// Appends the declared fields of `record` to `object`, skipping the column `skip` if given.
template <typename Record>
void append_entity_fields(JsonObject& object, const Record& record, std::string_view skip = {}) {
  for_each_field<Record>([&](auto, const auto& f) {
    if (!skip.empty() && f.column == skip) return;
    json_field_of(object, camel_case(f.column), record.*(f.member));
  });
}

template <typename Record>
JsonObject serialize_entity(const Record& record) {
  JsonObject object = JsonObject::object();
  append_entity_fields(object, record);
  return object;
}

}  // namespace tamsork_db::entities
