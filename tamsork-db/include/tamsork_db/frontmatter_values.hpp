#pragma once

// What the front-matter index is built from: digests and derived ids, the JSON form of
// parsed front matter and its flattening into property rows. All of it is pure.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_notebook/front_matter.hpp"
#include "tamsork_notebook/yaml.hpp"

namespace tamsork_db {

// The SHA-256 digest of the bytes of `text` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

// sha256_hex of the texts joined with "::", without building the joined text.
std::string sha256_hex_joined(std::initializer_list<std::string_view> parts);

// "path-" and the first 24 digits of sha256_hex(text): the index's key of a project folder
// that no notebook is registered at.
std::string path_key_id(std::string_view text);

// Parsed YAML as JSON: integers stay integers, a float that is not finite and a tagged value
// become null, a mapping becomes an object ordered by key text in byte order (a key that is
// not a string is written as YAML and trimmed; of two entries with the same key text the later
// one's value stays).
JsonObject yaml_to_json_value(const tamsork_notebook::yaml::Value& value);

// A copy whose objects, at every depth, have their members ordered by name in byte order;
// arrays keep their order.
JsonObject sort_json_keys(const JsonObject& value);
inline JsonObject sort_json_object_keys(const JsonObject& value) { return sort_json_keys(value); }

// The text a JSON writer gives a number: integers in decimal; other numbers in the shortest
// form that reads back to the same value, always with a decimal point or an exponent ("3.0",
// "0.00001", "1e16", "1.5e-7"); "null" for a value that is not finite.
std::string json_number_text(const JsonObject& number);

// `value` written as compact JSON (no white space between tokens), numbers as
// json_number_text writes them. Throws nlohmann's type_error for a string that is not UTF-8.
std::string compact_json_text(const JsonObject& value);

// One flattened front-matter value before it is stored.
struct PropertyRow {
  std::string key_root;
  std::string key_path;
  std::string value_type;  // "null", "boolean", "number", "string" or "json"
  std::optional<std::string> value_text;
  std::optional<std::string> value_text_norm;
  std::optional<double> value_num;
  std::optional<std::int32_t> value_bool;
  std::optional<std::string> value_json;
  std::int32_t ordinal = 0;
  std::int32_t depth = 0;
  std::string value_hash;

  friend bool operator==(const PropertyRow&, const PropertyRow&) = default;
};

// A row with the given fields; the texts are copied and `value_hash` is sha256_hex of key
// path, ordinal, value type and `hash_text` joined with "::".
PropertyRow build_property_row(std::string_view key_root, std::string_view key_path,
                               std::string_view value_type, std::optional<double> value_num,
                               std::optional<std::string_view> value_text,
                               std::optional<std::string_view> value_text_norm,
                               std::optional<std::int32_t> value_bool,
                               std::optional<std::string_view> value_json, std::int32_t ordinal,
                               std::int32_t depth, std::string_view hash_text);

// Appends the rows of `value` at `key_path` to `rows`: one row per scalar and per empty list
// or object; a list's elements take depth + 1 and their index as ordinal, an object's members
// take depth + 1, key_path + "." + name and the object's ordinal.
void flatten_frontmatter_value(const JsonObject& value, std::string_view key_root,
                               std::string_view key_path, std::int32_t depth, std::int32_t ordinal,
                               std::vector<PropertyRow>& rows);

// The parsed front-matter block of a document's text, or none.
inline std::optional<tamsork_notebook::yaml::Value> split_frontmatter_block(std::string_view text) {
  return tamsork_notebook::split_front_matter(text);
}

// "DELETE FROM fm_documents WHERE project_id = ?" with `project_id` bound.
Statement delete_project_documents_statement(Connection& connection, std::string_view project_id);

}  // namespace tamsork_db
