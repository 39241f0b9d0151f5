#pragma once

// The commands that read the front-matter index: query_frontmatter_pivot,
// query_frontmatter_drilldown and get_frontmatter_facets, each with one record argument
// `request`, and the readers of those records.

#include <optional>
#include <stdexcept>
#include <vector>

#include "commands/dispatcher.hpp"
#include "base/record_fields.hpp"
#include "tamsork_db/frontmatter_filters.hpp"
#include "tamsork_db/frontmatter_queries.hpp"

namespace tamsork::commands {

std::vector<CommandRow> frontmatter_query_command_rows();

// A value that is not the record asked for; what() is the reader's reason, e.g.
// "missing field `groupBy`" or "invalid length 6, expected struct FrontmatterPivotRequest
// with 7 elements".
using FrontmatterRequestError = RecordReadError;

// Each record is read from a JSON object by its camelCase member names (unknown members
// skipped, JSON null an absent optional member) or from an array of all its members in
// declared order. Each throws FrontmatterRequestError.

// `filters`: none for null; else an array of clauses, each {keyPath, op, value?} or
// [keyPath, op, value].
std::optional<std::vector<tamsork_db::FrontmatterFilterClause>> read_frontmatter_filter_clause(
    const Json& value);
// `sort`: none for null; else {keyPath, direction} or [keyPath, direction].
std::optional<tamsork_db::FrontmatterSort> read_frontmatter_sort(const Json& value);

tamsork_db::FrontmatterPivotRequest read_frontmatter_pivot_request(const Json& value);
tamsork_db::FrontmatterDrilldownRequest read_frontmatter_drilldown_request(const Json& value);
tamsork_db::FrontmatterFacetRequest read_frontmatter_facet_request(const Json& value);

}  // namespace tamsork::commands
