// The note and task writes (add-note, update-note, upsert-note, delete-note, add-task,
// update-task, set-task-status, delete-task) end to end: the built tool runs the transcripts
// fixtures/writes_notes_tasks.*.tesh against a database built from writes_notes_tasks.sql,
// then the rows are read back. What only a batch element can carry (free-text types and
// statuses, update-note with a list, the short lines) runs through apply_write_op on the same
// database.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli_error.hpp"
#include "tamsork_db/lib.hpp"
#include "test_support.hpp"
#include "tool_fixture.hpp"
#include "workspace/tool_database.hpp"
#include "write/apply.hpp"
#include "write/run.hpp"

namespace tamsork::cli {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::Rows;
using write::DescriptionChange;
using write::WriteOp;
using write::WriteOpLines;
namespace op = write::op;

// The context Launch's top-level notes (title, type, description, position, untouched since the
// fixture), by position then title.
constexpr const char* kTopLevelContextNotes =
    "SELECT title, note_type, IFNULL(description, 'NULL'), IFNULL(order_index, 'NULL'), "
    "updated_at = 1 FROM session_context_notes n WHERE context_id = 'ctx-launch' AND NOT EXISTS "
    "(SELECT 1 FROM session_context_list_notes ln WHERE ln.note_id = n.id) "
    "ORDER BY order_index, title";

// Every note in a list of Launch: list title, note title, position.
constexpr const char* kListedContextNotes =
    "SELECT l.title, n.title, n.order_index FROM session_context_list_notes ln "
    "JOIN session_context_notes n ON n.id = ln.note_id "
    "JOIN session_context_note_lists l ON l.id = ln.list_id "
    "WHERE n.context_id = 'ctx-launch' ORDER BY l.title, n.order_index";

// The second column turns updated_at into a flag: 0 while a context still holds the fixture's
// small value, 1 once a write has put a present-day time in seconds there. The tests can so tell
// stamped from untouched without knowing the clock.
constexpr const char* kContextStamp =
    "SELECT id, updated_at > 1000000000 FROM session_contexts ORDER BY id";

// A fresh workspace: the database at $HOME/.tamsork/tamsork.db from the fixture.
class NoteTaskWrites : public testing::WriteFamilyWorkspace {
 protected:
  NoteTaskWrites() : WriteFamilyWorkspace("writes_notes_tasks") {}

  // Every row a note or task write could touch, for comparing before and after. Of a context
  // only what these writes may change: opening the database settles its tab order.
  Rows everything() {
    // Two reads are compared as whole vectors, so the order must not vary between them. updated_at
    // is among the columns so that a refused write which had stamped its context would show.
    Rows all = rows("SELECT id, name, status, updated_at FROM session_contexts ORDER BY id");
    for (std::string& row : note_and_task_rows()) all.push_back(std::move(row));
    return all;
  }

  // One operation as a batch element runs it, on the context Launch or (any other scope) the
  // notebook's general notes and tasks; committed when it succeeds, rolled back when it fails.
  struct Outcome {
    // apply() sets exactly one of the two: the lines after a commit, the error after a CliError.
    std::optional<WriteOpLines> lines;
    std::optional<CliError> error;
  };
  // Opens the database anew for every call, so an operation sees what the earlier ones committed
  // and a test can chain them. A CliError comes back as a value; any other exception leaves the
  // function and fails the test.
  Outcome apply(const WriteOp& write_op, const std::string& scope = "context") {
    Global global;
    global.db = database().string();
    global.notebook = "Atlas";
    workspace::ToolDatabase loaded = workspace::open_tool_database(global);
    const write::WriteTarget target =
        write::load_scoped_write_target(loaded, scope, std::string("Launch"));
    // On a throw this leaves its scope uncommitted, and that is what undoes the rows an operation
    // wrote before it failed. The commit stands inside the try, so a CliError from it would be
    // reported like one from the operation.
    tamsork_db::Transaction transaction(loaded.connection);
    write::WriteContext context{transaction, loaded, target};
    try {
      Outcome outcome{write::apply_write_op(write_op, context), std::nullopt};
      transaction.commit();
      return outcome;
    } catch (const CliError& error) {
      return {std::nullopt, error};
    }
  }

  // For operations that must succeed. ADD_FAILURE records the message and goes on, which the fatal
  // macros cannot do in a function that returns a value; the empty lines returned then fail the
  // caller's comparison as well.
  WriteOpLines applied(const WriteOp& write_op, const std::string& scope = "context") {
    Outcome outcome = apply(write_op, scope);
    if (outcome.error) ADD_FAILURE() << outcome.error->message;
    return outcome.lines.value_or(WriteOpLines{});
  }
};

TEST_F(NoteTaskWrites, AddNoteGoesFirstAtTheTopLevelAndPlacesIntoLists) {
  // Alpha holds the lowest position, 0, so Kickoff gets 0 - 1 = -1. Unordered ends with an index
  // but with updated_at still 1: being given a position does not count as an edit.
  check_transcript("add_note");

  // The new note goes before the first one and no other note moves; the one without a
  // position counts as 0 and took that index once.
  EXPECT_EQ(rows(kTopLevelContextNotes), (Rows{
                                             "Kickoff|memory|NULL|-1|0",
                                             "Alpha|note|first|0|1",
                                             "Unordered|note|NULL|0|1",
                                             "Beta|idea|second|1|1",
                                             "Plan |decision|old plan|2|1",
                                             "Odd type|weird|strange|3|1",
                                         }));
  // Inside a list the numbering starts at 0 instead of going negative: Sketch takes 0 and Listed
  // follows at 1. Roadmap is alone in its list and gets 0 too.
  EXPECT_EQ(rows(kListedContextNotes),
            (Rows{"Ideas|Sketch|0", "Ideas|Listed|1", "Later|Roadmap|0"}));
  // Later is made by the write itself: the delete test reads the lists back too and finds just
  // nl-ideas and nl-week. The new level must hang under Ideas, not stand at the top.
  EXPECT_EQ(rows("SELECT parent_list_id FROM session_context_note_lists WHERE title = 'Later'"),
            (Rows{"nl-ideas"}));
  EXPECT_EQ(rows("SELECT note_type FROM session_context_notes WHERE title = 'Roadmap'"),
            (Rows{"decision"}));
  // New ids are version-4 UUIDs; times whole seconds.
  EXPECT_EQ(rows("SELECT length(id), substr(id, 15, 1), created_at = updated_at, "
                 "created_at > 1000000000 FROM session_context_notes WHERE title = 'Kickoff'"),
            (Rows{"36|4|1|1"}));
  EXPECT_EQ(rows("SELECT order_index FROM session_context_notes WHERE id = 'n-other'"),
            (Rows{"0"}));

  // General notes are numbered the other way: a new one takes 0 and the rest move down. Two were
  // added, so Dup went from 1 to 3, and General idea from 0 to 1 when Filed came, though Filed is
  // in a list. The moved rows keep updated_at 1.
  EXPECT_EQ(rows("SELECT title, note_type, IFNULL(description, 'NULL'), order_index, "
                 "updated_at = 1 FROM project_notes n WHERE NOT EXISTS (SELECT 1 FROM "
                 "project_list_notes ln WHERE ln.note_id = n.id) ORDER BY order_index"),
            (Rows{
                "General idea|idea|why not|1|0",
                "Norms|note|NULL|2|1",
                "Dup|note|NULL|3|1",
                "dup |note|NULL|4|1",
            }));
  EXPECT_EQ(rows("SELECT l.title, n.title, n.order_index FROM project_list_notes ln JOIN "
                 "project_notes n ON n.id = ln.note_id JOIN project_note_lists l ON l.id = "
                 "ln.list_id"),
            (Rows{"Inbox|Filed|0"}));
  // Notes never stamp their context.
  EXPECT_EQ(rows(kContextStamp), (Rows{"ctx-launch|0", "ctx-other|0"}));
}

TEST_F(NoteTaskWrites, UpdateNoteWritesBackWhatIsNotGiven) {
  check_transcript("update_note");

  // The last column is 0 for a note the transcript updated. Odd type is one of them and still
  // reads weird, because a type that is not given is written back as stored, without the mapping
  // that turns an unknown word into note. Unordered keeps its missing position: unlike an add, an
  // update hands out none.
  EXPECT_EQ(rows("SELECT id, title, note_type, IFNULL(description, 'NULL'), "
                 "IFNULL(order_index, 'NULL'), updated_at = 1 FROM session_context_notes "
                 "WHERE context_id = 'ctx-launch' ORDER BY id"),
            (Rows{
                "n-alpha|Alpha two|note|new text|0|0",
                "n-beta|Beta|memory|NULL|1|0",
                "n-listed|Listed|flag|NULL|0|0",
                "n-odd|Odd type|weird|strange|3|0",
                "n-plan|Plan |decision|old plan|2|1",
                "n-unordered|Unordered|note|NULL|NULL|1",
            }));
  EXPECT_EQ(rows(kListedContextNotes), (Rows{"Ideas|Listed|0"}));
  EXPECT_EQ(rows("SELECT id, title, note_type, order_index, updated_at = 1 FROM project_notes "
                 "ORDER BY id"),
            (Rows{
                "gn-dup1|Dup|note|1|1",
                "gn-dup2|dup |note|2|1",
                "gn-norms|Team norms|question|0|0",
            }));
}

TEST_F(NoteTaskWrites, UpsertNoteFindsByTitleInItsScopeOrAdds) {
  check_transcript("upsert_note");

  // The pattern picks the fixture's rows: a new id is a UUID, whose hexadecimal digits never begin
  // with n. "Plan " was found and took the title as given, plan, while n-other, titled Plan in the
  // other context, is as before. Unordered got 0 when a note was added beside it.
  EXPECT_EQ(rows("SELECT id, title, note_type, IFNULL(description, 'NULL'), "
                 "IFNULL(order_index, 'NULL') FROM session_context_notes WHERE id LIKE 'n-%' "
                 "ORDER BY id"),
            (Rows{
                "n-alpha|Alpha|note|NULL|0",
                "n-beta|Beta|idea|second|1",
                "n-listed|Listed|flag|in a list|0",
                "n-odd|Odd type|weird|strange|3",
                "n-other|Plan|note|NULL|0",
                "n-plan|plan|decision|new plan|2",
                "n-unordered|Unordered|note|NULL|0",
            }));
  // Added once, then found by " FRESH " and moved into its list.
  EXPECT_EQ(rows("SELECT n.title, n.note_type, IFNULL(n.description, 'NULL'), ln.list_id FROM "
                 "session_context_notes n JOIN session_context_list_notes ln ON ln.note_id = "
                 "n.id WHERE n.id NOT LIKE 'n-%'"),
            (Rows{"FRESH|flag|NULL|nl-week"}));
  // The notebook had no Plan of its own, and those in the contexts do not count, so one was added
  // at 0 and the others moved down.
  EXPECT_EQ(rows("SELECT title, note_type, order_index FROM project_notes ORDER BY order_index"),
            (Rows{"Plan|note|0", "Norms|note|1", "Dup|note|2", "dup |note|3"}));
}

TEST_F(NoteTaskWrites, DeleteNoteRemovesItsMembershipsAndNothingElse) {
  check_transcript("delete_note");

  EXPECT_EQ(rows("SELECT count(*) FROM session_context_notes WHERE id = 'n-listed'"), (Rows{"0"}));
  // The table is empty because Listed was the one note in a list; a membership row left behind
  // would point at a note that is gone.
  EXPECT_EQ(rows("SELECT count(*) FROM session_context_list_notes"), (Rows{"0"}));
  // Positions are not closed up and no time changes. Unordered keeps its NULL too, since a delete
  // renumbers nothing.
  EXPECT_EQ(rows("SELECT id, IFNULL(order_index, 'NULL'), updated_at FROM session_context_notes "
                 "ORDER BY id"),
            (Rows{"n-alpha|0|1", "n-beta|1|1", "n-odd|3|1", "n-other|0|1", "n-plan|2|1",
                  "n-unordered|NULL|1"}));
  EXPECT_EQ(rows("SELECT id FROM session_context_note_lists ORDER BY id"),
            (Rows{"nl-ideas", "nl-week"}));
  // The two Dup rows share a title once trimmed and lower-cased, yet exactly one is gone, and
  // gn-dup1 still has its position 1.
  EXPECT_EQ(rows("SELECT id, order_index FROM project_notes ORDER BY id"),
            (Rows{"gn-dup1|1", "gn-norms|0"}));
  EXPECT_EQ(rows(kContextStamp), (Rows{"ctx-launch|0", "ctx-other|0"}));
}

TEST_F(NoteTaskWrites, AddTaskGoesFirstInItsLevelWithoutMovingAnyTask) {
  check_transcript("add_task");

  // Each new context task goes before its level's first one, the completed task too.
  const std::string untouched = "t.updated_at = '2024-01-01T00:00:00+00:00'";
  // A new position is the level's lowest minus one, and a list is a level of its own. At the top,
  // 0 gives -1 for Write docs and then -2 for Hotfix; in Backend, 0 gives -1; the new list Someday
  // is empty, so Later gets 0.
  EXPECT_EQ(rows("SELECT t.title, t.status, IFNULL(t.description, 'NULL'), t.order_index, "
                 "IFNULL(l.title, ''), t.completed_at IS NOT NULL, " +
                 untouched +
                 " FROM session_context_tasks t LEFT JOIN session_context_task_lists l ON l.id "
                 "= t.list_id ORDER BY IFNULL(l.title, ''), t.order_index, t.title"),
            (Rows{
                "Hotfix|urgent|now|-2||0|0",
                "Write docs|open|NULL|-1||0|0",
                "Done one|completed|shipped|0||1|1",
                "Open one|open|first task|0||0|1",
                "Open two|open|NULL|1||0|1",
                "  Spaced  |open|NULL|2||0|1",
                "Already done|completed|NULL|-1|Backend|1|0",
                "Backend task|open|api|0|Backend|0|1",
                "Later|open|NULL|0|Someday|0|0",
            }));
  EXPECT_EQ(rows("SELECT parent_list_id FROM session_context_task_lists WHERE title = 'Someday'"),
            (Rows{"tl-backend"}));
  // Context task times are RFC 3339 text; the context itself is stamped in seconds.
  EXPECT_EQ(rows("SELECT length(id), created_at = updated_at, created_at LIKE '____-__-__T%', "
                 "IFNULL(linked_task_id, 'NULL') FROM session_context_tasks WHERE title = "
                 "'Hotfix'"),
            (Rows{"36|1|1|NULL"}));
  // A task added as completed must carry a completion time from the start. The pattern checks the
  // shape of the text date and not its value, which depends on the clock.
  EXPECT_EQ(rows("SELECT completed_at LIKE '____-__-__T%' FROM session_context_tasks WHERE "
                 "title = 'Already done'"),
            (Rows{"1"}));
  // Task writes stamp their own context, unlike note writes, and leave the other one at its old
  // time.
  EXPECT_EQ(rows(kContextStamp), (Rows{"ctx-launch|1", "ctx-other|0"}));

  // General tasks: the shifted ones get a new updated_at; a completed one stays put.
  EXPECT_EQ(rows("SELECT t.title, t.status, t.order_index, IFNULL(l.title, ''), "
                 "IFNULL(t.completed_at > 1700000000, 'NULL'), t.updated_at = 10 FROM "
                 "project_tasks t LEFT JOIN project_task_lists l ON l.id = t.list_id "
                 "ORDER BY IFNULL(l.title, ''), t.order_index, t.title"),
            (Rows{
                "Call bank|urgent|0||NULL|0",
                "Old release|completed|0||0|1",
                "Renew domain|open|1||NULL|0",
                "Pay invoice|urgent|2||NULL|0",
                "Archive mail|completed|0|Admin|1|0",
                "File taxes|open|1|Admin|NULL|0",
            }));
}

TEST_F(NoteTaskWrites, StatusAndUpdateKeepPositionsAndStampTimes) {
  check_transcript("change_task");

  // LIKE on a missing completed_at gives NULL, so that column reads NULL for open tasks and 1 for
  // completed ones. Reopening Done one cleared its time. Open two went into Backend with its old
  // position 1: moving a context task does not renumber it.
  EXPECT_EQ(rows("SELECT id, title, status, IFNULL(description, 'NULL'), order_index, "
                 "IFNULL(list_id, 'NULL'), completed_at LIKE '____-__-__T%', updated_at LIKE "
                 "'____-__-__T__:__:__%' AND updated_at <> '2024-01-01T00:00:00+00:00' FROM "
                 "session_context_tasks ORDER BY id"),
            (Rows{
                "t-back|Backend task|open|NULL|0|tl-backend|NULL|1",
                "t-done|Done one|open|shipped|0|NULL|NULL|1",
                "t-one|First task|open|first task|0|NULL|NULL|1",
                "t-spaced|Spaced|open|now described|2|NULL|NULL|1",
                "t-two|Open two|completed|NULL|1|tl-backend|1|1",
            }));
  EXPECT_EQ(rows(kContextStamp), (Rows{"ctx-launch|1", "ctx-other|0"}));
  // A general task that changes its list is placed first there: Renew domain has 0 in Admin, and
  // File taxes follows at 1 with a new updated_at. Pay invoice keeps 1, so the level that was left
  // is not closed up.
  EXPECT_EQ(rows("SELECT id, status, IFNULL(description, 'NULL'), order_index, "
                 "IFNULL(list_id, 'NULL'), IFNULL(completed_at > 1700000000, 'NULL'), "
                 "updated_at > 10 FROM project_tasks ORDER BY id"),
            (Rows{
                "gt-old|completed|NULL|0|NULL|1|1",
                "gt-pay|urgent|NULL|1|NULL|NULL|1",
                "gt-renew|in_progress|NULL|0|gl-admin|NULL|1",
                "gt-taxes|open|NULL|1|gl-admin|NULL|1",
            }));
}

TEST_F(NoteTaskWrites, DeleteTaskLeavesTheGapAndStampsOnlyAContext) {
  check_transcript("delete_task");

  // The deleted t-one stood at 0. t-two keeps 1 and the times are the fixture's, so the delete
  // rewrote none of the remaining tasks.
  EXPECT_EQ(rows("SELECT id, order_index, updated_at = '2024-01-01T00:00:00+00:00' FROM "
                 "session_context_tasks ORDER BY id"),
            (Rows{"t-back|0|1", "t-done|0|1", "t-spaced|2|1", "t-two|1|1"}));
  EXPECT_EQ(rows(kContextStamp), (Rows{"ctx-launch|1", "ctx-other|0"}));
  // The fixture's time for general tasks is 10 and it still stands: nothing was shifted after File
  // taxes went.
  EXPECT_EQ(rows("SELECT id, order_index, updated_at FROM project_tasks ORDER BY id"),
            (Rows{"gt-old|0|10", "gt-pay|1|10", "gt-renew|0|10"}));
}

TEST_F(NoteTaskWrites, RefusedWritesLeaveEveryRowAsItWas) {
  const Rows before = everything();
  check_transcript("errors");
  EXPECT_EQ(everything(), before);
}

TEST_F(NoteTaskWrites, BatchElements) {
  check_transcript("batch");

  EXPECT_EQ(rows("SELECT count(*) FROM session_context_notes WHERE title = 'Lost'"), (Rows{"0"}));
  EXPECT_EQ(rows("SELECT count(*) FROM session_context_tasks WHERE title = 'Lost task'"),
            (Rows{"0"}));
  // The left join keeps a note that is in no list, such as Misc. The id pattern leaves out the
  // fixture's notes, so these two are the ones the batch made.
  EXPECT_EQ(rows("SELECT n.title, n.note_type, IFNULL(n.description, 'NULL'), "
                 "IFNULL(ln.list_id, 'NULL') FROM session_context_notes n LEFT JOIN "
                 "session_context_list_notes ln ON ln.note_id = n.id WHERE n.id NOT LIKE 'n-%' "
                 "ORDER BY n.title"),
            (Rows{"Misc|note|NULL|NULL", "SPRINT PLAN|idea|NULL|nl-week"}));
  EXPECT_EQ(rows("SELECT count(*) FROM session_context_notes WHERE id = 'n-odd'"), (Rows{"0"}));
  // Three tasks could match and two come back, so t-two was deleted. Open one lost its description
  // and moved to Backend; Ship was completed, hence the 1 at its end.
  EXPECT_EQ(rows("SELECT title, status, IFNULL(description, 'NULL'), IFNULL(list_id, 'NULL'), "
                 "completed_at IS NOT NULL FROM session_context_tasks WHERE id IN ('t-one', "
                 "'t-two') OR title = 'Ship' ORDER BY title"),
            (Rows{"Open one|open|NULL|tl-backend|0", "Ship|completed|NULL|NULL|1"}));
}

// Types and statuses as free text, as only a batch element gives them.
TEST_F(NoteTaskWrites, NoteTypesAreStoredCanonicalAndShownNormalised) {
  struct Case {
    std::optional<std::string> type;
    std::string stored;
    std::string shown;
  };
  // Types are trimmed and compared without case. memory and insight are one type, stored as memory
  // and shown as insight, so " Insight " gives "[insight] note 'Typed 3'" with memory in the row.
  // objective is stored as idea, and an unknown word or no type becomes note.
  const Case cases[] = {
      {std::nullopt, "note", "note"},     {"objective", "idea", "idea"},
      {" Insight ", "memory", "insight"}, {"MEMORY", "memory", "insight"},
      {"whatever", "note", "note"},       {"Question", "question", "question"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string title = "Typed " + std::to_string(++n);
    SCOPED_TRACE(title);
    op::AddNote add{title, c.type, std::nullopt, std::nullopt, false};
    EXPECT_EQ(applied(add).short_line, "[" + c.shown + "] note '" + title + "'");
    EXPECT_EQ(rows("SELECT note_type FROM session_context_notes WHERE title = '" + title + "'"),
              (Rows{c.stored}));
  }
}

TEST_F(NoteTaskWrites, AddTaskStatusesInBothScopes) {
  struct Case {
    std::optional<std::string> status;
    std::string reported;
  };
  const Case cases[] = {
      {std::nullopt, "open"},
      {" URGENT ", "urgent"},
      {"In_Progress", "in_progress"},
      {"completed", "completed"},
  };
  // Counts on through both scopes. The context comes first, so there n runs from 1 to 4, which is
  // also how many tasks now stand before the one at 0. The expected -n is right only while that
  // scope runs first.
  int n = 0;
  for (const std::string scope : {"context", "notebook"}) {
    const std::string table = scope == "context" ? "session_context_tasks" : "project_tasks";
    for (const Case& c : cases) {
      const std::string title = "Status " + std::to_string(++n);
      SCOPED_TRACE(scope + " " + title);
      op::AddTask add{title, c.status, std::nullopt, std::nullopt, false};
      EXPECT_EQ(applied(add, scope).short_line, "[" + c.reported + "] task '" + title + "'");
      // A context task goes before the level's first (at 0 in the fixture, then each new
      // one); a general task takes 0 and moves the others down.
      const std::string index = scope == "context" ? std::to_string(-n) : "0";
      // Read before the next add, since a following general task would push this one from 0 to 1.
      // The fourth case in the context reads "completed|1|-4".
      EXPECT_EQ(rows("SELECT status, completed_at IS NOT NULL, order_index FROM " + table +
                     " WHERE title = '" + title + "'"),
                (Rows{c.reported + "|" + (c.reported == "completed" ? "1" : "0") + "|" + index}));
    }
  }
}

TEST_F(NoteTaskWrites, UnknownStatusesAreRefusedAndNothingStays) {
  const Rows before = everything();
  struct Case {
    WriteOp write;
    std::string scope;
    CliError error;
  };
  // The word is shown trimmed and in lower case, " Done " as done. The two operations list the
  // allowed statuses differently, with and without quotes, so the texts are spelled out in full.
  const Case cases[] = {
      {op::AddTask{"Made", std::string(" Done "), std::nullopt, std::nullopt, false},
       "context",
       {CliError::Kind::Message,
        "Invalid task status: done (expected 'open', 'urgent', 'in_progress', or 'completed')"}},
      {op::SetTaskStatus{"Open one", "Done"},
       "context",
       {CliError::Kind::Message,
        "Invalid task status: done (expected open, urgent, in_progress, or completed)"}},
      {op::SetTaskStatus{"Renew domain", " later "},
       "notebook",
       {CliError::Kind::Message,
        "Invalid task status: later (expected open, urgent, in_progress, or completed)"}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = apply(c.write, c.scope);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(*outcome.error, c.error);
  }
  // A general task's table refuses the word itself: a database error, and the task created
  // before the status change is rolled back with it.
  const Outcome general = apply(
      op::AddTask{"Made", std::string("done"), std::nullopt, std::nullopt, false}, "notebook");
  ASSERT_TRUE(general.error.has_value());
  EXPECT_EQ(general.error->kind, CliError::Kind::Database);
  // Only the constant part of SQLite's text is looked for; what follows it depends on how the
  // schema states the constraint.
  EXPECT_NE(general.error->message.find("CHECK constraint failed"), std::string::npos)
      << general.error->message;
  EXPECT_EQ(everything(), before);
}

// The short lines a batch lists, and update-note with a list, which only a batch can name.
TEST_F(NoteTaskWrites, FullAndShortLines) {
  struct Case {
    WriteOp write;
    std::string scope;
    WriteOpLines lines;
  };
  const std::string general = "your general notes and tasks in the Atlas notebook";
  // The cases run in order and are committed, so a later one may need an earlier: Ship must be
  // added before it can be completed. The type is the second field of AddNote but the third of
  // UpsertNote. The expected lines are the full one, then the short one.
  const Case cases[] = {
      {op::AddNote{"Plan B", std::string("idea"), std::nullopt, std::string("Ideas"), false},
       "context",
       {"Added [idea] note 'Plan B' to Launch in list 'Ideas'\n", "[idea] note 'Plan B' -> Ideas"}},
      {op::UpdateNote{"Alpha", std::nullopt, DescriptionChange::clear(), std::nullopt,
                      std::string("Ideas/Week 1"), false},
       "context",
       {"Updated [note] note 'Alpha' in Launch\n", "updated [note] note 'Alpha' -> Ideas/Week 1"}},
      {op::UpsertNote{"norms", std::nullopt, std::string("flag"), std::nullopt, false},
       "notebook",
       {"Updated [flag] note 'norms' in " + general + "\n", "updated [flag] note 'norms'"}},
      {op::UpsertNote{"Ünïcode", std::nullopt, std::nullopt, std::string("Inbox"), false},
       "notebook",
       {"Added [note] note 'Ünïcode' in " + general + " in list 'Inbox'\n",
        "added [note] note 'Ünïcode' -> Inbox"}},
      {op::AddTask{"Ship", std::nullopt, std::nullopt, std::nullopt, false},
       "notebook",
       {"Added [open] task 'Ship' to " + general + "\n", "[open] task 'Ship'"}},
      {op::SetTaskStatus{"Ship", "completed"},
       "notebook",
       {"Task 'Ship' -> completed\n", "task 'Ship' -> completed"}},
      {op::UpdateTask{"Open one", std::nullopt, DescriptionChange::set("  "),
                      std::string("Backend"), false},
       "context",
       {"Updated task 'Open one' in Launch (moved to list 'Backend')\n",
        "updated task 'Open one' -> Backend"}},
      {op::DeleteTask{"t-two"},
       "context",
       {"Deleted task 'Open two' from Launch\n", "deleted task 'Open two'"}},
      {op::DeleteNote{"Beta"},
       "context",
       {"Deleted note 'Beta' from Launch\n", "deleted note 'Beta'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.short_line);
    EXPECT_EQ(applied(c.write, c.scope), c.lines);
  }
  // The full line of an updated note does not mention the list, so the row has to prove the move
  // to Week 1. Clearing the description stores NULL, not an empty text.
  EXPECT_EQ(rows("SELECT IFNULL(n.description, 'NULL'), ln.list_id FROM session_context_notes n "
                 "JOIN session_context_list_notes ln ON ln.note_id = n.id WHERE n.id = "
                 "'n-alpha'"),
            (Rows{"NULL|nl-week"}));
  // Setting a description of blanks counts as clearing it: two spaces end up as NULL.
  EXPECT_EQ(rows("SELECT IFNULL(description, 'NULL'), list_id FROM session_context_tasks WHERE "
                 "id = 't-one'"),
            (Rows{"NULL|tl-backend"}));
}

}  // namespace
}  // namespace tamsork::cli
