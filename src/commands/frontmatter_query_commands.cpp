/*
 * Reads the three frontmatter query requests from JSON, giving a worded reason for a value it
 * refuses, and runs them on the database. Each request type has one reader, used in two places:
 * the check carried by the command's row runs it only for the refusal, and the command body runs
 * it for the request itself. The readers describe their fields to read_record, which accepts an
 * object or an array and hands each member back by its index. A refusal travels as an exception,
 * which refusal_of turns into a text for the check.
 */
#include "commands/frontmatter_query_commands.hpp"

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_rows.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
using tamsork_db::FrontmatterDrilldownRequest;
using tamsork_db::FrontmatterFacetRequest;
using tamsork_db::FrontmatterFilterClause;
using tamsork_db::FrontmatterPivotRequest;
using tamsork_db::FrontmatterSort;

// Each name serves both the reader and the row of its command, so the two call the record the same
// in messages.
constexpr std::string_view kPivotRecord = "FrontmatterPivotRequest";
constexpr std::string_view kDrilldownRecord = "FrontmatterDrilldownRequest";
constexpr std::string_view kFacetRecord = "FrontmatterFacetRequest";

// Null gives no list, just as an absent member does, since read_record never calls the reader for
// one. An empty array gives an empty list instead.
std::optional<std::vector<std::string>> read_optional_strings(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_strings(value);
}

std::optional<std::uint32_t> read_optional_u32(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // Has to come before the cast, which would turn 4294967296 into 0 without a word.
  if (auto reason = check_value(ArgType{ArgKind::u32}, value)) refuse_record(std::move(*reason));
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// A record with `Fields` members in declared order, read from an object by name or from an
// array of exactly that many elements; `read_field(index, value)` reads one member. The
// members are read in the order given before a missing one or a wrong length is refused.
template <std::size_t Fields, typename ReadField>
void read_record(const Json& value, std::string_view record,
                 const std::array<std::string_view, Fields>& names,
                 const std::array<bool, Fields>& required, ReadField read_field) {
  if (value.is_array()) {
    // The position decides the field, so an optional one can't be left out of an array and is sent
    // as null: a clause ["status", "eq"] is refused for its length, while ["status", "eq", null]
    // reads as a clause without a value.
    for (std::size_t i = 0; i < Fields && i < value.size(); ++i) read_field(i, value[i]);
    check_record_length(value, Fields, record);
    return;
  }
  // The code after a refusal counts on refuse_record not returning; here the loop below needs an
  // object.
  if (!value.is_object()) refuse_record(invalid_type(value, "struct " + std::string(record)));
  std::array<bool, Fields> seen{};
  for (const auto& [key, field] : value.items()) {
    // A key that matches no name falls through this loop and is ignored.
    for (std::size_t i = 0; i < Fields; ++i) {
      if (key != names[i]) continue;
      read_field(i, field);
      seen[i] = true;
    }
  }
  for (std::size_t i = 0; i < Fields; ++i) {
    // Asks only whether the member was there. A null counts as seen, and it is up to the field's
    // own reader to accept or refuse it. With several missing, the first in declared order is
    // named.
    if (required[i] && !seen[i]) refuse_record("missing field `" + std::string(names[i]) + "`");
  }
}

FrontmatterFilterClause read_clause(const Json& value) {
  FrontmatterFilterClause clause;
  read_record<3>(value, "FrontmatterFilterClause", {"keyPath", "op", "value"}, {true, true, false},
                 [&](std::size_t i, const Json& field) {
                   if (i == 0) {
                     clause.key_path = read_string(field);
                   } else if (i == 1) {
                     clause.op = read_string(field);
                   } else if (!field.is_null()) {
                     // Kept as the JSON it came as, whatever its type; null leaves the clause
                     // without a value, like an absent member.
                     clause.value = field;
                   }
                 });
  return clause;
}

// A pivot row's dimensions, sent back: each member a text or null, in the order received.
std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> read_bucket(
    const Json& value) {
  // Null means no bucket at all, whereas {} gives a bucket without members.
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) refuse_record(invalid_type(value, "a map"));
  std::vector<std::pair<std::string, std::optional<std::string>>> members;
  members.reserve(value.size());
  for (const auto& [key, member] : value.items()) {
    members.emplace_back(key, read_optional_string(member));
  }
  return members;
}

// The reason a reader refuses a value, or none when it reads.
template <typename Read>
std::optional<std::string> refusal_of(Read read) {
  // Catches the readers' own refusals only; another exception goes on to the caller.
  try {
    read();
  } catch (const FrontmatterRequestError& e) {
    return e.what();
  }
  return std::nullopt;
}

// The request read here is thrown away. Because the body calls the same reader, a request that
// passes this check reads there too.
std::optional<std::string> check_pivot_request(const Json& value) {
  return refusal_of([&] { read_frontmatter_pivot_request(value); });
}
std::optional<std::string> check_drilldown_request(const Json& value) {
  return refusal_of([&] { read_frontmatter_drilldown_request(value); });
}
std::optional<std::string> check_facet_request(const Json& value) {
  return refusal_of([&] { read_frontmatter_facet_request(value); });
}

// All three commands take one argument, `request`, so they differ only in the record's name, its
// check and the body.
CommandRow request_row(std::string_view name, std::string_view record, RecordCheck check,
                       CommandBody body) {
  return db_row(name, {{"request", ArgType{ArgKind::record, record, check}}}, std::move(body));
}

}  // namespace

std::optional<std::vector<FrontmatterFilterClause>> read_frontmatter_filter_clause(
    const Json& value) {
  // Null gives no list and [] an empty one. A single clause that can't be read refuses the whole
  // list.
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) refuse_record(invalid_type(value, "a sequence"));
  std::vector<FrontmatterFilterClause> clauses;
  clauses.reserve(value.size());
  for (const Json& item : value) clauses.push_back(read_clause(item));
  return clauses;
}

std::optional<FrontmatterSort> read_frontmatter_sort(const Json& value) {
  if (value.is_null()) return std::nullopt;
  FrontmatterSort sort;
  // A sort may be left out of a request, but one that is given needs both members. The direction
  // is taken as any text; its meaning isn't checked here.
  read_record<2>(value, "FrontmatterSort", {"keyPath", "direction"}, {true, true},
                 [&](std::size_t i, const Json& field) {
                   (i == 0 ? sort.key_path : sort.direction) = read_string(field);
                 });
  return sort;
}

FrontmatterPivotRequest read_frontmatter_pivot_request(const Json& value) {
  FrontmatterPivotRequest request;
  // The numbers in the switch are positions in the list of names, and the flags follow the same
  // order, with groupBy as the one required member. A new field needs the count, a name, a flag
  // and a case together: an eighth name without its own case would land in `default` and overwrite
  // the offset.
  read_record<7>(value, kPivotRecord,
                 {"projectId", "projectPath", "filters", "groupBy", "metrics", "limit", "offset"},
                 {false, false, false, true, false, false, false},
                 [&](std::size_t i, const Json& field) {
                   switch (i) {
                     case 0:
                       request.project_id = read_optional_string(field);
                       break;
                     case 1:
                       request.project_path = read_optional_string(field);
                       break;
                     case 2:
                       request.filters = read_frontmatter_filter_clause(field);
                       break;
                     case 3:
                       request.group_by = read_strings(field);  // required: null is refused
                       break;
                     case 4:
                       request.metrics = read_optional_strings(field);
                       break;
                     case 5:
                       request.limit = read_optional_u32(field);
                       break;
                     default:
                       request.offset = read_optional_u32(field);
                       break;
                   }
                 });
  return request;
}

FrontmatterDrilldownRequest read_frontmatter_drilldown_request(const Json& value) {
  FrontmatterDrilldownRequest request;
  // No member is required, so {} reads as a request with nothing set. The positions match the
  // pivot's except for 3 and 4, which are bucket and sort here.
  read_record<7>(value, kDrilldownRecord,
                 {"projectId", "projectPath", "filters", "bucket", "sort", "limit", "offset"},
                 {false, false, false, false, false, false, false},
                 [&](std::size_t i, const Json& field) {
                   switch (i) {
                     case 0:
                       request.project_id = read_optional_string(field);
                       break;
                     case 1:
                       request.project_path = read_optional_string(field);
                       break;
                     case 2:
                       request.filters = read_frontmatter_filter_clause(field);
                       break;
                     case 3:
                       request.bucket = read_bucket(field);
                       break;
                     case 4:
                       request.sort = read_frontmatter_sort(field);
                       break;
                     case 5:
                       request.limit = read_optional_u32(field);
                       break;
                     default:
                       request.offset = read_optional_u32(field);
                       break;
                   }
                 });
  return request;
}

FrontmatterFacetRequest read_frontmatter_facet_request(const Json& value) {
  FrontmatterFacetRequest request;
  // Five members, none required; position 4 is limitPerKey, a limit for each key, and there is no
  // offset.
  read_record<5>(value, kFacetRecord,
                 {"projectId", "projectPath", "filters", "keys", "limitPerKey"},
                 {false, false, false, false, false}, [&](std::size_t i, const Json& field) {
                   switch (i) {
                     case 0:
                       request.project_id = read_optional_string(field);
                       break;
                     case 1:
                       request.project_path = read_optional_string(field);
                       break;
                     case 2:
                       request.filters = read_frontmatter_filter_clause(field);
                       break;
                     case 3:
                       request.keys = read_optional_strings(field);
                       break;
                     default:
                       request.limit_per_key = read_optional_u32(field);
                       break;
                   }
                 });
  return request;
}

namespace {

Json query_frontmatter_pivot(CommandContext& ctx) {
  // Read before the database step starts, so a request that is refused never gets as far as the
  // connection.
  const FrontmatterPivotRequest request = read_frontmatter_pivot_request(ctx.args.json("request"));
  return db_read_with_prefix(ctx, "Frontmatter pivot query failed: ", [&](Connection& c) {
    return tamsork_db::frontmatter_pivot_result_json(tamsork_db::run_frontmatter_pivot(c, request));
  });
}

Json query_frontmatter_drilldown(CommandContext& ctx) {
  const FrontmatterDrilldownRequest request =
      read_frontmatter_drilldown_request(ctx.args.json("request"));
  // The result becomes JSON inside the step; `request` is captured by reference and outlives it,
  // as the step's value is returned from here.
  return db_read_with_prefix(ctx, "Frontmatter drilldown query failed: ", [&](Connection& c) {
    return tamsork_db::frontmatter_drilldown_result_json(
        tamsork_db::run_frontmatter_drilldown(c, request));
  });
}

Json get_frontmatter_facets(CommandContext& ctx) {
  const FrontmatterFacetRequest request = read_frontmatter_facet_request(ctx.args.json("request"));
  return db_read_with_prefix(ctx, "Frontmatter facets query failed: ", [&](Connection& c) {
    return tamsork_db::frontmatter_facets_result_json(
        tamsork_db::run_frontmatter_facets(c, request));
  });
}

}  // namespace

// The record name, check and body in a row must belong to the same request. The checks share one
// type and so do the bodies, so the compiler accepts a row that mixes them.
std::vector<CommandRow> frontmatter_query_command_rows() {
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(request_row("query_frontmatter_pivot", kPivotRecord, check_pivot_request, query_frontmatter_pivot));
  rows.push_back(request_row("query_frontmatter_drilldown", kDrilldownRecord, check_drilldown_request, query_frontmatter_drilldown));
  rows.push_back(request_row("get_frontmatter_facets", kFacetRecord, check_facet_request, get_frontmatter_facets));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
