// Entity definitions, the record readers and the JSON shapes of the records: what a row reads
// as, the exact error text when it cannot be read, and the exact JSON text each record sends.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/entities/context_content.hpp"
#include "tamsork_db/entities/groups_markers_clips.hpp"
#include "tamsork_db/entities/project.hpp"
#include "tamsork_db/entities/project_notes.hpp"
#include "tamsork_db/entities/session_context.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/lib.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using entities::ColumnKind;
using entities::entity_def;
using entities::EntityDef;

// A migrated workspace database holding notebook "p1" and its context "c1".
class RecordDatabase : public ::testing::Test {
 protected:
  // The member order matters here: dir_ is declared before db_, so the directory exists when this
  // initializer builds the path from it. Each test gets a fresh fixture, so rows added or changed
  // by one test do not reach the next.
  RecordDatabase() : db_(init_database_at(dir_ / "tamsork.db")) {
    // The notebook goes in before the context because the context names it through project_id.
    // Columns left out take the table's defaults, and later expectations lean on them:
    // notebook_root_name reads ".tamsork", the context's status reads "active" and tab_order stays
    // NULL. Changing these two rows changes the expected JSON in several tests.
    db_.execute(
        "INSERT INTO projects (id, name, path, created_at, updated_at)"
        " VALUES ('p1', 'Atlas', '/work/atlas', 1700000000000, 1700000000001);"
        "INSERT INTO session_contexts (id, project_id, name, created_at, updated_at)"
        " VALUES ('c1', 'p1', 'Draft', 1700000000, 1700000001);");
  }

  // Runs a query and hands its first row to `reader`.
  template <typename Reader>
  auto read_one(const std::string& sql, Reader reader) {
    // The statement is local and the row is read from it, so the reader has to finish its work and
    // return a value of its own. The auto return type makes a copy; nothing that refers to the row
    // should be handed out.
    Statement statement = db_.prepare(sql);
    // An empty result is an error, not a default value, so a mistyped WHERE clause cannot pass as
    // a record of absent fields. Rows after the first are ignored, so a query that matches several
    // needs a WHERE clause or an ORDER BY to be definite.
    if (!statement.step()) throw std::runtime_error("no row for: " + sql);
    return reader(statement.row());
  }

  // Destruction runs in reverse order of declaration: the connection goes first, then the
  // directory that holds its file. Swapping these two members would break both the constructor and
  // the teardown.
  testing::TempDir dir_;
  Connection db_;
};

using RecordJson = RecordDatabase;
using RecordRead = RecordDatabase;

using testing::error_text;

// Entity definitions ---------------------------------------------------------------------------

// "id text, description text?, …" in declared order.
std::string layout_of(const EntityDef& def) {
  // The definition is flattened into one string so that a wrong name, kind, order or optional flag
  // shows up as a readable difference in a single comparison. The separator goes before each
  // column but the first, which leaves no trailing comma.
  std::string out;
  for (const auto& column : def.columns) {
    if (!out.empty()) out += ", ";
    out += std::string(column.name) + " ";
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added. Until a case exists for it, such a column would print its name
    // and a space with no kind.
    switch (column.kind) {
      case ColumnKind::text:
        out += "text";
        break;
      case ColumnKind::int32:
        out += "int32";
        break;
      case ColumnKind::int64:
        out += "int64";
        break;
      case ColumnKind::boolean:
        out += "boolean";
        break;
    }
    // The mark follows the kind directly: an optional int32 column named order_index comes out as
    // "order_index int32?", a required one as "order_index int32".
    if (column.optional) out += "?";
  }
  return out;
}

// One expected definition. The struct keeps a reference to the definition, not a copy, so what
// entity_def returns must outlive the table of cases; the two views point at string literals,
// which last for the whole run.
struct EntityCase {
  const EntityDef& def;
  std::string_view table;
  std::string_view layout;
};

// Built once, on the first call, and shared by the test of the declared layout and the test
// against the real tables. A new entity belongs in this list to be covered by both. The layouts
// spell out column order, and that order also decides positions such as those index_of returns.
const std::vector<EntityCase>& entity_cases() {
  static const std::vector<EntityCase> cases = {
      {entity_def<Project>(), "projects",
       "id text, name text, path text, notebook_root_name text, description text?, tags text?, "
       "git_connected boolean, git_url text?, git_branch text?, git_remote text?, "
       "last_commit_sha text?, last_synced_at int64?, created_at int64, updated_at int64, "
       "last_opened_at int64?, is_pinned boolean, selected_repo_id text?, open_in_app text?, "
       "context_view text?"},
      {entity_def<ProjectRepo>(), "project_repos",
       "id text, project_id text, name text, path text, description text?, order_index int32, "
       "created_at int64, updated_at int64"},
      {entity_def<ProjectNoteRow>(), "project_notes",
       "id text, project_id text, title text, description text?, order_index int32?, "
       "note_type text, created_at int64, updated_at int64"},
      {entity_def<ProjectNoteList>(), "project_note_lists",
       "id text, project_id text, title text, parent_list_id text?, is_collapsed boolean, "
       "order_index int32, created_at int64, updated_at int64"},
      {entity_def<ProjectTask>(), "project_tasks",
       "id text, project_id text, title text, description text?, status text, "
       "completed_at int64?, order_index int32, list_id text?, created_at int64, "
       "updated_at int64"},
      {entity_def<ProjectTaskList>(), "project_task_lists",
       "id text, project_id text, title text, parent_list_id text?, is_collapsed boolean, "
       "order_index int32, created_at int64, updated_at int64"},
      {entity_def<SessionContextRow>(), "session_contexts",
       "id text, project_id text, group_id text?, name text, description text?, status text, "
       "tab_order int32?, view text?, last_open_doc_path text?, completed_at int64?, "
       "retro text?, created_at int64, updated_at int64, is_welcome boolean, kind text?"},
      {entity_def<ContextNoteRow>(), "session_context_notes",
       "id text, context_id text, title text, description text?, order_index int32?, "
       "note_type text, created_at int64, updated_at int64"},
      {entity_def<ContextNoteList>(), "session_context_note_lists",
       "id text, context_id text, title text, parent_list_id text?, is_collapsed boolean, "
       "order_index int32, created_at int64, updated_at int64"},
      {entity_def<ContextTask>(), "session_context_tasks",
       "id text, context_id text, title text, description text?, status text, list_id text?, "
       "completed_at text?, order_index int32, linked_task_id text?, created_at text, "
       "updated_at text"},
      {entity_def<ContextTaskList>(), "session_context_task_lists",
       "id text, context_id text, title text, parent_list_id text?, is_collapsed boolean, "
       "order_index int32, created_at int64, updated_at int64"},
      {entity_def<ContextDocumentRow>(), "session_context_documents",
       "id text, context_id text, file_path text, file_name text, link_type text, "
       "source_path text?, relative_folder text, order_index int32, created_at int64, "
       "updated_at int64"},
      {entity_def<ContextLinkedFolder>(), "session_context_linked_folders",
       "id text, context_id text, folder_path text, created_at int64"},
      {entity_def<ContextGroup>(), "context_groups",
       "id text, project_id text, name text, description text?, position int32, "
       "created_at int64, updated_at int64"},
      {entity_def<ContextGroupMemberRow>(), "context_group_members",
       "id text, group_id text, context_id text, position int32, created_at int64, "
       "updated_at int64"},
      {entity_def<Marker>(), "markers",
       "id text, project_id text, entity_path text, entity_type text, color text, label text?, "
       "description text?, created_at int64"},
      {entity_def<Clip>(), "clips",
       "id text, project_id text, name text, description text?, content text, created_at int64, "
       "updated_at int64"},
  };
  // The reference stays valid for the rest of the run because the vector has static storage.
  return cases;
}

// Checks the definitions alone, without a database. The table name is attached to the layout check
// because all entities share one loop, and the line of the failure would not tell which one
// differs.
TEST(EntityDefinitions, DeclareTheirColumnsInOrderWithKindAndOptionality) {
  for (const auto& c : entity_cases()) {
    EXPECT_EQ(c.def.table, c.table);
    EXPECT_EQ(layout_of(c.def), c.layout) << c.table;
  }
}

// Compares the definitions with the migrated schema in both directions: a column declared but not
// in the table fails, and so does a table column that no definition mentions. Only names are
// compared here; kinds, optional flags and order are left to the layout test.
TEST_F(RecordDatabase, EntityColumnsAreExactlyTheTableColumns) {
  for (const auto& c : entity_cases()) {
    std::set<std::string> in_table;
    Statement info = db_.prepare("SELECT name FROM pragma_table_info(?)");
    info.bind(1, c.table);
    while (info.step()) in_table.insert(info.row().text("name"));
    // The member table keeps a description column that no record carries.
    if (c.table == "context_group_members") in_table.erase("description");
    // Sets on both sides make the comparison independent of the order in which migrations added
    // the columns.
    std::set<std::string> declared;
    for (const auto& column : c.def.columns) declared.emplace(column.name);
    EXPECT_EQ(declared, in_table) << c.table;
  }
}

// Looks columns up by pointer to member, so a renamed member fails to compile instead of quietly
// naming a wrong column.
TEST(EntityDefinitions, ColumnIdentifiersNameTheMembersColumn) {
  EXPECT_EQ(entities::column_iden(&ContextTask::list_id), "list_id");
  // Positions count from zero in declared order: id 0, context_id 1, title 2, description 3,
  // status 4, list_id 5. Moving a column in the definition of ContextTask changes this number.
  EXPECT_EQ(ContextTaskUpdateForm::index_of(&ContextTask::list_id), 5u);
  EXPECT_EQ(entities::column_iden(&ProjectTaskList::is_collapsed), "is_collapsed");
  // The select names each declared column instead of using a star. That is how the extra
  // description column of the member table stays out of the result.
  EXPECT_EQ(entities::select_all_sql<ContextGroupMemberRow>(),
            "SELECT \"id\", \"group_id\", \"context_id\", \"position\", \"created_at\", "
            "\"updated_at\" FROM \"context_group_members\"");
}

// JSON shapes ---------------------------------------------------------------------------------

TEST_F(RecordJson, ProjectWritesAll19KeysInOrderWithNullsForAbsentValues) {
  // The fixture's insert gives only id, name, path and the two times, so this case shows defaults
  // and NULLs together. Absent values are written as null and keep their key; the flags come out
  // as false, not as 0.
  Project bare = read_one("SELECT * FROM projects WHERE id = 'p1'", read_project_row);
  EXPECT_EQ(serialize_project(bare).dump(),
            R"({"id":"p1","name":"Atlas","path":"/work/atlas","notebookRootName":".tamsork",)"
            R"("description":null,"tags":null,"gitConnected":false,"gitUrl":null,)"
            R"("gitBranch":null,"gitRemote":null,"lastCommitSha":null,"lastSyncedAt":null,)"
            R"("createdAt":1700000000000,"updatedAt":1700000000001,"lastOpenedAt":null,)"
            R"("isPinned":false,"selectedRepoId":null,"openInApp":null,"contextView":null})");

  // Every optional column now has a value, and some are chosen as edges: is_pinned = 2 has to come
  // out as true, last_synced_at = -5 has to keep its sign, and selected_repo_id names a repository
  // that is not in the table, yet is passed on unchanged.
  db_.execute(
      "UPDATE projects SET notebook_root_name = '.', description = 'd', tags = 't',"
      " git_connected = 1, git_url = 'u', git_branch = 'main', git_remote = 'origin',"
      " last_commit_sha = 'abc', last_synced_at = -5, last_opened_at = 7, is_pinned = 2,"
      " selected_repo_id = 'gone', open_in_app = 'vscode', context_view = 'group:g1'"
      " WHERE id = 'p1'");
  // The row is read again because a record is a copy of what was stored at the time; the update
  // does not reach the earlier one.
  Project full = read_one("SELECT * FROM projects WHERE id = 'p1'", read_project_row);
  EXPECT_EQ(serialize_project(full).dump(),
            R"({"id":"p1","name":"Atlas","path":"/work/atlas","notebookRootName":".",)"
            R"("description":"d","tags":"t","gitConnected":true,"gitUrl":"u",)"
            R"("gitBranch":"main","gitRemote":"origin","lastCommitSha":"abc","lastSyncedAt":-5,)"
            R"("createdAt":1700000000000,"updatedAt":1700000000001,"lastOpenedAt":7,)"
            R"("isPinned":true,"selectedRepoId":"gone","openInApp":"vscode",)"
            R"("contextView":"group:g1"})");
}

// The description is left out of the insert to show that it is written as null, while order_index,
// a required 32-bit column, appears as a plain number.
TEST_F(RecordJson, ProjectRepo) {
  db_.execute(
      "INSERT INTO project_repos (id, project_id, name, path, order_index, created_at,"
      " updated_at) VALUES ('r1', 'p1', 'api', '/work/atlas/api', 3, 100, 200)");
  ProjectRepo repo = read_one("SELECT * FROM project_repos WHERE id = 'r1'", read_project_repo_row);
  EXPECT_EQ(serialize_project_repo(repo).dump(),
            R"({"id":"r1","projectId":"p1","name":"api","path":"/work/atlas/api",)"
            R"("description":null,"orderIndex":3,"createdAt":100,"updatedAt":200})");
}

TEST_F(RecordJson, ContextNoteTakesItsListAndNormalisedTypeFromTheCaller) {
  db_.execute(
      "INSERT INTO session_context_notes (id, context_id, title, note_type, created_at,"
      " updated_at) VALUES ('n1', 'c1', 'Plan', 'Note', 5, 6)");
  // The note's row has no list column, and its type is kept with its capital letter. Both the list
  // and the type to send are therefore handed to make_context_note separately, as the next steps
  // show.
  ContextNoteRow row =
      read_one("SELECT * FROM session_context_notes WHERE id = 'n1'", read_context_note_row);
  EXPECT_EQ(row.note_type, "Note");  // read as stored
  EXPECT_EQ(row.order_index, std::nullopt);

  // The third argument wins over the stored type: the row says "Note", the JSON says "note". No
  // list is given, so listId is written as null instead of being dropped.
  EXPECT_EQ(serialize_context_note(make_context_note(row, std::nullopt, "note")).dump(),
            R"({"id":"n1","contextId":"c1","title":"Plan","description":null,)"
            R"("orderIndex":null,"noteType":"note","listId":null,"createdAt":5,"updatedAt":6})");

  // Changes the record in memory only; the database row keeps its NULLs. The row's type is still
  // "Note" when "reference" is passed below, which shows again that the output type comes from the
  // argument. The order -2 checks that a negative position is written as it is.
  row.description = "why";
  row.order_index = -2;
  EXPECT_EQ(serialize_context_note(make_context_note(row, "l1", "reference")).dump(),
            R"({"id":"n1","contextId":"c1","title":"Plan","description":"why",)"
            R"("orderIndex":-2,"noteType":"reference","listId":"l1","createdAt":5,)"
            R"("updatedAt":6})");
}

TEST_F(RecordJson, NoteAndTaskListsOfAContextShareOneShape) {
  // One set of columns and values goes into both tables, so any difference between the two JSON
  // texts can only come from the readers or the serializer. The stored 1 for is_collapsed is
  // expected back as true.
  const std::string values = "VALUES ('l1', 'c1', 'Inbox', NULL, 1, 4, 10, 11)";
  const std::string columns =
      " (id, context_id, title, parent_list_id, is_collapsed, order_index, created_at,"
      " updated_at) ";
  db_.execute("INSERT INTO session_context_note_lists" + columns + values);
  db_.execute("INSERT INTO session_context_task_lists" + columns + values);
  const std::string expected =
      R"({"id":"l1","contextId":"c1","title":"Inbox","parentListId":null,"isCollapsed":true,)"
      R"("orderIndex":4,"createdAt":10,"updatedAt":11})";

  auto notes =
      read_one("SELECT * FROM session_context_note_lists", read_context_list_row<ContextNoteList>);
  auto tasks =
      read_one("SELECT * FROM session_context_task_lists", read_context_list_row<ContextTaskList>);
  EXPECT_EQ(serialize_context_note_list(notes).dump(), expected);
  // The same serializer accepts the task list type too, and the text must match to the last
  // character. A key added for one kind of list would have to be added for the other, or this
  // comparison fails.
  EXPECT_EQ(serialize_context_note_list(tasks).dump(), expected);
}

TEST_F(RecordJson, ContextDocumentWritesIssueOnlyWhenThereIsOne) {
  // Link type, relative folder and order are not given, so the expected text also fixes their
  // defaults: "file", an empty string and 0. The empty folder is written as "", in contrast to the
  // missing source path, which is null.
  db_.execute(
      "INSERT INTO session_context_documents (id, context_id, file_path, file_name,"
      " created_at, updated_at) VALUES ('d1', 'c1', 'docs/a.md', 'a.md', 30, 31)");
  ContextDocument document{
      read_one("SELECT * FROM session_context_documents", read_context_document_row), std::nullopt};
  // The closing brace is left off on purpose: each case supplies the end of the object, either the
  // brace alone or the issue followed by it.
  const std::string row_keys =
      R"({"id":"d1","contextId":"c1","filePath":"docs/a.md","fileName":"a.md",)"
      R"("linkType":"file","sourcePath":null,"relativeFolder":"","orderIndex":0,)"
      R"("createdAt":30,"updatedAt":31)";

  // An issue to attach and the text expected after the keys of the row.
  struct Case {
    std::optional<ContextDocumentIssue> issue;
    std::string tail;
  };
  // Absent parts of an issue are dropped from the object, whereas absent columns of a record are
  // written as null. The last case leaves out only the message, so a writer that stopped at the
  // first absent part would lose candidatePath and fail.
  const Case cases[] = {
      {std::nullopt, "}"},
      {ContextDocumentIssue{"missing", std::nullopt, std::nullopt},
       R"(,"issue":{"status":"missing"}})"},
      {ContextDocumentIssue{"moved", "It moved.", "docs/b.md"},
       R"(,"issue":{"status":"moved","message":"It moved.","candidatePath":"docs/b.md"}})"},
      {ContextDocumentIssue{"moved", std::nullopt, "docs/b.md"},
       R"(,"issue":{"status":"moved","candidatePath":"docs/b.md"}})"},
  };
  for (const auto& c : cases) {
    // The same document is reused, so the keys of the row must stay identical in every case and
    // only the issue may change the text.
    document.issue = c.issue;
    EXPECT_EQ(serialize_context_document(document).dump(), row_keys + c.tail);
  }
}

TEST_F(RecordJson, SessionContextWithNothingOptional) {
  db_.execute("UPDATE session_contexts SET group_id = NULL WHERE id = 'c1'");
  // With no notes and no linked paths given, both keys are still written, as empty arrays and not
  // as null. Clients can thus loop over them without a check, while the absent single values
  // around them are null.
  SessionContext context = make_session_context(
      read_one("SELECT * FROM session_contexts WHERE id = 'c1'", read_session_context_row), {}, {});
  EXPECT_EQ(serialize_session_context(context).dump(),
            R"({"id":"c1","projectId":"p1","name":"Draft","description":null,)"
            R"("createdAt":1700000000,"updatedAt":1700000001,"completedAt":null,"retro":null,)"
            R"("notes":[],"linkedPaths":[],"status":"active","tabOrder":null,"view":null,)"
            R"("lastOpenDocPath":null,"isWelcome":false,"kind":null})");
}

TEST_F(RecordJson, SessionContextCarriesNotesAndLinksButNeverItsGroup) {
  // The older group table is the only thing a context's group_id may name.
  db_.execute(
      "INSERT INTO session_context_groups (id, project_id, name, created_at, updated_at)"
      " VALUES ('old', 'p1', 'Old', 1, 1);"
      "UPDATE session_contexts SET group_id = 'old', description = 'd', status = 'completed',"
      " tab_order = 2, view = '{}', last_open_doc_path = 'a.md', completed_at = 1700000500,"
      " retro = 'r', is_welcome = 1, kind = 'build' WHERE id = 'c1'");
  // The reader does keep the group id, which the next check proves. Its absence from the JSON
  // below is therefore the doing of the later steps and not of a failed read.
  SessionContextRow row =
      read_one("SELECT * FROM session_contexts WHERE id = 'c1'", read_session_context_row);
  EXPECT_EQ(row.group_id, "old");

  // The note is built by hand, since make_session_context takes notes and links from its caller.
  // Its order is 0, which must be written as 0: a writer that treated zero as absent would give
  // null here.
  ContextNote note = make_context_note(
      ContextNoteRow{"n1", "c1", "Plan", std::nullopt, 0, "note", 5, 6}, "l1", "note");
  // The links are expected in the order in which they are passed, folder first and then file, and
  // each keeps its own pathType. Neither path has to exist on disk for this test.
  SessionContext context = make_session_context(
      row, {note}, {LinkedPath{"docs", "folder"}, LinkedPath{"docs/a.md", "file"}});
  EXPECT_EQ(serialize_session_context(context).dump(),
            R"({"id":"c1","projectId":"p1","name":"Draft","description":"d",)"
            R"("createdAt":1700000000,"updatedAt":1700000001,"completedAt":1700000500,)"
            R"("retro":"r","notes":[{"id":"n1","contextId":"c1","title":"Plan",)"
            R"("description":null,"orderIndex":0,"noteType":"note","listId":"l1",)"
            R"("createdAt":5,"updatedAt":6}],"linkedPaths":[{"path":"docs",)"
            R"("pathType":"folder"},{"path":"docs/a.md","pathType":"file"}],)"
            R"("status":"completed","tabOrder":2,"view":"{}","lastOpenDocPath":"a.md",)"
            R"("isWelcome":true,"kind":"build"})");
}

TEST_F(RecordJson, GroupAndItsMemberWithTheMembersContext) {
  db_.execute(
      "INSERT INTO context_groups (id, project_id, name, created_at, updated_at)"
      " VALUES ('g1', 'p1', 'Launch', 40, 41);"
      "INSERT INTO context_group_members (id, group_id, context_id, description, position,"
      " created_at, updated_at) VALUES ('m1', 'g1', 'c1', 'ignored', 2, 42, 43);"
      "UPDATE session_contexts SET kind = 'series' WHERE id = 'c1'");
  // No position is given for the group, so the 0 in the expected text is the table's default, in
  // contrast to the member's explicit 2.
  ContextGroup group = read_one("SELECT * FROM context_groups", read_context_group_row);
  EXPECT_EQ(serialize_context_group(group).dump(),
            R"({"id":"g1","projectId":"p1","name":"Launch","description":null,"position":0,)"
            R"("createdAt":40,"updatedAt":41})");

  // A member read with every table column, description included, still has six fields.
  ContextGroupMemberRow row =
      read_one("SELECT * FROM context_group_members", read_group_member_row);
  // Comparing the whole record proves more than the six fields: the star query also returned a
  // description holding "ignored", and the reader, which goes by column name, was not thrown off
  // by it. The extra parentheses keep the commas of the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(row, (ContextGroupMemberRow{"m1", "g1", "c1", 2, 42, 43}));
  SessionContextRow context =
      read_one("SELECT * FROM session_contexts WHERE id = 'c1'", read_session_context_row);
  // The member's own fields come first, then those copied from the context under a "context"
  // prefix. The prefix keeps the two apart, since both records have an id, and times of their own.
  // The context's missing completion time and description are written as null.
  EXPECT_EQ(serialize_context_group_member(group_member_with_context(row, context)).dump(),
            R"({"id":"m1","groupId":"g1","contextId":"c1","position":2,"createdAt":42,)"
            R"("updatedAt":43,"contextName":"Draft","contextStatus":"active",)"
            R"("contextCompletedAt":null,"contextDescription":null,"contextKind":"series"})");
}

// The stored path is relative and must come out that way, without the notebook's path
// "/work/atlas" put in front. The colour "gray" is not in the insert; it is the table's default.
TEST_F(RecordJson, MarkerKeepsItsStoredPath) {
  db_.execute(
      "INSERT INTO markers (id, project_id, entity_path, entity_type, created_at)"
      " VALUES ('k1', 'p1', 'docs/plan.md', 'file', 50)");
  Marker marker = read_one("SELECT * FROM markers", read_marker_row);
  EXPECT_EQ(serialize_marker(marker).dump(),
            R"({"id":"k1","projectId":"p1","entityPath":"docs/plan.md","entityType":"file",)"
            R"("color":"gray","label":null,"description":null,"createdAt":50})");
}

// These records are built in memory, so no fixture is needed. The suite has a name of its own
// because GoogleTest does not allow TEST and TEST_F to share one suite name.
TEST(RecordJsonValues, UserProfileAndAccountState) {
  EXPECT_EQ(serialize_user_profile(
                UserProfile{"local", std::nullopt, std::nullopt, 1700000000000, 1700000000999})
                .dump(),
            R"({"id":"local","displayName":null,"avatarPath":null,"createdAt":1700000000000,)"
            R"("updatedAt":1700000000999})");
  EXPECT_EQ(serialize_user_profile(UserProfile{"local", "Ada", "/a.png", 1, 2}).dump(),
            R"({"id":"local","displayName":"Ada","avatarPath":"/a.png","createdAt":1,)"
            R"("updatedAt":2})");

  // The fields are set by position, so their order has to follow the struct. A count of 0 and a
  // negative time are real values and must be written as numbers; only the two empty optionals
  // become null.
  AccountState state{"0f8e6c1a-1b2c-4d3e-8f4a-5b6c7d8e9f00",
                     std::nullopt,
                     "a@b.c",
                     "pending",
                     0,
                     -1700000000000,
                     std::nullopt,
                     true,
                     "linux"};
  EXPECT_EQ(serialize_account_state(state).dump(),
            R"({"installId":"0f8e6c1a-1b2c-4d3e-8f4a-5b6c7d8e9f00","supabaseUserId":null,)"
            R"("email":"a@b.c","onboardingAccountStep":"pending","accountPromptCount":0,)"
            R"("accountPromptNextAt":-1700000000000,"lastActivityPing":null,)"
            R"("usagePingEnabled":true,"platform":"linux"})");
}

// Reading rows --------------------------------------------------------------------------------

TEST_F(RecordRead, FailuresNameTheFirstColumnThatCannotBeRead) {
  // Stores values that the tables accept but the records cannot hold. 2147483648 is one more than
  // the largest 32-bit integer, and 'first' is kept by SQLite as text because it does not convert
  // to a number. The readers are what must refuse them.
  db_.execute(
      "INSERT INTO project_repos (id, project_id, name, path, order_index, created_at,"
      " updated_at) VALUES ('r1', 'p1', 'api', '/api', 2147483648, 1, 2);"
      "INSERT INTO context_groups (id, project_id, name, position, created_at, updated_at)"
      " VALUES ('g1', 'p1', 'G', 'first', 1, 2);"
      "UPDATE session_contexts SET tab_order = 2147483648 WHERE id = 'c1'");
  // The readers return different record types; wrapping each in a function that returns nothing
  // lets them share one table of cases.
  struct Case {
    const char* what;
    std::string sql;
    std::function<void(const Row&)> read;
    std::string error;
  };
  // Three kinds of failure have their own wording: a missing column, a NULL where a value is
  // required, and a value of the wrong type or size. The first case also shows the order of
  // reading: description, order_index, note_type and both times are all missing, but the first two
  // are optional, so note_type is the column named. Reordering the reads in a reader can therefore
  // change these texts.
  const std::vector<Case> cases = {
      {"required column missing from the result",
       "SELECT id, project_id, title FROM (SELECT 'n' AS id, 'p1' AS project_id, 't' AS title)",
       [](const Row& r) { read_project_note_row(r); },
       "Query Error: no column found for name: note_type"},
      {"linked folder without its path", "SELECT 'f' AS id, 'c1' AS context_id, 1 AS created_at",
       [](const Row& r) { read_linked_folder_row(r); },
       "Query Error: no column found for name: folder_path"},
      {"NULL in a required column, the earlier of two",
       "SELECT 'n' AS id, 'p1' AS project_id, NULL AS title, NULL AS note_type,"
       " 1 AS created_at, 2 AS updated_at",
       [](const Row& r) { read_project_note_row(r); },
       "Type Error: A null value was encountered while decoding \"title\""},
      {"task time text NULL",
       "SELECT 't' AS id, 'c1' AS context_id, 'T' AS title, 'open' AS status,"
       " 0 AS order_index, NULL AS created_at, 'x' AS updated_at",
       [](const Row& r) { read_context_task_row(r); },
       "Type Error: A null value was encountered while decoding \"created_at\""},
      {"context status NULL",
       "SELECT 'c' AS id, 'p1' AS project_id, 'n' AS name, NULL AS status, 1 AS created_at,"
       " 2 AS updated_at, 0 AS is_welcome",
       [](const Row& r) { read_session_context_row(r); },
       "Type Error: A null value was encountered while decoding \"status\""},
      {"tab order past the 32-bit range", "SELECT * FROM session_contexts WHERE id = 'c1'",
       [](const Row& r) { read_session_context_row(r); },
       "Query Error: error occurred while decoding column \"tab_order\": out of range "
       "integral type conversion attempted"},
      {"repository order past the 32-bit range", "SELECT * FROM project_repos",
       [](const Row& r) { read_project_repo_row(r); },
       "Query Error: error occurred while decoding column \"order_index\": out of range "
       "integral type conversion attempted"},
      {"text where an integer belongs", "SELECT * FROM context_groups",
       [](const Row& r) { read_context_group_row(r); },
       "Query Error: error occurred while decoding column \"position\": mismatched types; "
       "expected INTEGER, stored TEXT"},
      {"integer where optional text belongs, which is no absent value",
       "SELECT 'k' AS id, 'p1' AS project_id, 'a' AS entity_path, 'file' AS entity_type,"
       " 'red' AS color, 7 AS label, 1 AS created_at",
       [](const Row& r) { read_marker_row(r); },
       "Query Error: error occurred while decoding column \"label\": mismatched types; "
       "expected TEXT, stored INTEGER"},
      {"integer where task time text belongs",
       "SELECT 't' AS id, 'c1' AS context_id, 'T' AS title, 'open' AS status,"
       " 0 AS order_index, 1700000000 AS created_at, 'x' AS updated_at",
       [](const Row& r) { read_context_task_row(r); },
       "Query Error: error occurred while decoding column \"created_at\": mismatched types; "
       "expected TEXT, stored INTEGER"},
  };
  // The error text is compared as a whole, prefix and punctuation included, so rewording a message
  // counts as a change of behaviour here. The record itself is thrown away; only the failure
  // matters.
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] {
                read_one(c.sql, [&](const Row& r) {
                  c.read(r);
                  return 0;
                });
              }),
              c.error)
        << c.what;
  }
}

TEST_F(RecordRead, ThirtyTwoBitBoundsRead) {
  // The two ends of the 32-bit range are the last values that still read. 2147483648, just past
  // the upper end, is refused in the test of failures above. Comparing with a 64-bit number means
  // that a value cut short on the way could not pass as equal.
  for (std::int64_t stored : {INT64_C(2147483647), INT64_C(-2147483648)}) {
    db_.execute("UPDATE session_contexts SET tab_order = " + std::to_string(stored));
    auto row = read_one("SELECT * FROM session_contexts", read_session_context_row);
    EXPECT_EQ(row.tab_order, stored);
  }
}

TEST_F(RecordRead, AbsentOptionalsAreNotZeroOrEmpty) {
  // A note's NULL order stays absent; a result without an optional column reads as absent.
  db_.execute(
      "INSERT INTO project_notes (id, project_id, title, created_at, updated_at)"
      " VALUES ('n1', 'p1', 'T', 1, 2)");
  ProjectNoteRow note = read_one("SELECT * FROM project_notes", read_project_note_row);
  // Description and order are absent, not an empty string and 0, while the type, also left out of
  // the insert, reads as the table's default "note".
  EXPECT_EQ(note, (ProjectNoteRow{"n1", "p1", "T", std::nullopt, std::nullopt, "note", 1, 2}));

  // The optional columns are left out of the query itself, not merely NULL. For them a missing
  // column reads as absent, whereas a missing required column is an error, so this list has to
  // name every required one.
  SessionContextRow context = read_one(
      "SELECT id, project_id, name, status, created_at, updated_at, is_welcome"
      " FROM session_contexts",
      read_session_context_row);
  EXPECT_EQ(context.kind, std::nullopt);
  EXPECT_EQ(context.tab_order, std::nullopt);

  // The same rule for a notebook: eight required columns are selected and the optional ones are
  // left out.
  Project project = read_one(
      "SELECT id, name, path, notebook_root_name, git_connected, created_at, updated_at,"
      " is_pinned FROM projects",
      read_project_row);
  EXPECT_EQ(project.context_view, std::nullopt);
}

TEST_F(RecordRead, BooleansAreTrueForEveryNonZeroValue) {
  // The fixture already holds a notebook and a context. These two inserts add the remaining rows,
  // so that each updated table has exactly one row and neither the updates nor the reads need a
  // WHERE clause.
  db_.execute(
      "INSERT INTO project_note_lists (id, project_id, title, created_at, updated_at)"
      " VALUES ('l1', 'p1', 'L', 1, 2);"
      "INSERT INTO session_context_task_lists (id, context_id, title, created_at, updated_at)"
      " VALUES ('l2', 'c1', 'L', 1, 2)");
  // Besides 0 and 1, the values 2 and -1 rule out a reader that tests for equality with 1 or for
  // being greater than zero.
  for (int stored : {0, 1, 2, -1}) {
    const std::string value = std::to_string(stored);
    // One call runs all four updates, so every table holds the same number before anything is
    // read. The five flags pass through different readers, which is why each is checked on its
    // own.
    db_.execute("UPDATE project_note_lists SET is_collapsed = " + value + ";" +
                "UPDATE session_context_task_lists SET is_collapsed = " + value + ";" +
                "UPDATE session_contexts SET is_welcome = " + value + ";" +
                "UPDATE projects SET is_pinned = " + value + ", git_connected = " + value);
    const bool expected = stored != 0;
    EXPECT_EQ(read_one("SELECT * FROM project_note_lists", read_project_list_row<ProjectNoteList>)
                  .is_collapsed,
              expected)
        << stored;
    EXPECT_EQ(
        read_one("SELECT * FROM session_context_task_lists", read_context_list_row<ContextTaskList>)
            .is_collapsed,
        expected)
        << stored;
    EXPECT_EQ(read_one("SELECT * FROM session_contexts", read_session_context_row).is_welcome,
              expected)
        << stored;
    // Both flags of the notebook come from one read, so a reader that mixed up columns is not
    // detected here; they always hold the same value. The JSON test of a full notebook has the
    // same limit.
    Project project = read_one("SELECT * FROM projects", read_project_row);
    EXPECT_EQ(project.is_pinned, expected) << stored;
    EXPECT_EQ(project.git_connected, expected) << stored;
  }
}

TEST_F(RecordRead, NotebookListsOfBothTablesReadAlike) {
  const std::string columns =
      " (id, project_id, title, parent_list_id, is_collapsed, order_index, created_at,"
      " updated_at) ";
  // The parent list is inserted first, in each table, because the second list refers to it through
  // parent_list_id.
  db_.execute("INSERT INTO project_note_lists" + columns +
              "VALUES ('top', 'p1', 'Top', NULL, 0, 0, 1, 1)");
  db_.execute("INSERT INTO project_task_lists" + columns +
              "VALUES ('top', 'p1', 'Top', NULL, 0, 0, 1, 1)");
  // The flag is stored as 3 and expected as true, so this also covers a value other than 0 and 1
  // in both tables.
  const std::string values = "VALUES ('l1', 'p1', 'Sub', 'top', 3, 9, 100, 200)";
  db_.execute("INSERT INTO project_note_lists" + columns + values);
  db_.execute("INSERT INTO project_task_lists" + columns + values);

  auto notes = read_one("SELECT * FROM project_note_lists WHERE id = 'l1'",
                        read_project_list_row<ProjectNoteList>);
  auto tasks = read_one("SELECT * FROM project_task_lists WHERE id = 'l1'",
                        read_project_list_row<ProjectTaskList>);
  EXPECT_EQ(notes, (ProjectNoteList{"l1", "p1", "Sub", "top", true, 9, 100, 200}));
  EXPECT_EQ(tasks, (ProjectTaskList{"l1", "p1", "Sub", "top", true, 9, 100, 200}));

  // A list whose parent is deleted reads as a top-level list.
  db_.execute("DELETE FROM project_task_lists WHERE id = 'top'");
  // Only the child list is left, so the query needs no WHERE clause. That it is found at all shows
  // that deleting a parent does not delete its children; the reference is cleared instead.
  EXPECT_EQ(read_one("SELECT * FROM project_task_lists", read_project_list_row<ProjectTaskList>)
                .parent_list_id,
            std::nullopt);
}

TEST_F(RecordRead, NotebookTaskKeepsWhatIsStored) {
  // The task is marked completed but gets no completed_at. The reader has to report exactly that
  // pair, without deriving one from the other.
  db_.execute(
      "INSERT INTO project_task_lists (id, project_id, title, created_at, updated_at)"
      " VALUES ('l1', 'p1', 'L', 1, 1);"
      "INSERT INTO project_tasks (id, project_id, title, status, order_index, list_id,"
      " created_at, updated_at) VALUES ('t1', 'p1', 'Ship', 'completed', 4, 'l1', 10, 20)");
  EXPECT_EQ(
      read_one("SELECT * FROM project_tasks", read_project_task_row),
      (ProjectTask{"t1", "p1", "Ship", std::nullopt, "completed", std::nullopt, 4, "l1", 10, 20}));
  // Deleting the list leaves the task without one; no completion time is made up.
  db_.execute("DELETE FROM project_task_lists");
  // The task must outlive its list: if the deletion removed it as well, read_one would throw for
  // want of a row.
  EXPECT_EQ(read_one("SELECT * FROM project_tasks", read_project_task_row).list_id, std::nullopt);
}

TEST_F(RecordRead, ContextTaskTimesStayTextAsStored) {
  // The two times name the same moment to the second, 10:00 at +02:00 and 08:00 UTC, but differ in
  // offset and in fractional digits. Comparing them as text means that parsing and writing them
  // again, even correctly, would fail. The linked task 'pt1' is not in any table and is still read
  // back.
  db_.execute(
      "INSERT INTO session_context_task_lists (id, context_id, title, created_at, updated_at)"
      " VALUES ('l1', 'c1', 'L', 1, 1);"
      "INSERT INTO session_context_tasks (id, context_id, title, status, list_id,"
      " completed_at, order_index, linked_task_id, created_at, updated_at) VALUES"
      " ('t1', 'c1', 'Ship', 'open', 'l1', NULL, 2, 'pt1', '2024-05-01T10:00:00.123456+02:00',"
      " '2024-05-01T08:00:00Z')");
  EXPECT_EQ(read_one("SELECT * FROM session_context_tasks", read_context_task_row),
            (ContextTask{"t1", "c1", "Ship", std::nullopt, "open", "l1", std::nullopt, 2, "pt1",
                         "2024-05-01T10:00:00.123456+02:00", "2024-05-01T08:00:00Z"}));
}

TEST_F(RecordRead, DocumentAndLinkedFolderRows) {
  // Here the columns that the JSON test left to their defaults hold values, so a reader that
  // returned defaults in place of stored data would show. The absolute path and the relative
  // folder are expected unchanged.
  db_.execute(
      "INSERT INTO session_context_documents (id, context_id, file_path, file_name, link_type,"
      " source_path, relative_folder, order_index, created_at, updated_at) VALUES"
      " ('d1', 'c1', '/abs/a.md', 'a.md', 'file', '/src', 'sub', 3, 30, 31);"
      "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at)"
      " VALUES ('f1', 'c1', 'docs', 32)");
  EXPECT_EQ(
      read_one("SELECT * FROM session_context_documents", read_context_document_row),
      (ContextDocumentRow{"d1", "c1", "/abs/a.md", "a.md", "file", "/src", "sub", 3, 30, 31}));
  // A linked folder has a creation time only, hence four fields and no update time.
  EXPECT_EQ(read_one("SELECT * FROM session_context_linked_folders", read_linked_folder_row),
            (ContextLinkedFolder{"f1", "c1", "docs", 32}));
}

TEST_F(RecordRead, ClipRow) {
  // The escape becomes a real line break inside the SQL text, and it must come back unchanged in
  // the content. The description is left out and reads as absent.
  db_.execute(
      "INSERT INTO clips (id, project_id, name, content, created_at, updated_at)"
      " VALUES ('x1', 'p1', 'Snippet', 'line 1\nline 2', 60, 61)");
  EXPECT_EQ(read_one("SELECT * FROM clips", read_clip_row),
            (Clip{"x1", "p1", "Snippet", std::nullopt, "line 1\nline 2", 60, 61}));
}

// Tolerant readers of profile and integration rows --------------------------------------------

TEST_F(RecordRead, RowGetIntegerNamesTheColumnAndTheNarrowReadsCause) {
  EXPECT_EQ(read_one("SELECT 5 AS n", [](const Row& r) { return row_get_integer(r, "n"); }), 5);
  // 1099511627776 is 2 to the power of 40, far past 32 bits, so this proves that the value is
  // returned in full width.
  EXPECT_EQ(
      read_one("SELECT 1099511627776 AS n", [](const Row& r) { return row_get_integer(r, "n"); }),
      INT64_C(1099511627776));

  struct Case {
    std::string sql;
    std::string error;
  };
  // The message has two parts: a fixed opening with the column's name, then the whole text of the
  // underlying error. The three cases cover a NULL, a value of the wrong type and a missing
  // column, so the cause stays recognisable after wrapping.
  const Case cases[] = {
      {"SELECT NULL AS n",
       "Custom Error: Failed to parse 'n' as integer: Type Error: A null value was encountered "
       "while decoding \"n\""},
      {"SELECT 'five' AS n",
       "Custom Error: Failed to parse 'n' as integer: Query Error: error occurred while "
       "decoding column \"n\": mismatched types; expected INTEGER, stored TEXT"},
      {"SELECT 1 AS m",
       "Custom Error: Failed to parse 'n' as integer: Query Error: no column found for name: n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        error_text([&] { read_one(c.sql, [](const Row& r) { return row_get_integer(r, "n"); }); }),
        c.error)
        << c.sql;
  }
}

TEST_F(RecordRead, IntegrationPreferences) {
  // The migrations seed five integrations with VSCode as the default.
  IntegrationPreference vscode = read_one(
      "SELECT * FROM integration_preferences WHERE id = 'vscode'", read_integration_preference_row);
  EXPECT_EQ(vscode.label, "VSCode");
  EXPECT_TRUE(vscode.enabled);
  EXPECT_EQ(vscode.sort_order, 2);
  EXPECT_TRUE(vscode.is_default);

  // The narrowing of sort_order is pinned with two numbers. 4294967297 is 2 to the power of 32
  // plus 1 and keeps its low 32 bits, which are 1; 2147483648 lands on the smallest 32-bit
  // integer. Neither raises an error, unlike tab_order, where the same overflow is refused.
  db_.execute(
      "UPDATE integration_preferences SET enabled = 2, sort_order = 4294967297,"
      " updated_at = 1700000000123 WHERE id = 'cursor';"
      "UPDATE integration_preferences SET sort_order = 2147483648 WHERE id = 'codex'");
  // The whole row is compared, so enabled = 2 must read as true while the update time, which is
  // stored past the 32-bit range, keeps all its digits.
  EXPECT_EQ(read_one("SELECT * FROM integration_preferences WHERE id = 'cursor'",
                     read_integration_preference_row),
            (IntegrationPreference{"cursor", "Cursor", true, 1, false, 1700000000123}));
  EXPECT_EQ(read_one("SELECT * FROM integration_preferences WHERE id = 'codex'",
                     read_integration_preference_row)
                .sort_order,
            INT32_MIN);

  struct Case {
    std::string sql;
    std::string error;
  };
  // Id and label have a wording of their own, while the integer columns share that of
  // row_get_integer. In the third case sort_order is text and is_default is NULL; the error names
  // sort_order, so it has to be read before is_default.
  const Case cases[] = {
      {"SELECT NULL AS id, 'L' AS label, 1 AS enabled, 0 AS sort_order, 0 AS is_default,"
       " 1 AS updated_at",
       "Custom Error: Failed to parse integration id: Type Error: A null value was encountered "
       "while decoding \"id\""},
      {"SELECT 'x' AS id, NULL AS label, 1 AS enabled, 0 AS sort_order, 0 AS is_default,"
       " 1 AS updated_at",
       "Custom Error: Failed to parse integration label: Type Error: A null value was "
       "encountered while decoding \"label\""},
      {"SELECT 'x' AS id, 'L' AS label, 1 AS enabled, 'top' AS sort_order, NULL AS is_default,"
       " 1 AS updated_at",
       "Custom Error: Failed to parse 'sort_order' as integer: Query Error: error occurred "
       "while decoding column \"sort_order\": mismatched types; expected INTEGER, stored TEXT"},
      {"SELECT 'x' AS id, 'L' AS label, 1 AS enabled, 0 AS sort_order, 0 AS is_default",
       "Custom Error: Failed to parse 'updated_at' as integer: Query Error: no column found for "
       "name: updated_at"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] { read_one(c.sql, read_integration_preference_row); }), c.error)
        << c.sql;
  }
}

TEST(RecordTrim, TrimToOption) {
  // The input is optional as well, so an absent value and one that is blank after trimming give
  // the same result.
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  // White space here goes beyond ASCII: the no-break, ideographic and em spaces and the line
  // separator are trimmed too. They take several bytes each in UTF-8, so a check of single bytes
  // would miss them. The space inside "Ada Lovelace" stays, since only the ends are cut.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\t\n\u00a0\u3000", std::nullopt},
      {"  Ada Lovelace  ", "Ada Lovelace"},
      {"\u2003id-42\u2028", "id-42"},
      {"a", "a"},
  };
  for (const auto& c : cases) {
    // The placeholder in the message tells an absent input from an empty one, which would
    // otherwise look alike in a failure.
    EXPECT_EQ(trim_to_option(c.in), c.out) << c.in.value_or("<absent>");
  }
}

}  // namespace
}  // namespace tamsork_db
