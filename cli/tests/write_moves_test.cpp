// The moves (move-note, move-task, move-note-list, move-task-list) end to end: the built tool
// runs the transcripts fixtures/writes_moves.*.tesh against a database built from
// writes_moves.sql, then the rows are read back: where each item and list landed, what it kept,
// and that a failing move leaves every row as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tamsork_db/lib.hpp"
#include "tamsork_system/process.hpp"
#include "test_support.hpp"
#include "tool_fixture.hpp"

namespace tamsork::cli {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::Rows;
using tamsork_db::testing::ScopedEnv;

// Every context note: id, context, position, the title of its list and of that list's parent
// ("-" for none), type, description, creation time, whether its update time changed. A note
// with two memberships would show twice.
constexpr const char* kContextNotes =
    "SELECT n.id, n.context_id, n.order_index, IFNULL(l.title, '-'), IFNULL(p.title, '-'), "
    "n.note_type, IFNULL(n.description, 'NULL'), n.created_at, n.updated_at > 1 "
    "FROM session_context_notes n "
    "LEFT JOIN session_context_list_notes ln ON ln.note_id = n.id "
    "LEFT JOIN session_context_note_lists l ON l.id = ln.list_id "
    "LEFT JOIN session_context_note_lists p ON p.id = l.parent_list_id ORDER BY n.id";

// Every general note: id, position, its list ("-" for none), type, creation time.
constexpr const char* kGeneralNotes =
    "SELECT n.id, n.order_index, IFNULL(l.title, '-'), n.note_type, n.created_at "
    "FROM project_notes n LEFT JOIN project_list_notes ln ON ln.note_id = n.id "
    "LEFT JOIN project_note_lists l ON l.id = ln.list_id ORDER BY n.id";

// Every context task: id, context, status, position, list title, completion and creation time.
constexpr const char* kContextTasks =
    "SELECT t.id, t.context_id, t.status, t.order_index, IFNULL(l.title, '-'), "
    "IFNULL(t.completed_at, 'NULL'), t.created_at FROM session_context_tasks t "
    "LEFT JOIN session_context_task_lists l ON l.id = t.list_id ORDER BY t.id";

// Every general task: id, status, position, list title, completion and creation time, and
// whether its update time changed.
constexpr const char* kGeneralTasks =
    "SELECT t.id, t.status, t.order_index, IFNULL(l.title, '-'), IFNULL(t.completed_at, 'NULL'), "
    "t.created_at, t.updated_at > 10 FROM project_tasks t "
    "LEFT JOIN project_task_lists l ON l.id = t.list_id ORDER BY t.id";

// A list table's rows as title, owner, parent title ("-" at the top level) and position.
std::string lists_of(const std::string& table, const std::string& owner) {
  return "SELECT l.title, l." + owner + ", IFNULL(p.title, '-'), l.order_index FROM " + table +
         " l LEFT JOIN " + table + " p ON p.id = l.parent_list_id ORDER BY l." + owner +
         ", l.order_index, l.title";
}

// A fresh workspace: the database at $HOME/.tamsork/tamsork.db from the fixture.
class MoveWrites : public testing::WriteFamilyWorkspace {
 protected:
  MoveWrites() : WriteFamilyWorkspace("writes_moves") {}

  // Every row a move could touch, for comparing before and after.
  Rows everything() { return note_and_task_rows({"session_contexts"}); }
};

TEST_F(MoveWrites, NotesMoveIntoListsToTheTopAndAcrossScopesKeepingTheirIds) {
  check_transcript("notes");

  EXPECT_EQ(rows(kContextNotes),
            (Rows{
                // From the general notes to the archived context, first at its top level.
                "gn-pg|ctx-old|0|-|-|decision|NULL|1|1",
                // Out of its list: first among the notes of no list.
                "n-ana|ctx-login|0|-|-|note|NULL|1|1",
                // To another context's list, then to that context's top level.
                "n-ben|ctx-docs|0|-|-|memory|remote|1|1",
                // Moved down by the note that came in; a context's notes keep their stamp.
                "n-copy|ctx-docs|1|-|-|question|NULL|1|0",
                "n-dup1|ctx-login|0|2024|Drafts|note|NULL|1|1",
                // Moved down once by Ana; the gaps that moves leave stay.
                "n-dup2|ctx-login|5|-|-|note|NULL|1|0",
                "n-magic|ctx-login|0|Ideas|-|idea|maybe later|1|1",
                "n-oauth|ctx-login|0|Ideas|Research|decision|over SAML|1|1",
                "n-rate|ctx-login|0|Empty|-|flag|NULL|1|1",
            }));
  EXPECT_EQ(rows(kGeneralNotes), (Rows{
                                     "gn-norms|1|-|note|1",
                                     "n-passkeys|0|-|idea|1",
                                 }));
  // The levels made by --create-list, under Research.
  EXPECT_EQ(rows("SELECT l.title, p.title FROM session_context_note_lists l JOIN "
                 "session_context_note_lists p ON p.id = l.parent_list_id WHERE l.title IN "
                 "('Drafts', '2024') ORDER BY l.title"),
            (Rows{"2024|Drafts", "Drafts|Research"}));
  // Moves never stamp a context.
  EXPECT_EQ(rows("SELECT count(*) FROM session_contexts WHERE updated_at != 100"), (Rows{"0"}));
}

TEST_F(MoveWrites, TasksMoveWithinTheirScopeAndAcrossConvertingTheirTimes) {
  check_transcript("tasks");

  EXPECT_EQ(rows(kContextTasks),
            (Rows{
                // A completed general task: its times become RFC 3339 text; first in Later.
                "gt-old|ctx-login|completed|0|Later|2024-03-04T23:30:00+00:00|"
                "1970-01-01T00:00:01+00:00",
                // To Docs pass, first there; Proofread moves down.
                "t-crash|ctx-docs|urgent|0|-|NULL|2024-01-01T00:00:00+00:00",
                // Within a context only the list changes: positions stay.
                "t-docs|ctx-login|open|1|API|NULL|2024-01-01T00:00:00+00:00",
                "t-endpoint|ctx-login|in_progress|0|-|NULL|2024-01-01T00:00:00+00:00",
                "t-proof|ctx-docs|open|1|-|NULL|2024-01-01T00:00:00+00:00",
                "t-ship|ctx-login|completed|3|Later|2024-03-04T23:30:00+00:00|"
                "2024-01-01T00:00:00+00:00",
            }));
  EXPECT_EQ(rows(kGeneralTasks),
            (Rows{
                // Completed tasks keep their place when a task joins their list.
                "gt-filed|completed|1|Admin|1700000000|1|0",
                "gt-pay|urgent|0|Admin|NULL|1|1",
                "gt-renew|open|1|Admin|NULL|1|1",
                // From the context, into the list made for it; creation time in seconds.
                "t-route|open|0|Inbox|NULL|1704067200|1",
            }));
  EXPECT_EQ(rows(lists_of("project_task_lists", "project_id")),
            (Rows{"Inbox|nb-atlas|-|0", "Admin|nb-atlas|-|1"}));
  // A move within the context stamps it (the placing of a context task); moves across do not.
  EXPECT_EQ(rows("SELECT id, updated_at > 100 FROM session_contexts ORDER BY id"),
            (Rows{"ctx-beta|0", "ctx-docs|0", "ctx-login|1", "ctx-old|0"}));
}

TEST_F(MoveWrites, ListsMoveWithTheirSublistsAndItems) {
  check_transcript("lists");

  EXPECT_EQ(rows(lists_of("session_context_note_lists", "context_id")),
            (Rows{
                "Ideas|ctx-docs|Inbox|0",
                "Inbox|ctx-docs|-|0",
                "Research|ctx-docs|Ideas|0",
                "Ideas|ctx-docs|Research|1",
                "Interviews|ctx-login|-|0",
                "Empty|ctx-login|-|3",
            }));
  // The notes go with their lists and keep their memberships.
  EXPECT_EQ(rows("SELECT n.id, n.context_id, l.title, l.context_id FROM session_context_notes n "
                 "JOIN session_context_list_notes ln ON ln.note_id = n.id "
                 "JOIN session_context_note_lists l ON l.id = ln.list_id ORDER BY n.id"),
            (Rows{
                "n-ana|ctx-login|Interviews|ctx-login",
                "n-ben|ctx-login|Interviews|ctx-login",
                "n-passkeys|ctx-docs|Ideas|ctx-docs",
            }));
  EXPECT_EQ(rows(lists_of("session_context_task_lists", "context_id")),
            (Rows{"Admin|ctx-login|Sub|0", "Sub|ctx-login|Later|0", "Later|ctx-login|-|1"}));
  EXPECT_EQ(rows(lists_of("project_task_lists", "project_id")),
            (Rows{"API|nb-atlas|-|0", "Backend|nb-atlas|-|1"}));
  EXPECT_EQ(rows("SELECT t.id, IFNULL(l.title, '-'), t.order_index FROM project_tasks t "
                 "LEFT JOIN project_task_lists l ON l.id = t.list_id ORDER BY t.id"),
            (Rows{"gt-old|-|1", "gt-pay|-|0", "t-endpoint|Backend|0", "t-route|API|0"}));
  EXPECT_EQ(rows("SELECT t.id, t.context_id, IFNULL(l.title, '-'), t.order_index, "
                 "IFNULL(t.completed_at, 'NULL') FROM session_context_tasks t "
                 "LEFT JOIN session_context_task_lists l ON l.id = t.list_id "
                 "WHERE t.id LIKE 'gt-%' ORDER BY t.id"),
            (Rows{
                "gt-filed|ctx-login|Admin|1|2023-11-14T22:13:20+00:00",
                "gt-renew|ctx-login|Admin|0|NULL",
            }));
  // Every id stayed: no row was copied under a new one.
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM session_context_notes) + (SELECT count(*) FROM "
                 "project_notes), (SELECT count(*) FROM session_context_tasks) + (SELECT "
                 "count(*) FROM project_tasks)"),
            (Rows{"11|10"}));
}

TEST_F(MoveWrites, AFailingMoveReportsItsFirstFailureAndWritesNothing) {
  const Rows before = everything();
  check_transcript("errors");
  EXPECT_EQ(everything(), before);
}

TEST_F(MoveWrites, ADatabaseFailureInTheMoveIsADatabaseErrorAndWritesNothing) {
  rows(
      "CREATE TRIGGER refuse_note_moves BEFORE UPDATE OF order_index ON session_context_notes "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  rows(
      "CREATE TRIGGER refuse_new_tasks BEFORE INSERT ON project_tasks "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  const Rows before = everything();
  ScopedEnv home("HOME", home_.string());
  // Each makes a list with --create-list before the move itself fails.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"move-note", "Use OAuth", "--context", "Login rework", "--to-list", "Fresh",
            "--create-list"},
           {"move-task", "Fix crash", "--context", "Login rework", "--to-scope", "notebook",
            "--to-list", "Inbox", "--create-list"},
       }) {
    SCOPED_TRACE(args[0]);
    const auto result = system::run_process(TAMSORK_BIN, args);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_TRUE(result.standard_error.starts_with("tamsork: database error: "))
        << result.standard_error;
    EXPECT_NE(result.standard_error.find("refused by the test"), std::string::npos)
        << result.standard_error;
  }
  EXPECT_EQ(everything(), before);
}

TEST_F(MoveWrites, BatchElementsMoveAndAFailingElementUndoesTheBatch) {
  check_transcript("batch");

  EXPECT_EQ(rows("SELECT count(*) FROM session_context_note_lists WHERE title = 'Brand new'"),
            (Rows{"0"}));
  EXPECT_EQ(rows("SELECT n.title, n.context_id, IFNULL(l.title, '-'), n.order_index "
                 "FROM session_context_notes n "
                 "LEFT JOIN session_context_list_notes ln ON ln.note_id = n.id "
                 "LEFT JOIN session_context_note_lists l ON l.id = ln.list_id "
                 "WHERE n.title IN ('Fresh idea', 'Interview with Ana', 'Use OAuth', "
                 "'Magic links', 'Team norms') ORDER BY n.title"),
            (Rows{
                // Added, then found by its title by the next element.
                "Fresh idea|ctx-login|Interviews|0",
                "Interview with Ana|ctx-login|-|0",
                // Moved down by Ana's move to the top level; the added note moved nothing.
                "Magic links|ctx-login|-|2",
                "Team norms|ctx-login|Research|0",
                "Use OAuth|ctx-docs|Inbox|0",
            }));
  EXPECT_EQ(rows(lists_of("session_context_note_lists", "context_id")),
            (Rows{
                "Inbox|ctx-docs|-|0",
                "Empty|ctx-login|Research|0",
                "Research|ctx-login|-|0",
                "Ideas|ctx-login|-|1",
                "Interviews|ctx-login|Research|1",
                "Ideas|ctx-login|Research|2",
            }));
  EXPECT_EQ(rows(lists_of("session_context_task_lists", "context_id")),
            (Rows{
                "API|ctx-docs|Backend|0",
                "Backend|ctx-docs|Review|0",
                "Review|ctx-docs|-|0",
                "Later|ctx-login|-|1",
            }));
  EXPECT_EQ(rows("SELECT t.id, t.context_id, IFNULL(l.title, '-'), t.order_index "
                 "FROM session_context_tasks t "
                 "LEFT JOIN session_context_task_lists l ON l.id = t.list_id ORDER BY t.id"),
            (Rows{
                "t-crash|ctx-login|Later|0",
                "t-endpoint|ctx-docs|Backend|0",
                "t-proof|ctx-docs|-|0",
                "t-route|ctx-docs|API|0",
                "t-ship|ctx-login|-|2",
            }));
  EXPECT_EQ(rows("SELECT t.id, IFNULL(l.title, '-'), t.order_index FROM project_tasks t "
                 "LEFT JOIN project_task_lists l ON l.id = t.list_id "
                 "WHERE t.status != 'completed' ORDER BY t.id"),
            (Rows{"gt-pay|Admin|0", "gt-renew|Admin|1", "t-docs|-|0"}));
}

}  // namespace
}  // namespace tamsork::cli
