/*
 * Checks that deleting one notebook clears its rows from the tables that hang on it, directly or
 * through a parent row, and leaves a second notebook alone. The fixture seeds notebooks "a" and
 * "b" with one row per table, and the tests call delete_project_rows and then count what is left
 * by id prefix. An unknown id, a refusal part-way and a call inside an open transaction are
 * covered too; in the last case the outcome belongs to the caller.
 */
#include "tamsork_db/project_deletion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::WorkspaceDb;

// One row in every table a notebook owns, ids prefixed with the notebook's id.
void fill_notebook(Connection& db, const std::string& p) {
  // Parents are inserted ahead of their children: a context before its notes, the group before its
  // member, a list and a note before the row joining them, the fm document before its property. A
  // foreign key checked per statement would refuse the reverse order. The notebook's own row must
  // already exist.
  db.execute(
      "INSERT INTO session_contexts (id, project_id, name, created_at, updated_at) VALUES "
      "('" +
      p + "-c', '" + p +
      "', 'c', 1, 1);"
      "INSERT INTO session_context_notes (id, context_id, title, created_at, updated_at) VALUES "
      "('" +
      p + "-cn', '" + p +
      "-c', 't', 1, 1);"
      "INSERT INTO session_context_note_lists (id, context_id, title, created_at, updated_at) "
      "VALUES ('" +
      p + "-cnl', '" + p +
      "-c', 't', 1, 1);"
      "INSERT INTO session_context_tasks (id, context_id, title, created_at, updated_at) VALUES "
      "('" +
      p + "-ct', '" + p +
      "-c', 't', '1', '1');"
      "INSERT INTO session_context_task_lists (id, context_id, title, created_at, updated_at) "
      "VALUES ('" +
      p + "-ctl', '" + p +
      "-c', 't', 1, 1);"
      "INSERT INTO session_context_documents (id, context_id, file_path, file_name, created_at, "
      "updated_at) VALUES ('" +
      p + "-d', '" + p +
      "-c', '/f', 'f', 1, 1);"
      "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at) "
      "VALUES ('" +
      p + "-lf', '" + p +
      "-c', '/d', 1);"
      "INSERT INTO context_groups (id, project_id, name, created_at, updated_at) VALUES "
      "('" +
      p + "-g', '" + p +
      "', 'g', 1, 1);"
      "INSERT INTO context_group_members (id, group_id, context_id, created_at, updated_at) "
      "VALUES ('" +
      p + "-gm', '" + p + "-g', '" + p +
      "-c', 1, 1);"
      "INSERT INTO project_notes (id, project_id, title, created_at, updated_at) VALUES "
      "('" +
      p + "-n', '" + p +
      "', 't', 1, 1);"
      "INSERT INTO project_note_lists (id, project_id, title, created_at, updated_at) VALUES "
      "('" +
      p + "-nl', '" + p +
      "', 't', 1, 1);"
      "INSERT INTO project_list_notes (list_id, note_id, created_at) VALUES "
      "('" +
      p + "-nl', '" + p +
      "-n', 1);"
      "INSERT INTO project_tasks (id, project_id, title, created_at, updated_at) VALUES "
      "('" +
      p + "-t', '" + p +
      "', 't', 1, 1);"
      "INSERT INTO project_task_lists (id, project_id, title, created_at, updated_at) VALUES "
      "('" +
      p + "-tl', '" + p +
      "', 't', 1, 1);"
      "INSERT INTO markers (id, project_id, entity_path, entity_type, created_at) VALUES "
      "('" +
      p + "-m', '" + p +
      "', 'a.md', 'file', 1);"
      "INSERT INTO clips (id, project_id, name, content, created_at, updated_at) VALUES "
      "('" +
      p + "-cl', '" + p +
      "', 'n', 'c', 1, 1);"
      "INSERT INTO project_repos (id, project_id, name, path, created_at, updated_at) VALUES "
      "('" +
      p + "-r', '" + p + "', 'r', '/r-" + p +
      "', 1, 1);"
      "INSERT INTO fm_documents (id, project_id, project_path, resource_path, resource_name, "
      "resource_type, frontmatter_json, frontmatter_hash, indexed_at, updated_at) VALUES "
      "('" +
      p + "-fd', '" + p +
      "', '/p', 'a.md', 'a', 'file', '{}', 'h', 1, 1);"
      "INSERT INTO fm_properties (id, doc_id, project_id, key_root, key_path, value_type, "
      "value_hash) VALUES ('" +
      p + "-fp', '" + p + "-fd', '" + p +
      "', 'k', 'k', 'text', 'h');"
      "INSERT INTO session_context_groups (id, project_id, name, created_at, updated_at) VALUES "
      "('" +
      p + "-sg', '" + p + "', 'g', 1, 1);");
}

// Each table here holds one row per notebook, so a count of "1" means untouched and "0" means
// cleared. The projects row comes from add_notebook, the others from fill_notebook. A table added
// to fill_notebook has to be named here too, or its deletion goes unchecked.
const std::vector<std::string> kOwnedTables = {
    "session_contexts",
    "session_context_notes",
    "session_context_note_lists",
    "session_context_tasks",
    "session_context_task_lists",
    "session_context_documents",
    "session_context_linked_folders",
    "context_groups",
    "context_group_members",
    "project_notes",
    "project_note_lists",
    "project_list_notes",
    "project_tasks",
    "project_task_lists",
    "markers",
    "clips",
    "project_repos",
    "fm_documents",
    "fm_properties",
    "session_context_groups",
    "projects",
};

// Rows of `table` that belong to notebook `p`, told by the id prefix every fixture row has.
std::string rows_of(Connection& db, const std::string& table, const std::string& p) {
  // The fixture gives project_list_notes rows no id, but their list_id, such as "a-nl", carries
  // the same prefix. Matching 'a%' works because neither notebook id starts with the other; "a"
  // and "ab" would be counted together.
  const std::string column = table == "project_list_notes" ? "list_id" : "id";
  return testing::scalar(
      db, "SELECT count(*) FROM " + table + " WHERE " + column + " LIKE '" + p + "%'");
}

class ProjectDeletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w_.add_notebook("a");
    w_.add_notebook("b");
    fill_notebook(w_.db(), "a");
    fill_notebook(w_.db(), "b");
  }
  // GoogleTest builds a new fixture for each test, so what one test deletes is back for the next.
  WorkspaceDb w_;
};

TEST_F(ProjectDeletionTest, RemovesEveryOwnedRowAndLeavesOtherNotebooksWhole) {
  delete_project_rows(w_.db(), "a");
  for (const std::string& table : kOwnedTables) {
    EXPECT_EQ(rows_of(w_.db(), table, "a"), "0") << table;
    EXPECT_EQ(rows_of(w_.db(), table, "b"), "1") << table;
  }
  // A transaction left open here would silently take in later writes on the connection.
  EXPECT_FALSE(w_.db().in_transaction());
}

TEST_F(ProjectDeletionTest, UnknownNotebookIsNoFailure) {
  // Deletes that match no row count as success, so a caller need not look the notebook up first.
  EXPECT_NO_THROW(delete_project_rows(w_.db(), "nobody"));
  EXPECT_EQ(testing::scalar(w_.db(), "SELECT count(*) FROM projects"), "2");
}

// A statement that fails half-way must leave the notebook whole: earlier deletions roll back.
TEST_F(ProjectDeletionTest, FailingStatementLeavesTheNotebookWhole) {
  // RAISE(ABORT) undoes just the statement that hit the trigger, not earlier ones in the same
  // transaction. The full counts below therefore depend on delete_project_rows rolling back its
  // own work.
  w_.db().execute(
      "CREATE TRIGGER refuse_clip_delete BEFORE DELETE ON clips "
      "BEGIN SELECT RAISE(ABORT, 'clips are kept'); END;");
  try {
    delete_project_rows(w_.db(), "a");
    // FAIL returns from the test and is not caught by the handler below.
    FAIL() << "the deletion succeeded";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("clips are kept"), std::string::npos) << e.what();
  }
  for (const std::string& table : kOwnedTables)
    EXPECT_EQ(rows_of(w_.db(), table, "a"), "1") << table;
  // After a failure the rollback must also have ended the transaction.
  EXPECT_FALSE(w_.db().in_transaction());
}

// Inside a caller's transaction the deletion is part of it and lands with its commit.
TEST_F(ProjectDeletionTest, JoinsACallersTransaction) {
  {
    // Never committed, so its destructor rolls back at the closing brace.
    Transaction outer(w_.db());
    delete_project_rows(w_.db(), "a");
    // Still open after the call: the deletion did not commit the caller's transaction.
    EXPECT_TRUE(w_.db().in_transaction());
  }  // rolled back
  EXPECT_EQ(rows_of(w_.db(), "projects", "a"), "1");
}

}  // namespace
}  // namespace tamsork_db
