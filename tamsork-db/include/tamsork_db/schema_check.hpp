#pragma once

// The released schema built into this build: every table that this release reads and, in each,
// the columns it reads. A database file is compared with it to tell whether this release can
// read the file, naming only what the file lacks. Both steps only read.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tamsork_db/connection.hpp"

namespace tamsork_db::schema_check {

// Table name → its column names. std::string orders by bytes (unsigned), which is the order in
// which the check walks and lists names.
using TableColumns = std::map<std::string, std::set<std::string>>;

// The tables and columns a database file really has.
using LiveColumns = TableColumns;

// The description read from schema/released.json.
struct ReleasedSchema {
  std::string release;  // shown in the check's texts only
  TableColumns tables;
};

// Where the built-in description comes from in the source tree; named in the "not valid" text.
inline constexpr std::string_view kReleasedSchemaSource = "schema/released.json";

// The text of schema/released.json as it was at build time.
std::string_view released_schema_text();

// The tables (not SQLite's own) and their columns of the open database. Throws Error when the
// query fails or a name cannot be read as text; nothing partial is returned.
LiveColumns read_live_columns(Connection& connection);

// Reads a description: one object with "release" (a string) and "tables" (an object of arrays of
// column-name strings), both required and each at most once; other keys are skipped. Throws
// Error(custom) with the reader's description of what is wrong.
ReleasedSchema parse_released_schema(std::string_view text);

// The text after "Schema: " in a file report, comparing `live` with the description `text`:
// "<source> is not valid: <why>" when the description cannot be read, "can't be read" when
// `live` is absent, else "has every table and column <release> reads" or "missing what
// <release> reads: " with the missing tables ("table <name>") and columns ("<table>.<column>")
// in byte order.
std::string check_schema(std::string_view text, const std::optional<LiveColumns>& live);

// check_schema with the built-in description.
std::string check_released_schema(const std::optional<LiveColumns>& live);

}  // namespace tamsork_db::schema_check
