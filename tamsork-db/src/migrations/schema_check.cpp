/*
 * Compares the tables and columns that a JSON description says a release reads with those found in
 * a live SQLite database, and puts the outcome into one line of text. The description is parsed,
 * checked for form and turned into a ReleasedSchema; a failure on that path reaches check_schema
 * as an Error and becomes part of the text. The live side is read separately by read_live_columns
 * and handed in as an optional, so the comparison itself runs no query.
 */
#include "tamsork_db/schema_check.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tamsork_db/error.hpp"

namespace tamsork_db::schema_check {
namespace {

using Json = nlohmann::json;

// A description that parsed as JSON but does not have the required form; its text is the
// reader's description.
struct FormError {
  std::string message;
};

// The top-level keys in the order they appear; nlohmann keeps only the last of a repeated key,
// so repetitions are seen while parsing.
std::vector<std::string> parse_keeping_top_keys(std::string_view text, Json& out) {
  std::vector<std::string> top_keys;
  // Keys of the root object arrive at depth 1, those of nested objects deeper, so a table that
  // happens to be named "release" is not counted. Returning true keeps the parsed element in the
  // result.
  Json::parser_callback_t note_keys = [&top_keys](int depth, Json::parse_event_t event,
                                                  Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      top_keys.push_back(parsed.get<std::string>());
    }
    return true;
  };
  // Only white space may follow the object: parse() refuses anything else after it.
  out = Json::parse(text.begin(), text.end(), note_keys);
  return top_keys;
}

std::set<std::string> column_names(const std::string& table, const Json& value) {
  if (!value.is_array()) {
    throw FormError{"the columns of table \"" + table + "\" are not an array"};
  }
  // A set drops repeated column names. An empty array is accepted and then asks only that the
  // table exists.
  std::set<std::string> columns;
  for (const Json& column : value) {
    if (!column.is_string()) {
      throw FormError{"a column of table \"" + table + "\" is not a string"};
    }
    columns.insert(column.get<std::string>());
  }
  return columns;
}

ReleasedSchema schema_from(const Json& document, const std::vector<std::string>& top_keys) {
  if (!document.is_object()) throw FormError{"the description is not a JSON object"};
  // Presence is judged by the keys seen while parsing, which makes the at() calls below certain to
  // find their field. Other top-level keys are ignored.
  for (const char* key : {"release", "tables"}) {
    auto times = std::count(top_keys.begin(), top_keys.end(), key);
    if (times == 0) throw FormError{std::string("missing field \"") + key + "\""};
    if (times > 1) throw FormError{std::string("duplicate field \"") + key + "\""};
  }
  const Json& release = document.at("release");
  if (!release.is_string()) throw FormError{"field \"release\" is not a string"};
  const Json& tables = document.at("tables");
  if (!tables.is_object()) throw FormError{"field \"tables\" is not an object"};

  ReleasedSchema schema;
  schema.release = release.get<std::string>();
  for (const auto& [table, columns] : tables.items()) {
    schema.tables[table] = column_names(table, columns);
  }
  return schema;
}

}  // namespace

LiveColumns read_live_columns(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT m.name AS table_name, p.name AS column_name"
      " FROM sqlite_master m, pragma_table_info(m.name) p"
      " WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%'"
      " ORDER BY m.name, p.name");
  LiveColumns live;
  while (statement.step()) {
    const Row row = statement.row();
    std::string table = row.text("table_name");
    live[std::move(table)].insert(row.text("column_name"));
  }
  return live;
}

ReleasedSchema parse_released_schema(std::string_view text) {
  // FormError is not a std::exception, so it needs its own handler; both kinds leave as Error, the
  // only type check_schema catches.
  try {
    Json document;
    const std::vector<std::string> top_keys = parse_keeping_top_keys(text, document);
    return schema_from(document, top_keys);
  } catch (const Json::exception& failure) {
    throw Error::custom(failure.what());
  } catch (const FormError& failure) {
    throw Error::custom(failure.message);
  }
}

std::string check_schema(std::string_view text, const std::optional<LiveColumns>& live) {
  ReleasedSchema schema;
  try {
    schema = parse_released_schema(text);
  } catch (const Error& failure) {
    return std::string(kReleasedSchemaSource) + " is not valid: " + failure.message();
  }
  // Tested after parsing, so a bad description is reported even when the live schema is absent.
  if (!live) return "can't be read";

  std::vector<std::string> missing;
  for (const auto& [table, columns] : schema.tables) {
    auto found = live->find(table);
    // An absent table is named once, without its columns: "table notes". If the table exists but
    // lacks title, the entry is "notes.title". Extra live tables and columns are not reported.
    if (found == live->end()) {
      missing.push_back("table " + table);
      continue;
    }
    for (const std::string& column : columns) {
      if (!found->second.contains(column)) missing.push_back(table + "." + column);
    }
  }
  if (missing.empty()) return "has every table and column " + schema.release + " reads";

  std::string result = "missing what " + schema.release + " reads: ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) result += ", ";
    result += missing[i];
  }
  return result;
}

std::string check_released_schema(const std::optional<LiveColumns>& live) {
  return check_schema(released_schema_text(), live);
}

}  // namespace tamsork_db::schema_check
