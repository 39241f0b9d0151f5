// The context details command, called as the page calls it: the answer's JSON with the
// findings of one walk of the notebook folder, and the command's error texts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using testing::DbCommandHarness;

using tamsork_db::testing::touch;

// These tests ask for one context's details and check how its saved document and folder paths are
// matched against the files in the notebook folder. The constructor stores notebook p1 and context
// c1; each test then adds files and rows before calling the command, because the findings depend
// on both. Problems with single documents or folders appear as an `issue` inside a successful
// reply, while an unknown context or notebook fails the call.
class ContextDetailsCommandsTest : public testing::DbCommandTest {
 protected:
  ContextDetailsCommandsTest() {
    h_.add_notebook("p1", h_.dir() / "atlas");
    exec(
        "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at) "
        "VALUES ('c1', 'p1', 'Launch', 'active', 100, 200)");
  }

  std::string at(const std::string& relative) const { return (notebook_ / relative).string(); }

  // Initialised from the base fixture's h_, which is already built when this member is set.
  fs::path notebook_ = h_.dir() / "atlas" / ".tamsork";
};

TEST_F(ContextDetailsCommandsTest, AnswersTheDetailsWithTheFindingsOfTheWalk) {
  // The saved path of d1 is plan.md at the notebook root, but the file exists only under drafts,
  // so the walk can offer it as a candidate.
  touch(notebook_ / "drafts" / "plan.md");
  touch(notebook_ / "kept.md");
  touch(notebook_ / "Research" / "paper.pdf");
  exec(
      "INSERT INTO session_context_documents (id, context_id, file_path, file_name, order_index, "
      "created_at, updated_at) VALUES ('d1', 'c1', 'plan.md', 'plan.md', 0, 1, 2), "
      "('d2', 'c1', 'KEPT.md', 'KEPT.md', 1, 1, 2)");
  // Research exists because of the PDF above; Archive is never created, so it must be reported as
  // missing.
  exec(
      "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at) "
      "VALUES ('f1', 'c1', 'Research', 3), ('f2', 'c1', 'Archive', 4)");
  exec("UPDATE session_contexts SET last_open_doc_path = 'kept.md' WHERE id = 'c1'");

  const Json details = h_.ok("db_get_context_details", {{"contextId", "c1"}});

  std::vector<std::string> keys;
  for (const auto& item : details.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "projectId", "name", "description", "createdAt",
                                      "updatedAt", "completedAt", "retro", "status", "tabOrder",
                                      "view", "lastOpenDocPath", "documents", "notes", "lists",
                                      "linkedFolderPaths", "linkedFolders", "tasks"}));
  EXPECT_EQ(details["name"], "Launch");
  // The path was saved relative to the notebook and is answered as a full path.
  EXPECT_EQ(details["lastOpenDocPath"], at("kept.md"));

  const Json& documents = details["documents"];
  // Two linked rows plus Research/paper.pdf, which is listed because its folder is linked.
  ASSERT_EQ(documents.size(), 3U);
  EXPECT_EQ(documents[0]["issue"],
            Json({{"status", "repairable"},
                  {"message", "This linked document is not at its saved path."},
                  {"candidatePath", at("drafts/plan.md")}}));
  // The saved spelling KEPT.md is returned although the file on disk is kept.md, and the
  // difference in case raises no issue.
  EXPECT_EQ(documents[1]["filePath"], at("KEPT.md"));
  EXPECT_FALSE(documents[1].contains("issue"));
  EXPECT_EQ(documents[2]["linkType"], "folder_member");
  // Folder members are numbered after the linked documents, which hold 0 and 1.
  EXPECT_EQ(documents[2]["orderIndex"], 2);
  EXPECT_FALSE(documents[2].contains("issue"));

  EXPECT_EQ(details["linkedFolderPaths"], Json::array({at("Research"), at("Archive")}));
  EXPECT_FALSE(details["linkedFolders"][0].contains("issue"));
  EXPECT_EQ(details["linkedFolders"][1]["issue"],
            Json({{"status", "missing"}, {"message", "Folder not found"}}));
}

TEST_F(ContextDetailsCommandsTest, FailuresCarryTheCommandsPrefix) {
  // The orphan's notebook does not exist, so the insert needs foreign keys off. They are turned on
  // again before any command runs on this shared connection.
  exec("PRAGMA foreign_keys = OFF");
  exec(
      "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at) "
      "VALUES ('orphan', 'ghost', 'x', 'active', 1, 1)");
  exec("PRAGMA foreign_keys = ON");

  struct Case {
    Json args;
    std::string error;
  };
  // The first two cases fail at different lookups: "nope" has no context row, while "orphan" has
  // one whose notebook is not found.
  const Case cases[] = {
      {{{"contextId", "nope"}},
       "Failed to get context details: RecordNotFound Error: Context not found: nope"},
      {{{"contextId", "orphan"}},
       "Failed to get context details: Custom Error: Notebook not found: ghost"},
      {{{"contextId", 5}},
       "invalid args `contextId` for command `db_get_context_details`: invalid type: integer "
       "`5`, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h_.error("db_get_context_details", c.args), c.error) << c.args.dump();
  }
}

TEST_F(ContextDetailsCommandsTest, AMissingNotebookFolderIsNoFailure) {
  exec(
      "INSERT INTO session_context_documents (id, context_id, file_path, file_name, order_index, "
      "created_at, updated_at) VALUES ('d1', 'c1', 'plan.md', 'plan.md', 0, 1, 2)");
  // Only the folder goes; the notebook's row stays, so the command still finds the notebook. With
  // no files to search, plan.md is "missing" without a candidate, not "repairable".
  fs::remove_all(notebook_);

  const Json details = h_.ok("db_get_context_details", {{"contextId", "c1"}});

  EXPECT_EQ(details["documents"][0]["issue"]["status"], "missing");
  EXPECT_FALSE(details["documents"][0]["issue"].contains("candidatePath"));
}

}  // namespace
}  // namespace tamsork::commands
