/*
 * Fills a workspace database with small front matter documents and checks what the pivot,
 * drilldown and facet queries return for them. A test first indexes its YAML through the fixture,
 * then runs one or more queries and compares rows, order and totals with values worked out by
 * hand. Several tests feed one query into another: the dimensions of a pivot row become the bucket
 * of a drilldown, which must then find the same documents. Others pin page limits, the way a
 * notebook is selected and the number of SQL statements used. The last test needs no database and
 * checks only the JSON text of the results.
 */
#include "tamsork_db/frontmatter_queries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tamsork_db/frontmatter_index.hpp"
#include "tamsork_db/frontmatter_values.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Json = JsonObject;
using testing::clause;
using Dimensions = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A document: its file stem and its front matter as YAML ("" for none).
struct Doc {
  std::string name;
  std::string yaml;
};

// GoogleTest builds a new fixture for every test, so each one starts with its own workspace
// holding the single notebook nb1 and no documents. The query helpers are tied to nb1; a test that
// wants another notebook, or all of them, fills in a request and calls the run_ function itself.
class FrontmatterQueriesTest : public ::testing::Test {
 protected:
  FrontmatterQueriesTest() { project_ = workspace_.add_notebook("nb1"); }

  Connection& db() { return workspace_.db(); }

  // Indexes `docs` as Markdown files of the notebook folder of `project`.
  void index(const std::vector<Doc>& docs, const std::string& project = {},
             const std::string& root = ".tamsork") {
    // An empty `project` stands for nb1. `root` has to agree with the folder the notebook was
    // registered with, which is why the test that registers nb2 with "notes" passes the same name
    // here.
    const std::string folder = (project.empty() ? project_ : project) + "/" + root + "/";
    std::vector<tamsork_notebook::FrontmatterDocumentEntry> entries;
    for (const Doc& doc : docs) {
      tamsork_notebook::FrontmatterDocumentEntry entry{doc.name, folder + doc.name + ".md",
                                                       std::nullopt};
      // Empty YAML leaves front_matter unset instead of parsing an empty text, so tests can index
      // a document that has no front matter at all.
      if (!doc.yaml.empty()) entry.front_matter = tamsork_notebook::yaml::parse(doc.yaml);
      entries.push_back(std::move(entry));
    }
    sync_frontmatter_documents(db(), project.empty() ? project_ : project, entries, {}, false);
  }

  // Writes the time straight into the table so that tests of the default order don't depend on the
  // clock. The row is found by name alone: documents with the same name in two notebooks would
  // both change.
  void set_updated_at(const std::string& name, std::int64_t millis) {
    db().prepare("UPDATE fm_documents SET updated_at = ? WHERE resource_name = ?")
        .bind_all(millis, name)
        .run();
  }

  FrontmatterPivotResult pivot(std::vector<std::string> group_by,
                               std::vector<FrontmatterFilterClause> filters = {}) {
    FrontmatterPivotRequest request;
    request.project_id = "nb1";
    request.group_by = std::move(group_by);
    request.filters = std::move(filters);
    return run_frontmatter_pivot(db(), request);
  }

  FrontmatterDrilldownResult drilldown(FrontmatterDrilldownRequest request) {
    // The default applies only when neither an id nor a path is given. A request for every
    // notebook leaves both unset, so it can't go through this helper and must call
    // run_frontmatter_drilldown directly.
    if (!request.project_id && !request.project_path) request.project_id = "nb1";
    return run_frontmatter_drilldown(db(), request);
  }

  std::vector<std::string> names_of(const FrontmatterDrilldownResult& result) {
    std::vector<std::string> names;
    for (const FrontmatterDrilldownRow& hit : result.hits) names.push_back(hit.resource_name);
    return names;
  }

  // An unset `keys` and an empty list are different requests: unset lets the query choose the
  // keys, while an empty list asks for none and gets no buckets.
  FrontmatterFacetsResult facets(std::optional<std::vector<std::string>> keys,
                                 std::optional<std::uint32_t> limit_per_key = std::nullopt) {
    FrontmatterFacetRequest request;
    request.project_id = "nb1";
    request.keys = std::move(keys);
    request.limit_per_key = limit_per_key;
    return run_frontmatter_facets(db(), request);
  }

  testing::WorkspaceDb workspace_;
  // Path of nb1 as add_notebook returned it, used both to build document paths and as project_path
  // in requests.
  std::string project_;
};

// Keeps the order of the rows and of the dimensions within a row, so an ElementsAre on the result
// checks the sorting as well as the counts.
std::vector<std::pair<Dimensions, std::int64_t>> buckets_of(const FrontmatterPivotResult& result) {
  std::vector<std::pair<Dimensions, std::int64_t>> out;
  for (const FrontmatterPivotRow& row : result.rows) out.emplace_back(row.dimensions, row.count);
  return out;
}

Dimensions status(std::optional<std::string> value) { return {{"status", std::move(value)}}; }

// The missing status of d and the explicit null of e fall into one null bucket of 2, which comes
// before "Done", also 2. Grouping is case-sensitive, so "done" is a bucket of its own, and it
// follows "Open" because capitals sort before small letters. total_rows is 4, the number of
// buckets, not the 6 documents.
TEST_F(FrontmatterQueriesTest, PivotCountsBucketsLargestFirstThenByValueWithNullFirst) {
  index({{"a", "status: Done"},
         {"b", "status: done"},
         {"c", "status: Done"},
         {"d", "title: none"},
         {"e", "status: null"},
         {"f", "status: Open"}});
  const FrontmatterPivotResult result = pivot({"status"});
  EXPECT_THAT(buckets_of(result),
              ElementsAre(std::pair{status(std::nullopt), 2}, std::pair{status("Done"), 2},
                          std::pair{status("Open"), 1}, std::pair{status("done"), 1}));
  EXPECT_EQ(result.total_rows, 4);
}

TEST_F(FrontmatterQueriesTest, PivotFiltersAndGroupsByEveryKeyInOrder) {
  index({{"a", "status: Done\nkind: b\nn: 1"},
         {"b", "status: Done\nkind: a\nn: 2"},
         {"c", "status: Done\nkind: a\nn: 3"},
         {"d", "status: Open\nkind: a\nn: 4"}});
  // The filter n >= 2 drops a before grouping, which leaves b and c in Done/a and d in Open/a.
  // Without it there would be a third bucket, Done/b.
  const FrontmatterPivotResult result = pivot({"status", "kind"}, {clause("n", "gte", Json(2))});
  const Dimensions done_a = {{"status", "Done"}, {"kind", "a"}};
  const Dimensions open_a = {{"status", "Open"}, {"kind", "a"}};
  EXPECT_THAT(buckets_of(result), ElementsAre(std::pair{done_a, 2}, std::pair{open_a, 1}));
  EXPECT_EQ(result.total_rows, 2);

  // A key path named twice is one member of the dimensions.
  const FrontmatterPivotResult twice = pivot({"status", "status"});
  EXPECT_THAT(buckets_of(twice),
              ElementsAre(std::pair{status("Done"), 3}, std::pair{status("Open"), 1}));
}

// Documents without the member still count: b has other front matter and c has none, and together
// they make the null bucket of 2.
TEST_F(FrontmatterQueriesTest, PivotWithoutGroupKeysGroupsByTheFrontMatterMemberResourceType) {
  index({{"a", "resource_type: map"}, {"b", "title: x"}, {"c", ""}});
  const FrontmatterPivotResult result = pivot({});
  const Dimensions none = {{"resource_type", std::nullopt}};
  const Dimensions map = {{"resource_type", "map"}};
  EXPECT_THAT(buckets_of(result), ElementsAre(std::pair{none, 2}, std::pair{map, 1}));
}

TEST_F(FrontmatterQueriesTest, PivotPagesAreBounded) {
  std::vector<Doc> docs;
  // Each document gets its own n, so grouping by n gives 502 buckets, just more than the largest
  // page of 500.
  for (int i = 0; i < 502; ++i)
    docs.push_back({"d" + std::to_string(i), "n: " + std::to_string(i)});
  index(docs);
  struct Case {
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    std::size_t rows;
  };
  // An unset limit means 100, 0 is raised to 1 and 1000 is cut to 500. With offset 100 the cut no
  // longer shows, since only 502 - 100 = 402 rows remain. An offset at or past the end, up to the
  // largest 32-bit value, gives an empty page, and total_rows stays 502 throughout.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 100},
      {0, std::nullopt, 1},
      {1000, std::nullopt, 500},
      {1000, 100, 402},
      {10, 502, 0},
      {10, 4294967295u, 0},
  };
  for (const Case& c : cases) {
    FrontmatterPivotRequest request;
    request.project_id = "nb1";
    request.group_by = {"n"};
    request.limit = c.limit;
    request.offset = c.offset;
    const FrontmatterPivotResult result = run_frontmatter_pivot(db(), request);
    EXPECT_EQ(result.rows.size(), c.rows) << c.limit.value_or(0) << "/" << c.offset.value_or(0);
    EXPECT_EQ(result.total_rows, 502);
  }
}

// The null bucket exists only when some document falls into it, so a notebook without documents
// yields no rows at all.
TEST_F(FrontmatterQueriesTest, PivotOfAnEmptyNotebook) {
  const FrontmatterPivotResult result = pivot({"status"});
  EXPECT_THAT(result.rows, IsEmpty());
  EXPECT_EQ(result.total_rows, 0);
}

// Opening a bucket lists exactly the documents the pivot counted in it, for every kind of
// value the front matter can hold.
TEST_F(FrontmatterQueriesTest, DrilldownOfEveryBucketFindsWhatThePivotCounted) {
  struct Kind {
    Doc doc;
    std::optional<std::string> bucket;  // the value text the pivot shows
  };
  // Texts decide the bucket, not types: the integer 3 and the string '3' share "3", but 3.0 stays
  // apart as "3.0". The boolean true shows as "1" and so is separate from the string 'true'. A
  // list is one value with its JSON text, so opening "x" must find list-element and not the list
  // that contains x.
  const std::vector<Kind> kinds = {
      {{"string", "v: Done"}, "Done"},
      {{"string-other-case", "v: done"}, "done"},
      {{"integer", "v: 3"}, "3"},
      {{"integer-text", "v: '3'"}, "3"},
      {{"float", "v: 2.5"}, "2.5"},
      {{"whole-float", "v: 3.0"}, "3.0"},
      {{"true", "v: true"}, "1"},
      {{"false", "v: false"}, "0"},
      {{"true-text", "v: 'true'"}, "true"},
      {{"null-value", "v: null"}, std::nullopt},
      {{"missing-key", "w: 1"}, std::nullopt},
      {{"no-front-matter", ""}, std::nullopt},
      {{"list", "v: [x, y]"}, R"(["x","y"])"},
      {{"list-element", "v: x"}, "x"},
      {{"empty-list", "v: []"}, "[]"},
      {{"object", "v: {a: 1}"}, R"({"a":1})"},
  };
  std::vector<Doc> docs;
  // The expected names are grouped by bucket text, with nullopt as a key of its own. The 16 kinds
  // make 13 buckets, because two share "3" and three share null.
  std::map<std::optional<std::string>, std::set<std::string>> expected;
  for (const Kind& kind : kinds) {
    docs.push_back(kind.doc);
    expected[kind.bucket].insert(kind.doc.name);
  }
  index(docs);

  const FrontmatterPivotResult result = pivot({"v"});
  ASSERT_EQ(result.rows.size(), expected.size());
  for (const FrontmatterPivotRow& row : result.rows) {
    const std::optional<std::string>& value = row.dimensions.at(0).second;
    const std::string label = value.value_or("(null)");
    FrontmatterDrilldownRequest request;
    request.bucket = row.dimensions;
    // The names are compared too, not just the total, so the page has to be large enough to hold a
    // whole bucket.
    request.limit = 500;
    const FrontmatterDrilldownResult opened = drilldown(request);
    EXPECT_EQ(opened.total, row.count) << label;
    const std::vector<std::string> names = names_of(opened);
    // A bucket text that was not expected makes operator[] insert an empty set here, so the
    // comparison fails for it instead of passing unnoticed.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected[value]) << label;
  }
}

// With n > 1 the pivot has three buckets of one document each: b with status "1" and a null kind,
// c with "1" and "1", and d with "true" and "1". The row of b checks that a null dimension can be
// opened together with one that has a value.
TEST_F(FrontmatterQueriesTest, DrilldownOfATwoKeyBucketUnderFilters) {
  index({{"a", "status: true\nkind: 1\nn: 1"},
         {"b", "status: true\nn: 2"},
         {"c", "status: true\nkind: 1\nn: 3"},
         {"d", "status: 'true'\nkind: 1\nn: 4"}});
  const std::vector<FrontmatterFilterClause> filters = {clause("n", "gt", Json(1))};
  const FrontmatterPivotResult result = pivot({"status", "kind"}, filters);
  ASSERT_FALSE(result.rows.empty());
  for (const FrontmatterPivotRow& row : result.rows) {
    FrontmatterDrilldownRequest request;
    request.filters = filters;
    request.bucket = row.dimensions;
    EXPECT_EQ(drilldown(request).total, row.count);
  }
  FrontmatterDrilldownRequest request;
  request.filters = filters;
  // Both a and c hold these two values, but a has n = 1. Only c may come back, which shows that
  // the bucket narrows the filters and does not replace them.
  request.bucket = Dimensions{{"status", "1"}, {"kind", "1"}};
  EXPECT_THAT(names_of(drilldown(request)), ElementsAre("c"));
}

TEST_F(FrontmatterQueriesTest, DrilldownOrder) {
  index(
      {{"a", "rank: b"}, {"b", "rank: a"}, {"c", "title: x"}, {"d", "rank: c"}, {"e", "rank: a"}});
  set_updated_at("a", 100);
  set_updated_at("b", 300);
  set_updated_at("c", 300);
  set_updated_at("d", 200);
  set_updated_at("e", 50);
  // Without a sort the newest document comes first. The two updated at 300 come out as b, then c.
  EXPECT_THAT(names_of(drilldown({})), ElementsAre("b", "c", "d", "a", "e"));

  struct Case {
    std::string direction;
    std::vector<std::string> names;
  };
  // Only "desc", in any mix of case, reverses the order; "descending" and " desc" with its leading
  // space sort ascending like the rest. The document without a rank, c, is last in both
  // directions, and b stays before e for the shared rank "a" either way, so descending is not
  // simply the ascending list reversed.
  const std::vector<Case> cases = {
      {"asc", {"b", "e", "a", "d", "c"}},        {"ascending", {"b", "e", "a", "d", "c"}},
      {"descending", {"b", "e", "a", "d", "c"}}, {" desc", {"b", "e", "a", "d", "c"}},
      {"desc", {"d", "a", "b", "e", "c"}},       {"DESC", {"d", "a", "b", "e", "c"}},
      {"Desc", {"d", "a", "b", "e", "c"}},
  };
  for (const Case& c : cases) {
    FrontmatterDrilldownRequest request;
    request.sort = FrontmatterSort{"rank", c.direction};
    EXPECT_THAT(names_of(drilldown(request)), ElementsAreArray(c.names)) << c.direction;
  }
}

TEST_F(FrontmatterQueriesTest, DrilldownPagesCountEveryMatch) {
  index({{"a", "s: x"}, {"b", "s: x"}, {"c", "s: x"}, {"d", "s: y"}});
  struct Case {
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    std::size_t hits;
  };
  // Three documents match. Limit 0 still returns one hit, offset 2 leaves one of the two asked
  // for, and offset 3 leaves none, while total stays 3 even on the empty page.
  for (const Case& c : std::vector<Case>{{0, std::nullopt, 1}, {2, 2, 1}, {10, 3, 0}}) {
    FrontmatterDrilldownRequest request;
    request.filters = {clause("s", "eq", Json("x"))};
    request.limit = c.limit;
    request.offset = c.offset;
    const FrontmatterDrilldownResult result = drilldown(request);
    EXPECT_EQ(result.hits.size(), c.hits);
    EXPECT_EQ(result.total, 3);
  }
}

TEST_F(FrontmatterQueriesTest, DrilldownReportsTheValuesAskedAbout) {
  index({{"a", "status: Done\nowner: {team: core}\nnote: null\ntags: [x, y]"}});
  FrontmatterDrilldownRequest request;
  // The clauses cover the cases that differ in the report: "done" matches the stored "Done"
  // regardless of case, a key that must not exist has no value to report, and an eq clause without
  // a value matches the stored null.
  request.filters = {clause("status", "eq", Json("done")), clause("missing", "exists", Json(false)),
                     clause("note", "eq"), clause("tags", "contains", Json("y"))};
  request.bucket = Dimensions{{"status", "Done"}, {"owner.team", "core"}};
  const FrontmatterDrilldownResult result = drilldown(request);
  ASSERT_EQ(result.hits.size(), 1u);
  const FrontmatterDrilldownRow& hit = result.hits[0];
  std::vector<std::tuple<std::string, Json, std::string>> matched;
  for (const auto& m : hit.matched_properties)
    matched.emplace_back(m.key_path, m.value, m.match_type);
  // Stored values are reported, not the ones asked for: "Done" rather than "done", and the whole
  // tags list rather than "y". Filters come first in request order, and status, which is also in
  // the bucket, is not repeated, so only owner.team is marked "bucket".
  EXPECT_THAT(matched, ElementsAre(std::tuple{"status", Json("Done"), "filter"},
                                   std::tuple{"note", Json(nullptr), "filter"},
                                   std::tuple{"tags", Json::array({"x", "y"}), "filter"},
                                   std::tuple{"owner.team", Json("core"), "bucket"}));
  // The members come back sorted by name although the YAML starts with status.
  EXPECT_EQ(hit.frontmatter.dump(),
            R"({"note":null,"owner":{"team":"core"},"status":"Done","tags":["x","y"]})");
}

TEST_F(FrontmatterQueriesTest, DrilldownRowsOfDamagedOrForeignDocuments) {
  workspace_.add_notebook("nb2", (workspace_.dir() / "p2").string(), "notes");
  const std::string p2 = (workspace_.dir() / "p2").string();
  const std::string loose = (workspace_.dir() / "loose").string();
  index({{"x", "status: a"}}, p2, "notes");
  // The folder `loose` is never registered as a notebook, yet its document is indexed under that
  // path. Its hit then carries an id derived from the path by path_key_id.
  index({{"y", "status: a"}}, loose);
  index({{"z", "status: a"}});
  // The rows are changed behind the index, after all three documents are in. The filter below
  // still finds y by its status although its stored JSON can no longer be parsed.
  db().execute(
      "UPDATE fm_documents SET frontmatter_json = 'not json' WHERE resource_name = 'y';"
      "UPDATE fm_documents SET resource_path = '/abs/z.md' WHERE resource_name = 'z';");

  // Neither id nor path is set, so the search covers nb1, nb2 and the unregistered folder.
  FrontmatterDrilldownRequest everywhere;
  everywhere.filters = {clause("status", "eq", Json("a"))};
  const FrontmatterDrilldownResult result = run_frontmatter_drilldown(db(), everywhere);
  // The pointers refer to elements of result.hits, so `result` has to stay alive and unchanged
  // while the map is in use.
  std::map<std::string, const FrontmatterDrilldownRow*> by_name;
  for (const auto& hit : result.hits) by_name[hit.resource_name] = &hit;
  // This has to stop the test on failure: by_name[...] on an absent name would insert a null
  // pointer, and the lines below dereference it.
  ASSERT_EQ(by_name.size(), 3u);

  EXPECT_EQ(by_name["x"]->resource_path, p2 + "/notes/x.md");
  EXPECT_EQ(by_name["x"]->project_id, "nb2");
  EXPECT_EQ(by_name["y"]->resource_path, loose + "/.tamsork/y.md");
  EXPECT_EQ(by_name["y"]->project_id, path_key_id(loose));
  // Unreadable front matter does not fail the query or drop the hit. The row carries an empty
  // object, and with no values to look up it reports no matched properties either.
  EXPECT_EQ(by_name["y"]->frontmatter, Json::object());
  EXPECT_THAT(by_name["y"]->matched_properties, IsEmpty());
  EXPECT_EQ(by_name["z"]->resource_path, "/abs/z.md");
  EXPECT_EQ(by_name["z"]->project_path, project_);
}

TEST_F(FrontmatterQueriesTest, NotebookByIdByPathOrEveryNotebook) {
  const std::string loose = (workspace_.dir() / "loose").string();
  index({{"a", "s: x"}, {"b", "s: y"}});
  index({{"c", "s: x"}}, loose);
  struct Case {
    const char* name;
    std::optional<std::string> id;
    std::optional<std::string> path;
    std::int64_t documents;
  };
  // The second case tells the precedence apart: nb1 holds 2 documents and `loose` only 1, so a
  // result of 2 means the path was ignored. An unknown id finds nothing rather than widening to
  // every notebook.
  const std::vector<Case> cases = {
      {"by id", "nb1", std::nullopt, 2},
      {"id wins over path", "nb1", loose, 2},
      {"registered path", std::nullopt, project_, 2},
      {"unregistered path", std::nullopt, loose, 1},
      {"unknown id", "nope", std::nullopt, 0},
      {"every notebook", std::nullopt, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    FrontmatterDrilldownRequest listing;
    listing.project_id = c.id;
    listing.project_path = c.path;
    EXPECT_EQ(run_frontmatter_drilldown(db(), listing).total, c.documents) << c.name;

    FrontmatterPivotRequest grouping;
    grouping.project_id = c.id;
    grouping.project_path = c.path;
    grouping.group_by = {"s"};
    std::int64_t counted = 0;
    const FrontmatterPivotResult grouped = run_frontmatter_pivot(db(), grouping);
    for (const auto& row : grouped.rows) counted += row.count;
    EXPECT_EQ(counted, c.documents) << c.name;

    FrontmatterFacetRequest describing;
    describing.project_id = c.id;
    describing.project_path = c.path;
    describing.keys = std::vector<std::string>{"s"};
    std::int64_t valued = 0;
    const FrontmatterFacetsResult described = run_frontmatter_facets(db(), describing);
    // Every document has exactly one value for s, so the counts add up to the number of documents.
    // at(0) is valid even for the unknown id, because a key that was asked for gets a bucket
    // whether or not it has values.
    for (const auto& value : described.buckets.at(0).values) {
      valued += value.count;
    }
    EXPECT_EQ(valued, c.documents) << c.name;
  }
}

TEST_F(FrontmatterQueriesTest, MalformedKeyPathsFailWithTheDatabaseError) {
  // SQLite reads a path only as far as the document goes, so the member must be an object.
  index({{"a", "status: {x: 1}"}});
  for (const std::string key : {"", "status..x", "status."}) {
    EXPECT_THROW(pivot({key}), Error) << key;
    FrontmatterDrilldownRequest request;
    request.sort = FrontmatterSort{key, "asc"};
    EXPECT_THROW(drilldown(request), Error) << key;
  }
}

TEST_F(FrontmatterQueriesTest, QueriesOnlyReadAndIssueAFixedNumberOfStatements) {
  std::vector<Doc> docs;
  for (int i = 0; i < 30; ++i) {
    // Gives 21 distinct keys, n and k0 to k19. That is more than the twelve that facets choose by
    // themselves, so the statement count below is measured at its upper bound.
    docs.push_back({"d" + std::to_string(i),
                    "n: " + std::to_string(i % 3) + "\nk" + std::to_string(i % 20) + ": v"});
  }
  index(docs);
  // SQLite counts changed rows since the connection was opened, so the figure is taken after
  // indexing and compared again at the end.
  const int changes = sqlite3_total_changes(db().handle());

  struct Case {
    const char* name;
    std::function<void()> run;
    int statements;
  };
  // Selecting by path costs the pivot one statement more than by id. Given keys cost one each, the
  // repeated n included, so three keys make 3; the 13 for chosen keys fits one to choose them and
  // twelve to read them. Changing how a query is split up means changing these numbers.
  const std::vector<Case> cases = {
      {"pivot by id", [&] { pivot({"n"}); }, 2},
      {"pivot by path",
       [&] {
         FrontmatterPivotRequest request;
         request.project_path = project_;
         request.group_by = {"n"};
         run_frontmatter_pivot(db(), request);
       },
       3},
      {"drilldown", [&] { drilldown({}); }, 2},
      {"facets of chosen keys", [&] { facets(std::nullopt); }, 13},
      {"facets of given keys",
       [&] {
         facets(std::vector<std::string>{"n", "k1", "n"});
       },
       3},
      {"facets of no keys", [&] { facets(std::vector<std::string>{}); }, 0},
  };
  for (const Case& c : cases) {
    // Created inside the loop so that each case is counted on its own.
    testing::StatementCounter counter(db());
    c.run();
    EXPECT_EQ(counter.count(), c.statements) << c.name;
  }
  EXPECT_EQ(sqlite3_total_changes(db().handle()), changes);
  EXPECT_FALSE(db().in_transaction());
}

std::vector<std::pair<std::string, std::int64_t>> values_of(const FrontmatterFacet& facet) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const FrontmatterFacetValue& value : facet.values)
    out.emplace_back(value.value, value.count);
  return out;
}

// Document j holds k00 up to k(13 - j), so k00 is in all 14 documents, k01 in 13 and k09 in 5. aa,
// k00 and zz tie at 14 and are ordered by name; k01 to k09 fill the other nine places. k10, in 4
// documents, is the first key left out.
TEST_F(FrontmatterQueriesTest, FacetsChooseTheTwelveKeysMostDocumentsHold) {
  std::vector<Doc> docs;
  for (int j = 0; j < 14; ++j) {
    std::string yaml = "zz: 1\naa: 1\n";
    for (int k = 0; k < 14 - j; ++k)
      yaml += "k" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ": 1\n";
    docs.push_back({"d" + std::to_string(j), yaml});
  }
  index(docs);
  std::vector<std::string> keys;
  for (const FrontmatterFacet& facet : facets(std::nullopt).buckets) keys.push_back(facet.key_path);
  EXPECT_THAT(keys, ElementsAre("aa", "k00", "zz", "k01", "k02", "k03", "k04", "k05", "k06", "k07",
                                "k08", "k09"));
}

TEST_F(FrontmatterQueriesTest, FacetsOfGivenKeys) {
  index({{"a", "s: x\nflag: true"}, {"b", "s: x"}});
  EXPECT_THAT(facets(std::vector<std::string>{}).buckets, IsEmpty());

  // Buckets follow the request one to one: a key no document holds keeps its place with no values,
  // and a repeated key is answered twice, unlike in a pivot, where it collapses into one
  // dimension.
  const FrontmatterFacetsResult result = facets(std::vector<std::string>{"s", "nothing", "s"});
  ASSERT_EQ(result.buckets.size(), 3u);
  EXPECT_EQ(result.buckets[0].key_path, "s");
  EXPECT_THAT(values_of(result.buckets[0]), ElementsAre(std::pair{std::string("x"), 2}));
  EXPECT_EQ(result.buckets[1].key_path, "nothing");
  EXPECT_THAT(result.buckets[1].values, IsEmpty());
  EXPECT_EQ(values_of(result.buckets[2]), values_of(result.buckets[0]));
}

// Facets look inside lists and count documents, so x gets 2 although a lists it twice. The texts
// differ from those of a pivot: 3 reads "3.0", true reads "true", and null is the text "null". An
// empty list counts as "[]", but objects, empty or not, add nothing under v; the member of d shows
// up only under v.m. Equal counts are ordered by text, with "B" before "[]" before "false".
TEST_F(FrontmatterQueriesTest, FacetValueTextsAndOrder) {
  index({{"a", "v: [true, x, x, 3]"},
         {"b", "v: [false, null, 2.5, B]"},
         {"c", "v: [x, [], {}, 3]"},
         {"d", "v: {m: 1}"}});
  const FrontmatterFacetsResult result = facets(std::vector<std::string>{"v", "v.m"});
  EXPECT_THAT(values_of(result.buckets[0]),
              ElementsAre(std::pair{std::string("3.0"), 2}, std::pair{std::string("x"), 2},
                          std::pair{std::string("2.5"), 1}, std::pair{std::string("B"), 1},
                          std::pair{std::string("[]"), 1}, std::pair{std::string("false"), 1},
                          std::pair{std::string("null"), 1}, std::pair{std::string("true"), 1}));
  EXPECT_THAT(values_of(result.buckets[1]), ElementsAre(std::pair{std::string("1.0"), 1}));

  FrontmatterFacetRequest filtered;
  filtered.project_id = "nb1";
  filtered.keys = std::vector<std::string>{"v"};
  // The filter picks documents, not values: a matches because its list contains true, and then all
  // its distinct elements are counted, 3 and x as well.
  filtered.filters = {clause("v", "eq", Json(true))};
  EXPECT_THAT(values_of(run_frontmatter_facets(db(), filtered).buckets.at(0)),
              ElementsAre(std::pair{std::string("3.0"), 1}, std::pair{std::string("true"), 1},
                          std::pair{std::string("x"), 1}));
}

TEST_F(FrontmatterQueriesTest, FacetValuesPerKeyAreBounded) {
  std::string list = "many: [";
  // The zero padding makes text order equal to number order. All 60 values have a count of 1, so
  // the text alone decides and v00 must lead every page.
  for (int i = 0; i < 60; ++i)
    list += (i > 0 ? ", v" : "v") + std::string(i < 10 ? "0" : "") + std::to_string(i);
  index({{"a", list + "]"}});
  // An unset limit means 8, 0 is raised to 1, and anything above 50 is cut to 50, up to the
  // largest 32-bit value.
  const std::vector<std::pair<std::optional<std::uint32_t>, std::size_t>> cases = {
      {std::nullopt, 8}, {0, 1}, {1, 1}, {50, 50}, {1000, 50}, {4294967295u, 50}};
  for (const auto& [limit, count] : cases) {
    const FrontmatterFacet facet = facets(std::vector<std::string>{"many"}, limit).buckets.at(0);
    ASSERT_EQ(facet.values.size(), count) << limit.value_or(0);
    EXPECT_EQ(facet.values[0].value, "v00");
  }
}

// Results are built by hand, so exact text can be compared. Dimensions and front matter keep the
// order they were given in (status before owner.team, z before a), and totals are written as
// stored: 7 beside a single row. A null dimension becomes a JSON null, whereas the facet value
// "null" stays a string, and a facet without values is still written with an empty list.
TEST(FrontmatterQueryJsonTest, ResultsAsThePageReadsThem) {
  FrontmatterPivotResult pivot;
  pivot.rows.push_back({{{"status", "Done"}, {"owner.team", std::nullopt}}, 2});
  pivot.total_rows = 7;
  EXPECT_EQ(frontmatter_pivot_result_json(pivot).dump(),
            R"({"rows":[{"dimensions":{"status":"Done","owner.team":null},"count":2}],)"
            R"("totalRows":7})");

  FrontmatterDrilldownResult drilldown;
  drilldown.total = 1;
  drilldown.hits.push_back({"doc-1",
                            "nb1",
                            "/p",
                            "/p/.tamsork/a.md",
                            "a",
                            "file",
                            Json::parse(R"({"z":1,"a":2})"),
                            {{"z", Json(1), "filter"}, {"a", Json(2), "bucket"}}});
  EXPECT_EQ(frontmatter_drilldown_result_json(drilldown).dump(),
            R"({"total":1,"hits":[{"docId":"doc-1","projectId":"nb1","projectPath":"/p",)"
            R"("resourcePath":"/p/.tamsork/a.md","resourceName":"a","resourceType":"file",)"
            R"("frontmatter":{"z":1,"a":2},"matchedProperties":[)"
            R"({"keyPath":"z","value":1,"matchType":"filter"},)"
            R"({"keyPath":"a","value":2,"matchType":"bucket"}]}]})");

  FrontmatterFacetsResult facets;
  facets.buckets.push_back({"s", {{"x", 2}, {"null", 1}}});
  facets.buckets.push_back({"t", {}});
  EXPECT_EQ(frontmatter_facets_result_json(facets).dump(),
            R"({"buckets":[{"keyPath":"s","values":[{"value":"x","count":2},)"
            R"({"value":"null","count":1}]},{"keyPath":"t","values":[]}]})");
}

}  // namespace
}  // namespace tamsork_db
