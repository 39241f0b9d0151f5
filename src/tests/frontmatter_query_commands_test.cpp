/*
 * Exercises the pivot, drill-down and facet queries over indexed front matter, calling each
 * command by name with JSON arguments and comparing the JSON answer or the error text. Tests that
 * need data first write Markdown documents into one registered notebook and index them, because
 * the queries read the index and not the disk. The refusal test skips that step, since its
 * requests fail while their arguments are being read. Pivot rows are also fed back into the
 * drill-down, which ties the two commands to the same reading of null, boolean and nested values.
 */
#include "commands/frontmatter_query_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "tamsork_db/frontmatter_index.hpp"

namespace tamsork::commands {
namespace {

using testing::DbCommandTest;
using ::testing::ElementsAre;
using testing::keys_of;
using ::testing::StartsWith;

// Registers one notebook, `nb1`, for each test. Requests can name it by id or by folder, and the
// tests use both ways.
class FrontmatterQueryCommandsTest : public DbCommandTest {
 protected:
  // `project_` has to be set before the notebook is registered, as its value is what gets
  // registered.
  FrontmatterQueryCommandsTest() {
    project_ = h_.dir() / "project";
    h_.add_notebook("nb1", project_);
  }

  // Writes the notebook's documents to disk and indexes the notebook folder.
  void write_and_index(const std::vector<std::pair<std::string, std::string>>& documents) {
    // Names are joined to the `.tamsork` folder as given. The folder is not created here, so it
    // must already exist when this runs.
    for (const auto& [name, text] : documents) {
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // the file before indexing starts.
      std::ofstream(project_ / ".tamsork" / name) << text;
    }
    // Indexing runs once, after the last file is written. A document written later would be absent
    // from the answers until this is called again.
    h_.with_db([&](tamsork_db::Connection& c) {
      tamsork_db::index_notebook_frontmatter(c, project_.string());
    });
  }

  std::filesystem::path project_;
};

// Pins the exact wording for requests of the wrong shape. No documents are indexed, because a
// refusal depends on the arguments alone.
TEST_F(FrontmatterQueryCommandsTest, RefusedRequestsNameTheReason) {
  struct Case {
    const char* command;
    Json args;
    // Only the part after the common prefix; the loop below builds the rest of the message from
    // the command's name.
    std::string reason;
  };
  // A request, filter or sort may be an object or a positional array, so both forms have their own
  // refusals. A pivot array needs exactly 7 elements: 6 is reported as a wrong length, 8 as too
  // many. Limits must be whole numbers in the u32 range, so 4294967296, one above the maximum of
  // 4294967295, is refused, and so is 1.0 because it is written as a floating-point number. Inner
  // arrays are spelled `Json::array` where bare braces around a pair with a leading string would
  // build an object.
  const std::vector<Case> cases = {
      {"query_frontmatter_pivot", Json::object(),
       "command query_frontmatter_pivot missing required key request"},
      {"query_frontmatter_pivot", {{"request", Json::object()}}, "missing field `groupBy`"},
      {"query_frontmatter_pivot",
       {{"request", {{"groupBy", nullptr}}}},
       "invalid type: null, expected a sequence"},
      {"query_frontmatter_pivot",
       {{"request", {{"groupBy", {"a", 1}}}}},
       "invalid type: integer `1`, expected a string"},
      {"query_frontmatter_pivot",
       {{"request", {{"groupBy", Json::array()}, {"limit", -1}}}},
       "invalid value: integer `-1`, expected u32"},
      {"query_frontmatter_pivot",
       {{"request", {{"groupBy", Json::array()}, {"offset", 2.5}}}},
       "invalid type: floating point `2.5`, expected u32"},
      {"query_frontmatter_pivot",
       {{"request", {{"groupBy", Json::array()}, {"limit", 4294967296}}}},
       "invalid value: integer `4294967296`, expected u32"},
      {"query_frontmatter_pivot",
       {{"request", Json::array({nullptr, nullptr, nullptr, Json::array(), nullptr, nullptr})}},
       "invalid length 6, expected struct FrontmatterPivotRequest with 7 elements"},
      {"query_frontmatter_pivot",
       {{"request", Json::array({nullptr, nullptr, nullptr, Json::array(), nullptr, nullptr,
                                 nullptr, nullptr})}},
       "invalid length 8, expected fewer elements in array"},
      {"query_frontmatter_pivot",
       {{"request", "status"}},
       "invalid type: string \"status\", expected struct FrontmatterPivotRequest"},
      {"query_frontmatter_pivot",
       {{"request", {{"groupBy", Json::array()}, {"filters", {{{"keyPath", "a"}}}}}}},
       "missing field `op`"},
      {"query_frontmatter_pivot",
       {{"request", {{"groupBy", Json::array()}, {"filters", {{{"op", "eq"}}}}}}},
       "missing field `keyPath`"},
      {"query_frontmatter_pivot",
       {{"request",
         {{"groupBy", Json::array()}, {"filters", Json::array({Json::array({"a", "eq"})})}}}},
       "invalid length 2, expected struct FrontmatterFilterClause with 3 elements"},
      {"query_frontmatter_pivot",
       {{"request", {{"groupBy", Json::array()}, {"filters", {{"keyPath", "a"}}}}}},
       "invalid type: map, expected a sequence"},
      {"query_frontmatter_pivot",
       {{"request", {{"groupBy", Json::array()}, {"filters", Json::array({7})}}}},
       "invalid type: integer `7`, expected struct FrontmatterFilterClause"},
      {"query_frontmatter_drilldown",
       {{"request", {{"sort", {{"keyPath", "a"}}}}}},
       "missing field `direction`"},
      {"query_frontmatter_drilldown",
       {{"request", {{"sort", Json::array({"a"})}}}},
       "invalid length 1, expected struct FrontmatterSort with 2 elements"},
      {"query_frontmatter_drilldown",
       {{"request", {{"bucket", {{"status", 3}}}}}},
       "invalid type: integer `3`, expected a string"},
      {"query_frontmatter_drilldown",
       {{"request", {{"bucket", Json::array()}}}},
       "invalid type: sequence, expected a map"},
      {"query_frontmatter_drilldown",
       {{"request", {{"limit", 1.0}}}},
       "invalid type: floating point `1.0`, expected u32"},
      {"get_frontmatter_facets",
       {{"request", {{"keys", "status"}}}},
       "invalid type: string \"status\", expected a sequence"},
      {"get_frontmatter_facets",
       {{"request", {{"limitPerKey", -5}}}},
       "invalid value: integer `-5`, expected u32"},
      {"get_frontmatter_facets",
       {{"request", Json::array({nullptr, nullptr})}},
       "invalid length 2, expected struct FrontmatterFacetRequest with 5 elements"},
      {"get_frontmatter_facets",
       {{"request", nullptr}},
       "invalid type: null, expected struct FrontmatterFacetRequest"},
  };
  for (const Case& c : cases) {
    // For the second case the whole text is: invalid args `request` for command
    // `query_frontmatter_pivot`: missing field `groupBy`. The dumped arguments tell which case
    // failed.
    EXPECT_EQ(h_.error(c.command, c.args),
              std::string("invalid args `request` for command `") + c.command + "`: " + c.reason)
        << c.args.dump();
  }
}

// Shows that the array form, null members and unknown members lead to the same answer as the plain
// object form.
TEST_F(FrontmatterQueryCommandsTest, RequestsAsArraysOrWithExtraAndNullMembers) {
  write_and_index({{"a.md", "---\nstatus: Done\n---\n"}, {"b.md", "---\nstatus: Open\n---\n"}});
  const Json plain = h_.ok("query_frontmatter_pivot",
                           {{"request", {{"projectId", "nb1"}, {"groupBy", {"status"}}}}});
  // Two different statuses give two groups. Without this check, the comparisons below would also
  // pass if each answer were empty.
  ASSERT_EQ(plain["totalRows"], 2);
  // Array elements are matched by position, with `groupBy` fourth. The second request shows that a
  // path is disregarded once the id is given, and that a limit of 100 from offset 0 leaves both
  // rows in place. The third shows that null counts as left out and that an unknown key does no
  // harm.
  const std::vector<Json> same = {
      Json::array({"nb1", nullptr, nullptr, {"status"}, nullptr, nullptr, nullptr}),
      Json::array({"nb1", "ignored", Json::array(), {"status"}, {"sum"}, 100, 0}),
      {{"projectId", "nb1"},
       {"groupBy", {"status"}},
       {"filters", nullptr},
       {"metrics", {"count", "sum"}},
       {"limit", nullptr},
       {"unknown", {1, 2}}},
  };
  for (const Json& request : same) {
    EXPECT_EQ(h_.ok("query_frontmatter_pivot", {{"request", request}}), plain) << request.dump();
  }

  // The notebook is found by its folder alone here. The filter value `done` matches the stored
  // `Done`, so case does not matter for `eq`, and a limit of 0 per key still returns one value.
  const Json facets =
      h_.ok("get_frontmatter_facets",
            {{"request", Json::array({nullptr,
                                      project_.string(),
                                      Json::array({Json::array({"status", "eq", "done"})}),
                                      {"status"},
                                      0})}});
  // Comparing the dumped text also fixes the order of the keys, and shows that the value keeps the
  // case it had in the document.
  EXPECT_EQ(facets.dump(),
            R"({"buckets":[{"keyPath":"status","values":[{"value":"Done","count":1}]}]})");

  // The sort is itself given as a pair, with its direction in capitals. Descending order puts
  // `Open` before `Done`, so the single hit allowed by the limit is b.md.
  const Json hits = h_.ok(
      "query_frontmatter_drilldown",
      {{"request", Json::array({"nb1", nullptr, nullptr, nullptr, {"status", "DESC"}, 1, 0})}});
  // The total counts the matches before the limit is applied: 2 documents match, 1 is returned.
  EXPECT_EQ(hits["total"], 2);
  ASSERT_EQ(hits["hits"].size(), 1u);
  EXPECT_EQ(hits["hits"][0]["resourceName"], "b");
}

// The page opens a pivot row by sending its dimensions back as the drill-down's bucket.
TEST_F(FrontmatterQueryCommandsTest, OpeningEachPivotRowListsItsDocuments) {
  // Each document has a different pair of `done` and `owner.team`, so four documents make four
  // rows of count 1. The nested `team` is reached by the dotted key.
  write_and_index({{"a.md", "---\ndone: true\nowner:\n  team: core\n---\nbody"},
                   {"b.md", "---\ndone: true\nestimate: 3\n---\n"},
                   {"c.md", "---\ndone: false\ntags: [x, y]\n---\n"},
                   {"d.md", "no front matter"}});
  const Json pivot = h_.ok(
      "query_frontmatter_pivot",
      {{"request", {{"projectPath", project_.string()}, {"groupBy", {"done", "owner.team"}}}}});
  EXPECT_EQ(pivot["totalRows"], 4);
  EXPECT_THAT(keys_of(pivot), ElementsAre("rows", "totalRows"));
  ASSERT_EQ(pivot["rows"].size(), 4u);
  EXPECT_THAT(keys_of(pivot["rows"][0]), ElementsAre("dimensions", "count"));
  // d.md has no front matter and is still counted, as the row whose dimensions are both null.
  EXPECT_EQ(pivot["rows"][0].dump(), R"({"dimensions":{"done":null,"owner.team":null},"count":1})");
  // Dimensions are text, so the boolean true of a.md comes back as "1".
  EXPECT_EQ(pivot["rows"][3].dump(),
            R"({"dimensions":{"done":"1","owner.team":"core"},"count":1})");
  // The dimensions are sent back untouched. A null in the bucket therefore has to match documents
  // without that key, or the rows of b.md, c.md and d.md would open with too few hits.
  for (const Json& row : pivot["rows"]) {
    const Json opened =
        h_.ok("query_frontmatter_drilldown",
              {{"request", {{"projectPath", project_.string()}, {"bucket", row["dimensions"]}}}});
    EXPECT_EQ(opened["total"], row["count"]) << row.dump();
    EXPECT_EQ(opened["hits"].size(), row["count"].get<std::size_t>()) << row.dump();
  }

  // The bucket alone fits a.md and b.md; only b.md also has an `estimate`, and 3 passes `gte`
  // against the text "3".
  const Json opened =
      h_.ok("query_frontmatter_drilldown",
            {{"request",
              {{"projectId", "nb1"},
               {"filters", {{{"keyPath", "estimate"}, {"op", "gte"}, {"value", "3"}}}},
               {"bucket", {{"done", "1"}}}}}});
  ASSERT_EQ(opened["total"], 1);
  const Json& hit = opened["hits"][0];
  EXPECT_THAT(keys_of(hit),
              ElementsAre("docId", "projectId", "projectPath", "resourcePath", "resourceName",
                          "resourceType", "frontmatter", "matchedProperties"));
  EXPECT_THAT(hit["docId"].get<std::string>(), StartsWith("doc-"));
  EXPECT_EQ(hit["projectId"], "nb1");
  EXPECT_EQ(hit["projectPath"], project_.string());
  EXPECT_EQ(hit["resourcePath"], (project_ / ".tamsork" / "b.md").string());
  EXPECT_TRUE(std::filesystem::exists(hit["resourcePath"].get<std::string>()));
  EXPECT_EQ(hit["resourceName"], "b");
  EXPECT_EQ(hit["resourceType"], "file");
  // Unlike pivot dimensions, the returned front matter keeps its JSON types: true and 3, not "1"
  // and "3".
  EXPECT_EQ(hit["frontmatter"].dump(), R"({"done":true,"estimate":3})");
  // Filter matches are listed before bucket matches. The value shown is the document's own, so the
  // bucket's "1" is reported as true.
  EXPECT_EQ(hit["matchedProperties"].dump(),
            R"([{"keyPath":"estimate","value":3,"matchType":"filter"},)"
            R"({"keyPath":"done","value":true,"matchType":"bucket"}])");
}

// Covers errors raised while a query runs, after its arguments were accepted; each command puts
// its own prefix before SQLite's message.
TEST_F(FrontmatterQueryCommandsTest, DatabaseFailuresCarryTheQuerysPrefix) {
  write_and_index({{"a.md", "---\nstatus:\n  x: 1\n---\n"}});
  // The two dots leave an empty step in the key, which SQLite rejects as a JSON path. Only the
  // start of the message is compared.
  EXPECT_THAT(h_.error("query_frontmatter_pivot",
                       {{"request", {{"projectId", "nb1"}, {"groupBy", {"status..x"}}}}}),
              StartsWith("Frontmatter pivot query failed: Query Error: JSON path error"));
  EXPECT_THAT(h_.error("query_frontmatter_drilldown",
                       {{"request", {{"sort", {{"keyPath", ""}, {"direction", "asc"}}}}}}),
              StartsWith("Frontmatter drilldown query failed: Query Error: JSON path error"));
  // Removing the table makes the facet query fail inside SQLite. It comes last so that the two
  // queries above still run against the full schema.
  exec("DROP TABLE fm_properties");
  EXPECT_EQ(h_.error("get_frontmatter_facets", {{"request", Json::object()}}),
            "Frontmatter facets query failed: Query Error: no such table: fm_properties");
}

}  // namespace
}  // namespace tamsork::commands
