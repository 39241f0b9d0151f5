// The list writes (create-note-list, create-task-list, delete-note-list, delete-task-list) end
// to end: the built tool runs the transcripts fixtures/writes_lists.*.tesh against a database
// built from writes_lists.sql, then the rows are read back. What only a batch element can
// carry (a title that is not split, a parent made with create_list), the short lines, and the
// placing of a note or task into a list of its own scope run in-process on the same database.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli_error.hpp"
#include "tamsork_db/command_reads.hpp"
#include "tamsork_db/lib.hpp"
#include "test_support.hpp"
#include "tool_fixture.hpp"
#include "workspace/tool_database.hpp"
#include "write/apply.hpp"
#include "write/ops/placing.hpp"

namespace tamsork::cli {
namespace {

namespace fs = std::filesystem;
namespace op = write::op;
using tamsork_db::testing::query;
using tamsork_db::testing::Rows;
using testing::write_file;
using write::ListKind;
using write::WriteContext;
using write::WriteOpLines;
using write::WriteTarget;

// Every list of one table as "<path from the top>|<order_index>|<is_collapsed>", where
// `owner` selects the context's or the notebook's lists.
std::string list_tree_sql(const std::string& table, const std::string& owner) {
  return "WITH RECURSIVE tree(id, path, order_index, is_collapsed) AS ("
         " SELECT id, title, order_index, is_collapsed FROM " +
         table + " WHERE parent_list_id IS NULL AND " + owner +
         " UNION ALL SELECT l.id, tree.path || ' > ' || l.title, l.order_index, l.is_collapsed"
         " FROM " +
         table +
         " l JOIN tree ON l.parent_list_id = tree.id)"
         " SELECT path, order_index, is_collapsed FROM tree ORDER BY path, order_index";
}

const std::string kLoginNoteLists =
    list_tree_sql("session_context_note_lists", "context_id = 'ctx-login'");
const std::string kLoginTaskLists =
    list_tree_sql("session_context_task_lists", "context_id = 'ctx-login'");
const std::string kGeneralNoteLists =
    list_tree_sql("project_note_lists", "project_id = 'nb-atlas'");
const std::string kGeneralTaskLists =
    list_tree_sql("project_task_lists", "project_id = 'nb-atlas'");

// A fresh workspace: the database at $HOME/.tamsork/tamsork.db from the fixture.
class ListWrites : public testing::WriteFamilyWorkspace {
 protected:
  ListWrites() : WriteFamilyWorkspace("writes_lists") {}

  // Every row a list write could touch, for comparing before and after.
  Rows everything() { return note_and_task_rows({"session_contexts"}); }

  // Runs `body` in one write transaction on Login rework (`context` true) or on the notebook's
  // general notes and tasks; commits when it returns, rolls back when it throws. Returns the
  // CliError thrown, if any.
  std::optional<CliError> in_write(bool context, const std::function<void(WriteContext&)>& body) {
    auto connection = open();
    workspace::ToolDatabase loaded{tamsork_db::reads::list_notebook_summaries(connection),
                                   root_.string(), std::nullopt, std::nullopt,
                                   std::move(connection)};
    WriteTarget target{std::nullopt, &loaded.notebooks.front(), false};
    if (context) {
      for (auto& row :
           tamsork_db::reads::list_notebook_contexts(loaded.connection, "nb-atlas", std::nullopt)) {
        if (row.id == "ctx-login") target.context = row;
      }
    }
    tamsork_db::Transaction transaction(loaded.connection);
    WriteContext write{transaction, loaded, target};
    try {
      body(write);
    } catch (const CliError& error) {
      return error;
    }
    transaction.commit();
    return std::nullopt;
  }

  // The lines of one operation applied in its own committed transaction.
  WriteOpLines apply(bool context, const write::WriteOp& op) {
    WriteOpLines lines;
    const auto error =
        in_write(context, [&](WriteContext& write) { lines = write::apply_write_op(op, write); });
    EXPECT_FALSE(error) << error->message;
    return lines;
  }
};

TEST_F(ListWrites, CreatingListsMakesEachMissingLevelOnce) {
  check_transcript("create");

  // Each list first among its siblings; note lists collapsed, task lists expanded.
  EXPECT_EQ(rows(kLoginNoteLists), (Rows{"/|0|1",
                                         "Dup|6|1",
                                         "Empty|2|1",
                                         "Empty|5|1",
                                         "Q3/|1|1",
                                         "Queue|8|1",
                                         "Research|4|1",
                                         "Research > Interviews|1|1",
                                         "Research > Interviews > A|0|1",
                                         "Research > Interviews > A > B|0|1",
                                         "Research > Interviews > Deep|1|1",
                                         "Research > Interviews > Deep > Deeper|0|1",
                                         "Research > Interviews > Sibling|2|1",
                                         "Research > Sub|0|1",
                                         "Roadmap|3|1",
                                         "Roadmap > Q3|1|1",
                                         "Roadmap > Q3 > Week1|1|1",
                                         "Roadmap > Q3 > Week2|0|1",
                                         "Roadmap > Q4|0|1",
                                         "dup|7|1"}));
  EXPECT_EQ(rows(kLoginTaskLists),
            (Rows{"Later|1|0", "Sprint board|0|0", "Sprint board > Blocked|1|0",
                  "Sprint board > Review|0|0"}));
  EXPECT_EQ(rows(kGeneralNoteLists), (Rows{"Ideas|0|1", "Ideas > Raw|0|1"}));
  EXPECT_EQ(rows(kGeneralTaskLists), (Rows{"Sprint board|1|0", "Sprint board > Blocked|1|0",
                                           "Sprint board > Deferred|0|0", "Triage|0|0"}));
  // A new context task list marks its context as changed; nothing else of the contexts moves.
  EXPECT_EQ(rows("SELECT id, updated_at > 100 FROM session_contexts ORDER BY id"),
            (Rows{"ctx-docs|0", "ctx-login|1"}));
  // No note or task changed.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM session_context_notes WHERE updated_at != 1"), Rows{"0"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM project_tasks WHERE updated_at != 1"), Rows{"0"});
}

TEST_F(ListWrites, AFailedListWriteChangesNothing) {
  const Rows before = everything();
  check_transcript("errors");
  EXPECT_EQ(everything(), before);
}

TEST_F(ListWrites, DeletingListsTakesTheirSublistsAndContents) {
  check_transcript("delete");

  EXPECT_EQ(rows(kLoginTaskLists), Rows{"Later|1|0"});
  // The completed task of the deleted lists stays at the top level with a new update time and
  // its position; the unfinished ones are gone; the others are untouched.
  EXPECT_EQ(
      rows("SELECT id, status, IFNULL(list_id, '-'), order_index, "
           "updated_at != '2024-01-01T00:00:00+00:00' FROM session_context_tasks "
           "WHERE context_id = 'ctx-login' ORDER BY id"),
      (Rows{"t-c|completed|-|2|1", "t-e|open|tl-later|0|0", "t-f|open|-|3|0", "t-g|open|-|4|0"}));
  EXPECT_EQ(rows("SELECT id, updated_at > 100 FROM session_contexts ORDER BY id"),
            (Rows{"ctx-docs|0", "ctx-login|1"}));

  EXPECT_EQ(rows(kGeneralTaskLists), Rows{});
  EXPECT_EQ(rows("SELECT id, IFNULL(list_id, '-'), order_index FROM project_tasks ORDER BY id"),
            (Rows{"gt-done|-|5", "gt-e|-|0"}));

  // The parent and the sibling of the deleted sublist keep their places; so do the siblings of
  // the deleted top-level list (no gap is closed).
  EXPECT_EQ(rows(kLoginNoteLists),
            (Rows{"Dup|2|1", "Queue|4|1", "Research|0|1", "Research > Interviews|0|1",
                  "Research > Interviews > Sibling|1|1", "dup|3|1"}));
  EXPECT_EQ(rows("SELECT id FROM session_context_notes WHERE context_id = 'ctx-login' "
                 "ORDER BY id"),
            (Rows{"n-interview", "n-loose", "n-q0", "n-q1", "n-q2", "n-research", "n-top"}));
  EXPECT_EQ(rows("SELECT list_id, note_id FROM session_context_list_notes ORDER BY note_id"),
            (Rows{"nl-interviews|n-interview", "nl-queue|n-q0", "nl-queue|n-q1", "nl-queue|n-q2",
                  "nl-research|n-research"}));
  EXPECT_EQ(rows(kGeneralNoteLists), Rows{});
  EXPECT_EQ(rows("SELECT id FROM project_notes"), Rows{"gn-top"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM project_list_notes"), Rows{"0"});
  // The other context is untouched.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM session_context_task_lists WHERE context_id = 'ctx-docs'"),
            Rows{"1"});
}

TEST_F(ListWrites, ListOperationsInABatch) {
  write_file(root_ / "lists.json", R"([
    {"op": "create-note-list", "title": "a/b", "parent": "x/y", "create_list": true},
    {"op": "create-note-list", "title": "Week1", "parent": "x / y"},
    {"op": "delete-note-list", "list": "Empty"},
    {"op": "delete-task-list", "list": "Sprint board"}])");
  write_file(root_ / "failing.json", R"([
    {"op": "create-task-list", "title": "Made", "parent": "p/q", "create_list": true},
    {"op": "delete-task-list", "list": "Nowhere"}])");
  write_file(root_ / "general.json", R"([
    {"op": "create-task-list", "title": "Later", "parent": "Sprint board/Blocked"},
    {"op": "delete-task-list", "list": "Sprint board"}])");
  check_transcript("batch");

  EXPECT_EQ(rows(kLoginNoteLists),
            (Rows{"Dup|3|1", "Queue|5|1", "Research|1|1", "Research > Interviews|0|1",
                  "Research > Interviews > Deep|0|1", "Research > Interviews > Deep > Deeper|0|1",
                  "Research > Interviews > Sibling|1|1", "dup|4|1", "x|0|1", "x > y|0|1",
                  "x > y > Week1|0|1", "x > y > a/b|1|1"}));
  EXPECT_EQ(rows(kLoginTaskLists), Rows{"Later|1|0"});
  EXPECT_EQ(rows(kGeneralTaskLists), Rows{});
  EXPECT_EQ(rows("SELECT id FROM project_tasks ORDER BY id"), (Rows{"gt-done", "gt-e"}));
}

TEST_F(ListWrites, ShortLinesOfListWrites) {
  const struct {
    bool context;
    write::WriteOp op;
    const char* full;
    const char* short_line;
  } cases[] = {
      // One after the other: Plans joins the lists that go with Research.
      {true, op::CreateList{ListKind::note, "Plans", std::string("Research"), false, false},
       "Created note list 'Plans' (nested) in Login rework\n", "note list 'Plans' (nested)"},
      {false, op::CreateList{ListKind::task, " Chores ", std::nullopt, false, false},
       "Created task list 'Chores' in your general notes and tasks in the Atlas notebook\n",
       "task list 'Chores'"},
      {true, op::DeleteList{ListKind::note, "Research"},
       "Deleted note list 'Research' — 3 note(s), 6 list(s) removed\n",
       "deleted note list 'Research' (3 note(s), 6 list(s))"},
      {true, op::DeleteList{ListKind::task, "Sprint board"},
       "Deleted task list 'Sprint board' — 3 active task(s) removed, 1 completed detached, 2 "
       "list(s)\n",
       "deleted task list 'Sprint board' (3 active removed, 1 completed detached, 2 list(s))"},
      {false, op::DeleteList{ListKind::task, "Sprint board"},
       "Deleted task list 'Sprint board' — 4 task(s), 2 list(s) removed\n",
       "deleted task list 'Sprint board' (4 task(s), 2 list(s))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(apply(c.context, c.op), (WriteOpLines{c.full, c.short_line}));
  }
}

TEST_F(ListWrites, ABatchTitleIsOneListAndItsParentPathCanBeMade) {
  // Not split: one list titled a/b, made under the parent path x/y, whose levels are made first.
  EXPECT_EQ(apply(true, op::CreateList{ListKind::note, "a/b", std::string("x / y"), true, false}),
            (WriteOpLines{"Created note list 'a/b' (nested) in Login rework\n",
                          "note list 'a/b' (nested)"}));
  EXPECT_EQ(rows("SELECT * FROM (" + kLoginNoteLists + ") WHERE path LIKE 'x%'"),
            (Rows{"x|0|1", "x > y|0|1", "x > y > a/b|0|1"}));

  // Without the flag the parent must exist.
  const auto missing = in_write(true, [](WriteContext& write) {
    write::apply_write_op(op::CreateList{ListKind::note, "c", std::string("p/q"), false, false},
                          write);
  });
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, (CliError{CliError::Kind::Message,
                                "No note list titled \"p\". Use its exact title or id."}));
}

TEST_F(ListWrites, AFailureAfterMakingParentLevelsLeavesThemToTheRollback) {
  const Rows before = everything();
  Rows inside;
  const auto error = in_write(true, [&](WriteContext& write) {
    try {
      write::apply_write_op(op::CreateList{ListKind::task, "  ", std::string("p/q"), true, false},
                            write);
    } catch (const CliError&) {
      // The levels were made in the open transaction before the title was refused.
      inside = query(write.connection(),
                     "SELECT title FROM session_context_task_lists WHERE title IN ('p', 'q')");
      throw;
    }
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, (CliError{CliError::Kind::Message, "List title cannot be empty"}));
  EXPECT_EQ(inside, (Rows{"p", "q"}));
  EXPECT_EQ(everything(), before);
}

// Placing a note or a task into a list of its own scope, or at the top level.
TEST_F(ListWrites, PlacingAContextNoteMovesItFirstInItsNewLevel) {
  const auto placed = [&](const std::string& note, const std::optional<std::string>& list) {
    return in_write(true, [&](WriteContext& write) {
      write::move_note_within(write, write.target, note, list);
    });
  };
  const char* kLevels =
      "SELECT n.id, IFNULL(ln.list_id, '-'), n.order_index, n.updated_at > 1 "
      "FROM session_context_notes n LEFT JOIN session_context_list_notes ln ON ln.note_id = n.id "
      "WHERE n.id IN ('n-q0', 'n-q1', 'n-q2', 'n-top', 'n-loose') ORDER BY 2, 3";

  // Into a list that holds three notes: first there; the others move down, keeping their
  // update time; the top-level note left behind keeps its place.
  EXPECT_FALSE(placed("n-top", std::string("nl-queue")));
  EXPECT_EQ(rows(kLevels), (Rows{"n-loose|-|1|0", "n-top|nl-queue|0|1", "n-q0|nl-queue|1|0",
                                 "n-q1|nl-queue|2|0", "n-q2|nl-queue|3|0"}));
  // Out of its list to the top level: no membership left, first among the unlisted notes.
  EXPECT_FALSE(placed("n-q1", std::nullopt));
  EXPECT_EQ(rows(kLevels), (Rows{"n-q1|-|0|1", "n-loose|-|2|0", "n-top|nl-queue|0|1",
                                 "n-q0|nl-queue|1|0", "n-q2|nl-queue|3|0"}));
  EXPECT_EQ(rows("SELECT updated_at FROM session_contexts WHERE id = 'ctx-login'"), Rows{"100"});
}

TEST_F(ListWrites, PlacingTasksFollowsTheirScope) {
  // A completed general task placed into a list: first there; the open tasks of that list move
  // down with a new update time, the completed one keeps its place; the top level keeps its.
  EXPECT_FALSE(in_write(false, [](WriteContext& write) {
    write::move_task_within(write, write.target, "gt-done", std::string("gtl-sprint"));
  }));
  EXPECT_EQ(rows("SELECT id, IFNULL(list_id, '-'), order_index, updated_at > 1 FROM "
                 "project_tasks WHERE id IN ('gt-a', 'gt-b', 'gt-c', 'gt-e', 'gt-done') "
                 "ORDER BY id"),
            (Rows{"gt-a|gtl-sprint|1|1", "gt-b|gtl-sprint|2|1", "gt-c|gtl-sprint|2|0",
                  "gt-done|gtl-sprint|0|1", "gt-e|-|0|0"}));

  // A context task keeps its position; only its list and times change, and the context's.
  EXPECT_FALSE(in_write(true, [](WriteContext& write) {
    write::move_task_within(write, write.target, "t-f", std::string("tl-later"));
  }));
  EXPECT_EQ(rows("SELECT id, IFNULL(list_id, '-'), order_index, "
                 "updated_at != '2024-01-01T00:00:00+00:00' FROM session_context_tasks "
                 "WHERE id IN ('t-e', 't-f', 't-g') ORDER BY id"),
            (Rows{"t-e|tl-later|0|0", "t-f|tl-later|3|1", "t-g|-|4|0"}));
  EXPECT_EQ(rows("SELECT updated_at > 100 FROM session_contexts WHERE id = 'ctx-login'"),
            Rows{"1"});
}

TEST_F(ListWrites, PlacingRefusalsAreMessagesAndWriteNothing) {
  const Rows before = everything();
  const struct {
    bool context;
    bool note;
    const char* item;
    std::optional<std::string> list;
    const char* message;
  } cases[] = {
      {true, true, "n-top", "nl-inbox", "List does not belong to this context"},
      {true, true, "n-gone", std::nullopt, "Note not found: n-gone"},
      {true, true, "n-top", "nl-gone", "List not found: nl-gone"},
      {false, true, "gn-top", "nl-queue", "List not found: nl-queue"},
      {true, false, "t-f", "tl-docs", "Task list belongs to a different context"},
      {true, false, "t-gone", std::nullopt, "Task not found: t-gone"},
      {false, false, "gt-e", "tl-later", "List not found: tl-later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto error = in_write(c.context, [&](WriteContext& write) {
      if (c.note) {
        write::move_note_within(write, write.target, c.item, c.list);
      } else {
        write::move_task_within(write, write.target, c.item, c.list);
      }
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, (CliError{CliError::Kind::Message, c.message}));
  }
  EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace tamsork::cli
