// The commands of a context's linked files and folders and of the notebook's path claims and
// impact, called as the page calls them: the answers' JSON and the commands' error texts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using testing::DbCommandHarness;

using tamsork_db::testing::touch;

using testing::keys_of;

// "<fileName>:<linkType>:<orderIndex>" of each document of an answer.
std::vector<std::string> summary(const Json& documents) {
  std::vector<std::string> out;
  for (const Json& d : documents) {
    out.push_back(d["fileName"].get<std::string>() + ":" + d["linkType"].get<std::string>() + ":" +
                  std::to_string(d["orderIndex"].get<int>()));
  }
  return out;
}

// Notebook p1 lives in atlas below the harness's directory and holds an active context c1 and an
// archived context c2. The harness h_ and exec come from the base fixture, so the SQL written here
// and the commands called through h_ work on the same database.
class ContextLinkCommandsTest : public testing::DbCommandTest {
 protected:
  ContextLinkCommandsTest() {
    h_.add_notebook("p1", h_.dir() / "atlas");
    exec(
        "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at) "
        "VALUES ('c1', 'p1', 'Launch', 'active', 100, 200), "
        "('c2', 'p1', 'Archive', 'archived', 100, 200)");
  }

  // Absolute path of something inside .tamsork, for the arguments. Rows written by SQL hold the
  // path relative to that folder, so at("docs") and a stored "docs" name the same place.
  std::string at(const std::string& relative) const { return (notebook_ / relative).string(); }

  // Built from h_, which as a base class member exists before this initializer runs. It has to
  // stay the .tamsork folder of the directory given to add_notebook, or the paths would fall
  // outside the notebook.
  fs::path notebook_ = h_.dir() / "atlas" / ".tamsork";
};

// Takes c1 through one continuous story, where later numbers depend on earlier steps: two files
// get 0 and 1, a folder adds two members, the files swap places, and the unlinking leaves a single
// row.
TEST_F(ContextLinkCommandsTest, LinkListOrderRefreshAndUnlink) {
  touch(notebook_ / "a.md");
  touch(notebook_ / "b.md");
  touch(notebook_ / "research" / "paper.pdf");
  touch(notebook_ / "research" / "notes" / "n.md");

  const Json a = h_.ok("db_link_file_to_context", {{"contextId", "c1"}, {"filePath", at("a.md")}});
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"id", "contextId", "filePath", "fileName",
                                                  "linkType", "sourcePath", "relativeFolder",
                                                  "orderIndex", "createdAt", "updatedAt"}));
  EXPECT_EQ(a["filePath"], at("a.md"));
  EXPECT_TRUE(a["sourcePath"].is_null());
  EXPECT_EQ(a["orderIndex"], 0);
  const Json b = h_.ok("db_link_file_to_context", {{"contextId", "c1"}, {"filePath", at("b.md")}});
  EXPECT_EQ(b["orderIndex"], 1);

  const Json members =
      h_.ok("db_link_folder_to_context", {{"contextId", "c1"}, {"folderPath", at("research")}});
  // The answer holds just the folder's members, numbered from 0 on their own although a.md and
  // b.md already hold 0 and 1. The file below notes shows that subfolders are searched too.
  EXPECT_EQ(summary(members),
            (std::vector<std::string>{"n.md:folder_member:0", "paper.pdf:folder_member:1"}));
  EXPECT_EQ(members[0]["sourcePath"], at("research"));
  EXPECT_EQ(members[0]["relativeFolder"], "notes");

  EXPECT_TRUE(h_.ok("db_reorder_context_documents",
                    {{"contextId", "c1"}, {"documentIdsInOrder", {b["id"], a["id"]}}})
                  .is_null());
  // The listing puts the linked files first and lets the members go on counting after them: with
  // two files, the members' own 0 and 1 become 2 and 3.
  EXPECT_EQ(summary(h_.ok("db_get_context_documents", {{"contextId", "c1"}})),
            (std::vector<std::string>{"b.md:file:0", "a.md:file:1", "n.md:folder_member:2",
                                      "paper.pdf:folder_member:3"}));

  // The folder was linked by its absolute path and is named here relative to .tamsork; both forms
  // reach the same link. With nothing changed on disk the refresh gives the same members in the
  // same order.
  const Json refreshed =
      h_.ok("db_refresh_context_folder_links", {{"contextId", "c1"}, {"sourcePath", "research"}});
  EXPECT_EQ(summary(refreshed), summary(members));
  EXPECT_EQ(refreshed[0]["createdAt"],
            h_.ok("db_get_context_documents", {{"contextId", "c1"}})[2]["createdAt"]);
  // Refreshing a folder that was never linked is no error and yields an empty array.
  EXPECT_EQ(h_.ok("db_refresh_context_folder_links", {{"contextId", "c1"}, {"sourcePath", "gone"}}),
            Json::array());

  EXPECT_TRUE(h_.ok("db_unlink_file_from_context", {{"contextId", "c1"}, {"documentId", b["id"]}})
                  .is_null());
  EXPECT_TRUE(h_.ok("db_unlink_folder_from_context",
                    {{"contextId", "c1"}, {"sourcePath", at("research") + "/"}})
                  .is_null());
  // a.md stays at 1 after b.md at 0 is gone: unlinking leaves the gap and does not renumber.
  EXPECT_EQ(summary(h_.ok("db_get_context_documents", {{"contextId", "c1"}})),
            (std::vector<std::string>{"a.md:file:1"}));
}

// The rows are written by SQL and no file is created, so claims and impact are answered from the
// database without docs/plan.md existing on disk.
TEST_F(ContextLinkCommandsTest, ClaimsAndImpactAcrossTheNotebook) {
  exec(
      "INSERT INTO session_context_documents (id, context_id, file_path, file_name, order_index, "
      "created_at, updated_at) VALUES ('d1', 'c1', 'docs/plan.md', 'plan.md', 0, 1, 1), "
      "('d2', 'c2', 'docs/plan.md', 'plan.md', 0, 1, 1)");
  exec(
      "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at) "
      "VALUES ('f1', 'c2', 'docs', 1)");

  const Json claims = h_.ok("db_get_project_context_path_claims", {{"projectId", "p1"}});
  // Two file rows and one folder row give three claims. The path docs/plan.md is claimed by both
  // contexts and is not merged, as a claim names its context. The size is asserted since claims[2]
  // is read below.
  ASSERT_EQ(claims.size(), 3U);
  EXPECT_EQ(keys_of(claims[0]), (std::vector<std::string>{"contextId", "contextName",
                                                          "contextStatus", "path", "pathKind"}));
  EXPECT_EQ(claims[2], Json({{"contextId", "c2"},
                             {"contextName", "Archive"},
                             {"contextStatus", "archived"},
                             {"path", "docs"},
                             {"pathKind", "folder"}}));
  // An unknown notebook has no claims, whereas the impact command fails for one with "Notebook not
  // found".
  EXPECT_EQ(h_.ok("db_get_project_context_path_claims", {{"projectId", "nope"}}), Json::array());

  const Json folder = h_.ok("db_get_context_path_impact",
                            {{"projectId", "p1"}, {"path", at("docs")}, {"pathKind", "folder"}});
  // For a folder, the files below it and the linked folder itself are counted apart: c2 has d2 and
  // f1, giving 1 and 1, while c1 has d1 alone, giving 1 and 0. The archived context is included.
  EXPECT_EQ(folder, Json::array({Json({{"contextId", "c2"},
                                       {"contextName", "Archive"},
                                       {"explicitFileCount", 1},
                                       {"linkedFolderCount", 1},
                                       {"lastOpenDocCount", 0}}),
                                 Json({{"contextId", "c1"},
                                       {"contextName", "Launch"},
                                       {"explicitFileCount", 1},
                                       {"linkedFolderCount", 0},
                                       {"lastOpenDocCount", 0}})}));
  const Json file = h_.ok("db_get_context_path_impact",
                          {{"projectId", "p1"}, {"path", "DOCS/plan.md"}, {"pathKind", "file"}});
  // DOCS/plan.md finds the rows stored as docs/plan.md, so the match ignores case here and both
  // contexts are hit.
  ASSERT_EQ(file.size(), 2U);
  EXPECT_EQ(file[0]["linkedFolderCount"], 0);
}

TEST_F(ContextLinkCommandsTest, FailuresCarryTheCommandsPrefixes) {
  // This file exists so that the cases using it fail for the reason meant: linked as a folder it
  // is not a directory, and linked to context nope only the context is missing.
  touch(notebook_ / "file.md");
  exec(
      "INSERT INTO session_context_documents (id, context_id, file_path, file_name, order_index, "
      "created_at, updated_at) VALUES ('theirs', 'c2', 'x.md', 'x.md', 0, 1, 1)");
  exec("PRAGMA foreign_keys = OFF");
  exec(
      "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at) "
      "VALUES ('orphan', 'ghost', 'Lost', 'active', 1, 1)");
  exec("PRAGMA foreign_keys = ON");

  const struct {
    const char* command;
    Json args;
    // A std::string and not a const char*, because some messages end in a path that is known only
    // at run time.
    std::string error;
  } cases[] = {
      {"db_get_context_documents",
       {{"contextId", "nope"}},
       "Failed to get context documents: RecordNotFound Error: Context not found: nope"},
      {"db_get_context_documents",
       {{"contextId", "orphan"}},
       "Failed to get context documents: Custom Error: Notebook not found: ghost"},
      {"db_link_file_to_context",
       {{"contextId", "c1"}, {"filePath", at("gone.md")}},
       "Failed to link file to context: Custom Error: File does not exist: " + at("gone.md")},
      {"db_link_file_to_context",
       {{"contextId", "nope"}, {"filePath", at("file.md")}},
       "Failed to link file to context: RecordNotFound Error: Context not found: nope"},
      {"db_link_folder_to_context",
       {{"contextId", "c1"}, {"folderPath", at("file.md")}},
       "Failed to link folder to context: Custom Error: Not a directory: " + at("file.md")},
      {"db_link_folder_to_context",
       {{"contextId", "orphan"}, {"folderPath", notebook_.string()}},
       "Failed to link folder to context: Custom Error: Notebook not found: ghost"},
      {"db_reorder_context_documents",
       {{"contextId", "c1"}, {"documentIdsInOrder", {"missing"}}},
       "Failed to reorder context documents: RecordNotFound Error: Document not found: missing"},
      {"db_reorder_context_documents",
       {{"contextId", "c1"}, {"documentIdsInOrder", {"theirs"}}},
       "Failed to reorder context documents: Custom Error: Document does not belong to this map"},
      {"db_unlink_file_from_context",
       {{"contextId", "c1"}, {"documentId", "theirs"}},
       "Failed to unlink file from context: Custom Error: Document does not belong to this map"},
      {"db_unlink_folder_from_context",
       {{"contextId", "nope"}, {"sourcePath", "docs"}},
       "Failed to unlink folder from context: RecordNotFound Error: Context not found: nope"},
      {"db_refresh_context_folder_links",
       {{"contextId", "orphan"}, {"sourcePath", "docs"}},
       "Failed to refresh context folder links: Custom Error: Notebook not found: ghost"},
      {"db_get_context_path_impact",
       {{"projectId", "nope"}, {"path", "a.md"}, {"pathKind", "file"}},
       "Failed to get context path impact: Custom Error: Notebook not found: nope"},
      // Argument errors come before any database work.
      {"db_link_file_to_context",
       {{"contextId", "c1"}},
       "invalid args `filePath` for command `db_link_file_to_context`: command "
       "db_link_file_to_context missing required key filePath"},
      {"db_get_context_path_impact",
       {{"projectId", "p1"}, {"path", "a.md"}},
       "invalid args `pathKind` for command `db_get_context_path_impact`: command "
       "db_get_context_path_impact missing required key pathKind"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h_.error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  }
  // rfind from position 0 gives 0 only when the text starts with the prefix, so the wording after
  // it stays open.
  EXPECT_EQ(h_.error("db_reorder_context_documents",
                     {{"contextId", "c1"}, {"documentIdsInOrder", "theirs"}})
                .rfind("invalid args `documentIdsInOrder` for command "
                       "`db_reorder_context_documents`: ",
                       0),
            0U);

  // A failing statement reaches the page with the claims' own prefix.
  exec("DROP TABLE session_context_linked_folders");
  EXPECT_EQ(h_.error("db_get_project_context_path_claims", {{"projectId", "p1"}}),
            "Failed to get notebook context path claims: Query Error: no such table: "
            "session_context_linked_folders");
}

}  // namespace
}  // namespace tamsork::commands
