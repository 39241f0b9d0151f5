#pragma once

// The three reads over the front-matter index: the pivot (documents grouped by the values of
// some key paths, counted per bucket), the drill-down (one page of the documents behind a
// bucket or a set of filters) and the facets (the most common values of some key paths).
// Each covers one notebook, or every notebook when the request names none; none writes.
//
// A drill-down's `bucket` selects documents exactly as the pivot grouped them, so opening a
// bucket lists the documents the pivot counted for it, whatever the kind of value.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/frontmatter_filters.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// Pages: absent 100, 0 raised to 1, above 500 lowered to 500. Facet values per key: absent 8,
// 0 raised to 1, above 50 lowered to 50.
inline constexpr std::uint32_t kFrontmatterDefaultPage = 100;
inline constexpr std::uint32_t kFrontmatterMaxPage = 500;
inline constexpr std::uint32_t kFrontmatterDefaultValuesPerKey = 8;
inline constexpr std::uint32_t kFrontmatterMaxValuesPerKey = 50;
// The number of key paths the facets choose when the request names none.
inline constexpr int kFrontmatterCommonKeys = 12;

struct FrontmatterPivotRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> project_path;
  std::optional<std::vector<FrontmatterFilterClause>> filters;
  std::vector<std::string> group_by;                // empty: the front-matter key "resource_type"
  std::optional<std::vector<std::string>> metrics;  // accepted, not used
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
};

// One bucket: per distinct group key (in request order) its value as text, none for a missing
// member or a JSON null; and the number of its documents.
struct FrontmatterPivotRow {
  std::vector<std::pair<std::string, std::optional<std::string>>> dimensions;
  std::int64_t count = 0;
};

struct FrontmatterPivotResult {
  std::vector<FrontmatterPivotRow> rows;
  std::int64_t total_rows = 0;  // buckets over all pages
};

struct FrontmatterDrilldownRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> project_path;
  std::optional<std::vector<FrontmatterFilterClause>> filters;
  // A pivot row's dimensions: key path to value text, or none for the null bucket.
  std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> bucket;
  std::optional<FrontmatterSort> sort;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
};

struct FrontmatterMatchedProperty {
  std::string key_path;
  JsonObject value;
  std::string match_type;  // "filter" or "bucket"
};

struct FrontmatterDrilldownRow {
  std::string doc_id;
  std::string project_id;
  std::string project_path;
  std::string resource_path;  // resolved against the notebook folder
  std::string resource_name;
  std::string resource_type;
  JsonObject frontmatter;
  std::vector<FrontmatterMatchedProperty> matched_properties;
};

struct FrontmatterDrilldownResult {
  std::int64_t total = 0;  // matching documents over all pages
  std::vector<FrontmatterDrilldownRow> hits;
};

struct FrontmatterFacetRequest {
  std::optional<std::string> project_id;
  std::optional<std::string> project_path;
  std::optional<std::vector<FrontmatterFilterClause>> filters;
  std::optional<std::vector<std::string>> keys;  // absent: the most common key paths
  std::optional<std::uint32_t> limit_per_key;
};

struct FrontmatterFacetValue {
  std::string value;
  std::int64_t count = 0;
};

struct FrontmatterFacet {
  std::string key_path;
  std::vector<FrontmatterFacetValue> values;  // most documents first, ties by text
};

struct FrontmatterFacetsResult {
  std::vector<FrontmatterFacet> buckets;  // in key order
};

// Groups the filtered documents by the text of each group key's value in their stored front
// matter (true and false as "1" and "0", numbers in SQLite's text, containers as JSON text),
// largest bucket first, ties by the values ascending with none first. Two reads: the page and
// the number of buckets. Throws the database error (a group key that makes a malformed JSON
// path fails here).
FrontmatterPivotResult run_frontmatter_pivot(Connection& connection,
                                             const FrontmatterPivotRequest& request);

// Counts the documents that meet the filters and the bucket, and lists one page of them:
// without a sort the most recently updated first, with one by the text of the sort key's
// value, documents without it last; ties by resource name. Each hit carries its parsed front
// matter and the values it holds at the filters' and the bucket's key paths (a key path once,
// filters first). Two reads. Throws the database error.
FrontmatterDrilldownResult run_frontmatter_drilldown(Connection& connection,
                                                     const FrontmatterDrilldownRequest& request);

// For each key (given, or the 12 key paths the most filtered documents hold, ties by key
// path), the values it takes among the filtered documents with their numbers of documents.
// One read to choose the keys when none are given, and one per key. Throws the database
// error.
FrontmatterFacetsResult run_frontmatter_facets(Connection& connection,
                                               const FrontmatterFacetRequest& request);

// `rows` (each {`dimensions`, `count`}) then `totalRows`.
JsonObject frontmatter_pivot_result_json(const FrontmatterPivotResult& result);
// `total` then `hits` (each {`docId`, `projectId`, `projectPath`, `resourcePath`,
// `resourceName`, `resourceType`, `frontmatter`, `matchedProperties`}).
JsonObject frontmatter_drilldown_result_json(const FrontmatterDrilldownResult& result);
// {`buckets`: [{`keyPath`, `values`: [{`value`, `count`}]}]}.
JsonObject frontmatter_facets_result_json(const FrontmatterFacetsResult& result);

}  // namespace tamsork_db
