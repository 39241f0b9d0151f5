/*
 * Checks how YAML front matter of Markdown documents is mirrored into the SQLite tables
 * fm_documents and fm_properties. Tests feed either hand-built entries or real files under a
 * temporary notebook to the sync, then read the stored rows back with plain SQL and compare them
 * with ids and hashes computed independently. A fixture holds the database and one registered
 * notebook, nb1, and is built afresh for each test. Within a test the order of syncs matters,
 * since later ones are judged against rows the earlier ones left. The remaining tests cover
 * project lookup, query plans, index health figures and the JSON forms of the results.
 */
#include "tamsork_db/frontmatter_index.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tamsork_db/frontmatter_filters.hpp"
#include "tamsork_db/frontmatter_values.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_notebook/markdown_files.hpp"
#include "tamsork_notebook/notebook_documents.hpp"
#include "tamsork_system/testing/unprivileged.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A document entry; an empty `yaml` gives a document without front matter.
tamsork_notebook::FrontmatterDocumentEntry entry(const std::string& path,
                                                 const std::string& yaml = {}) {
  // The name is what follows the last slash or backslash, cut at its last dot, so "sub/b.v2.md"
  // gives "b.v2" and "maps\a11.md" gives "a11". Both separators count because one test passes
  // backslash paths on purpose. With empty yaml, front_matter stays unset rather than holding a
  // parsed empty value.
  tamsork_notebook::FrontmatterDocumentEntry out;
  out.path = path;
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  out.name = name.substr(0, name.rfind('.'));
  if (!yaml.empty()) out.front_matter = tamsork_notebook::yaml::parse(yaml);
  return out;
}

// Filled by position in documents(), so the order of the fields here must match the order of the
// columns read there. The eight strings share one type, and two of them swapped would still
// compile.
struct DocumentRow {
  std::string id, project_id, project_path, resource_path, resource_name, resource_type, json, hash;
  std::int64_t indexed_at = 0, updated_at = 0;
};

// Also filled by position, in properties(). value_text is optional because the column may hold
// NULL, which must stay distinct from an empty string.
struct PropertyRecord {
  std::string id, doc_id, project_id, key_root, key_path, value_type;
  std::optional<std::string> value_text;
  int ordinal = 0, depth = 0;
  std::string value_hash;
};

// The constructor body runs after the members are built, so workspace_ is ready when the notebook
// is added. project_ is the notebook's folder, and notebook_ the ".tamsork" folder inside it that
// resource paths are relative to.
class FrontmatterIndexTest : public ::testing::Test {
 protected:
  FrontmatterIndexTest() {
    project_ = workspace_.add_notebook("nb1");
    notebook_ = project_ + "/.tamsork";
  }

  Connection& db() { return workspace_.db(); }
  std::string doc(const std::string& relative) const { return notebook_ + "/" + relative; }

  // The defaults give an incremental sync: rows of documents not passed are left alone. With full
  // set, the entries are taken as the whole notebook and its other rows go.
  FrontmatterReindexResult sync(
      const std::vector<tamsork_notebook::FrontmatterDocumentEntry>& entries,
      const std::vector<std::string>& removed = {}, bool full = false) {
    return sync_frontmatter_documents(db(), project_, entries, removed, full);
  }

  // The notebook's document rows by resource path.
  std::map<std::string, DocumentRow> documents(const std::string& project_id = "nb1") {
    // Keyed by resource path, and emplace keeps the first row of a path, so a duplicate row would
    // be hidden here. Tests that care about row totals in a single notebook can compare with
    // count(). Iteration is in path order, which some expectations rely on.
    std::map<std::string, DocumentRow> out;
    Statement select = db().prepare("SELECT * FROM fm_documents WHERE project_id = ?");
    select.bind(1, project_id);
    while (select.step()) {
      const Row row = select.row();
      DocumentRow d{row.text("id"),
                    row.text("project_id"),
                    row.text("project_path"),
                    row.text("resource_path"),
                    row.text("resource_name"),
                    row.text("resource_type"),
                    row.text("frontmatter_json"),
                    row.text("frontmatter_hash"),
                    row.int64("indexed_at"),
                    row.int64("updated_at")};
      out.emplace(d.resource_path, d);
    }
    return out;
  }

  std::vector<PropertyRecord> properties(const std::string& doc_id) {
    std::vector<PropertyRecord> out;
    // Ordering by rowid gives the order of insertion, and the tests index into the result by that
    // position.
    Statement select = db().prepare("SELECT * FROM fm_properties WHERE doc_id = ? ORDER BY rowid");
    select.bind(1, doc_id);
    while (select.step()) {
      const Row row = select.row();
      out.push_back({row.text("id"), row.text("doc_id"), row.text("project_id"),
                     row.text("key_root"), row.text("key_path"), row.text("value_type"),
                     row.opt_text("value_text"), row.int32("ordinal"), row.int32("depth"),
                     row.text("value_hash")});
    }
    return out;
  }

  std::int64_t count(const char* table) {
    // SQL cannot bind a table name, so it is joined into the statement; the callers pass literals.
    // COUNT(*) yields one row even for an empty table, hence the single step.
    Statement select = db().prepare(std::string("SELECT COUNT(*) AS n FROM ") + table);
    select.step();
    return select.row().int64("n");
  }

  std::string doc_id(const std::string& project_id, const std::string& resource_path) {
    // Recomputes the id instead of reading it, so a change in the derivation fails the tests. It
    // is "doc-" and the first 32 hex digits of the hash of, for example, "nb1::plans/q3.md";
    // substr applies to the hash before the prefix is added.
    return "doc-" + sha256_hex(project_id + "::" + resource_path).substr(0, 32);
  }

  testing::WorkspaceDb workspace_;
  std::string project_;
  std::string notebook_;
};

TEST_F(FrontmatterIndexTest, WritesTheDocumentRowAndItsProperties) {
  // Taken around the sync so that the stored time can be checked against a range without faking
  // the clock.
  const std::int64_t before = time::now_unix_millis();
  const FrontmatterReindexResult result =
      sync({entry(doc("plans/q3.md"), "title: Q3\ntags: [a, B]\n")});
  const std::int64_t after = time::now_unix_millis();

  EXPECT_EQ(result.project_id, "nb1");
  EXPECT_EQ(result.docs_indexed, 1u);
  // One property for the title and one for each of the two list items; the list itself adds no
  // row.
  EXPECT_EQ(result.properties_indexed, 3u);
  EXPECT_THAT(result.warnings, IsEmpty());

  auto docs = documents();
  ASSERT_EQ(docs.size(), 1u);
  const DocumentRow& row = docs.at("plans/q3.md");
  // Keys are stored sorted, so tags comes before title although the YAML has them the other way
  // round. The hash is taken over this text, which makes it independent of key order.
  const std::string json = R"({"tags":["a","B"],"title":"Q3"})";
  EXPECT_EQ(row.id, doc_id("nb1", "plans/q3.md"));
  EXPECT_EQ(row.project_path, project_);
  EXPECT_EQ(row.resource_name, "q3");
  EXPECT_EQ(row.resource_type, "file");
  EXPECT_EQ(row.json, json);
  EXPECT_EQ(row.hash, sha256_hex(json));
  EXPECT_GE(row.indexed_at, before);
  EXPECT_LE(row.indexed_at, after);
  EXPECT_EQ(row.updated_at, row.indexed_at);

  const std::vector<PropertyRecord> props = properties(row.id);
  ASSERT_EQ(props.size(), 3u);
  // The hashed text is key path, ordinal, value type and value joined by "::". List items share
  // the path "tags" and are told apart by ordinals 0 and 1, and the case of "B" is kept.
  const std::string hashes[] = {sha256_hex("tags::0::string::a"), sha256_hex("tags::1::string::B"),
                                sha256_hex("title::0::string::Q3")};
  for (std::size_t i = 0; i < props.size(); ++i) {
    EXPECT_EQ(props[i].value_hash, hashes[i]);
    // The id also takes in i, the position in the document's flattened list of values, so two
    // values with equal path, ordinal and hash still get different ids.
    EXPECT_EQ(props[i].id, "prop-" + sha256_hex(row.id + "::" + props[i].key_path +
                                                "::" + std::to_string(props[i].ordinal) +
                                                "::" + hashes[i] + "::" + std::to_string(i))
                                         .substr(0, 32));
    EXPECT_EQ(props[i].project_id, "nb1");
  }
  EXPECT_EQ(props[1].value_text, "B");
  EXPECT_EQ(props[1].depth, 1);
}

TEST_F(FrontmatterIndexTest, AnUnchangedResyncWritesNothing) {
  const std::vector<tamsork_notebook::FrontmatterDocumentEntry> entries = {
      entry(doc("a.md"), "title: A\nn: 1\n"), entry(doc("b.md"), "x: [1, 2]\n"),
      entry(doc("c.md"))};
  ASSERT_EQ(sync(entries, {}, true).docs_indexed, 3u);
  // A time of 5 lies far in the past, so a row rewritten by the next sync would show a different
  // value.
  db().execute("UPDATE fm_documents SET indexed_at = 5, updated_at = 5");

  // The same values in another key order and YAML layout are unchanged too.
  const std::vector<tamsork_notebook::FrontmatterDocumentEntry> again = {
      entry(doc("a.md"), "n: 1\ntitle: 'A'\n"), entry(doc("b.md"), "x:\n  - 1\n  - 2\n"),
      entry(doc("c.md"))};
  for (bool full : {true, false}) {
    // Counts the rows inserted, updated or deleted on this connection since it was opened. Equal
    // figures before and after show that nothing was written, even a row replaced by an identical
    // one, which comparing contents would miss.
    const int changes_before = sqlite3_total_changes(db().handle());
    const FrontmatterReindexResult result = sync(again, {}, full);
    EXPECT_EQ(sqlite3_total_changes(db().handle()), changes_before) << full;
    EXPECT_EQ(result.docs_indexed, 0u);
    EXPECT_EQ(result.properties_indexed, 0u);
    EXPECT_THAT(result.warnings, ElementsAre("No frontmatter changes detected"));
  }
  for (const auto& [path, row] : documents()) EXPECT_EQ(row.updated_at, 5) << path;
}

TEST_F(FrontmatterIndexTest, AChangedValueRewritesTheRowAndReplacesItsProperties) {
  sync({entry(doc("a.md"), "title: A\ntags: [x, y]\n")});
  db().execute("UPDATE fm_documents SET indexed_at = 5, updated_at = 5");
  const std::string id = doc_id("nb1", "a.md");

  // The new front matter lacks tags, so their two property rows must go, not just the title's be
  // updated. The document keeps its id, since that depends on project and path and not on content.
  const FrontmatterReindexResult result = sync({entry(doc("a.md"), "title: B\n")});

  EXPECT_EQ(result.docs_indexed, 1u);
  EXPECT_EQ(result.properties_indexed, 1u);
  const DocumentRow row = documents().at("a.md");
  EXPECT_EQ(row.id, id);
  EXPECT_EQ(row.json, R"({"title":"B"})");
  EXPECT_GT(row.indexed_at, 5);
  EXPECT_EQ(row.updated_at, row.indexed_at);
  const std::vector<PropertyRecord> props = properties(id);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].value_text, "B");
}

TEST_F(FrontmatterIndexTest, OnlyLowerCaseMdPathsAreIndexedOrKept) {
  sync({entry(doc("old.md"), "a: 1\n")});
  // Neither path ends in exactly ".md", so both entries are passed over without a warning of their
  // own. They do not count as kept either, which is why old.md is deleted by this full sync.
  const FrontmatterReindexResult result =
      sync({entry(doc("upper.MD"), "a: 1\n"), entry(doc("long.markdown"), "a: 1\n")}, {}, true);
  EXPECT_EQ(result.docs_indexed, 0u);
  EXPECT_THAT(result.warnings, ElementsAre("No frontmatter changes detected"));
  // Nothing was kept, so the full sync emptied the notebook's index.
  EXPECT_THAT(documents(), IsEmpty());
  EXPECT_EQ(count("fm_properties"), 0);
}

TEST_F(FrontmatterIndexTest, AFullSyncDropsTheNotebooksOtherDocumentsOnly) {
  workspace_.add_notebook("nb2");
  sync({entry(doc("a.md"), "k: 1\n"), entry(doc("b.md"), "k: 2\n"), entry(doc("c.md"), "k: 3\n")});
  // This notebook has an a.md too, with the same resource path as the row about to be dropped from
  // nb1. A delete that matched on path without the project would remove both.
  sync_frontmatter_documents(
      db(), workspace_.dir().path().string() + "/nb2",
      {entry(workspace_.dir().path().string() + "/nb2/.tamsork/a.md", "k: 1\n")}, {}, false);

  const FrontmatterReindexResult result = sync({entry(doc("b.md"), "k: 2\n")}, {}, true);
  EXPECT_EQ(result.docs_indexed, 0u);
  EXPECT_THAT(documents(), ::testing::Contains(::testing::Key("b.md")));
  EXPECT_EQ(documents().size(), 1u);
  EXPECT_EQ(documents("nb2").size(), 1u);
  // One property is left from b.md and one from the other notebook's a.md, so the deleted
  // documents took their properties with them.
  EXPECT_EQ(count("fm_properties"), 2);

  // No entries: no warning; the incremental sync deletes nothing, the full one everything.
  for (bool full : {false, true}) {
    // The incremental turn runs first and must leave b.md in place, or the full turn would have
    // nothing to delete.
    const FrontmatterReindexResult empty = sync({}, {}, full);
    EXPECT_THAT(empty.warnings, IsEmpty());
    EXPECT_EQ(documents().size(), full ? 0u : 1u);
  }
  EXPECT_EQ(documents("nb2").size(), 1u);
}

TEST_F(FrontmatterIndexTest, AFullSyncKeepsMorePathsThanOneStatementMayBind) {
  // Enough for the widest row statement (fourteen values), far fewer than the paths.
  sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 16);
  std::vector<tamsork_notebook::FrontmatterDocumentEntry> entries;
  for (int i = 0; i < 30; ++i) entries.push_back(entry(doc("d" + std::to_string(i) + ".md")));
  sync(entries);
  // Leaves d0 to d19, so ten stored rows must go. The 20 paths to keep exceed the 16 values one
  // statement may bind, so they cannot be passed as a single list of parameters.
  entries.resize(20);
  const FrontmatterReindexResult result = sync(entries, {}, true);
  EXPECT_EQ(result.docs_indexed, 0u);
  EXPECT_EQ(documents().size(), 20u);
  EXPECT_TRUE(documents().contains("d19.md"));
  EXPECT_FALSE(documents().contains("d20.md"));
}

TEST_F(FrontmatterIndexTest, RemovedPathsAreDeletedAfterTheEntries) {
  sync({entry(doc("a.md"), "k: 1\n"), entry(doc("b.md"), "k: 2\n")});
  // b.md is both an entry and a removed path: it is written with k: 3, counted, and then deleted,
  // which is why docs_indexed is 1 while the table ends up empty. The last three paths match no
  // row and are ignored without an error.
  const FrontmatterReindexResult result =
      sync({entry(doc("b.md"), "k: 3\n")},
           {doc("a.md"), doc("b.md"), doc("never.md"), doc("notes.txt"), "elsewhere/x.md"});
  EXPECT_EQ(result.docs_indexed, 1u);
  EXPECT_THAT(documents(), IsEmpty());
  EXPECT_EQ(count("fm_properties"), 0);
}

// A document past the most values is refused with a warning and its earlier row goes, in an
// incremental sync and in a full one; a document at the most is indexed.
TEST_F(FrontmatterIndexTest, FrontMatterPastTheMostValuesIsNotIndexed) {
  // The two documents sit on either side of the limit. The list holds exactly the allowed number
  // of items and passes, so the list itself is not counted. The mapping has as many keys with a
  // number, plus "empty: {}", and is refused, so an empty mapping counts as one value.
  std::string at_most = "list: [";
  for (std::size_t i = 0; i < kMostFrontmatterValues; ++i) at_most += (i ? ",0" : "0");
  at_most += "]\n";
  std::string past = "empty: {}\n";
  for (std::size_t i = 0; i < kMostFrontmatterValues; ++i) {
    past += "k" + std::to_string(i) + ": 1\n";
  }
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full sync" : "incremental sync");
    // This full sync resets the index to past.md and small.md, dropping the at.md that the
    // previous turn stored, so both turns start alike.
    sync({entry(doc("past.md"), "k: 1\n"), entry(doc("small.md"), "k: 1\n")}, {}, true);
    const FrontmatterReindexResult result =
        sync({entry(doc("past.md"), past), entry(doc("at.md"), at_most)}, {}, full);
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_EQ(result.warnings.front(),
              "Front matter of " + doc("past.md") + " has more than 10000 values; the document "
              "is not indexed");
    // The literal above pins the wording and the number shown to users; this line ties the same
    // text to the helper that builds it.
    EXPECT_EQ(result.warnings.front(), too_many_values_warning(doc("past.md")));
    std::vector<std::string> indexed;
    for (const auto& [path, row] : documents()) indexed.push_back(path);
    // small.md is not among the entries, so it survives the incremental sync and goes in the full
    // one. past.md is gone in both. The names come out of a map, hence already sorted.
    EXPECT_EQ(indexed, full ? (std::vector<std::string>{"at.md"})
                            : (std::vector<std::string>{"at.md", "small.md"}));
    EXPECT_EQ(result.docs_indexed, 1u);
  }
}

TEST_F(FrontmatterIndexTest, TheSamePathTwiceIsWrittenOnlyWhenItsFrontMatterDiffers) {
  // docs and properties count what was written, not what is left. In the second case the first
  // entry writes one property and the second writes two, giving 2 documents and 3 properties
  // counted, while one row with two properties remains.
  const struct {
    const char* second;
    std::uint64_t docs;
    std::uint64_t properties;
    const char* json;
    std::size_t stored_properties;
  } cases[] = {
      {"k: 1\n", 1, 1, R"({"k":1})", 1},
      {"k: 2\nm: 3\n", 2, 3, R"({"k":2,"m":3})", 2},
  };
  for (const auto& c : cases) {
    // A full sync without entries clears the notebook, so the first entry of each case meets no
    // earlier row.
    sync({}, {}, true);
    const FrontmatterReindexResult result =
        sync({entry(doc("a.md"), "k: 1\n"), entry(doc("a.md"), c.second)});
    EXPECT_EQ(result.docs_indexed, c.docs) << c.second;
    EXPECT_EQ(result.properties_indexed, c.properties) << c.second;
    EXPECT_EQ(documents().at("a.md").json, c.json) << c.second;
    EXPECT_EQ(properties(doc_id("nb1", "a.md")).size(), c.stored_properties) << c.second;
  }
}

// A list, a bare scalar and absent front matter are stored alike, with "{}" as JSON and no
// properties. They still get a document row, so a later sync can tell that the document is
// unchanged.
TEST_F(FrontmatterIndexTest, FrontMatterThatIsNoMappingIsIndexedAsEmpty) {
  const FrontmatterReindexResult result =
      sync({entry(doc("list.md"), "[a, b]\n"), entry(doc("scalar.md"), "just text\n"),
            entry(doc("none.md"))});
  EXPECT_EQ(result.docs_indexed, 3u);
  EXPECT_EQ(result.properties_indexed, 0u);
  for (const auto& [path, row] : documents()) {
    EXPECT_EQ(row.json, "{}") << path;
    EXPECT_EQ(row.hash, sha256_hex("{}")) << path;
  }
  EXPECT_EQ(count("fm_properties"), 0);
}

// In lists.md the two inner lists give the same value under the path m. In dotted.md the nested a:
// {b: x} and the literal key a.b both come out as path a.b with value x. One row of each pair is
// stored, which leaves 2 + 2 + 1 = 5 properties, and the documents themselves are still indexed.
TEST_F(FrontmatterIndexTest, CollidingRowsAreDroppedAndTheSyncGoesOn) {
  const FrontmatterReindexResult result = sync(
      {entry(doc("lists.md"), "m: [[a], [a]]\nz: 1\n"),
       entry(doc("dotted.md"), "a: {b: x}\na.b: x\nc: y\n"), entry(doc("plain.md"), "k: 1\n")});
  EXPECT_EQ(result.docs_indexed, 3u);
  EXPECT_EQ(result.properties_indexed, 5u);

  const std::vector<PropertyRecord> lists = properties(doc_id("nb1", "lists.md"));
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].key_path, "m");
  EXPECT_EQ(lists[1].key_path, "z");
  // Ids keep the position in the flattened list, the dropped row's position included.
  EXPECT_EQ(lists[1].id, "prop-" + sha256_hex(doc_id("nb1", "lists.md") +
                                              "::z::0::" + lists[1].value_hash + "::2")
                                       .substr(0, 32));

  const std::vector<PropertyRecord> dotted = properties(doc_id("nb1", "dotted.md"));
  ASSERT_EQ(dotted.size(), 2u);
  // The row that stays is the one from the nested mapping, whose root is a.
  EXPECT_EQ(dotted[0].key_root, "a");
  EXPECT_EQ(dotted[0].key_path, "a.b");
  EXPECT_EQ(dotted[1].key_path, "c");
  EXPECT_EQ(properties(doc_id("nb1", "plain.md")).size(), 1u);
}

TEST_F(FrontmatterIndexTest, AFailingStatementLeavesNothingWritten) {
  sync({entry(doc("kept.md"), "k: 1\n")});
  // The trigger makes SQLite refuse one particular property, which gives a failure in the middle
  // of a sync that has already taken first.md and would also drop kept.md.
  db().execute(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON fm_properties WHEN NEW.key_path = 'boom'"
      " BEGIN SELECT RAISE(ABORT, 'boom refused'); END");

  try {
    sync({entry(doc("first.md"), "k: 2\n"), entry(doc("second.md"), "boom: 1\n")}, {}, true);
    FAIL() << "the sync should fail";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("boom refused"));
  }
  // After the failure no transaction may stay open, or the next statements on this connection
  // would run inside it. The row of kept.md must be back and first.md absent.
  EXPECT_FALSE(db().in_transaction());
  auto docs = documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_TRUE(docs.contains("kept.md"));
}

TEST_F(FrontmatterIndexTest, TheResourceTypeComesFromTypeOrElseThePath) {
  // A string in type decides first: it is trimmed and compared exactly, so ' map ' is a map while
  // Map and maps are files, even below maps/. A number or a blank string decides nothing and
  // leaves the choice to the path. There, maps must be the first folder below the notebook, so
  // notes/maps/a10.md is a file.
  const struct {
    const char* path;
    const char* yaml;
    const char* type;
  } cases[] = {
      {"a1.md", "type: ' map '\n", "map"},
      {"a2.md", "type: Map\n", "file"},
      {"a3.md", "type: maps\n", "file"},
      {"maps/a4.md", "type: note\n", "file"},
      {"maps/a5.md", "type: 3\n", "map"},
      {"maps/a6.md", "type: '  '\n", "map"},
      {"maps/a7.md", "", "map"},
      {"./.tamsork/maps/a8.md", "", "map"},
      {"././tamsork/maps/a9.md", "", "map"},
      {"notes/maps/a10.md", "", "file"},
      {"maps\\a11.md", "", "map"},
  };
  // An unregistered folder: relative entry paths stay relative to its ".tamsork".
  const std::string project = workspace_.dir().path().string() + "/loose";
  std::vector<tamsork_notebook::FrontmatterDocumentEntry> entries;
  for (const auto& c : cases) entries.push_back(entry(c.path, c.yaml));
  const FrontmatterReindexResult result =
      sync_frontmatter_documents(db(), project, entries, {}, false);
  EXPECT_EQ(result.project_id, path_key_id(project));

  std::map<std::string, std::string> types;
  // Looked up by name, since the stored resource path may differ from the one passed in, as with a
  // leading "./.tamsork/". The names a1 to a11 are distinct, so no result overwrites another.
  for (const auto& [path, row] : documents(path_key_id(project)))
    types[row.resource_name] = row.resource_type;
  for (const auto& c : cases) {
    std::string name = c.path;
    name = name.substr(name.find_last_of("/\\") + 1);
    EXPECT_EQ(types[name.substr(0, name.rfind('.'))], c.type) << c.path;
  }
}

TEST_F(FrontmatterIndexTest, DocumentIdsAreDerivedAndStable) {
  sync({entry(doc("a.md"), "k: 1\n")});
  // Copied out before the document is deleted, so that the ids of the second indexing can be
  // compared with them. They match because no counter or clock enters an id.
  const std::vector<PropertyRecord> first = properties(doc_id("nb1", "a.md"));
  sync({}, {doc("a.md")});
  EXPECT_THAT(documents(), IsEmpty());
  sync({entry(doc("a.md"), "k: 1\n")});
  EXPECT_EQ(documents().at("a.md").id, doc_id("nb1", "a.md"));
  ASSERT_EQ(properties(doc_id("nb1", "a.md")).size(), 1u);
  EXPECT_EQ(properties(doc_id("nb1", "a.md"))[0].id, first[0].id);
}

// Paths are compared as text: with a trailing slash the same folder is no longer nb1 but an
// unregistered project. That one gets an id derived from its path and the default root name
// ".tamsork". A stored root name is trimmed, so "  notes  " comes back as "notes".
TEST_F(FrontmatterIndexTest, ProjectLookupsCompareThePathExactly) {
  const ResolvedFrontmatterProject registered = resolve_project_for_path(db(), project_);
  EXPECT_EQ(registered.project_id, "nb1");
  EXPECT_EQ(registered.notebook_root_name, ".tamsork");

  const std::string loose = project_ + "/";
  const ResolvedFrontmatterProject unregistered = resolve_project_for_path(db(), loose);
  EXPECT_EQ(unregistered.project_id, path_key_id(loose));
  EXPECT_EQ(unregistered.project_path, loose);
  EXPECT_EQ(unregistered.notebook_root_name, ".tamsork");

  workspace_.add_notebook("spaced", workspace_.dir().path().string() + "/spaced", "  notes  ");
  EXPECT_EQ(resolve_project_for_path(db(), workspace_.dir().path().string() + "/spaced")
                .notebook_root_name,
            "notes");

  // An id that is given wins over the path, even when it is empty: the fourth case returns "" and
  // not nb1. Without an id the path is resolved, and with neither there is no result.
  const struct {
    std::optional<std::string> id, path, expected;
  } cases[] = {
      {std::nullopt, project_, "nb1"},
      {std::nullopt, loose, path_key_id(loose)},
      {"given", project_, "given"},
      {"", project_, ""},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_project_id_by_path(db(), c.id, c.path), c.expected) << c.path.value_or("-");
  }
}

// The new database has no tables, so a query on it must fail. The first call succeeds and so
// cannot have run one; the other two need the lookup and must pass the error on rather than treat
// the folder as unregistered.
TEST(FrontmatterProjectLookupTest, AGivenIdRunsNoQueryAndQueryErrorsPassThrough) {
  testing::TempDir dir;
  Connection bare = Connection::open(dir / "bare.db", OpenMode::read_write_create);
  EXPECT_EQ(find_project_id_by_path(bare, std::string("id"), std::string("/p")), "id");
  EXPECT_THROW(find_project_id_by_path(bare, std::nullopt, std::string("/p")), Error);
  EXPECT_THROW(resolve_project_for_path(bare, "/p"), Error);
}

TEST_F(FrontmatterIndexTest, AnUnregisteredFolderIsFoundByItsDerivedId) {
  const std::string loose = workspace_.dir().path().string() + "/loose";
  const FrontmatterReindexResult result = sync_frontmatter_documents(
      db(), loose, {entry(loose + "/.tamsork/x.md", "k: v\n")}, {}, true);
  EXPECT_EQ(result.project_id, path_key_id(loose));
  const std::optional<std::string> id = find_project_id_by_path(db(), std::nullopt, loose);
  ASSERT_TRUE(id);
  EXPECT_EQ(documents(*id).size(), 1u);
  EXPECT_EQ(documents(*id).at("x.md").project_path, loose);
}

TEST(FrontmatterReindexResultJsonTest, UsesTheKeysInOrder) {
  // Comparing the dumped text, not parsed JSON, is what fixes the order of the keys.
  const FrontmatterReindexResult result{"nb", 2, 7, 15, {"one", "two"}};
  EXPECT_EQ(frontmatter_reindex_result_json(result).dump(),
            R"({"projectId":"nb","docsIndexed":2,"propertiesIndexed":7,"durationMs":15,)"
            R"("warnings":["one","two"]})");
}

using tamsork_db::testing::write_file;

TEST_F(FrontmatterIndexTest, IndexingANotebookReadsItsMarkdownFiles) {
  // This row has no file behind it, so indexing the folder must drop it: the run works as a full
  // sync.
  sync({entry(doc("gone.md"), "k: 1\n")});
  write_file(doc("a.md"), "---\ntitle: A\n---\nbody\n");
  // A blank line and spaces before the opening fence are accepted. The name keeps its inner dot,
  // since only the last extension is cut.
  write_file(doc("sub/b.v2.md"), "\n  ---\ntags: [x]\n---\n");
  write_file(doc(".hidden.md"), "no front matter\n");
  write_file(doc("skip.txt"), "---\nk: 1\n---\n");
  // The byte 0xFF cannot occur in UTF-8, so reading this file fails. The failure becomes a warning
  // and the other files are still indexed.
  write_file(doc("bad.md"), "---\nk: \xff\n---\n");
  // The link points back to the notebook itself. Following it would meet the same files again
  // under sub/loop, so exactly three rows show that the walk does not enter it.
  fs::create_directory_symlink(notebook_, doc("sub/loop"));

  const FrontmatterReindexResult result = index_notebook_frontmatter(db(), project_);

  EXPECT_EQ(result.project_id, "nb1");
  EXPECT_EQ(result.docs_indexed, 3u);
  EXPECT_EQ(result.properties_indexed, 2u);
  EXPECT_THAT(result.warnings, ElementsAre("Failed to read " + doc("bad.md") +
                                           ": stream did not contain valid UTF-8"));
  auto docs = documents();
  EXPECT_THAT(docs, ::testing::SizeIs(3));
  EXPECT_EQ(docs.at("a.md").json, R"({"title":"A"})");
  EXPECT_EQ(docs.at("sub/b.v2.md").resource_name, "b.v2");
  EXPECT_EQ(docs.at("sub/b.v2.md").json, R"({"tags":["x"]})");
  EXPECT_EQ(docs.at(".hidden.md").resource_name, ".hidden");
  EXPECT_EQ(docs.at(".hidden.md").json, "{}");

  // A second run finds nothing changed and keeps only its own warnings after the sync's.
  const FrontmatterReindexResult again = index_notebook_frontmatter(db(), project_);
  EXPECT_THAT(again.warnings, ElementsAre("No frontmatter changes detected",
                                          "Failed to read " + doc("bad.md") +
                                              ": stream did not contain valid UTF-8"));
}

// Sets the file's modification time `age` in the past and returns its stamp.
tamsork_notebook::FileStamp age_file(const fs::path& path, std::chrono::seconds age) {
  // The stamp is read back with stat after the change, so it holds what the file system really
  // stored, including any rounding. Seconds and nanoseconds are joined into one number: 5 s and 7
  // ns give 5000000007.
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return {static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

TEST_F(FrontmatterIndexTest, TheFileStampAndWhatTheTreeShowsAreKeptBesideTheRow) {
  using std::chrono::hours;
  write_file(doc("a.md"), "---\ntype: !x map\nz: 1\nb: [1, 2]\n---\nbody\n");
  write_file(doc("plain.md"), "no front matter\n");
  write_file(doc("null-key.md"), "---\n~: x\n---\n");  // the page takes no such key
  write_file(doc("fresh.md"), "---\nk: 1\n---\n");
  const tamsork_notebook::FileStamp a = age_file(doc("a.md"), hours(1));
  const tamsork_notebook::FileStamp plain = age_file(doc("plain.md"), hours(1));
  age_file(doc("null-key.md"), hours(1));

  index_notebook_frontmatter(db(), project_);
  auto tree = read_indexed_tree_documents(db(), project_);
  // A file changed within the last second, and one the page cannot take, keep no stamp: the
  // tree reads them itself.
  EXPECT_THAT(tree, ::testing::SizeIs(2));
  EXPECT_EQ(tree.at("a.md").stamp, a);
  // In the page's form: entry order, the tag kept.
  EXPECT_EQ(tree.at("a.md").page_front_matter, R"({"type":{"!x":"map"},"z":1,"b":[1,2]})");
  EXPECT_EQ(tree.at("a.md").artifact_type, "map");
  EXPECT_EQ(tree.at("plain.md").stamp, plain);
  EXPECT_EQ(tree.at("plain.md").page_front_matter, std::nullopt);
  EXPECT_EQ(tree.at("plain.md").artifact_type, std::nullopt);
  // The two files without a stamp are still indexed as documents; they are missing just from what
  // the tree can take from the index.
  EXPECT_EQ(documents().size(), 4u);

  // Only the time moved: the stamp follows, the row and its properties stay.
  db().execute("UPDATE fm_documents SET updated_at = 5");
  const std::int64_t property_rows = count("fm_properties");
  // Moving the time to two hours ago makes the stamp differ, so the file is read again, and its
  // front matter is then found equal. The row keeps updated_at at 5 while the stored stamp becomes
  // the new one.
  const tamsork_notebook::FileStamp touched = age_file(doc("a.md"), hours(2));
  EXPECT_EQ(index_notebook_frontmatter(db(), project_).docs_indexed, 0u);
  EXPECT_EQ(read_indexed_tree_documents(db(), project_).at("a.md").stamp, touched);
  EXPECT_EQ(documents().at("a.md").updated_at, 5);
  EXPECT_EQ(count("fm_properties"), property_rows);

  // A file whose stamp is the stored one is the document indexed then: it is not looked at.
  write_file(doc("a.md"), "---\ntype: !x map\nz: 2\nb: [1, 2]\n---\nbody\n");
  fs::last_write_time(doc("a.md"), fs::file_time_type::clock::now() - hours(2));
  {
    struct stat info {};
    ::stat(doc("a.md").c_str(), &info);
    // The first time is for access and is kept; the second restores the modification time to the
    // exact nanosecond. If it differed at all, the file would be read and the check below would no
    // longer show that it was skipped.
    const timespec times[2] = {info.st_atim, {touched.modified_ns / 1'000'000'000,
                                              touched.modified_ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, doc("a.md").c_str(), times, 0), 0);
  }
  EXPECT_EQ(index_notebook_frontmatter(db(), project_).docs_indexed, 0u);
  // Still z: 1, so the new content was not read. The tagged type is null in this sorted form,
  // whereas the page's form above keeps the tag.
  EXPECT_EQ(documents().at("a.md").json, R"({"b":[1,2],"type":null,"z":1})");

  // An entry without a stamp that changes the row clears the stored one.
  sync({entry(doc("a.md"), "type: file\n")});
  EXPECT_FALSE(read_indexed_tree_documents(db(), project_).contains("a.md"));
}

// The property statements of the index and its queries, each with the plan it must keep: the
// property rows are searched through an index, never read whole.
TEST_F(FrontmatterIndexTest, EveryPropertyStatementSearchesAnIndex) {
  // Returns just the condition text for nb1, ready to be placed after WHERE. With no clauses it is
  // the condition on the notebook alone. The statements are explained and not run, so their
  // parameters need no values.
  const auto filter = [](std::vector<FrontmatterFilterClause> clauses) {
    return build_filter_clause_sql(std::string("nb1"), clauses).condition;
  };
  const std::string by_notebook = filter({});
  const std::string by_number = filter({{"n", "gt", JsonObject(3)}});
  const std::string by_text = filter({{"status", "eq", JsonObject("Done")}});
  const std::string by_flag = filter({{"done", "eq", JsonObject(true)}});
  const std::vector<std::string> statements = {
      "DELETE FROM fm_properties WHERE doc_id = ?",
      "DELETE FROM fm_properties WHERE project_id = ?",
      "SELECT d.id FROM fm_documents d WHERE " + by_number,
      "SELECT d.id FROM fm_documents d WHERE " + by_text,
      "SELECT d.id FROM fm_documents d WHERE " + by_flag,
      "SELECT p.key_path, COUNT(DISTINCT p.doc_id) AS key_count FROM fm_properties p"
      " JOIN fm_documents d ON d.id = p.doc_id WHERE " +
          by_notebook + " GROUP BY p.key_path",
      "SELECT p.value_text, COUNT(DISTINCT p.doc_id) FROM fm_properties p"
      " JOIN fm_documents d ON d.id = p.doc_id WHERE " +
          by_notebook + " AND p.key_path = ? GROUP BY p.value_text",
      "SELECT COUNT(*) FROM fm_properties p JOIN fm_documents d ON d.id = p.doc_id WHERE " +
          by_notebook,
  };
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    // Each detail line ends with a line break, so "SCAN p" with the break after it matches the
    // alias p and not pf.
    std::string plan;
    Statement explain = db().prepare("EXPLAIN QUERY PLAN " + sql);
    while (explain.step()) plan += explain.row().text("detail") + "\n";
    // SQLite writes SCAN for a read of a whole table and SCAN ... USING for a read of a whole
    // index; both are refused here for the table name and both aliases. A lookup that narrows the
    // rows is written as SEARCH.
    for (const std::string alias : {"fm_properties", "p", "pf"}) {
      EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("SCAN " + alias + "\n"))) << plan;
      EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("SCAN " + alias + " USING")))
          << plan;
    }
    // Neither of these two indexes may be picked for any of the statements, even where using it
    // would count as a search.
    EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("idx_fm_props_doc")));
    EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("idx_fm_props_project_key")));
  }
}

TEST_F(FrontmatterIndexTest, AMissingNotebookFolderEmptiesTheIndex) {
  // The sync writes to the database and creates no file, so the ".tamsork" folder does not exist
  // when the notebook is indexed. That is treated as a notebook without documents: the row goes
  // and no warning is given.
  sync({entry(doc("a.md"), "k: 1\n")});
  const FrontmatterReindexResult result = index_notebook_frontmatter(db(), project_);
  EXPECT_EQ(result.docs_indexed, 0u);
  EXPECT_THAT(result.warnings, IsEmpty());
  EXPECT_THAT(documents(), IsEmpty());
}

TEST_F(FrontmatterIndexTest, UnreadableFoldersAreReportedAfterTheSyncsWarnings) {
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not stop the superuser");
  write_file(doc("locked/a.md"), "---\nk: 1\n---\n");
  fs::permissions(doc("locked"), fs::perms::none);
  const FrontmatterReindexResult result = index_notebook_frontmatter(db(), project_);
  // The permissions come back before the expectation, so the folder can be cleaned up whatever the
  // outcome.
  fs::permissions(doc("locked"), fs::perms::owner_all);
  EXPECT_THAT(result.warnings, ElementsAre("Failed to read directory " + doc("locked") +
                                           ": Permission denied (os error 13)"));
}

TEST_F(FrontmatterIndexTest, ReadingANotebookKeepsTheWalkOrder) {
  // Enough files for the reads to be shared among threads.
  for (int i = 0; i < 300; ++i) {
    // Files are spread over the folders f0 to f6, so folder order and number order differ, and
    // bad.md falls in the middle of the walk and not at its end.
    write_file(doc("f" + std::to_string(i % 7) + "/d" + std::to_string(i) + ".md"),
               "---\nn: " + std::to_string(i) + "\n---\n");
  }
  write_file(doc("f3/bad.md"), "---\nk: \xff\n---\n");
  // A separate walk gives the reference order. Its 301 paths are the 300 good files and bad.md,
  // which is then left out of the expected entries.
  std::vector<std::string> walked;
  std::vector<std::string> walk_warnings;
  tamsork_notebook::collect_notebook_markdown_files(notebook_, walked, walk_warnings);
  ASSERT_EQ(walked.size(), 301u);

  const tamsork_notebook::NotebookDocuments read =
      tamsork_notebook::read_notebook_documents(notebook_);
  std::vector<std::string> expected;
  for (const std::string& path : walked) {
    if (path != doc("f3/bad.md")) expected.push_back(path);
  }
  std::vector<std::string> paths;
  for (const tamsork_notebook::FrontmatterDocumentEntry& entry : read.entries) {
    paths.push_back(entry.path);
    ASSERT_TRUE(entry.front_matter) << entry.path;
    // The number in the name must equal the number in the content: d12 has to carry n: 12. This
    // catches front matter attached to the wrong path when reads finish out of order, which
    // comparing paths alone would not.
    const std::string n = entry.name.substr(1);  // "d<n>"
    EXPECT_EQ(tamsork_notebook::yaml::emit(*entry.front_matter), "n: " + n + "\n") << entry.path;
  }
  EXPECT_EQ(paths, expected);
  EXPECT_THAT(read.warnings, ElementsAre("Failed to read " + doc("f3/bad.md") +
                                         ": stream did not contain valid UTF-8"));

  const tamsork_notebook::NotebookDocuments none =
      tamsork_notebook::read_notebook_documents(project_ + "/missing");
  EXPECT_THAT(none.entries, IsEmpty());
  EXPECT_THAT(none.warnings, IsEmpty());
}

TEST_F(FrontmatterIndexTest, IndexingTakesTheConnectionOnlyForItsDatabaseSteps) {
  write_file(doc("a.md"), "---\nk: 1\n---\n");
  int taken = 0;
  // The callback lends the connection for one step and hands back that step's result. It is
  // generic because the two steps return different types. Reading the files happens outside it, so
  // a caller that guards the connection with a lock does not hold it meanwhile.
  const FrontmatterReindexResult result = index_notebook_frontmatter_using(
      [&](auto&& step) {
        ++taken;
        return step(db());
      },
      project_);
  EXPECT_EQ(taken, 2);  // the notebook look-up, then the sync
  EXPECT_EQ(result.docs_indexed, 1u);
  EXPECT_EQ(documents().at("a.md").json, R"({"k":1})");
}

// The rows of the index that a sync decides, without its times.
std::vector<std::string> index_rows(Connection& db) {
  // Sorting by id makes two databases comparable: ids derive from project, path and content, while
  // the order of insertion may differ. Document rows come first and property rows after them.
  std::vector<std::string> rows = testing::query(
      db,
      "SELECT id, project_id, project_path, resource_path, resource_name, resource_type,"
      " frontmatter_json, frontmatter_hash FROM fm_documents ORDER BY id");
  const std::vector<std::string> properties = testing::query(
      db,
      "SELECT id, doc_id, project_id, key_root, key_path, value_type, value_text,"
      " value_text_norm, value_num, value_bool, value_json, ordinal, depth, value_hash"
      " FROM fm_properties ORDER BY id");
  rows.insert(rows.end(), properties.begin(), properties.end());
  return rows;
}

std::string varied_front_matter(int n) {
  // The divisors mix the shapes so that neighbouring documents differ. For n = 66 the result has a
  // title, tags [a1, B], meta with size 66.5, and m with two colliding inner lists; for n = 7 it
  // is the title alone.
  std::string yaml = "title: Doc " + std::to_string(n) + "\n";
  if (n % 2 == 0) yaml += "tags: [a" + std::to_string(n % 5) + ", B]\n";
  if (n % 3 == 0) yaml += "meta: {size: " + std::to_string(n) + ".5, ok: true, none: ~}\n";
  if (n % 11 == 0) yaml += "m: [[x], [x]]\n";
  if (n % 13 == 0) yaml += "type: map\n";
  return yaml;
}

TEST_F(FrontmatterIndexTest, ALargeSyncStoresWhatOneByOneSyncsStore) {
  // More than one slice of documents, with paths given twice in one slice and across slices.
  std::vector<tamsork_notebook::FrontmatterDocumentEntry> entries;
  for (int n = 0; n < 1100; ++n) {
    entries.push_back(entry(doc("s" + std::to_string(n % 9) + "/d" + std::to_string(n) + ".md"),
                            varied_front_matter(n)));
  }
  // Each inserted path repeats one from the loop: d7 lies in s7 because 7 % 9 is 7. The later
  // entry must win whether its twin is in the same slice or an earlier one.
  entries.insert(entries.begin() + 500, entry(doc("s7/d7.md"), "title: mid\n"));
  entries.insert(entries.begin() + 1050, entry(doc("s5/d5.md"), "title: later\n"));
  entries.push_back(entry(doc("s3/d3.md"), "title: again\n"));
  entries.push_back(entry(doc("s0/d0.md"), varied_front_matter(0)));  // unchanged repeat
  const std::string before = testing::scalar(db(), "PRAGMA cache_size");

  const FrontmatterReindexResult result = sync(entries, {}, true);

  // The sync may enlarge the page cache for its own work but has to put the setting back.
  EXPECT_EQ(testing::scalar(db(), "PRAGMA cache_size"), before);
  // The 1100 documents and three repeats with other content make 1103 writes. The repeat of d0
  // equals what is stored and is not counted.
  EXPECT_EQ(result.docs_indexed, 1103u);
  EXPECT_EQ(documents().size(), 1100u);
  EXPECT_EQ(documents().at("s7/d7.md").json, R"({"title":"mid"})");
  EXPECT_EQ(documents().at("s3/d3.md").json, R"({"title":"again"})");
  EXPECT_EQ(documents().at("s5/d5.md").json, R"({"title":"later"})");

  // The same entries synced one at a time, into a second workspace, write the same rows and
  // count the same.
  testing::WorkspaceDb other;
  // The same notebook id and project path are needed, since both enter the derived ids and rows;
  // with others the comparison below could not hold.
  other.add_notebook("nb1", project_);
  std::uint64_t docs = 0;
  std::uint64_t props = 0;
  {
    // One transaction around the loop spares a commit for each of the 1104 entries. It also shows
    // that a sync can run inside a transaction the caller has opened. The rows stand once commit
    // is called.
    Transaction outer(other.db());
    for (const tamsork_notebook::FrontmatterDocumentEntry& e : entries) {
      // These syncs must be incremental: a full one with a single entry would delete the documents
      // stored before it.
      const FrontmatterReindexResult one =
          sync_frontmatter_documents(other.db(), project_, {e}, {}, false);
      docs += one.docs_indexed;
      props += one.properties_indexed;
    }
    outer.commit();
  }
  EXPECT_EQ(index_rows(db()), index_rows(other.db()));
  EXPECT_EQ(result.docs_indexed, docs);
  EXPECT_EQ(result.properties_indexed, props);
}

TEST_F(FrontmatterIndexTest, ALargeSyncThatFailsLeavesNothingAndTheCacheAsItWas) {
  sync({entry(doc("kept.md"), "k: 1\n")});
  db().execute(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON fm_properties WHEN NEW.key_path = 'boom'"
      " BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  std::vector<tamsork_notebook::FrontmatterDocumentEntry> entries;
  for (int n = 0; n < 1200; ++n) {
    // The refused document is number 1100, so more than a thousand documents have gone before it
    // when the statement fails, and all that work must be undone.
    entries.push_back(
        entry(doc("d" + std::to_string(n) + ".md"), n == 1100 ? "boom: 1\n" : "k: 2\n"));
  }
  const std::string before = testing::scalar(db(), "PRAGMA cache_size");
  EXPECT_THROW(sync(entries, {}, true), Error);
  EXPECT_EQ(testing::scalar(db(), "PRAGMA cache_size"), before);
  // A cache already larger than the sync would ask for is left as it is.
  db().execute("PRAGMA cache_size = -300000");
  EXPECT_THROW(sync(entries, {}, true), Error);
  // In SQLite a negative cache_size is an amount in KiB and not a number of pages, so this is
  // larger than a smaller negative setting. It must be unchanged after the failure too.
  EXPECT_EQ(testing::scalar(db(), "PRAGMA cache_size"), "-300000");
  EXPECT_FALSE(db().in_transaction());
  EXPECT_THAT(documents(), ::testing::SizeIs(1));
  EXPECT_EQ(count("fm_properties"), 1);
}

TEST_F(FrontmatterIndexTest, RegisteredProjectPathsReadEveryNotebook) {
  workspace_.add_notebook("nb2", "/elsewhere/nb2");
  // The path is stored as a blob, which cannot be read as text. The lookup gives an empty string
  // for it and goes on, so the list still has one item per row.
  db().execute(
      "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at)"
      " VALUES ('blob', 'blob', X'2F78', '.tamsork', 1, 1)");
  EXPECT_THAT(registered_project_paths(db()), UnorderedElementsAre(project_, "/elsewhere/nb2", ""));

  testing::TempDir dir;
  Connection bare = Connection::open(dir / "bare.db", OpenMode::read_write_create);
  EXPECT_THROW(registered_project_paths(bare), Error);
}

// Builds on the real indexing of files, not on hand-made entries, since staleness is judged by
// whether the files still exist. The base constructor has already added nb1 when this one runs.
class FrontmatterIndexHealthTest : public FrontmatterIndexTest {
 protected:
  FrontmatterIndexHealthTest() {
    // nb1 at ".tamsork"; nb2 keeps its documents in the project folder itself; a third folder
    // has no notebook row.
    nb2_ = workspace_.add_notebook("nb2", {}, ".");
    loose_ = workspace_.dir().path().string() + "/loose";
    write_file(doc("a.md"), "---\nk: 1\n---\n");
    write_file(doc("sub/b.md"), "---\nk: [1, 2]\n---\n");
    write_file(nb2_ + "/c.md", "---\nk: 3\n---\n");
    write_file(loose_ + "/.tamsork/d.md", "---\nk: 4\n---\n");
    index_notebook_frontmatter(db(), project_);
    index_notebook_frontmatter(db(), nb2_);
    index_notebook_frontmatter(db(), loose_);
    // Fixed and distinct times make the latest one predictable. The newest belongs to nb2, not to
    // the notebook indexed last, so the figure for all notebooks must be a maximum and not the
    // last row's value. Unregistered folders are found by the "path-" prefix of their derived ids.
    db().execute("UPDATE fm_documents SET indexed_at = 100 WHERE project_id = 'nb1'");
    db().execute("UPDATE fm_documents SET indexed_at = 300 WHERE project_id = 'nb2'");
    db().execute("UPDATE fm_documents SET indexed_at = 200 WHERE project_id LIKE 'path-%'");
  }

  // Joins the two halves of the check: the figures come from the database, and the missing files
  // are then counted from the locations without it. No id means all notebooks. The last field, the
  // warning count, is set to 0 here.
  FrontmatterIndexHealth health(const std::optional<std::string>& project_id) {
    const FrontmatterIndexFigures figures = read_frontmatter_index_figures(db(), project_id);
    return {project_id.value_or("all"),
            figures.last_indexed_at,
            figures.doc_count,
            figures.property_count,
            count_missing_documents(figures.locations),
            0};
  }

  std::string nb2_;
  std::string loose_;
};

TEST_F(FrontmatterIndexHealthTest, CountsTheDocumentsOfOneNotebookOrOfAll) {
  const int changes = sqlite3_total_changes(db().handle());
  // The expected values are id, last time, documents, properties, stale documents and warnings.
  // nb1 has 2 documents with 1 + 2 properties; all together give 4 and 5, with 300 as the latest
  // time. An unknown id is no error: it has zero counts and no time.
  const struct {
    std::optional<std::string> id;
    FrontmatterIndexHealth expected;
  } cases[] = {
      {"nb1", {"nb1", 100, 2, 3, 0, 0}},
      {"nb2", {"nb2", 300, 1, 1, 0, 0}},
      {path_key_id(loose_), {path_key_id(loose_), 200, 1, 1, 0, 0}},
      {std::nullopt, {"all", 300, 4, 5, 0, 0}},
      {"nobody", {"nobody", std::nullopt, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(health(c.id), c.expected) << c.expected.project_id;
  EXPECT_EQ(sqlite3_total_changes(db().handle()), changes);
}

TEST_F(FrontmatterIndexHealthTest, DocumentsWhoseFileIsGoneAreStale) {
  fs::remove(doc("sub/b.md"));
  fs::remove(nb2_ + "/c.md");
  fs::remove(loose_ + "/.tamsork/d.md");
  // A link is followed: one that points nowhere leaves its document stale.
  fs::remove(doc("a.md"));
  fs::create_symlink(doc("nowhere.md"), doc("a.md"));
  EXPECT_EQ(health("nb1").stale_doc_count, 2);
  EXPECT_EQ(health("nb2").stale_doc_count, 1);
  EXPECT_EQ(health(std::nullopt).stale_doc_count, 4);

  // Once the target exists the link leads somewhere again, so a.md is no longer stale and only
  // sub/b.md remains. The content does not matter, as the check looks for the file and not for its
  // front matter.
  write_file(doc("nowhere.md"), "back\n");
  EXPECT_EQ(health("nb1").stale_doc_count, 1);
}

TEST_F(FrontmatterIndexHealthTest, RowsThatCannotBeLocatedAreLeftOut) {
  // A path stored as a blob cannot be read as text.
  db().execute(
      "UPDATE fm_documents SET resource_path = CAST(resource_path AS BLOB)"
      " WHERE resource_path = 'a.md'");
  // The count comes from the rows and still includes a.md, while the locations skip it. Such a
  // document therefore cannot be reported as stale.
  const FrontmatterIndexFigures figures = read_frontmatter_index_figures(db(), "nb1");
  EXPECT_EQ(figures.doc_count, 2);
  ASSERT_EQ(figures.locations.size(), 1u);
  EXPECT_EQ(figures.locations[0].resource_path, "sub/b.md");
  EXPECT_EQ(figures.locations[0].project_path, project_);
  EXPECT_EQ(figures.locations[0].notebook_root_name, ".tamsork");

  testing::TempDir dir;
  Connection bare = Connection::open(dir / "bare.db", OpenMode::read_write_create);
  // A missing table is a real error and is passed on, unlike a single unreadable row.
  EXPECT_THROW(read_frontmatter_index_figures(bare, std::nullopt), Error);
}

TEST(FrontmatterIndexHealthJsonTest, UsesTheKeysInOrder) {
  // The time needs more than 32 bits and must come out digit for digit. When there is none, the
  // key stays in place with null instead of being left out.
  EXPECT_EQ(frontmatter_index_health_json({"nb", 1700000000123, 2, 7, 1, 0}).dump(),
            R"({"projectId":"nb","lastIndexedAt":1700000000123,"docCount":2,)"
            R"("propertyCount":7,"staleDocCount":1,"warningCount":0})");
  EXPECT_EQ(frontmatter_index_health_json({"all", std::nullopt, 0, 0, 0, 0}).dump(),
            R"({"projectId":"all","lastIndexedAt":null,"docCount":0,)"
            R"("propertyCount":0,"staleDocCount":0,"warningCount":0})");
}

}  // namespace
}  // namespace tamsork_db
