#pragma once

// The language the front-matter queries share: filter clauses that become one SQL condition
// over the property rows, the sort of a listing, dotted key paths turned into SQLite JSON
// paths, the lookup of a key path inside a document's front matter, and the reading of count
// columns. Nothing here writes or logs.
//
// Every value that comes from a request reaches SQL as a bound value, never as text: the
// conditions carry their values beside them, in placeholder order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// One filter condition: `keyPath`, `op` and an optional `value` (JSON null counts as none).
struct FrontmatterFilterClause {
  std::string key_path;
  std::string op;
  std::optional<JsonObject> value;

  friend bool operator==(const FrontmatterFilterClause&, const FrontmatterFilterClause&) = default;
};

// The order of a listing: `keyPath` and `direction` (descending exactly for "desc" in any
// ASCII letter case).
struct FrontmatterSort {
  std::string key_path;
  std::string direction;

  friend bool operator==(const FrontmatterSort&, const FrontmatterSort&) = default;
};

// True when `direction` asks for descending order.
bool is_descending(std::string_view direction);

// A value bound to a condition's placeholder: text, a 32-bit integer (booleans as 1 and 0) or
// a 64-bit float.
using FilterValue = std::variant<std::string, std::int32_t, double>;

// A condition text and the values of its "?" placeholders, left to right.
struct FilterSql {
  std::string condition;
  std::vector<FilterValue> values;
};

// The WHERE condition of a front-matter query over the documents table under the alias `d`:
// "d.project_id = ?" first when a notebook id is given, then one condition per usable clause,
// joined with " AND "; "1 = 1" without any. A clause whose trimmed key path is empty, whose
// op (lower-cased, not trimmed) is unknown, or whose value does not suit its op adds nothing.
// Never fails.
FilterSql build_filter_clause_sql(const std::optional<std::string>& project_id,
                                  const std::vector<FrontmatterFilterClause>& clauses);

// The equality test of eq, neq and in: an EXISTS over the property rows of the document
// `alias` at `key_path` holding `value` (a text matches strings without regard to case, the
// words null, true and false, and a number by the database's text of it).
FilterSql build_equals_clause_sql(std::string_view alias, std::string_view key_path,
                                  const JsonObject& value);

// Binds `values` from placeholder `first` on; returns the next free placeholder.
int bind_filter_values(Statement& statement, int first, const std::vector<FilterValue>& values);

// The SQLite JSON path of a dotted key path: "$" and, per segment, "." and the segment, in
// double quotes (inner quotes after a backslash) unless it is only ASCII letters, digits and
// "_". Digit segments stay member names. An empty segment gives a path SQLite refuses.
std::string key_path_to_json_path(std::string_view key_path);

// A copy of the value that the dotted `key_path` reaches in `json` (a JSON null included): a
// segment names an object member exactly, or an array element by an unsigned decimal index
// ("+" and leading zeros allowed); none when the walk finds nothing.
std::optional<JsonObject> json_value_at_key_path(const JsonObject& json, std::string_view key_path);

// The named column as a 64-bit integer; 0 when it is NULL, missing or not an integer.
std::int64_t read_count_column(const Row& row, std::string_view column);

}  // namespace tamsork_db
