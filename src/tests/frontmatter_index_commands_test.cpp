// The front-matter re-index and index health commands, called as the page calls them, on
// notebooks in a temporary folder: which mode runs, the answers with their keys in order,
// and each error text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "tamsork_db/frontmatter_values.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::keys_of;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// In the order the answer must have them, since they are compared as vectors.
const Strings kResultKeys{"projectId", "docsIndexed", "propertiesIndexed", "durationMs",
                          "warnings"};
// The order matters twice: for the key check, and because the health test pairs these names by
// position with its expected values.
const Strings kHealthKeys{"projectId",     "lastIndexedAt", "docCount",
                          "propertyCount", "staleDocCount", "warningCount"};

using tamsork_db::testing::write_file;

class FrontmatterIndexCommandsTest : public testing::DbCommandTest {
 protected:
  // The two paths are declared at the end of the class, but their initializers run before this
  // body, so they can be used here.
  FrontmatterIndexCommandsTest() {
    h_.add_notebook("nb", project_);
    write_file(notebook_ / "a.md", "---\ntitle: A\ntags: [x, y]\n---\nbody\n");
    write_file(notebook_ / "plans" / "b.md", "---\nstatus: done\n---\n");
  }

  // For calls that must succeed. Expected failures go through h_.error instead.
  Json reindex(Json args) { return h_.ok("reindex_frontmatter", std::move(args)); }
  // resource_path -> resource_name of the notebook's indexed documents.
  Strings documents(const std::string& project_id = "nb") {
    // A row comes back as one string with its columns joined by "|", as in "a.md|a". Sorting by
    // path makes the result fit for ElementsAre, which compares in order.
    return rows("SELECT resource_path, resource_name FROM fm_documents WHERE project_id = '" +
                project_id + "' ORDER BY resource_path");
  }

  // Must stay declared before notebook_, which is built from it: members are initialized in order
  // of declaration.
  fs::path project_ = h_.dir() / "atlas";
  fs::path notebook_ = project_ / ".tamsork";
};

TEST_F(FrontmatterIndexCommandsTest, WithoutTheirPathsTheModesRefuse) {
  // Mode names are matched with case, so "ALL" and "Document" end in the notebook mode and its
  // message. A null argument counts as absent. In the document mode the project path is checked
  // first, which is why giving just the resource path complains about the project path.
  const struct {
    Json args;
    const char* error;
  } cases[] = {
      {Json::object(), "project_path is required for notebook reindex"},
      {{{"mode", "notebook"}}, "project_path is required for notebook reindex"},
      {{{"mode", "project"}}, "project_path is required for notebook reindex"},
      {{{"mode", "xyz"}}, "project_path is required for notebook reindex"},
      {{{"mode", "ALL"}}, "project_path is required for notebook reindex"},
      {{{"mode", "Document"}, {"resourcePath", "/x.md"}},
       "project_path is required for notebook reindex"},
      {{{"mode", nullptr}, {"projectPath", nullptr}},
       "project_path is required for notebook reindex"},
      {{{"mode", "document"}, {"resourcePath", "/x.md"}},
       "project_path is required for document reindex"},
      {{{"mode", "document"}, {"projectPath", "/p"}},
       "resource_path is required for document reindex"},
  };
  for (const auto& c : cases) EXPECT_EQ(h_.error("reindex_frontmatter", c.args), c.error) << c.args;
  // A refused call must leave the index untouched.
  EXPECT_THAT(documents(), IsEmpty());

  // A value of the wrong type is refused while the arguments are read, before any mode is chosen.
  // Just the start is compared, so the wording of the reason is left open.
  EXPECT_THAT(h_.error("reindex_frontmatter", {{"mode", 5}}),
              StartsWith("invalid args `mode` for command `reindex_frontmatter`: "));
  EXPECT_THAT(h_.error("get_frontmatter_index_health", {{"projectId", true}}),
              StartsWith("invalid args `projectId` for command `get_frontmatter_index_health`: "));
}

TEST_F(FrontmatterIndexCommandsTest, TheNotebookModeIndexesTheNotebookFolder) {
  // The byte 0xFF never occurs in valid UTF-8. In this mode such a file becomes a warning and the
  // other files are still indexed.
  write_file(notebook_ / "bad.md", "---\nk: \xff\n---\n");
  // Any mode other than "all" and "document" is the notebook mode.
  for (const char* mode : {"project", "ALL"}) {
    // Without this the second round would find the files unchanged and report 0 documents instead
    // of 2.
    exec("DELETE FROM fm_documents");
    const Json result = reindex({{"projectPath", project_.string()}, {"mode", mode}});
    EXPECT_EQ(keys_of(result), kResultKeys);
    EXPECT_EQ(result["projectId"], "nb") << mode;
    EXPECT_EQ(result["docsIndexed"], 2) << mode;
    // title, two tags and status make 4. bad.md adds neither a document nor a property.
    EXPECT_EQ(result["propertiesIndexed"], 4) << mode;
    EXPECT_TRUE(result["durationMs"].is_number_unsigned()) << mode;
    EXPECT_EQ(result["warnings"], Json::array({"Failed to read " + (notebook_ / "bad.md").string() +
                                               ": stream did not contain valid UTF-8"}))
        << mode;
    EXPECT_THAT(documents(), ElementsAre("a.md|a", "plans/b.md|b"));
  }
  // Nothing changed since: nothing written.
  const Json again = reindex({{"projectPath", project_.string()}});
  // bad.md is still unreadable, so the list may hold more than the one warning compared here.
  EXPECT_EQ(again["docsIndexed"], 0);
  EXPECT_EQ(again["warnings"][0], "No frontmatter changes detected");
}

TEST_F(FrontmatterIndexCommandsTest, AFailingIndexerIsReportedWithItsDatabaseError) {
  // Makes every insert of a property fail with a known text, so both modes reach their error path
  // from inside the database work.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON fm_properties"
      " BEGIN SELECT RAISE(ABORT, 'refused here'); END");
  EXPECT_EQ(h_.error("reindex_frontmatter", {{"projectPath", project_.string()}}),
            "Notebook frontmatter reindex failed: Execution Error: refused here");
  EXPECT_EQ(h_.error("reindex_frontmatter", {{"projectPath", project_.string()},
                                             {"mode", "document"},
                                             {"resourcePath", (notebook_ / "a.md").string()}}),
            "Document frontmatter reindex failed: Execution Error: refused here");
  // No document row may be left behind without its properties when writing them fails.
  EXPECT_THAT(documents(), IsEmpty());
}

TEST_F(FrontmatterIndexCommandsTest, TheDocumentModeIndexesOneFile) {
  // These names test how resource_name is derived. ".hidden.md" loses its extension and gives
  // ".hidden", but ".md" is all stem by the filesystem rules and keeps its full name, though it is
  // still accepted as a Markdown file.
  write_file(notebook_ / ".hidden.md", "---\nk: 1\n---\n");
  write_file(notebook_ / "readme.md", "no block\n");
  write_file(notebook_ / ".md", "---\nk: 2\n---\n");
  for (const char* name : {".hidden.md", "readme.md", ".md", "a.md"}) {
    const Json result = reindex({{"projectPath", project_.string()},
                                 {"mode", "document"},
                                 {"resourcePath", (notebook_ / name).string()}});
    EXPECT_EQ(keys_of(result), kResultKeys);
    EXPECT_EQ(result["projectId"], "nb") << name;
    // readme.md has no front-matter block and still counts as an indexed document, one without
    // properties.
    EXPECT_EQ(result["docsIndexed"], 1) << name;
    EXPECT_EQ(result["warnings"], Json::array()) << name;
  }
  EXPECT_THAT(documents(),
              ElementsAre(".hidden.md|.hidden", ".md|.md", "a.md|a", "readme.md|readme"));
  // One each from .hidden.md and .md, none from readme.md and three from a.md. plans/b.md was
  // never passed in, so its status is missing.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM fm_properties"), "5");
}

TEST_F(FrontmatterIndexCommandsTest, TheDocumentModeRemovesAFileThatIsGone) {
  reindex({{"projectPath", project_.string()}});
  // The row for a.md is in the index by now, so the next call has something to remove.
  fs::remove(notebook_ / "a.md");
  const Json result = reindex({{"projectPath", project_.string()},
                               {"mode", "document"},
                               {"resourcePath", (notebook_ / "a.md").string()}});
  EXPECT_EQ(result["projectId"], "nb");
  // A removal isn't counted as an indexed document and raises no warning.
  EXPECT_EQ(result["docsIndexed"], 0);
  EXPECT_EQ(result["warnings"], Json::array());
  EXPECT_THAT(documents(), ElementsAre("plans/b.md|b"));
  // The three properties of a.md went with its row, and the status of b.md is what remains.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM fm_properties"), "1");

  // A path with a NUL byte names no file: nothing is read, nothing of b.md goes.
  const std::string odd = (notebook_ / "plans" / "b.md").string() + std::string(1, '\0') + ".md";
  EXPECT_EQ(reindex({{"projectPath", project_.string()},
                     {"mode", "document"},
                     {"resourcePath", odd}})["docsIndexed"],
            0);
  EXPECT_THAT(documents(), ElementsAre("plans/b.md|b"));
}

TEST_F(FrontmatterIndexCommandsTest, TheDocumentModeLeavesOtherExtensionsAlone) {
  reindex({{"projectPath", project_.string()}});
  // This folder is neither registered nor created. Its id is expected to come from its path alone.
  const std::string loose = (h_.dir() / "loose").string();
  // The extension must be exactly ".md": "a.MD" and "a.markdown" are turned away. None of these
  // files exists, yet the answer is the extension warning, so the extension is checked before a
  // missing file is handled.
  const struct {
    std::string project;
    std::string resource;
    std::string id;
  } cases[] = {
      {project_.string(), (notebook_ / "notes.txt").string(), "nb"},
      {project_.string(), (notebook_ / "a.MD").string(), "nb"},
      {project_.string(), (notebook_ / "a.markdown").string(), "nb"},
      {loose, loose + "/.tamsork/x.txt", tamsork_db::path_key_id(loose)},
  };
  // Whole rows are kept, including indexed_at, so even a refreshed timestamp would show up in the
  // comparison at the end.
  const Strings before = rows("SELECT * FROM fm_documents ORDER BY id");
  for (const auto& c : cases) {
    const Json result =
        reindex({{"projectPath", c.project}, {"mode", "document"}, {"resourcePath", c.resource}});
    // The full object is compared. The duration can be pinned to 0 here, while the notebook test
    // can merely check its type.
    EXPECT_EQ(result, (Json{{"projectId", c.id},
                            {"docsIndexed", 0},
                            {"propertiesIndexed", 0},
                            {"durationMs", 0},
                            {"warnings", {"Unsupported extension for frontmatter indexing"}}}))
        << c.resource;
  }
  EXPECT_EQ(rows("SELECT * FROM fm_documents ORDER BY id"), before);
}

TEST_F(FrontmatterIndexCommandsTest, TheDocumentModeFailsOnAFileThatIsNotText) {
  const fs::path bad = notebook_ / "bad.md";
  // The same content that gives a warning in the notebook mode is an error here, since the one
  // file asked for can't be read.
  write_file(bad, "---\nk: \xff\n---\n");
  EXPECT_EQ(h_.error("reindex_frontmatter", {{"projectPath", project_.string()},
                                             {"mode", "document"},
                                             {"resourcePath", bad.string()}}),
            "Document frontmatter reindex failed: Custom Error: Failed to read " + bad.string() +
                ": stream did not contain valid UTF-8");
  // A folder whose name ends in .md cannot be read either.
  fs::create_directories(notebook_ / "folder.md");
  // Just the beginning is compared, because the reason after the colon depends on how reading a
  // folder fails.
  EXPECT_THAT(
      h_.error("reindex_frontmatter", {{"projectPath", project_.string()},
                                       {"mode", "document"},
                                       {"resourcePath", (notebook_ / "folder.md").string()}}),
      StartsWith("Document frontmatter reindex failed: Custom Error: Failed to read " +
                 (notebook_ / "folder.md").string() + ": "));
  EXPECT_THAT(documents(), IsEmpty());
}

TEST_F(FrontmatterIndexCommandsTest, TheDocumentModeIndexesAnUnregisteredFolderByItsKey) {
  const fs::path loose = h_.dir() / "loose";
  // The folder is never added as a notebook, so there is no project row to take an id from.
  write_file(loose / ".tamsork" / "x.md", "---\nk: v\n---\n");
  const Json result = reindex({{"projectPath", loose.string()},
                               {"mode", "document"},
                               {"resourcePath", (loose / ".tamsork" / "x.md").string()}});
  // Computed from the same string that was sent as projectPath, as the id depends on the path
  // text.
  const std::string key = tamsork_db::path_key_id(loose.string());
  EXPECT_EQ(result["projectId"], key);
  // resource_path is relative to the .tamsork folder, not to the project, just as for registered
  // notebooks.
  EXPECT_THAT(documents(key), ElementsAre("x.md|x"));
}

TEST_F(FrontmatterIndexCommandsTest, TheGlobalModeIndexesEveryNotebook) {
  const fs::path other = h_.dir() / "borealis";
  h_.add_notebook("other", other);
  write_file(other / ".tamsork" / "c.md", "---\nk: 1\n---\n");
  // A notebook whose indexing fails is reported and the others go on.
  const fs::path broken = h_.dir() / "broken";
  h_.add_notebook("broken", broken);
  write_file(broken / ".tamsork" / "d.md", "---\nk: 1\n---\n");
  // The WHEN clause limits the failure to one notebook. The others must still be indexed in the
  // same run.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON fm_properties WHEN NEW.project_id = 'broken'"
      " BEGIN SELECT RAISE(ABORT, 'refused here'); END");
  // A notebook without a path is passed over: its rows stay as they are.
  exec(
      "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at)"
      " VALUES ('nowhere', 'nowhere', '', '.tamsork', 1, 1);"
      "INSERT INTO fm_documents (id, project_id, project_path, resource_path, resource_name,"
      " resource_type, frontmatter_json, frontmatter_hash, indexed_at, updated_at)"
      " VALUES ('d-nowhere', 'nowhere', '', 'x.md', 'x', 'file', '{}', 'h', 1, 1)");

  // The mode ignores the paths it is given.
  const Json result =
      reindex({{"mode", "all"}, {"projectPath", "/ignored"}, {"resourcePath", "/ignored.md"}});
  EXPECT_EQ(keys_of(result), kResultKeys);
  EXPECT_EQ(result["projectId"], "all");
  // a.md, plans/b.md and c.md. The d.md of the broken notebook isn't counted, as its work failed.
  EXPECT_EQ(result["docsIndexed"], 3);
  // Four from "nb" and one from "other".
  EXPECT_EQ(result["propertiesIndexed"], 5);
  // The single warning names the notebook by its path, not its id. The notebook without a path
  // doesn't raise one.
  EXPECT_EQ(result["warnings"], Json::array({broken.string() + ": Execution Error: refused here"}));
  EXPECT_THAT(documents(), ElementsAre("a.md|a", "plans/b.md|b"));
  EXPECT_THAT(documents("other"), ElementsAre("c.md|c"));
  EXPECT_THAT(documents("broken"), IsEmpty());
  EXPECT_THAT(documents("nowhere"), ElementsAre("x.md|x"));
}

// Uses the bare harness, because the fixture's constructor would already have registered a
// notebook. Having nothing to index is a success with zero counts and no warnings.
TEST(FrontmatterIndexCommandsEmptyTest, TheGlobalModeWithoutNotebooks) {
  testing::DbCommandHarness h;
  const Json result = h.ok("reindex_frontmatter", {{"mode", "all"}});
  EXPECT_EQ(result["projectId"], "all");
  EXPECT_EQ(result["docsIndexed"], 0);
  EXPECT_EQ(result["propertiesIndexed"], 0);
  EXPECT_EQ(result["warnings"], Json::array());
}

TEST_F(FrontmatterIndexCommandsTest, HealthCountsTheIndexForOneNotebookOrAll) {
  const fs::path loose = h_.dir() / "loose";
  write_file(loose / ".tamsork" / "x.md", "---\nk: v\n---\n");
  reindex({{"projectPath", project_.string()}});
  reindex({{"projectPath", loose.string()}});
  const std::string key = tamsork_db::path_key_id(loose.string());
  // Fixed times replace those of the real run, so lastIndexedAt can be compared. The statements
  // depend on their order: the first sets all rows, then a.md gets a time 123 ms later and the
  // loose folder's row an earlier one.
  exec(
      "UPDATE fm_documents SET indexed_at = 1700000000000;"
      "UPDATE fm_documents SET indexed_at = 1700000000123 WHERE resource_path = 'a.md';"
      "UPDATE fm_documents SET indexed_at = 1600000000000 WHERE project_id = '" +
      key + "'");

  // sqlite3_total_changes counts the rows inserted, changed or deleted since the connection was
  // opened. An equal count before and after shows that the health command wrote nothing through
  // it.
  const auto changes = [&] {
    return h_.with_db([](tamsork_db::Connection& c) { return sqlite3_total_changes(c.handle()); });
  };
  // Taken after the updates above, which would otherwise count as changes.
  const int before = changes();
  // Expected values stand in the order of kHealthKeys. The latest time wins, so "nb" reports that
  // of a.md. A registered path resolves to its notebook id, an unregistered one to its key. An
  // unknown id isn't an error: it gives zero counts and a null time.
  const struct {
    Json args;
    Json expected;
  } cases[] = {
      {{{"projectId", "nb"}}, {"nb", 1700000000123, 2, 4, 0, 0}},
      {{{"projectPath", project_.string()}}, {"nb", 1700000000123, 2, 4, 0, 0}},
      // A given id wins over a path.
      {{{"projectId", "nb"}, {"projectPath", loose.string()}}, {"nb", 1700000000123, 2, 4, 0, 0}},
      {{{"projectPath", loose.string()}}, {key, 1600000000000, 1, 1, 0, 0}},
      {{{"projectId", "empty"}}, {"empty", nullptr, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const Json health = h_.ok("get_frontmatter_index_health", c.args);
    EXPECT_EQ(keys_of(health), kHealthKeys);
    Json expected = Json::object();
    for (std::size_t i = 0; i < kHealthKeys.size(); ++i) expected[kHealthKeys[i]] = c.expected[i];
    EXPECT_EQ(health, expected) << c.args;
  }
  // Without arguments the health covers everything: 2 + 1 documents, 4 + 1 properties and the
  // latest time among them.
  const Json all = h_.ok("get_frontmatter_index_health");
  EXPECT_EQ(all["projectId"], "all");
  EXPECT_EQ(all["lastIndexedAt"], 1700000000123);
  EXPECT_EQ(all["docCount"], 3);
  EXPECT_EQ(all["propertyCount"], 5);
  EXPECT_EQ(changes(), before);
}

TEST_F(FrontmatterIndexCommandsTest, HealthCountsDocumentsWhoseFileIsGone) {
  reindex({{"projectPath", project_.string()}});
  // Removed after indexing, so the row stays in the index while its file is gone.
  fs::remove(notebook_ / "plans" / "b.md");
  const Json health = h_.ok("get_frontmatter_index_health", {{"projectId", "nb"}});
  // The stale document is still counted in the total and doesn't add a warning. Health reports it
  // and leaves removal to a re-index.
  EXPECT_EQ(health["docCount"], 2);
  EXPECT_EQ(health["staleDocCount"], 1);
  EXPECT_EQ(health["warningCount"], 0);
}

TEST_F(FrontmatterIndexCommandsTest, HealthReportsAFailingQuery) {
  // Breaks reading rather than writing, which is why the message says "Query Error" where the
  // refused inserts above give "Execution Error".
  exec("DROP TABLE fm_properties");
  EXPECT_EQ(h_.error("get_frontmatter_index_health", {{"projectId", "nb"}}),
            "Frontmatter health query failed: Query Error: no such table: fm_properties");
}

}  // namespace
}  // namespace tamsork::commands
