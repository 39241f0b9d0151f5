// Inserting and updating rows through update forms: which slots reach the statement, what the
// table fills in, what comes back, and the failure texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

using entities::ColumnState;
using entities::SqlValue;

// A migrated workspace database holding notebook "p1", its context "c1" and note "n1".
class EntityForms : public ::testing::Test {
 protected:
  // Each test gets a fresh fixture, so rows and triggers never carry over from one test to
  // another. Note n1 starts with order_index 3 and description 'first', values that later tests
  // expect to survive or to be replaced.
  EntityForms() : db_(init_database_at(dir_ / "tamsork.db")) {
    db_.execute(
        "INSERT INTO projects (id, name, path, created_at, updated_at)"
        " VALUES ('p1', 'Atlas', '/work/atlas', 1000, 1000);"
        "INSERT INTO session_contexts (id, project_id, name, created_at, updated_at)"
        " VALUES ('c1', 'p1', 'Draft', 10, 10);"
        "INSERT INTO project_notes (id, project_id, title, description, order_index,"
        " created_at, updated_at) VALUES ('n1', 'p1', 'Plan', 'first', 3, 1, 1)");
  }

  // The query must give a row and name its column v. Counts are cast to TEXT by the callers
  // because the value is read as text; a NULL comes back as the word NULL.
  std::string text_of(const std::string& sql) {
    Statement statement = db_.prepare(sql);
    statement.step();
    Row row = statement.row();
    return row.is_null("v") ? "NULL" : row.text("v");
  }

  // Reads the table again on each call, and needs the row to exist because value() is taken
  // without a check.
  ProjectNoteRow note(const std::string& id) {
    return entities::find_by_id<ProjectNoteRow>(db_, id).value();
  }

  // Declared before the connection on purpose: members are built in this order and destroyed in
  // reverse, so the directory exists before the database is created in it and outlives the open
  // connection.
  testing::TempDir dir_;
  Connection db_;
};

using EntityInsert = EntityForms;
using EntityUpdate = EntityForms;

using testing::error_text;

// A form with only the key, the owner and the two times set.
template <typename List, typename Owner>
entities::UpdateForm<List> bare_list(Owner List::*owner, const std::string& owner_id) {
  // The owner comes as a member pointer because the column is project_id for a notebook's lists
  // and context_id for a context's. is_collapsed stays not set, so an insert shows the table's own
  // default.
  entities::UpdateForm<List> form;
  form.set(&List::id, "l1").set(owner, owner_id).set(&List::title, "Inbox");
  form.set(&List::created_at, std::int64_t{5}).set(&List::updated_at, std::int64_t{6});
  return form;
}

// Insert -------------------------------------------------------------------------------------

TEST_F(EntityInsert, SlotsLeftNotSetTakeTheTableDefaults) {
  ProjectNoteUpdateForm note;
  note.set(&ProjectNoteRow::id, "n2").set(&ProjectNoteRow::project_id, "p1");
  note.set(&ProjectNoteRow::title, "Idea").set(&ProjectNoteRow::created_at, std::int64_t{7});
  note.set(&ProjectNoteRow::updated_at, std::int64_t{8});
  // A slot left not set must stay out of the INSERT: writing NULL for it would suppress the
  // default "note". description and order_index have no default to take, so they come back absent.
  EXPECT_EQ(entities::insert(db_, note),
            (ProjectNoteRow{"n2", "p1", "Idea", std::nullopt, std::nullopt, "note", 7, 8}));

  // A new note list starts collapsed, a new task list expanded, at both levels.
  EXPECT_TRUE(entities::insert(db_, bare_list(&ProjectNoteList::project_id, "p1")).is_collapsed);
  EXPECT_FALSE(entities::insert(db_, bare_list(&ProjectTaskList::project_id, "p1")).is_collapsed);
  EXPECT_TRUE(entities::insert(db_, bare_list(&ContextNoteList::context_id, "c1")).is_collapsed);
  EXPECT_FALSE(entities::insert(db_, bare_list(&ContextTaskList::context_id, "c1")).is_collapsed);

  ProjectUpdateForm project;
  project.set(&Project::id, "p2").set(&Project::name, "Bare").set(&Project::path, "/bare");
  project.set(&Project::created_at, std::int64_t{1}).set(&Project::updated_at, std::int64_t{2});
  // The defaults are visible here because insert returns the row read back from the table, not the
  // contents of the form.
  Project stored = entities::insert(db_, project);
  EXPECT_EQ(stored.notebook_root_name, ".tamsork");
  EXPECT_FALSE(stored.is_pinned);
  EXPECT_FALSE(stored.git_connected);

  ContextDocumentUpdateForm document;
  document.set(&ContextDocumentRow::id, "d1").set(&ContextDocumentRow::context_id, "c1");
  document.set(&ContextDocumentRow::file_path, "a.md").set(&ContextDocumentRow::file_name, "a.md");
  document.set(&ContextDocumentRow::created_at, std::int64_t{1});
  document.set(&ContextDocumentRow::updated_at, std::int64_t{1});
  EXPECT_EQ(entities::insert(db_, document),
            (ContextDocumentRow{"d1", "c1", "a.md", "a.md", "file", std::nullopt, "", 0, 1, 1}));

  MarkerUpdateForm marker;
  marker.set(&Marker::id, "k1").set(&Marker::project_id, "p1").set(&Marker::entity_path, "a");
  marker.set(&Marker::entity_type, "folder").set(&Marker::created_at, std::int64_t{1});
  EXPECT_EQ(entities::insert(db_, marker).color, "gray");

  SessionContextUpdateForm context;
  context.set(&SessionContextRow::id, "c2").set(&SessionContextRow::project_id, "p1");
  context.set(&SessionContextRow::name, "New").set(&SessionContextRow::created_at, std::int64_t{1});
  context.set(&SessionContextRow::updated_at, std::int64_t{1});
  SessionContextRow new_context = entities::insert(db_, context);
  EXPECT_EQ(new_context.status, "active");
  EXPECT_FALSE(new_context.is_welcome);
  // Unlike status, kind gets no value from the table, so it stays absent.
  EXPECT_EQ(new_context.kind, std::nullopt);
}

TEST_F(EntityInsert, ReturnsTheRowAsStored) {
  ContextTaskUpdateForm task;
  task.set(&ContextTask::id, "t1").set(&ContextTask::context_id, "c1");
  // No task pt9 is inserted anywhere in this test, and the row must still be accepted: the link is
  // stored as plain text.
  task.set(&ContextTask::title, "Ship").set(&ContextTask::linked_task_id, "pt9");
  // Task times are text, where the notes and lists above use integers; they must come back exactly
  // as given.
  task.set(&ContextTask::created_at, "2024-05-01T10:00:00Z");
  task.set(&ContextTask::updated_at, "2024-05-01T10:00:00Z");
  ContextTask returned = entities::insert(db_, task);
  EXPECT_EQ(returned,
            (ContextTask{"t1", "c1", "Ship", std::nullopt, "open", std::nullopt, std::nullopt, 0,
                         "pt9", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"}));
  // A separate lookup by key confirms that the returned row is what the table holds.
  EXPECT_EQ(entities::find_by_id<ContextTask>(db_, "t1"), returned);

  // Booleans reach the table as the integers 0 and 1.
  ContextTaskListUpdateForm list = bare_list(&ContextTaskList::context_id, "c1");
  list.set(&ContextTaskList::is_collapsed, true);
  entities::insert(db_, list);
  // Joins the storage class and the value, so a flag stored as text would show up as text:true
  // instead of integer:1.
  EXPECT_EQ(text_of("SELECT typeof(is_collapsed) || ':' || is_collapsed AS v"
                    " FROM session_context_task_lists"),
            "integer:1");
}

TEST_F(EntityInsert, UnchangedSlotsAreWrittenLikeSetOnes) {
  // A copy of an existing note under a new key: only the key is set.
  ProjectNoteUpdateForm copy = ProjectNoteUpdateForm::from_record(note("n1"));
  copy.set(&ProjectNoteRow::id, "n2");
  EXPECT_EQ(entities::insert(db_, copy),
            (ProjectNoteRow{"n2", "p1", "Plan", "first", 3, "note", 1, 1}));
}

TEST_F(EntityInsert, Failures) {
  // Without a key the table's NOT NULL on id refuses the row.
  ClipUpdateForm keyless;
  keyless.set(&Clip::project_id, "p1").set(&Clip::name, "c").set(&Clip::content, "x");
  keyless.set(&Clip::created_at, std::int64_t{1}).set(&Clip::updated_at, std::int64_t{1});
  // SQLite lets a primary key that is not an INTEGER one hold NULL, so the refusal rests on the
  // column's own NOT NULL.
  EXPECT_EQ(error_text([&] { entities::insert(db_, keyless); }),
            "Execution Error: NOT NULL constraint failed: clips.id");

  // A row that is gone before it is read back.
  db_.execute(
      "CREATE TEMP TRIGGER drop_new_clip AFTER INSERT ON main.clips"
      " BEGIN DELETE FROM clips WHERE id = NEW.id; END");
  ClipUpdateForm vanishing = keyless;
  // With the key set, the INSERT itself succeeds. The trigger deletes the row within that same
  // statement, so it is the lookup afterwards that fails, with an error of its own.
  vanishing.set(&Clip::id, "x1");
  EXPECT_EQ(error_text([&] { entities::insert(db_, vanishing); }),
            "RecordNotFound Error: Failed to find inserted item");
}

// Update -------------------------------------------------------------------------------------

TEST_F(EntityUpdate, WritesOnlyTheSetSlots) {
  ProjectNoteUpdateForm form = ProjectNoteUpdateForm::from_record(note("n1"));
  // Another writer changes a column after the read; the update must not undo it.
  db_.execute("UPDATE project_notes SET description = 'theirs', order_index = 9");
  form.set(&ProjectNoteRow::title, "Renamed");
  // The form still carries 'first' and 3 as unchanged slots. Writing them back would return those
  // instead of 'theirs' and 9.
  EXPECT_EQ(entities::update(db_, form),
            (ProjectNoteRow{"n1", "p1", "Renamed", "theirs", 9, "note", 1, 1}));
}

TEST_F(EntityUpdate, AbsentOptionalValueWritesNull) {
  ProjectNoteUpdateForm form = ProjectNoteUpdateForm::from_record(note("n1"));
  // Setting nullopt is a real change to NULL, distinct from a slot that is not set or unchanged,
  // which the UPDATE would leave out.
  form.set(&ProjectNoteRow::description, std::nullopt);
  ProjectNoteRow updated = entities::update(db_, form);
  EXPECT_EQ(updated.description, std::nullopt);
  EXPECT_EQ(updated.order_index, 3);  // unchanged slot keeps what is stored
  EXPECT_EQ(text_of("SELECT typeof(description) AS v FROM project_notes"), "null");
}

TEST_F(EntityUpdate, WithoutASetSlotRunsNoStatementAndReturnsTheCurrentRow) {
  db_.execute(
      "CREATE TEMP TABLE update_log (id TEXT);"
      "CREATE TEMP TRIGGER log_note_update AFTER UPDATE ON main.project_notes"
      " BEGIN INSERT INTO update_log VALUES (NEW.id); END");
  ProjectNoteUpdateForm stale = ProjectNoteUpdateForm::from_record(note("n1"));
  // This direct UPDATE fires the trigger as well, so the log is emptied right after it; whatever
  // is counted later can only come from entities::update.
  db_.execute("UPDATE project_notes SET title = 'Now'; DELETE FROM update_log");

  // The form still says 'Plan', so 'Now' proves that the row was read from the table. An UPDATE
  // with no columns to set would not even be valid SQL.
  EXPECT_EQ(entities::update(db_, stale).title, "Now");
  EXPECT_EQ(text_of("SELECT CAST(COUNT(*) AS TEXT) AS v FROM update_log"), "0");

  // With the row gone the read-back fails; the missing UPDATE does not.
  db_.execute("DELETE FROM project_notes");
  EXPECT_EQ(error_text([&] { entities::update(db_, stale); }),
            "RecordNotFound Error: Failed to find updated item");
}

TEST_F(EntityUpdate, UnknownKeyUpdatesNothing) {
  ProjectNoteUpdateForm form;
  // Because title is set, the UPDATE does run and matches no row. That gives record_not_updated,
  // whereas a form without set slots goes straight to the read-back and reports RecordNotFound.
  form.set(&ProjectNoteRow::id, "missing").set(&ProjectNoteRow::title, "Ghost");
  try {
    entities::update(db_, form);
    FAIL() << "update of a missing key succeeded";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "None of the records are updated");
    EXPECT_EQ(error.kind(), ErrorKind::record_not_updated);
  }
  // Still only n1: an update never falls back to inserting the row.
  EXPECT_EQ(text_of("SELECT CAST(COUNT(*) AS TEXT) AS v FROM project_notes"), "1");
}

TEST_F(EntityUpdate, TheKeySlotChoosesTheRowAndIsNeverRenamed) {
  db_.execute(
      "INSERT INTO project_notes (id, project_id, title, created_at, updated_at)"
      " VALUES ('n2', 'p1', 'Other', 2, 2)");
  ProjectNoteUpdateForm form = ProjectNoteUpdateForm::from_record(note("n1"));
  // The key slot goes into the condition, not among the written columns. Though the form was read
  // from n1, the new title lands on n2; treating the key as a change would try to rename n1 to a
  // key already taken.
  form.set(&ProjectNoteRow::id, "n2").set(&ProjectNoteRow::title, "Retitled");
  EXPECT_EQ(entities::update(db_, form).id, "n2");
  EXPECT_EQ(note("n2").title, "Retitled");
  EXPECT_EQ(note("n1").title, "Plan");
}

TEST_F(EntityUpdate, RowGoneAfterTheUpdate) {
  db_.execute(
      "CREATE TEMP TRIGGER drop_updated_group AFTER UPDATE ON main.context_groups"
      " BEGIN DELETE FROM context_groups WHERE id = NEW.id; END;"
      "INSERT INTO context_groups (id, project_id, name, created_at, updated_at)"
      " VALUES ('g1', 'p1', 'G', 1, 1)");
  ContextGroupUpdateForm form;
  // The UPDATE matches g1, so the check for no updated records passes. The trigger has deleted the
  // row by the time it is read back, which gives the other error.
  form.set(&ContextGroup::id, "g1").set(&ContextGroup::position, 4);
  EXPECT_EQ(error_text([&] { entities::update(db_, form); }),
            "RecordNotFound Error: Failed to find updated item");
}

TEST_F(EntityUpdate, NotebookAndRepositoryForms) {
  Project project = entities::find_by_id<Project>(db_, "p1").value();
  ProjectUpdateForm form = project_update_form_from_row(project);
  // A form built from a row must start with nothing set, or an update would write columns that the
  // caller never touched.
  for (std::size_t i = 0; i < ProjectUpdateForm::kColumns; ++i) {
    EXPECT_EQ(form.get_column(i).state, ColumnState::unchanged) << i;
  }
  // get_column leaves the slot as it is; take_column empties it.
  auto name = form.get_column(&Project::name);
  // The second field is the null flag: false beside the text Atlas, true for last_opened_at below.
  EXPECT_EQ(name.value, (SqlValue{entities::ColumnKind::text, false, "Atlas", 0}));
  EXPECT_EQ(form.take_column(&Project::name).value, name.value);
  EXPECT_EQ(form.state(&Project::name), ColumnState::not_set);
  // An emptied slot holds no value at all, while a column read as NULL still holds a value with
  // its null flag raised. Confusing the two would turn a taken slot into a write of NULL.
  EXPECT_EQ(form.get_column(&Project::name).value, std::nullopt);
  EXPECT_EQ(form.get_column(&Project::last_opened_at).value,
            (SqlValue{entities::ColumnKind::int64, true, "", 0}));

  form.set(&Project::is_pinned, true).set(&Project::context_view, "next");
  // The name slot was taken above and is now not set, so the UPDATE must leave the stored Atlas
  // alone.
  Project updated = entities::update(db_, form);
  // Only these two fields are changed in the row read earlier. The whole-row comparison then shows
  // that no other column moved, updated_at included: the caller has to set it when it should
  // change.
  project.is_pinned = true;
  project.context_view = "next";
  EXPECT_EQ(updated, project);

  ProjectRepoUpdateForm repo;
  repo.set(&ProjectRepo::id, "r1").set(&ProjectRepo::project_id, "p1");
  repo.set(&ProjectRepo::name, "api").set(&ProjectRepo::path, "/work/atlas/api");
  repo.set(&ProjectRepo::created_at, std::int64_t{1})
      .set(&ProjectRepo::updated_at, std::int64_t{1});
  EXPECT_EQ(entities::insert(db_, repo).order_index, 0);
  ProjectRepoUpdateForm reorder =
      ProjectRepoUpdateForm::from_record(entities::find_by_id<ProjectRepo>(db_, "r1").value());
  // Negative positions are stored as they are. description was absent and gains a value, while
  // name and path stay unchanged and keep what the insert stored.
  reorder.set(&ProjectRepo::order_index, -3).set(&ProjectRepo::description, "API");
  EXPECT_EQ(entities::update(db_, reorder),
            (ProjectRepo{"r1", "p1", "api", "/work/atlas/api", "API", -3, 1, 1}));
}

}  // namespace
}  // namespace tamsork_db
