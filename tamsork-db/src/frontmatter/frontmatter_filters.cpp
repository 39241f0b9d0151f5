/*
 * Turns frontmatter filter clauses into one SQL condition with ? placeholders and a list of values
 * to bind to them. The condition and the list are built side by side, and the values must stand in
 * the order of their placeholders, because bind_filter_values numbers them by position alone. The
 * eq, neq and in clauses share build_equals_clause_sql, which picks the columns to compare by the
 * JSON type of the value. Apart from the SQL, dotted key paths can be rewritten as JSON paths or
 * followed through a JSON value in memory.
 */
#include "tamsork_db/frontmatter_filters.hpp"

#include <charconv>
#include <limits>

#include "tamsork_db/frontmatter_values.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_plain_segment(std::string_view segment) {
  for (const char c : segment) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The bytes of non-ASCII letters fail here too, so key_path_to_json_path quotes such keys.
    if (!letter && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The segments of a dotted key path; "" is one empty segment, ".." gives empty ones.
std::vector<std::string_view> split_key_path(std::string_view key_path) {
  // The segments are views into the caller's text, which must outlive them.
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key_path.find('.', start);
    if (dot == std::string_view::npos) {
      segments.push_back(key_path.substr(start));
      return segments;
    }
    segments.push_back(key_path.substr(start, dot - start));
    start = dot + 1;
  }
}

// A text that reads as a floating-point number as a whole: an optional sign, then inf,
// infinity or nan in any case, or digits with an optional point and exponent ("1.", ".5",
// "2e-3"); no white space anywhere.
std::optional<double> parse_float_text(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  // std::from_chars takes no leading plus, so the sign is removed here and applied to the result
  // at the end. A second sign, as in "+-1", is then refused because no digit is found.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // The form is checked by hand first, since from_chars would stop quietly at the first character
  // that does not fit: "12abc" leaves i at 2 of 5 and is refused below.
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < rest.size() && is_ascii_digit(rest[i])) ++i, ++digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && is_ascii_digit(rest[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "1." and ".5" pass while "." and
  // "e5" do not.
  if (digits == 0) return std::nullopt;
  bool negative_exponent = false;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
      negative_exponent = rest[i] == '-';
      ++i;
    }
    const std::size_t exponent_start = i;
    while (i < rest.size() && is_ascii_digit(rest[i])) ++i;
    // Refuses "2e" and "2e+", where an exponent is begun but has no digits.
    if (i == exponent_start) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;

  double value = 0.0;
  const auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero, as a float reader rounds them.
    value = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc() || end != rest.data() + rest.size()) {
    return std::nullopt;
  }
  return sign * value;
}

// The number a comparison clause compares with, when its value is one.
std::optional<double> comparison_number(const std::optional<JsonObject>& value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return parse_float_text(value->get_ref<const std::string&>());
  return std::nullopt;
}

// JSON written compactly, or the empty text when it cannot be written (a string that is not
// UTF-8).
std::string compact_or_empty(const JsonObject& value) {
  try {
    return compact_json_text(value);
  } catch (const std::exception&) {
    return {};
  }
}

// The text a contains clause looks for.
std::string contains_text(const std::optional<JsonObject>& value) {
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  return compact_or_empty(*value);
}

// The key path takes the first placeholder, so it must be pushed before the values that `further`
// needs. Both arguments become SQL text as they are and must come from the code; what the user
// supplies goes through placeholders. `further` tests the same property row that matched the key
// path.
std::string property_exists(std::string_view alias, std::string_view further) {
  std::string sql = "EXISTS (SELECT 1 FROM fm_properties pf WHERE pf.doc_id = ";
  sql += alias;
  sql += ".id AND pf.key_path = ?";
  if (!further.empty()) {
    sql += " AND ";
    sql += further;
  }
  sql += ")";
  return sql;
}

// Moves only the values. Call it in the order in which the conditions are joined, or placeholders
// and values drift apart.
void append(FilterSql& into, FilterSql&& part) {
  for (FilterValue& value : part.values) into.values.push_back(std::move(value));
}

}  // namespace

bool is_descending(std::string_view direction) {
  return equals_ignoring_ascii_case(direction, "desc");
}

// Gives a condition that holds when at least one property row at the key path equals the value.
// The key path is pushed first because its placeholder comes first in each branch.
FilterSql build_equals_clause_sql(std::string_view alias, std::string_view key_path,
                                  const JsonObject& value) {
  FilterSql out;
  out.values.emplace_back(std::string(key_path));
  switch (value.type()) {
    case JsonObject::value_t::null:
    case JsonObject::value_t::discarded:
      // A row with this type must exist, so a document that lacks the key does not match null.
      out.condition = property_exists(alias, "pf.value_type = 'null'");
      break;
    case JsonObject::value_t::boolean:
      out.condition = property_exists(alias, "pf.value_bool = ?");
      out.values.emplace_back(std::int32_t{value.get<bool>() ? 1 : 0});
      break;
    case JsonObject::value_t::number_integer:
    case JsonObject::value_t::number_unsigned:
    case JsonObject::value_t::number_float:
      // Integers are compared as doubles too, so 2 and 2.0 ask for the same thing.
      out.condition = property_exists(alias, "pf.value_num = ?");
      out.values.emplace_back(value.get<double>());
      break;
    case JsonObject::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      // A text also finds numbers and booleans: "2.5" can match a stored 2.5 through the cast, and
      // "True" is lowered to "true" and matches a stored true. The five values pushed below follow
      // the five placeholders; only the cast is compared with the text as given.
      const std::string lower = tamsork_notebook::text::to_lower(text);
      out.condition = property_exists(
          alias,
          "(pf.value_text_norm = ? OR lower(COALESCE(pf.value_json, '')) = ?"
          " OR CAST(pf.value_num AS TEXT) = ?"
          " OR ((pf.value_bool = 1 AND ? = 'true') OR (pf.value_bool = 0 AND ? = 'false')))");
      out.values.emplace_back(lower);
      out.values.emplace_back(lower);
      out.values.emplace_back(text);
      out.values.emplace_back(lower);
      out.values.emplace_back(lower);
      break;
    }
    default:  // arrays and objects
      // An array or object is compared as one lowered JSON text, so the order of elements counts:
      // [1,2] does not equal [2,1].
      out.condition = property_exists(alias, "lower(COALESCE(pf.value_json, '')) = ?");
      out.values.emplace_back(tamsork_notebook::text::to_lower(compact_or_empty(value)));
      break;
  }
  return out;
}

// Clauses are joined with AND. One with a blank key path, an unknown operator or no usable value
// where its operator needs one adds neither condition nor values, so it does not narrow the
// result.
FilterSql build_filter_clause_sql(const std::optional<std::string>& project_id,
                                  const std::vector<FrontmatterFilterClause>& clauses) {
  // The alias is written into the conditions, so the surrounding query must name its documents
  // table d.
  constexpr std::string_view kAlias = "d";
  std::vector<std::string> conditions;
  FilterSql out;
  if (project_id) {
    conditions.push_back(std::string(kAlias) + ".project_id = ?");
    out.values.emplace_back(*project_id);
  }

  for (const FrontmatterFilterClause& clause : clauses) {
    const std::string key_path(tamsork_notebook::text::trim(clause.key_path));
    if (key_path.empty()) continue;
    const std::string op = tamsork_notebook::text::to_lower(clause.op);
    const JsonObject no_value;  // null
    // A JSON null is no value at all.
    const std::optional<JsonObject> value =
        clause.value && !clause.value->is_null() ? clause.value : std::nullopt;

    if (op == "eq" || op == "neq") {
      FilterSql equal = build_equals_clause_sql(kAlias, key_path, value.value_or(no_value));
      // NOT wraps the whole EXISTS, so neq also holds for documents without the key; for a key
      // with several rows it holds only when none of them equals the value.
      conditions.push_back(op == "eq" ? equal.condition : "NOT (" + equal.condition + ")");
      append(out, std::move(equal));
    } else if (op == "in") {
      if (!value) continue;
      std::vector<JsonObject> elements;
      if (value->is_array()) {
        elements.assign(value->begin(), value->end());
      } else {
        // A single value counts as a list of one.
        elements.push_back(*value);
      }
      // Without this an empty list would produce "()", which is not valid SQL.
      if (elements.empty()) continue;
      // The parentheses are needed because AND binds tighter than OR. For ["a", 2] the group holds
      // two EXISTS tests and eight values: the key path and five texts, then the key path and one
      // number.
      std::string joined = "(";
      for (std::size_t i = 0; i < elements.size(); ++i) {
        FilterSql equal = build_equals_clause_sql(kAlias, key_path, elements[i]);
        if (i > 0) joined += " OR ";
        joined += equal.condition;
        append(out, std::move(equal));
      }
      conditions.push_back(joined + ")");
    } else if (op == "gt" || op == "gte" || op == "lt" || op == "lte") {
      const std::optional<double> number = comparison_number(value);
      if (!number) continue;
      const std::string_view sign = op == "gt" ? ">" : op == "gte" ? ">=" : op == "lt" ? "<" : "<=";
      conditions.push_back(property_exists(kAlias, "pf.value_num " + std::string(sign) + " ?"));
      out.values.emplace_back(key_path);
      out.values.emplace_back(*number);
    } else if (op == "exists") {
      // Only the JSON boolean false asks for absence; a missing value, 0 or the text "false" still
      // asks for presence.
      const bool negated = value && value->is_boolean() && !value->get<bool>();
      conditions.push_back((negated ? "NOT " : "") + property_exists(kAlias, {}));
      out.values.emplace_back(key_path);
    } else if (op == "contains") {
      // Without a value the pattern is "%%", which matches even an empty text, so the clause then
      // holds wherever the key exists.
      const std::string pattern =
          "%" + tamsork_notebook::text::to_lower(contains_text(value)) + "%";
      conditions.push_back(property_exists(
          kAlias, "(pf.value_text_norm LIKE ? OR lower(COALESCE(pf.value_json, '')) LIKE ?)"));
      out.values.emplace_back(key_path);
      out.values.emplace_back(pattern);
      out.values.emplace_back(pattern);
    }
  }

  if (conditions.empty()) {
    // Keeps the condition valid after a bare WHERE when nothing is filtered.
    out.condition = "1 = 1";
    return out;
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) out.condition += " AND ";
    out.condition += conditions[i];
  }
  return out;
}

// Returns the next free index, so a caller can go on binding its own parameters: three values from
// index 1 return 4. SQLite numbers parameters from 1.
int bind_filter_values(Statement& statement, int first, const std::vector<FilterValue>& values) {
  int index = first;
  for (const FilterValue& value : values) {
    std::visit([&](const auto& v) { statement.bind(index, v); }, value);
    ++index;
  }
  return index;
}

// Quotes segments that are not plain, so `tags.my-key` becomes `$.tags."my-key"`.
std::string key_path_to_json_path(std::string_view key_path) {
  std::string path = "$";
  for (const std::string_view segment : split_key_path(key_path)) {
    path += '.';
    if (is_plain_segment(segment)) {
      path += segment;
      continue;
    }
    path += '"';
    for (const char c : segment) {
      if (c == '"') path += '\\';
      path += c;
    }
    path += '"';
  }
  return path;
}

// Follows one segment per level: in {"a":[10,20]} the path "a.1" finds the array, then 20. An
// empty path is one empty segment and looks for a member named "", not the whole value.
std::optional<JsonObject> json_value_at_key_path(const JsonObject& json,
                                                 std::string_view key_path) {
  // Walking by pointer avoids copying each level; only the value found is copied on return.
  const JsonObject* current = &json;
  for (const std::string_view segment : split_key_path(key_path)) {
    if (current->is_object()) {
      const auto member = current->find(std::string(segment));
      if (member == current->end()) return std::nullopt;
      current = &*member;
    } else if (current->is_array()) {
      std::string_view digits = segment;
      // A plus before an array index is accepted, though from_chars would refuse it; a minus is
      // refused, since the index is unsigned.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      if (digits.empty()) return std::nullopt;
      std::uint64_t index = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), index);
      // The whole segment must be a number that fits 64 bits, so "1x" finds nothing.
      if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
      if (index >= current->size()) return std::nullopt;
      current = &(*current)[static_cast<std::size_t>(index)];
    } else {
      return std::nullopt;
    }
  }
  return *current;
}

std::int64_t read_count_column(const Row& row, std::string_view column) {
  // Every integer SQLite holds fits 64 bits, so a failed 64-bit read has no 32-bit fallback.
  try {
    return row.int64(column);
  } catch (const Error&) {
    // A column that cannot be read counts as 0, which the caller cannot tell from a true zero.
    return 0;
  }
}

}  // namespace tamsork_db
