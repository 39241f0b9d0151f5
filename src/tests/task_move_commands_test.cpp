// The commands that move tasks and task lists, called as the page calls them: the arguments by
// key, the reply's JSON with its keys in order, and the error texts of the shell and the moves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

using testing::DbCommandHarness;

// Notebook "nb" with contexts "c1" and "c2"; notebook "far" with context "cf".
class TaskMoveCommandsTest : public testing::DbCommandTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so these rows go in before each test
  // body. `c1` and `c2` share a notebook and can exchange tasks and lists, while `cf` sits in the
  // other notebook and serves as a target that must be refused.
  TaskMoveCommandsTest() {
    h_.add_notebook("nb", h_.dir() / "atlas");
    h_.add_notebook("far", h_.dir() / "borealis");
    exec(
        "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at) "
        "VALUES ('c1', 'nb', 'one', 'active', 1, 1), ('c2', 'nb', 'two', 'active', 1, 1), "
        "('cf', 'far', 'far', 'active', 1, 1)");
  }

  // Flattens five tables into one list of rows, so that a test can compare the state before and
  // after a call with a single `==`. Each query sorts by id, because SQL promises no order without
  // ORDER BY and a mere reordering would look like a change. A write to a table that is not listed
  // here goes unseen.
  std::vector<std::string> everything() {
    auto all = rows("SELECT * FROM session_context_tasks ORDER BY id");
    for (const char* table : {"project_tasks", "session_context_task_lists", "project_task_lists",
                              "session_contexts"}) {
      for (auto& row : rows(std::string("SELECT * FROM ") + table + " ORDER BY id")) {
        all.push_back(row);
      }
    }
    return all;
  }
  // `list` goes into the SQL as it stands, so the caller supplies the quotes: `'M'` with its
  // quotes for a list, the bare keyword NULL for none. `id` and `context` get their quotes here.
  // The times are ISO text, while the project tables hold integers, so a move to a notebook has to
  // convert them.
  void add_ctask(const std::string& id, const std::string& context,
                 const std::string& list = "NULL", int order_index = 0) {
    exec(
        "INSERT INTO session_context_tasks (id, context_id, title, status, order_index, list_id, "
        "created_at, updated_at) VALUES ('" +
        id + "', '" + context + "', 'task', 'open', " + std::to_string(order_index) + ", " + list +
        ", '2024-05-01T12:00:00+00:00', '2024-05-01T12:00:00+00:00')");
  }
};

TEST_F(TaskMoveCommandsTest, MoveTasksRepliesWithTheCount) {
  exec(
      "INSERT INTO project_task_lists (id, project_id, title, created_at, updated_at) "
      "VALUES ('PL', 'nb', 'general', 1, 1)");
  add_ctask("a", "c1");
  add_ctask("b", "c1", "NULL", 1);

  // `a` is named twice but moves once, hence the count of 2. The spaces around PL have to be
  // trimmed for the list to be found, and a null targetContextId is accepted when the target is a
  // notebook.
  Json reply = h_.ok("db_move_tasks", {{"taskIds", {"a", "b", "a"}},
                                       {"sourceScope", "context"},
                                       {"targetScope", "project"},
                                       {"targetContextId", nullptr},
                                       {"targetProjectId", "nb"},
                                       {"targetListId", " PL "}});
  EXPECT_EQ(reply.dump(), R"({"movedCount":2})");
  // The text 2024-05-01T12:00:00+00:00 becomes 1714564800, the same moment in Unix seconds. The
  // tasks stand at 0 and 1, with no gap for the repeated `a`.
  EXPECT_EQ(rows("SELECT id, list_id, order_index, created_at FROM project_tasks "
                 "ORDER BY order_index"),
            (std::vector<std::string>{"a|PL|0|1714564800", "b|PL|1|1714564800"}));

  // Nothing to move: the target is not looked at.
  EXPECT_EQ(
      h_.ok("db_move_tasks",
            {{"taskIds", Json::array()}, {"sourceScope", "project"}, {"targetScope", "context"}})
          .dump(),
      R"({"movedCount":0})");
}

TEST_F(TaskMoveCommandsTest, MoveTaskListRepliesWithTheMovedIds) {
  // M is a child of L, and the task T added below lies in M, so moving L has to carry a whole
  // subtree. X already holds position 0 at the top level of `c2`, which makes the two lists
  // compete for one place.
  exec(
      "INSERT INTO session_context_task_lists (id, context_id, title, parent_list_id, "
      "order_index, created_at, updated_at) VALUES ('X', 'c2', 'x', NULL, 0, 1, 1), "
      "('L', 'c1', 'l', NULL, 0, 1, 1), ('M', 'c1', 'm', 'L', 0, 1, 1)");
  add_ctask("T", "c1", "'M'");

  Json reply = h_.ok("db_move_task_list", {{"listId", "L"},
                                           {"sourceScope", "context"},
                                           {"targetScope", "context"},
                                           {"targetContextId", "c2"},
                                           {"targetProjectId", nullptr}});
  // The reply is compared as text, so the order of its keys counts too. movedCount is 1 although
  // two lists moved along with the one task.
  EXPECT_EQ(reply.dump(),
            R"({"movedListIds":["L","M"],"movedTaskIds":["T"],"affectedContextIds":["c1","c2"],)"
            R"("movedCount":1})");
  // L takes position 0 at the top of `c2` and pushes X from 0 to 1. M keeps its parent L and its
  // own 0, since positions count among the lists of one parent.
  EXPECT_EQ(rows("SELECT id, context_id, IFNULL(parent_list_id, '-'), order_index FROM "
                 "session_context_task_lists ORDER BY id"),
            (std::vector<std::string>{"L|c2|-|0", "M|c2|L|0", "X|c2|-|1"}));
  EXPECT_EQ(sql("SELECT context_id || '|' || list_id FROM session_context_tasks"), "c2|M");
}

TEST_F(TaskMoveCommandsTest, FailuresCarryTheCommandsPrefix) {
  add_ctask("a", "c1");
  exec(
      "INSERT INTO session_context_task_lists (id, context_id, title, created_at, updated_at) "
      "VALUES ('L', 'c1', 'l', 1, 1)");
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // These arguments are well formed and fail in the move itself, so each text has the command's
  // prefix, then the kind of error. The scope decides where an id is looked up: L exists as a list
  // of context `c1`, yet with sourceScope `project` it is not found.
  const Case cases[] = {
      {"db_move_tasks",
       {{"taskIds", {"a"}},
        {"sourceScope", "context"},
        {"targetScope", "context"},
        {"targetContextId", "cf"}},
       "Failed to move tasks: Custom Error: Cross-notebook moves are not supported"},
      {"db_move_tasks",
       {{"taskIds", {"zz"}},
        {"sourceScope", "context"},
        {"targetScope", "context"},
        {"targetContextId", "c2"}},
       "Failed to move tasks: RecordNotFound Error: Context task not found: zz"},
      {"db_move_tasks",
       {{"taskIds", {"a"}}, {"sourceScope", "context"}, {"targetScope", "project"}},
       "Failed to move tasks: Custom Error: Notebook destination requires target_project_id"},
      {"db_move_task_list",
       {{"listId", "L"},
        {"sourceScope", "context"},
        {"targetScope", "context"},
        {"targetContextId", "c1"},
        {"targetParentListId", "L"}},
       "Failed to move task list: Custom Error: Cannot move a list into itself or one of its "
       "descendants"},
      {"db_move_task_list",
       {{"listId", "L"},
        {"sourceScope", "project"},
        {"targetScope", "project"},
        {"targetProjectId", "nb"}},
       "Failed to move task list: RecordNotFound Error: Project task list not found: L"},
      {"db_move_task_list",
       {{"listId", "L"},
        {"sourceScope", "context"},
        {"targetScope", "project"},
        {"targetProjectId", "missing"}},
       "Failed to move task list: RecordNotFound Error: Notebook not found: missing"},
  };
  const auto before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(h_.error(c.command, c.args), c.error);
    // The cases share one database, so a failed move must leave it as it was, or the next case
    // would start from other rows. Comparing inside the loop ties a difference to the case that
    // made it.
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(TaskMoveCommandsTest, ArgumentsAreCheckedBeforeAnyMove) {
  add_ctask("a", "c1");
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // These errors name the argument and lack the `Failed to move` prefix, because the call ends
  // before a move begins. Scope names are case-sensitive, so `Context` is refused.
  const Case cases[] = {
      {"db_move_tasks",
       {{"taskIds", {"a"}}, {"sourceScope", "Context"}, {"targetScope", "context"}},
       "invalid args `sourceScope` for command `db_move_tasks`: unknown variant `Context`, "
       "expected `context` or `project`"},
      {"db_move_tasks",
       {{"taskIds", {"a"}}, {"sourceScope", "context"}},
       "invalid args `targetScope` for command `db_move_tasks`: command db_move_tasks missing "
       "required key targetScope"},
      {"db_move_tasks",
       {{"taskIds", {"a"}},
        {"sourceScope", "context"},
        {"targetScope", "context"},
        {"targetListId", 5}},
       "invalid args `targetListId` for command `db_move_tasks`: invalid type: integer `5`, "
       "expected a string"},
      {"db_move_task_list",
       {{"sourceScope", "context"}, {"targetScope", "context"}},
       "invalid args `listId` for command `db_move_task_list`: command db_move_task_list "
       "missing required key listId"},
  };
  const auto before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(h_.error(c.command, c.args), c.error);
  }
  EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace tamsork::commands
