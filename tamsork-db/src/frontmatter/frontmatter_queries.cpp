/*
 * Answers three kinds of query over front matter stored in SQLite: counts of documents grouped by
 * key values, the documents inside one such group, and the values found under each key with their
 * counts. Each run function turns the request's project and filters into one SQL condition with a
 * list of bound values, runs its statements, and fills a plain result struct that a matching JSON
 * function then writes out. Pivot and drill-down share one grouping expression, so a pivot row's
 * dimensions can be passed back as a drill-down bucket. Placeholders are positional, so binding
 * must follow their order in the SQL text.
 */
#include "tamsork_db/frontmatter_queries.hpp"

#include <algorithm>
#include <unordered_set>

#include "tamsork_db/frontmatter_index.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork_db {
namespace {

// The text of a group key's value, as the pivot groups it and as a drill-down's bucket
// selects it; the one placeholder is the key path's JSON path.
constexpr std::string_view kGroupValue = "CAST(json_extract(d.frontmatter_json, ?) AS TEXT)";

// An absent limit gives the default, while a given one is forced into range: 0 becomes 1, and
// anything above the maximum becomes the maximum.
std::uint32_t page_size(const std::optional<std::uint32_t>& limit) {
  if (!limit) return kFrontmatterDefaultPage;
  return std::clamp<std::uint32_t>(*limit, 1, kFrontmatterMaxPage);
}

std::uint32_t values_per_key(const std::optional<std::uint32_t>& limit) {
  if (!limit) return kFrontmatterDefaultValuesPerKey;
  return std::clamp<std::uint32_t>(*limit, 1, kFrontmatterMaxValuesPerKey);
}

// The column as text; none when it is NULL or holds another type.
std::optional<std::string> text_column(const Row& row, std::string_view column) {
  // Both reads sit inside the try, so an Error from either one makes this column absent instead of
  // ending the whole query.
  try {
    if (row.is_null(column)) return std::nullopt;
    return row.text(column);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The fallback replaces only an absent text; an empty string in the column is returned as it is.
std::string text_or(const Row& row, std::string_view column, std::string_view fallback) {
  return text_column(row, column).value_or(std::string(fallback));
}

// Resolves the project first, then builds the condition; absent filters count as an empty list.
// Callers place the condition straight after WHERE and append further AND or GROUP BY text to it,
// so it must not be empty, and it may refer to the documents table only as d.
FilterSql filter_condition(Connection& connection, const std::optional<std::string>& project_id,
                           const std::optional<std::string>& project_path,
                           const std::optional<std::vector<FrontmatterFilterClause>>& filters) {
  const std::optional<std::string> notebook =
      find_project_id_by_path(connection, project_id, project_path);
  return build_filter_clause_sql(notebook,
                                 filters.value_or(std::vector<FrontmatterFilterClause>{}));
}

// The bucket's members as conditions on the same expression the pivot grouped by: a member's
// text must equal the value's text exactly, and the null bucket takes documents whose member
// is missing as well as those that hold a JSON null. Compared through the property rows
// instead, a bucket of a whole number, a boolean, a list or an object would find nothing, and
// one of a text would also find the documents of the buckets that differ only in case.
void append_bucket_conditions(
    FilterSql& filter,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& bucket) {
  // Text and values grow in step, because the values are bound by position. A member status =
  // "open" adds two placeholders and two values, the JSON path and then "open"; a null member adds
  // only the path, since IS NULL takes no value.
  for (const auto& [key_path, value] : bucket) {
    filter.condition += " AND ";
    filter.condition += kGroupValue;
    filter.values.emplace_back(key_path_to_json_path(key_path));
    if (value) {
      filter.condition += " = ?";
      filter.values.emplace_back(*value);
    } else {
      filter.condition += " IS NULL";
    }
  }
}

// Malformed text yields an empty object, so one bad document still appears as a hit. Text that
// parses but is not an object, such as a list, is returned unchanged.
JsonObject parse_front_matter(const std::string& text) {
  JsonObject parsed = JsonObject::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return JsonObject::object();
  return parsed;
}

// The values a hit holds at the request's key paths: the filters' first, then the bucket's,
// each key path once; only values that are there (a JSON null counts).
std::vector<FrontmatterMatchedProperty> matched_properties(
    const JsonObject& frontmatter, const std::vector<FrontmatterFilterClause>& filters,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& bucket) {
  std::vector<FrontmatterMatchedProperty> matched;
  std::unordered_set<std::string> reported;
  auto report = [&](const std::string& key_path, std::string_view match_type) {
    // The first report of a key path wins. With a filter on status and a bucket of status and
    // owner, status is reported once as "filter" and owner as "bucket".
    if (reported.contains(key_path)) return;
    std::optional<JsonObject> value = json_value_at_key_path(frontmatter, key_path);
    if (!value) return;
    reported.insert(key_path);
    matched.push_back({key_path, std::move(*value), std::string(match_type)});
  };
  for (const FrontmatterFilterClause& clause : filters) report(clause.key_path, "filter");
  for (const auto& member : bucket) report(member.first, "bucket");
  return matched;
}

}  // namespace

FrontmatterPivotResult run_frontmatter_pivot(Connection& connection,
                                             const FrontmatterPivotRequest& request) {
  const std::uint32_t limit = page_size(request.limit);
  const std::uint32_t offset = request.offset.value_or(0);
  const FilterSql filter =
      filter_condition(connection, request.project_id, request.project_path, request.filters);

  std::vector<std::string> keys = request.group_by;
  // With nothing to group by, the SELECT and GROUP BY lists would be empty and the SQL invalid, so
  // resource_type stands in.
  if (keys.empty()) keys.emplace_back("resource_type");
  std::vector<std::string> paths;
  paths.reserve(keys.size());
  // Paths are what gets bound; the keys stay as the caller wrote them, because they name the
  // dimensions in the result.
  for (const std::string& key : keys) paths.push_back(key_path_to_json_path(key));

  std::string select_list;
  std::string aliases;
  std::string expressions;
  // Builds three parallel lists, one entry per key. Two keys give the aliases "g0, g1", and
  // request text never enters the SQL because the key paths are bound. The plain expressions are
  // kept for the total query, which selects no aliased columns.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string alias = "g" + std::to_string(i);
    if (i > 0) {
      select_list += ", ";
      aliases += ", ";
      expressions += ", ";
    }
    select_list += std::string(kGroupValue) + " AS " + alias;
    aliases += alias;
    expressions += kGroupValue;
  }

  FrontmatterPivotResult result;
  {
    // Groups with equal counts are ordered by their values, so the order stays fixed from one page
    // to the next.
    Statement page = connection.prepare(
        "SELECT " + select_list + ", COUNT(*) AS bucket_count FROM fm_documents d WHERE " +
        filter.condition + " GROUP BY " + aliases + " ORDER BY bucket_count DESC, " + aliases +
        " LIMIT ? OFFSET ?");
    int next = 1;
    // The grouping expressions stand in the SELECT list, ahead of WHERE, so their paths are bound
    // first. Two keys and one filter value take positions 1 and 2, then 3, leaving 4 for the limit
    // and 5 for the offset.
    for (const std::string& path : paths) page.bind(next++, path);
    next = bind_filter_values(page, next, filter.values);
    page.bind(next++, static_cast<std::int64_t>(limit));
    page.bind(next, static_cast<std::int64_t>(offset));
    while (page.step()) {
      const Row row = page.row();
      FrontmatterPivotRow bucket;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const bool named = std::any_of(bucket.dimensions.begin(), bucket.dimensions.end(),
                                       [&](const auto& d) { return d.first == keys[i]; });
        if (named) continue;  // a key path given twice is one member
        bucket.dimensions.emplace_back(keys[i], text_column(row, "g" + std::to_string(i)));
      }
      bucket.count = read_count_column(row, "bucket_count");
      result.rows.push_back(std::move(bucket));
    }
  }

  // Counts the groups without LIMIT, so the total covers all pages, even when the offset lies past
  // the last group. If no document matches, there are no groups and the count is 0.
  Statement total =
      connection.prepare("SELECT COUNT(*) AS total_rows FROM (SELECT 1 FROM fm_documents d WHERE " +
                         filter.condition + " GROUP BY " + expressions + ") grouped");
  // Here the expressions follow WHERE, so the order is the reverse of the page query: with one
  // filter value and two keys, the filter takes 1 and the paths take 2 and 3.
  int next = bind_filter_values(total, 1, filter.values);
  for (const std::string& path : paths) total.bind(next++, path);
  if (total.step()) result.total_rows = read_count_column(total.row(), "total_rows");
  return result;
}

FrontmatterDrilldownResult run_frontmatter_drilldown(Connection& connection,
                                                     const FrontmatterDrilldownRequest& request) {
  const std::uint32_t limit = page_size(request.limit);
  const std::uint32_t offset = request.offset.value_or(0);
  // Kept apart from the SQL form because matched_properties needs the key paths of the clauses
  // themselves.
  const std::vector<FrontmatterFilterClause> filters =
      request.filters.value_or(std::vector<FrontmatterFilterClause>{});
  const std::vector<std::pair<std::string, std::optional<std::string>>> bucket =
      request.bucket.value_or(std::vector<std::pair<std::string, std::optional<std::string>>>{});

  FilterSql filter =
      filter_condition(connection, request.project_id, request.project_path, request.filters);
  // Must come before both statements are prepared, so that the total and the page select the same
  // documents.
  append_bucket_conditions(filter, bucket);

  FrontmatterDrilldownResult result;
  {
    Statement count = connection.prepare("SELECT COUNT(*) AS total FROM fm_documents d WHERE " +
                                         filter.condition);
    bind_filter_values(count, 1, filter.values);
    if (count.step()) result.total = read_count_column(count.row(), "total");
  }

  std::string order = "ORDER BY d.updated_at DESC, d.resource_name ASC";
  if (request.sort) {
    // Sorting uses the text form, so in ascending order "10" comes before "9". SQLite puts NULL
    // first when ascending; NULLS LAST keeps documents lacking the key at the end in both
    // directions.
    order = "ORDER BY " + std::string(kGroupValue) +
            (is_descending(request.sort->direction) ? " DESC" : " ASC") +
            " NULLS LAST, d.resource_name ASC";
  }
  // The LEFT JOIN keeps documents that have no projects row; COALESCE then supplies their root
  // name.
  Statement page = connection.prepare(
      "SELECT d.id, d.project_id, d.project_path, d.resource_path,"
      " COALESCE(p.notebook_root_name, '.tamsork') AS notebook_root_name, d.resource_name,"
      " d.resource_type, d.frontmatter_json"
      " FROM fm_documents d LEFT JOIN projects p ON p.id = d.project_id WHERE " +
      filter.condition + "\n" + order + "\nLIMIT ? OFFSET ?");
  int next = bind_filter_values(page, 1, filter.values);
  // The sort expression adds a placeholder between WHERE and LIMIT, bound only when a sort is
  // given. If the filters add no values and the bucket is status = "open", the bucket takes 1 and
  // 2, the sort path 3, the limit 4 and the offset 5.
  if (request.sort) page.bind(next++, key_path_to_json_path(request.sort->key_path));
  page.bind(next++, static_cast<std::int64_t>(limit));
  page.bind(next, static_cast<std::int64_t>(offset));

  while (page.step()) {
    const Row row = page.row();
    FrontmatterDrilldownRow hit;
    hit.doc_id = text_or(row, "id", "");
    hit.project_id = text_or(row, "project_id", "");
    hit.project_path = text_or(row, "project_path", "");
    const std::string stored_path = text_or(row, "resource_path", "");
    // NULL was already replaced in the SQL, so this fallback applies only when the stored name
    // cannot be read as text.
    const std::string root_name = text_or(row, "notebook_root_name", kDefaultNotebookRootName);
    // The caller gets the path resolved against the project path and root name, not the stored
    // one.
    hit.resource_path =
        utf8::lossy(resolve_notebook_path(hit.project_path, root_name, stored_path));
    hit.resource_name = text_or(row, "resource_name", "");
    hit.resource_type = text_or(row, "resource_type", "");
    hit.frontmatter = parse_front_matter(text_or(row, "frontmatter_json", "{}"));
    hit.matched_properties = matched_properties(hit.frontmatter, filters, bucket);
    result.hits.push_back(std::move(hit));
  }
  return result;
}

FrontmatterFacetsResult run_frontmatter_facets(Connection& connection,
                                               const FrontmatterFacetRequest& request) {
  const std::uint32_t per_key = values_per_key(request.limit_per_key);
  const FilterSql filter =
      filter_condition(connection, request.project_id, request.project_path, request.filters);

  std::vector<std::string> keys;
  // A given list is used as it stands, in its own order; even an empty one skips the lookup of
  // common keys and leads to an empty result.
  if (request.keys) {
    keys = *request.keys;
  } else {
    // Ranks keys by the number of matching documents that hold them, with ties in key order. A
    // document with several rows for one key counts once.
    Statement common = connection.prepare(
        "SELECT p.key_path, COUNT(DISTINCT p.doc_id) AS key_count FROM fm_properties p"
        " JOIN fm_documents d ON d.id = p.doc_id WHERE " +
        filter.condition + " GROUP BY p.key_path ORDER BY key_count DESC, p.key_path ASC LIMIT " +
        std::to_string(kFrontmatterCommonKeys));
    bind_filter_values(common, 1, filter.values);
    while (common.step()) {
      std::optional<std::string> key = text_column(common.row(), "key_path");
      // Unusable key paths are dropped after the LIMIT has been applied, so fewer keys than the
      // limit may remain.
      if (key && !key->empty()) keys.push_back(std::move(*key));
    }
  }

  FrontmatterFacetsResult result;
  if (keys.empty()) return result;
  // Takes the first value column that is not NULL: text, number, boolean, then JSON. A row with
  // only value_bool = 1 shows as "true", and a row with none of them as "null".
  Statement values = connection.prepare(
      "SELECT COALESCE(p.value_text, CAST(p.value_num AS TEXT),"
      " CASE WHEN p.value_bool = 1 THEN 'true' WHEN p.value_bool = 0 THEN 'false' ELSE NULL END,"
      " p.value_json, 'null') AS facet_value, COUNT(DISTINCT p.doc_id) AS facet_count"
      " FROM fm_properties p JOIN fm_documents d ON d.id = p.doc_id WHERE " +
      filter.condition +
      " AND p.key_path = ? GROUP BY facet_value ORDER BY facet_count DESC, facet_value ASC"
      " LIMIT ?");
  for (const std::string& key : keys) {
    // One prepared statement serves all keys. SQLite refuses new bindings on a statement that is
    // still running, so it is reset before each round.
    values.reset();
    int next = bind_filter_values(values, 1, filter.values);
    values.bind(next++, key);
    values.bind(next, static_cast<std::int64_t>(per_key));
    // A key that no matching document holds still gets a bucket, with an empty value list.
    FrontmatterFacet facet{key, {}};
    while (values.step()) {
      const Row row = values.row();
      facet.values.push_back(
          {text_or(row, "facet_value", "null"), read_count_column(row, "facet_count")});
    }
    result.buckets.push_back(std::move(facet));
  }
  return result;
}

JsonObject frontmatter_pivot_result_json(const FrontmatterPivotResult& result) {
  JsonObject rows = JsonObject::array();
  for (const FrontmatterPivotRow& row : result.rows) {
    JsonObject dimensions = JsonObject::object();
    for (const auto& [key, value] : row.dimensions) {
      // A missing value is written as JSON null, not left out, which keeps it distinct from the
      // text "null".
      dimensions[key] = value ? JsonObject(*value) : JsonObject(nullptr);
    }
    JsonObject item = JsonObject::object();
    json_field_value(item, "dimensions", dimensions);
    json_field_i64(item, "count", row.count);
    rows.push_back(std::move(item));
  }
  JsonObject out = JsonObject::object();
  json_field_value(out, "rows", rows);
  json_field_i64(out, "totalRows", result.total_rows);
  return out;
}

JsonObject frontmatter_drilldown_result_json(const FrontmatterDrilldownResult& result) {
  JsonObject hits = JsonObject::array();
  for (const FrontmatterDrilldownRow& hit : result.hits) {
    JsonObject matched = JsonObject::array();
    for (const FrontmatterMatchedProperty& property : hit.matched_properties) {
      JsonObject item = JsonObject::object();
      json_field_string(item, "keyPath", property.key_path);
      json_field_value(item, "value", property.value);
      json_field_string(item, "matchType", property.match_type);
      matched.push_back(std::move(item));
    }
    JsonObject item = JsonObject::object();
    json_field_string(item, "docId", hit.doc_id);
    json_field_string(item, "projectId", hit.project_id);
    json_field_string(item, "projectPath", hit.project_path);
    json_field_string(item, "resourcePath", hit.resource_path);
    json_field_string(item, "resourceName", hit.resource_name);
    json_field_string(item, "resourceType", hit.resource_type);
    json_field_value(item, "frontmatter", hit.frontmatter);
    json_field_value(item, "matchedProperties", matched);
    hits.push_back(std::move(item));
  }
  JsonObject out = JsonObject::object();
  // The total counts all matching documents, so it can exceed the number of hits on this page.
  json_field_i64(out, "total", result.total);
  json_field_value(out, "hits", hits);
  return out;
}

// Keeps the key order and the value order of the result. Values are always written as strings, so
// a null facet value appears as the text "null", unlike a null pivot dimension.
JsonObject frontmatter_facets_result_json(const FrontmatterFacetsResult& result) {
  JsonObject buckets = JsonObject::array();
  for (const FrontmatterFacet& facet : result.buckets) {
    JsonObject values = JsonObject::array();
    for (const FrontmatterFacetValue& value : facet.values) {
      JsonObject item = JsonObject::object();
      json_field_string(item, "value", value.value);
      json_field_i64(item, "count", value.count);
      values.push_back(std::move(item));
    }
    JsonObject item = JsonObject::object();
    json_field_string(item, "keyPath", facet.key_path);
    json_field_value(item, "values", values);
    buckets.push_back(std::move(item));
  }
  JsonObject out = JsonObject::object();
  json_field_value(out, "buckets", buckets);
  return out;
}

}  // namespace tamsork_db
