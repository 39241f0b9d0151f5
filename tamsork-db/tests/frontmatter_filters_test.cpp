/*
 * Checks how front-matter filter clauses become an SQL condition with a list of values to bind,
 * first as plain output and then by the documents they select. The output tests call
 * build_filter_clause_sql without a database. FrontmatterFilterMatchTest syncs five small
 * documents into the index, puts the condition behind a SELECT on fm_documents and binds the
 * values in order; the table must carry the alias d, which the condition refers to. The remaining
 * tests cover key paths, count columns and the sort word.
 */
#include "tamsork_db/frontmatter_filters.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tamsork_db/frontmatter_index.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = JsonObject;
using testing::clause;

// With neither notebook nor clauses the condition is still a valid expression, "1 = 1", so a
// caller can put it after WHERE without a special case.
TEST(FrontmatterFilterSqlTest, NoClausesMeanEveryDocumentOfTheNotebookOrOfAll) {
  const FilterSql all = build_filter_clause_sql(std::nullopt, {});
  EXPECT_EQ(all.condition, "1 = 1");
  EXPECT_THAT(all.values, IsEmpty());

  const FilterSql one = build_filter_clause_sql("nb1", {});
  EXPECT_EQ(one.condition, "d.project_id = ?");
  EXPECT_THAT(one.values, ElementsAre(FilterValue{std::string("nb1")}));
}

TEST(FrontmatterFilterSqlTest, ValuesFollowThePlaceholdersInOrder) {
  // Placeholders carry no names, so order alone ties a value to its place. The notebook comes
  // first, then six values for the text comparison (key path, four lower-cased copies and the
  // original spelling), then two for the number: 1 + 6 + 2 = 9. The integer 2 is bound as the
  // double 2.0.
  const FilterSql sql = build_filter_clause_sql(
      "nb1", {clause("status", "eq", Json("Done")), clause("priority", "gt", Json(2))});
  EXPECT_THAT(sql.values,
              ElementsAre(FilterValue{std::string("nb1")}, FilterValue{std::string("status")},
                          FilterValue{std::string("done")}, FilterValue{std::string("done")},
                          FilterValue{std::string("Done")}, FilterValue{std::string("done")},
                          FilterValue{std::string("done")}, FilterValue{std::string("priority")},
                          FilterValue{2.0}));
  EXPECT_EQ(std::count(sql.condition.begin(), sql.condition.end(), '?'), 9);
  EXPECT_THAT(sql.condition, HasSubstr(" AND EXISTS ("));
  EXPECT_THAT(sql.condition, HasSubstr("pf.value_num > ?"));
}

// Input never reaches the condition text: what a clause carries is always a bound value.
TEST(FrontmatterFilterSqlTest, RequestTextsAreBoundNeverWritten) {
  // The same text is used as notebook id, key path and operand, including inside a nested list.
  // The builder writes its own neutral condition as "1 = 1" with spaces, so "1=1" in the output
  // could only have come from the input.
  const std::string hostile = "x') OR 1=1; DROP TABLE fm_documents; --";
  const FilterSql sql = build_filter_clause_sql(
      hostile, {clause(hostile, "eq", Json(hostile)), clause(hostile, "contains", Json(hostile)),
                clause(hostile, "in", Json::array({hostile, Json::array({hostile})}))});
  EXPECT_THAT(sql.condition, ::testing::Not(HasSubstr("DROP")));
  EXPECT_THAT(sql.condition, ::testing::Not(HasSubstr("1=1")));
}

// An unusable clause is dropped and does not turn into a condition that matches nothing, so a
// filter made only of such clauses selects all documents. The key path is trimmed before the blank
// check, but the operator and numeric texts are not: " eq" and " 10" are both refused.
TEST(FrontmatterFilterSqlTest, UnusableClausesAddNothing) {
  struct Case {
    const char* name;
    FrontmatterFilterClause clause;
  };
  const std::vector<Case> cases = {
      {"blank key path", clause(" \t", "eq", Json("a"))},
      {"op with a space", clause("status", " eq", Json("a"))},
      {"unknown op", clause("status", "like", Json("a"))},
      {"in without a value", clause("status", "in")},
      {"in with null", clause("status", "in", Json(nullptr))},
      {"in with an empty list", clause("status", "in", Json::array())},
      {"gt with a word", clause("n", "gt", Json("ten"))},
      {"gt with padded digits", clause("n", "gt", Json(" 10"))},
      {"gt with a lone point", clause("n", "gt", Json("."))},
      {"gt with a bare exponent", clause("n", "gt", Json("1e"))},
      {"lte with a boolean", clause("n", "lte", Json(true))},
      {"lt without a value", clause("n", "lt")},
  };
  for (const Case& c : cases) {
    const FilterSql sql = build_filter_clause_sql(std::nullopt, {c.clause});
    EXPECT_EQ(sql.condition, "1 = 1") << c.name;
    EXPECT_THAT(sql.values, IsEmpty()) << c.name;
  }
}

TEST(FrontmatterFilterSqlTest, ClauseValuesAsBound) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    FrontmatterFilterClause clause;
    std::vector<FilterValue> values;
  };
  // Booleans are bound as 32-bit integers and numbers as doubles, and FilterValue equality needs
  // the same type as well as the same value. "in" treats a lone value as a list of one, so false
  // binds the same as under "eq". A null inside a list binds only its key path, so [1, null] gives
  // "a", 1.0, "a". "contains" wraps the lower-cased text in percent signs and leaves those in the
  // input alone, so "50%" becomes "%50%%".
  const std::vector<Case> cases = {
      {"key path trimmed, op any case",
       clause(" status ", "EQ", Json(true)),
       {std::string("status"), std::int32_t{1}}},
      {"eq false", clause("a", "eq", Json(false)), {std::string("a"), std::int32_t{0}}},
      {"eq without value tests null rows", clause("a", "eq"), {std::string("a")}},
      {"eq number", clause("a", "eq", Json(3)), {std::string("a"), 3.0}},
      {"eq text lower-cased beyond ASCII",
       clause("a", "eq", Json("ÄB")),
       {std::string("a"), std::string("äb"), std::string("äb"), std::string("ÄB"),
        std::string("äb"), std::string("äb")}},
      {"eq list as lower-cased JSON",
       clause("a", "eq", Json::array({"X", 1})),
       {std::string("a"), std::string("[\"x\",1]")}},
      {"in with one text", clause("a", "in", Json(false)), {std::string("a"), std::int32_t{0}}},
      {"in with two elements",
       clause("a", "in", Json::array({1, nullptr})),
       {std::string("a"), 1.0, std::string("a")}},
      {"gt text number", clause("n", "gt", Json("10")), {std::string("n"), 10.0}},
      {"gte exponent", clause("n", "gte", Json("1e3")), {std::string("n"), 1000.0}},
      {"lt signed fraction", clause("n", "lt", Json("+.5")), {std::string("n"), 0.5}},
      {"lte trailing point", clause("n", "lte", Json("-1.")), {std::string("n"), -1.0}},
      {"gt infinity word", clause("n", "gt", Json("-Infinity")), {std::string("n"), -inf}},
      {"gt beyond the float range", clause("n", "gt", Json("1e999")), {std::string("n"), inf}},
      {"exists", clause("a", "exists", Json("false")), {std::string("a")}},
      {"contains wildcard kept",
       clause("a", "contains", Json("50%")),
       {std::string("a"), std::string("%50%%"), std::string("%50%%")}},
      {"contains without value",
       clause("a", "contains"),
       {std::string("a"), std::string("%%"), std::string("%%")}},
      {"contains number",
       clause("a", "contains", Json(2.5)),
       {std::string("a"), std::string("%2.5%"), std::string("%2.5%")}},
      {"contains object",
       clause("a", "contains", Json::object({{"K", "V"}})),
       {std::string("a"), std::string("%{\"k\":\"v\"}%"), std::string("%{\"k\":\"v\"}%")}},
  };
  for (const Case& c : cases) {
    const FilterSql sql = build_filter_clause_sql(std::nullopt, {c.clause});
    EXPECT_THAT(sql.values, ElementsAreArray(c.values)) << c.name;
    // SQLite reads an unbound placeholder as NULL without an error, so a missing value would
    // quietly change the matches. Comparing the two counts catches that here.
    EXPECT_EQ(static_cast<std::size_t>(std::count(sql.condition.begin(), sql.condition.end(), '?')),
              c.values.size())
        << c.name;
  }
}

// Stands apart from the table of bound values because NaN is not equal even to itself, so an
// element comparison could never pass. SQLite turns a bound NaN into NULL, and a comparison with
// NULL is not true for any row.
TEST(FrontmatterFilterSqlTest, NanComparesWithNothing) {
  const FilterSql sql = build_filter_clause_sql(std::nullopt, {clause("n", "gt", Json("NaN"))});
  // Must be an ASSERT: the next line reads the second element, which has to exist.
  ASSERT_EQ(sql.values.size(), 2u);
  EXPECT_TRUE(std::isnan(std::get<double>(sql.values[1])));
}

// The compared prefixes include the trailing space, hence lengths 11 and 7. The text "false", the
// number 0 and null all leave the test positive; only a JSON boolean false turns it round.
TEST(FrontmatterFilterSqlTest, ExistsIsNegatedOnlyByTheBooleanFalse) {
  EXPECT_EQ(build_filter_clause_sql(std::nullopt, {clause("a", "exists", Json(false))})
                .condition.substr(0, 11),
            "NOT EXISTS ");
  for (const Json& value : {Json(true), Json("false"), Json(0), Json(nullptr)}) {
    EXPECT_EQ(build_filter_clause_sql(std::nullopt, {clause("a", "exists", value)})
                  .condition.substr(0, 7),
              "EXISTS ")
        << value.dump();
  }
}

// The conditions against an index written by the sync: which documents each clause selects.
class FrontmatterFilterMatchTest : public ::testing::Test {
 protected:
  FrontmatterFilterMatchTest() {
    // The returned string is used as the root of the document paths and as the notebook argument
    // of the sync, while matching() filters by the id "nb1".
    project_ = workspace_.add_notebook("nb1");
    const std::string dir = project_ + "/.tamsork/";
    auto doc = [&](const std::string& name, const std::string& yaml) {
      tamsork_notebook::FrontmatterDocumentEntry entry{name, dir + name + ".md", std::nullopt};
      // Empty YAML leaves front_matter unset, which makes "e" the document without keys. It
      // appears in the results for "neq" and negated "exists".
      if (!yaml.empty()) entry.front_matter = tamsork_notebook::yaml::parse(yaml);
      return entry;
    };
    // The values differ in ways the cases depend on: note is a real null while the status of "d"
    // is the quoted text 'null'; tags is once filled and once empty; a_c and abc tell an
    // underscore wildcard from a literal one. Changing a value here can shift the expected names
    // of several cases.
    sync_frontmatter_documents(
        workspace_.db(), project_,
        {doc("a", "status: Done\npriority: 3\ntags: [x, Y]\nflag: true\nauthor: {name: Ann}"),
         doc("b", "status: done\npriority: 2.5\ntags: []\nflag: false\nnote: null"),
         doc("c", "status: Open\npriority: 10\nmeta: {}\ncode: a_c\nratio: '50%'"),
         doc("d", "status: 'null'\ncode: abc\nratio: '510'"), doc("e", "")},
        {}, false);
  }

  std::vector<std::string> matching(const std::vector<FrontmatterFilterClause>& clauses) {
    const FilterSql sql = build_filter_clause_sql("nb1", clauses);
    // The condition holds the only placeholders of the statement, so binding starts at 1. ORDER BY
    // gives a fixed sequence, which the element-by-element comparison in the test needs.
    Statement select = workspace_.db().prepare("SELECT d.resource_name FROM fm_documents d WHERE " +
                                               sql.condition + " ORDER BY d.resource_name");
    bind_filter_values(select, 1, sql.values);
    std::vector<std::string> names;
    while (select.step()) names.push_back(select.row().text("resource_name"));
    return names;
  }

  testing::WorkspaceDb workspace_;
  std::string project_;
};

TEST_F(FrontmatterFilterMatchTest, EachOperatorSelectsItsDocuments) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<FrontmatterFilterClause> clauses;
    Names expected;
  };
  // Numbers are stored as floats: the number 3 finds priority 3, but as text the stored value
  // reads "3.0", so "3" finds nothing. A list is matched by element, so "y" finds [x, Y] while the
  // whole list does not; an empty list or object can be matched as itself. "neq" on note drops
  // only "b", since documents without the key stay in. Order operators skip text, so ratio '510'
  // is not below 1000.
  const std::vector<Case> cases = {
      {"no clause", {}, {"a", "b", "c", "d", "e"}},
      {"text ignores case", {clause("status", "eq", Json("DONE"))}, {"a", "b"}},
      {"text null matches null rows and the text", {clause("note", "eq", Json("NULL"))}, {"b"}},
      {"no value matches null rows", {clause("note", "eq")}, {"b"}},
      {"neq keeps documents without the key", {clause("note", "neq")}, {"a", "c", "d", "e"}},
      {"text true matches booleans", {clause("flag", "eq", Json("True"))}, {"a"}},
      {"boolean", {clause("flag", "eq", Json(false))}, {"b"}},
      {"number", {clause("priority", "eq", Json(3))}, {"a"}},
      {"text of a whole number misses the stored float", {clause("priority", "eq", Json("3"))}, {}},
      {"text as the database writes the float", {clause("priority", "eq", Json("3.0"))}, {"a"}},
      {"list element", {clause("tags", "eq", Json("y"))}, {"a"}},
      {"empty list", {clause("tags", "eq", Json::array())}, {"b"}},
      {"empty object", {clause("meta", "eq", Json::object())}, {"c"}},
      {"non-empty list matches nothing", {clause("tags", "eq", Json::array({"x", "Y"}))}, {}},
      {"in", {clause("status", "in", Json::array({"open", "null"}))}, {"c", "d"}},
      {"gt numeric", {clause("priority", "gt", Json("2.5"))}, {"a", "c"}},
      {"gte", {clause("priority", "gte", Json(2.5))}, {"a", "b", "c"}},
      {"lt never matches text", {clause("ratio", "lt", Json(1000))}, {}},
      {"exists", {clause("tags", "exists")}, {"a", "b"}},
      {"exists false with empty list and object",
       {clause("tags", "exists", Json(false))},
       {"c", "d", "e"}},
      {"object key has rows only below it", {clause("author", "exists")}, {}},
      {"member path", {clause("author.name", "eq", Json("ann"))}, {"a"}},
      {"contains percent is a wildcard", {clause("ratio", "contains", Json("50%"))}, {"c"}},
      {"contains underscore is a wildcard", {clause("code", "contains", Json("a_c"))}, {"c", "d"}},
      {"contains without value as exists", {clause("code", "contains")}, {"c", "d"}},
      {"contains an empty list's JSON", {clause("tags", "contains", Json("[]"))}, {"b"}},
      {"clauses are joined with AND",
       {clause("status", "eq", Json("done")), clause("flag", "eq", Json(true))},
       {"a"}},
  };
  for (const Case& c : cases)
    EXPECT_THAT(matching(c.clauses), ElementsAreArray(c.expected)) << c.name;
}

TEST_F(FrontmatterFilterMatchTest, AnotherNotebookKeySelectsNothingHere) {
  const FilterSql sql = build_filter_clause_sql("nb2", {});
  Statement select =
      workspace_.db().prepare("SELECT COUNT(*) AS n FROM fm_documents d WHERE " + sql.condition);
  bind_filter_values(select, 1, sql.values);
  // COUNT without GROUP BY returns one row even when nothing matches, so a step without a row
  // would be a failure in itself.
  ASSERT_TRUE(select.step());
  EXPECT_EQ(read_count_column(select.row(), "n"), 0);
}

TEST(KeyPathToJsonPathTest, SegmentsBecomeLabels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"status", "$.status"},
      {"a.b", "$.a.b"},
      {"tags.0", "$.tags.0"},
      {"snake_Case9", "$.snake_Case9"},
      {"meta.due-date", "$.meta.\"due-date\""},
      {"a b", "$.\"a b\""},
      {"say\"hi", "$.\"say\\\"hi\""},
      {"é", "$.\"é\""},
      {"", "$."},
      {"a..b", "$.a..b"},
      {"a.", "$.a."},
  };
  for (const auto& [key_path, json_path] : cases) {
    EXPECT_EQ(key_path_to_json_path(key_path), json_path) << key_path;
  }
}

TEST(KeyPathToJsonPathTest, SqliteReadsTheQuotedLabelsAndRefusesEmptyOnes) {
  testing::WorkspaceDb workspace;
  auto extract = [&](const std::string& key_path) {
    // The cast lets the number under "a b" come back as the text "1". The SELECT has no FROM and
    // so gives one row, which is why the result of step() is not checked.
    Statement select = workspace.db().prepare(
        "SELECT CAST(json_extract('{\"meta\":{\"due-date\":\"2024\"},\"a b\":1,\"tags\":"
        "{\"0\":\"zero\"}}', ?) AS TEXT) AS v");
    select.bind(1, key_path_to_json_path(key_path));
    select.step();
    return select.row().opt_text("v");
  };
  EXPECT_EQ(extract("meta.due-date"), "2024");
  EXPECT_EQ(extract("a b"), "1");
  EXPECT_EQ(extract("tags.0"), "zero");
  // An empty segment leaves a path such as "$." or "$.meta..\"due-date\"", which SQLite rejects as
  // malformed, so the caller gets an Error instead of an empty result.
  for (const std::string bad : {"", "meta..due-date", "meta."}) {
    EXPECT_THROW(extract(bad), Error) << bad;
  }
}

TEST(JsonValueAtKeyPathTest, WalksMembersAndIndices) {
  const Json document =
      Json::parse(R"({"tags": ["x", "y"], "a": {"b": null, "c": {"d": 1}}, "n": 1, "": "blank"})");
  // An index may have one leading plus and leading zeros, so "+1" and "01" both mean 1. A minus, a
  // second plus, an empty segment, a number too large or one past the end gives no value. A member
  // that holds null is still found, so a.b yields a JSON null and not an empty optional. An empty
  // key path looks up the member whose name is empty.
  const std::vector<std::pair<std::string, std::optional<Json>>> cases = {
      {"tags", Json::array({"x", "y"})},
      {"tags.1", Json("y")},
      {"tags.+1", Json("y")},
      {"tags.01", Json("y")},
      {"tags.2", std::nullopt},
      {"tags.-1", std::nullopt},
      {"tags.", std::nullopt},
      {"tags.++1", std::nullopt},
      {"tags.99999999999999999999999", std::nullopt},
      {"a.b", Json(nullptr)},
      {"a.c", Json::object({{"d", 1}})},
      {"a.c.d", Json(1)},
      {"A", std::nullopt},
      {"a.x", std::nullopt},
      {"n.x", std::nullopt},
      {"", Json("blank")},
  };
  for (const auto& [key_path, expected] : cases) {
    EXPECT_EQ(json_value_at_key_path(document, key_path), expected) << key_path;
  }
}

TEST(ReadCountColumnTest, IntegersOrZero) {
  testing::WorkspaceDb workspace;
  // 1099511627776 does not fit in 32 bits, so it shows that the full 64-bit value is read. Text is
  // not converted and a fraction is not truncated: '12' and 2.5 both give 0, as do NULL and a
  // column the row lacks.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"7", 7}, {"1099511627776", 1099511627776}, {"-3", -3}, {"NULL", 0}, {"'12'", 0}, {"2.5", 0},
  };
  for (const auto& [expression, expected] : cases) {
    // The expression is written into the statement because its literal form decides the column
    // type: 7 yields an integer, '12' a text.
    Statement select = workspace.db().prepare("SELECT " + expression + " AS n");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(read_count_column(select.row(), "n"), expected) << expression;
    EXPECT_EQ(read_count_column(select.row(), "missing"), 0);
  }
}

// The word is compared as a whole and without regard to case. It is not trimmed or matched by
// prefix, so " desc" and "descending" do not count as descending, nor does an empty word.
TEST(FrontmatterSortTest, DescendingOnlyForTheWordDesc) {
  for (const char* word : {"desc", "DESC", "Desc", "dEsC"})
    EXPECT_TRUE(is_descending(word)) << word;
  for (const char* word : {"asc", "descending", " desc", "desc ", "", "des"}) {
    EXPECT_FALSE(is_descending(word)) << word;
  }
}

}  // namespace
}  // namespace tamsork_db
