/*
 * Reads typed values from the current row of an SQLite statement by column name, and binds values
 * to statement parameters. Each reader first calls locate to find the column and check for null,
 * then read_text or read_integer to check the stored type and fetch the value. Types are strict:
 * nothing is converted between text and number, and a mismatch throws. The optional readers return
 * nullopt for a null or absent column but still throw on a wrong type.
 */
#include "tamsork_db/entity.hpp"

#include <sqlite3.h>

#include <climits>

namespace tamsork_db::entities {
namespace {

// Position of `column` in the row, or -1.
int find_column(const Row& row, std::string_view column) {
  sqlite3_stmt* stmt = row.handle();
  int count = sqlite3_column_count(stmt);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    // The first match wins when a join yields two columns of the same name, and upper and lower
    // case differ.
    if (name != nullptr && column == name) return i;
  }
  return -1;
}

// For error messages only: inner quotes are not doubled, unlike in quoted_iden, which builds SQL.
std::string quoted(std::string_view column) { return "\"" + std::string(column) + "\""; }

[[noreturn]] void decoding_error(std::string_view column, const std::string& cause) {
  throw Error(ErrorKind::query,
              "error occurred while decoding column " + quoted(column) + ": " + cause);
}

[[noreturn]] void type_mismatch(std::string_view column, const char* expected, int stored) {
  decoding_error(column, std::string("mismatched types; expected ") + expected + ", stored " +
                             sql_type_name(stored));
}

// The position of a column that must hold a value; -1 when an optional read finds it absent.
int locate(const Row& row, std::string_view column, bool optional) {
  int index = find_column(row, column);
  if (index < 0) {
    if (optional) return -1;
    throw Error(ErrorKind::query, "no column found for name: " + std::string(column));
  }
  // Null is tested before the type checks, so it gets its own error instead of a type mismatch.
  if (sqlite3_column_type(row.handle(), index) == SQLITE_NULL) {
    if (optional) return -1;
    throw Error(ErrorKind::type, "A null value was encountered while decoding " + quoted(column));
  }
  return index;
}

std::string read_text(const Row& row, std::string_view column, int index) {
  sqlite3_stmt* stmt = row.handle();
  // The type has to be asked for before the value is fetched, because SQLite leaves it undefined
  // once a fetch has converted the value.
  int type = sqlite3_column_type(stmt, index);
  if (type != SQLITE_TEXT) type_mismatch(column, "TEXT", type);
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  // The explicit byte count keeps text with embedded zero bytes whole; the copy is needed because
  // SQLite's buffer lasts only until the statement moves on.
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
}

std::int64_t read_integer(const Row& row, std::string_view column, int index) {
  sqlite3_stmt* stmt = row.handle();
  int type = sqlite3_column_type(stmt, index);
  if (type != SQLITE_INTEGER) type_mismatch(column, "INTEGER", type);
  return sqlite3_column_int64(stmt, index);
}

// Rejects a value outside 32 bits instead of wrapping it: 2147483647 passes, 2147483648 throws a
// query error naming the column.
std::int32_t narrow(std::string_view column, std::int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX) {
    decoding_error(column, "out of range integral type conversion attempted");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Quotes a name as an SQL identifier, doubling inner quotes so that they do not end it: a"b
// becomes "a""b".
std::string quoted_iden(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

std::string try_get_string(const Row& row, std::string_view column) {
  return read_text(row, column, locate(row, column, false));
}

std::optional<std::string> try_get_optional_string(const Row& row, std::string_view column) {
  int index = locate(row, column, true);
  if (index < 0) return std::nullopt;
  return read_text(row, column, index);
}

std::int32_t try_get_int32(const Row& row, std::string_view column) {
  return narrow(column, read_integer(row, column, locate(row, column, false)));
}

std::optional<std::int32_t> try_get_optional_int32(const Row& row, std::string_view column) {
  int index = locate(row, column, true);
  if (index < 0) return std::nullopt;
  return narrow(column, read_integer(row, column, index));
}

std::int64_t try_get_integer(const Row& row, std::string_view column) {
  return read_integer(row, column, locate(row, column, false));
}

std::optional<std::int64_t> try_get_optional_integer(const Row& row, std::string_view column) {
  int index = locate(row, column, true);
  if (index < 0) return std::nullopt;
  return read_integer(row, column, index);
}

// Any non-zero integer is true. A null throws, as there is no third state to return.
bool try_get_bool(const Row& row, std::string_view column) {
  return read_integer(row, column, locate(row, column, false)) != 0;
}

// The null flag is tested first, so the kind and contents of a null value do not matter. Every
// kind other than text is bound from the integer member.
void bind_sql_value(Statement& statement, int index, const SqlValue& value) {
  if (value.is_null) {
    statement.bind(index, std::nullopt);
  } else if (value.kind == ColumnKind::text) {
    statement.bind(index, std::string_view(value.text));
  } else {
    statement.bind(index, value.integer);
  }
}

}  // namespace tamsork_db::entities
