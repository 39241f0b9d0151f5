// The commands of a context's tasks and task lists and of a notebook's task counts, called as
// the page calls them: arguments by key, the answer's JSON with its keys in order, each
// command's error text, and the stamp each change leaves on the context.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "tamsork_db/time.hpp"

namespace tamsork::commands {
namespace {

using testing::DbCommandHarness;

using testing::keys_of;

// The ids keep the answer's order, so comparing the result with a vector checks the sorting as
// well as the membership. An empty array gives an empty vector.
std::vector<std::string> ids_of(const Json& array) {
  std::vector<std::string> ids;
  for (const Json& item : array) ids.push_back(item["id"]);
  return ids;
}

// The fixture holds two notebooks: "ctx" and "ctx2" share "nb", while "far" sits alone in "nb2".
// That gives the tests a foreign context within the same notebook and one outside it. GoogleTest
// builds a new fixture object for each test, so no rows carry over from one test to the next.
class ContextTaskCommandsTest : public ::testing::Test {
 protected:
  ContextTaskCommandsTest() {
    h_.add_notebook("nb", h_.dir() / "atlas");
    h_.add_notebook("nb2", h_.dir() / "borealis");
    add_context("ctx", "nb");
    add_context("ctx2", "nb");
    add_context("far", "nb2");
  }

  // The id doubles as the context's name. Both times are set to 1, far below any real clock value,
  // so a context that a command has stamped can be told from one left alone.
  void add_context(const std::string& id, const std::string& notebook) {
    h_.with_db([&](tamsork_db::Connection& c) {
      c.prepare(
           "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at) "
           "VALUES (?, ?, ?, 'active', 1, 1)")
          .bind_all(id, notebook, id)
          .run();
    });
  }
  // The value comes back as text whatever its column type, which is why counts and indexes are
  // compared with strings such as "1" or "7".
  std::string sql(const std::string& text) {
    return h_.with_db(
        [&](tamsork_db::Connection& c) { return tamsork_db::testing::scalar(c, text); });
  }
  // The text may hold several statements separated by semicolons; the failures test passes two
  // INSERTs in one call.
  void execute(const std::string& text) {
    h_.with_db([&](tamsork_db::Connection& c) { c.execute(text); });
  }
  // A snapshot for comparing before and after: the rows of tasks first, then those of task lists,
  // each table sorted by id so that equal contents compare equal. The contexts are not part of it,
  // so their stamp has to be checked separately with stamp().
  std::vector<std::string> everything() {
    return h_.with_db([&](tamsork_db::Connection& c) {
      auto all = tamsork_db::testing::query(c, "SELECT * FROM session_context_tasks ORDER BY id");
      for (auto& row :
           tamsork_db::testing::query(c, "SELECT * FROM session_context_task_lists ORDER BY id")) {
        all.push_back(row);
      }
      return all;
    });
  }
  // The id is pasted into the SQL between quotes, so it must not contain a quote itself. The
  // result is in whole seconds and can be compared with now_unix_seconds().
  std::int64_t stamp(const std::string& context = "ctx") {
    return std::stoll(sql("SELECT updated_at FROM session_contexts WHERE id = '" + context + "'"));
  }

  DbCommandHarness h_;
};

TEST_F(ContextTaskCommandsTest, TaskCommandsAnswerWithTheTaskRecord) {
  // Read before the create, because the second may turn over while the command runs. A time read
  // afterwards could be later than the stamp and make the check below fail by chance.
  const std::int64_t before = tamsork_db::time::now_unix_seconds();
  // The padded title must come back trimmed, and the two nulls must be taken like arguments that
  // were not given.
  Json created = h_.ok("db_create_context_task", {{"contextId", "ctx"},
                                                  {"title", "  Write it "},
                                                  {"description", nullptr},
                                                  {"status", "urgent"},
                                                  {"listId", nullptr}});
  // The vector comparison fixes the order of the keys too, not just their presence.
  EXPECT_EQ(keys_of(created),
            (std::vector<std::string>{"id", "contextId", "title", "description", "status", "listId",
                                      "completedAt", "orderIndex", "linkedTaskId", "createdAt",
                                      "updatedAt"}));
  EXPECT_EQ(created["title"], "Write it");
  EXPECT_EQ(created["status"], "urgent");
  EXPECT_EQ(created["description"], nullptr);
  EXPECT_EQ(created["linkedTaskId"], nullptr);
  // The first task of a context starts at index 0.
  EXPECT_EQ(created["orderIndex"], 0);
  // A task's times are text, whereas a task list's times are integers, as the list test checks.
  // The two records cannot share one way of reading times.
  EXPECT_TRUE(created["createdAt"].is_string());
  EXPECT_EQ(created["createdAt"], created["updatedAt"]);
  EXPECT_GE(stamp(), before);
  const std::string id = created["id"];

  // The leading space and the capital letter show that a status is trimmed and lowercased before
  // it is matched. Completing sets completedAt to the same time as updatedAt, so both have to come
  // from one reading of the clock.
  Json completed = h_.ok("db_set_context_task_status", {{"taskId", id}, {"status", " Completed"}});
  EXPECT_EQ(completed["status"], "completed");
  EXPECT_EQ(completed["completedAt"], completed["updatedAt"]);
  // Leaving the completed state clears completedAt again; otherwise an open task would keep a
  // completion time.
  Json reopened = h_.ok("db_set_context_task_status", {{"taskId", id}, {"status", "open"}});
  EXPECT_EQ(reopened["completedAt"], nullptr);

  Json updated =
      h_.ok("db_update_context_task", {{"taskId", id}, {"title", "Again"}, {"description", " d "}});
  EXPECT_EQ(updated["description"], "d");
  // An update replaces the description instead of merging it: the call before stored "d", and
  // leaving the key out here clears it. A caller that wants to keep the text must send it again.
  EXPECT_EQ(h_.ok("db_update_context_task", {{"taskId", id}, {"title", "Again"}})["description"],
            nullptr);

  Json list = h_.ok("db_create_context_task_list", {{"contextId", "ctx"}, {"title", "Later"}});
  Json moved = h_.ok("db_move_context_task_to_list", {{"taskId", id}, {"listId", list["id"]}});
  EXPECT_EQ(moved["listId"], list["id"]);
  // Without a listId the move takes the task out of its list, so the missing key works as null
  // does.
  EXPECT_EQ(h_.ok("db_move_context_task_to_list", {{"taskId", id}})["listId"], nullptr);

  Json listed = h_.ok("db_list_context_tasks", {{"contextId", "ctx"}});
  EXPECT_EQ(ids_of(listed), std::vector<std::string>{id});
  EXPECT_EQ(h_.ok("db_delete_context_task", {{"taskId", id}}), nullptr);
  EXPECT_EQ(h_.ok("db_list_context_tasks", {{"contextId", "ctx"}}), Json::array());
  // Listing an unknown context gives an empty array and no error, while creating a task in one is
  // refused with "Context not found".
  EXPECT_EQ(h_.ok("db_list_context_tasks", {{"contextId", "missing"}}), Json::array());
}

// Another writer takes the lock right after the task's row is written: the page is answered
// with the task saved and its context stamped, or with a failure and no task, never with a
// failure for a task that was saved (which its Retry would then add twice).
TEST_F(ContextTaskCommandsTest, ACreateThatFailsForAnotherWritersLockSavedNothing) {
  // The pointer is kept beyond with_db because the helper below has to follow the connection
  // during h_.call, which runs after this access has ended.
  tamsork_db::Connection* db = h_.with_db([](tamsork_db::Connection& c) { return &c; });
  // With the stamp at 1, a create that was undone as a whole can be recognised by the stamp still
  // being 1.
  execute("UPDATE session_contexts SET updated_at = 1");
  const std::int64_t start = tamsork_db::time::now_unix_seconds();
  CommandReply reply;
  {
    tamsork_db::testing::LockTakenAfterFirstWrite other(*db, h_.dir() / "tamsork.db");
    reply = h_.call("db_create_context_task", {{"contextId", "ctx"}, {"title", "Once"}});
    // Without this check the test could pass although the other writer never came into play.
    EXPECT_GT(other.tries(), 0);
  }
  const std::string tasks = sql("SELECT COUNT(*) FROM session_context_tasks");
  // Either outcome is accepted, since it depends on who gets the lock. What has to agree are the
  // reply, the number of tasks and the stamp: saved means one task and a new stamp, failed means
  // no task and the stamp still at 1.
  if (reply.ok) {
    EXPECT_EQ(tasks, "1");
    EXPECT_GE(stamp(), start);
  } else {
    EXPECT_EQ(tasks, "0") << reply.value.dump();
    EXPECT_EQ(stamp(), 1);
  }
}

TEST_F(ContextTaskCommandsTest, ReorderAnswersWithTheContextsTasks) {
  // The starting indexes 5, 6 and 7 differ from the positions 0 to 2 that the reorder hands out,
  // so a row that was not rewritten can be seen. X belongs to the other context.
  execute(
      "INSERT INTO session_context_tasks (id, context_id, title, order_index, created_at, "
      "updated_at) VALUES ('A', 'ctx', 'A', 5, 't1', 'u'), ('B', 'ctx', 'B', 6, 't2', 'u'), "
      "('X', 'ctx2', 'X', 7, 't3', 'u')");
  Json tasks = h_.ok("db_reorder_context_tasks",
                     {{"contextId", "ctx"}, {"taskIdsInOrder", Json::array({"B", "X", "A"})}});
  EXPECT_EQ(ids_of(tasks), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(tasks[0]["orderIndex"], 0);
  // The index is the position in the list that was sent, not a count of the tasks changed. B is at
  // 0, the foreign X at 1 is passed over, and A gets 2, so a gap stays at 1.
  EXPECT_EQ(tasks[1]["orderIndex"], 2);
  EXPECT_EQ(tasks[0]["updatedAt"], tasks[1]["updatedAt"]);
  EXPECT_EQ(sql("SELECT order_index FROM session_context_tasks WHERE id = 'X'"), "7");

  // Set back so that the next call's stamp shows: an empty order moves no task and answers with
  // the order as it was, yet it still stamps the context.
  execute("UPDATE session_contexts SET updated_at = 1");
  EXPECT_EQ(ids_of(h_.ok("db_reorder_context_tasks",
                         {{"contextId", "ctx"}, {"taskIdsInOrder", Json::array()}})),
            (std::vector<std::string>{"B", "A"}));
  EXPECT_GT(stamp(), 1);
}

TEST_F(ContextTaskCommandsTest, TaskListCommandsAnswerWithTheListRecord) {
  Json top = h_.ok("db_create_context_task_list",
                   {{"contextId", "ctx"}, {"title", " Top "}, {"parentListId", nullptr}});
  EXPECT_EQ(keys_of(top),
            (std::vector<std::string>{"id", "contextId", "title", "parentListId", "isCollapsed",
                                      "orderIndex", "createdAt", "updatedAt"}));
  EXPECT_EQ(top["title"], "Top");
  EXPECT_EQ(top["isCollapsed"], false);
  // List times are integers, unlike the text times of a task.
  EXPECT_TRUE(top["createdAt"].is_number_integer());
  Json child = h_.ok("db_create_context_task_list",
                     {{"contextId", "ctx"}, {"title", "Child"}, {"parentListId", top["id"]}});
  EXPECT_EQ(child["parentListId"], top["id"]);
  Json second = h_.ok("db_create_context_task_list", {{"contextId", "ctx"}, {"title", "Second"}});

  Json collapsed = h_.ok("db_toggle_context_task_list_collapsed",
                         {{"listId", child["id"]}, {"isCollapsed", true}});
  EXPECT_EQ(collapsed["isCollapsed"], true);

  Json moved = h_.ok("db_update_context_task_list",
                     {{"listId", child["id"]}, {"title", "Child"}, {"parentListId", second["id"]}});
  EXPECT_EQ(moved["parentListId"], second["id"]);
  // As with a task's description, a key left out is not kept: without parentListId the list goes
  // back to the top level.
  Json lifted = h_.ok("db_update_context_task_list", {{"listId", child["id"]}, {"title", "Child"}});
  EXPECT_EQ(lifted["parentListId"], nullptr);

  // The unknown id "nope" is passed over without an error. The answer holds the context's lists
  // including the child, which was not named in the order, so the page can replace what it shows
  // with it.
  Json lists = h_.ok(
      "db_reorder_context_task_lists",
      {{"contextId", "ctx"}, {"listIdsInOrder", Json::array({"nope", second["id"], top["id"]})}});
  EXPECT_EQ(ids_of(lists), (std::vector<std::string>{child["id"], second["id"], top["id"]}));
  EXPECT_EQ(ids_of(h_.ok("db_list_context_task_lists", {{"contextId", "ctx"}})), ids_of(lists));

  EXPECT_EQ(h_.ok("db_delete_context_task_list", {{"listId", top["id"]}}), nullptr);
  // Two lists are left because the child was lifted out of "Top" earlier; had it still been
  // inside, it would have gone with its parent.
  EXPECT_EQ(h_.ok("db_list_context_task_lists", {{"contextId", "ctx"}}).size(), 2u);
}

TEST_F(ContextTaskCommandsTest, DeletingAListKeepsOnlyItsCompletedTasks) {
  // Both tasks go into the inner list while the outer one is deleted, so the rule has to reach
  // lists nested below the one named.
  Json list = h_.ok("db_create_context_task_list", {{"contextId", "ctx"}, {"title", "L"}});
  Json sub = h_.ok("db_create_context_task_list",
                   {{"contextId", "ctx"}, {"title", "S"}, {"parentListId", list["id"]}});
  h_.ok("db_create_context_task", {{"contextId", "ctx"}, {"title", "open"}, {"listId", sub["id"]}});
  Json done = h_.ok("db_create_context_task",
                    {{"contextId", "ctx"}, {"title", "done"}, {"listId", sub["id"]}});
  h_.ok("db_set_context_task_status", {{"taskId", done["id"]}, {"status", "completed"}});

  h_.ok("db_delete_context_task_list", {{"listId", list["id"]}});
  Json tasks = h_.ok("db_list_context_tasks", {{"contextId", "ctx"}});
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["id"], done["id"]);
  // The surviving task is detached, as its list no longer exists and the id would point at
  // nothing.
  EXPECT_EQ(tasks[0]["listId"], nullptr);
  EXPECT_EQ(tasks[0]["status"], "completed");
  EXPECT_EQ(h_.ok("db_list_context_task_lists", {{"contextId", "ctx"}}), Json::array());
}

TEST_F(ContextTaskCommandsTest, CountsAnswerPerContextWithUnfinishedTasks) {
  // Three situations are set up: "ctx" with two open tasks, "ctx2" with nothing but a completed
  // one, and "far" with an open task in the other notebook.
  for (const char* title : {"a", "b"}) {
    h_.ok("db_create_context_task", {{"contextId", "ctx"}, {"title", title}});
  }
  Json done = h_.ok("db_create_context_task", {{"contextId", "ctx2"}, {"title", "done"}});
  h_.ok("db_set_context_task_status", {{"taskId", done["id"]}, {"status", "completed"}});
  h_.ok("db_create_context_task", {{"contextId", "far"}, {"title", "elsewhere"}});

  // "ctx2" is left out of the answer and not listed with a count of 0, so a reader must take a
  // missing context as having no unfinished tasks. "far" is absent because it belongs to "nb2".
  EXPECT_EQ(h_.ok("db_get_project_task_counts", {{"projectId", "nb"}}),
            Json::parse(R"([{"contextId":"ctx","count":2}])"));
  EXPECT_EQ(h_.ok("db_get_project_task_counts", {{"projectId", "missing"}}), Json::array());
}

TEST_F(ContextTaskCommandsTest, FailuresCarryTheirCommandsPrefixAndChangeNothing) {
  // L and T belong to "ctx", while F belongs to "ctx2" and serves as the foreign list or parent.
  // Inserting them by SQL leaves the stamp of "ctx" at 1, which the last check relies on; creating
  // them through the commands would have moved it.
  execute(
      "INSERT INTO session_context_task_lists (id, context_id, title, created_at, updated_at) "
      "VALUES ('L', 'ctx', 'L', 1, 1), ('F', 'ctx2', 'F', 1, 1);"
      "INSERT INTO session_context_tasks (id, context_id, title, created_at, updated_at) "
      "VALUES ('T', 'ctx', 'T', 't', 'u');");
  const auto before = everything();
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Two kinds of failure are covered. Those raised while a command runs carry its "Failed to ..."
  // prefix and an error kind; the last three cases fail while arguments are read (wrong type,
  // missing key, wrong type) and name the key and the command instead. The blank status is quoted
  // after trimming, so nothing stands between the two spaces in "status:  (expected".
  const Case cases[] = {
      {"db_create_context_task",
       {{"contextId", "ctx"}, {"title", " "}},
       "Failed to create context task: Custom Error: Task title cannot be empty"},
      {"db_create_context_task",
       {{"contextId", "nope"}, {"title", "t"}},
       "Failed to create context task: RecordNotFound Error: Context not found: nope"},
      {"db_create_context_task",
       {{"contextId", "ctx"}, {"title", "t"}, {"listId", "F"}},
       "Failed to create context task: Custom Error: Task list belongs to a different context"},
      {"db_update_context_task",
       {{"taskId", "nope"}, {"title", "t"}},
       "Failed to update context task: RecordNotFound Error: Task not found: nope"},
      {"db_set_context_task_status",
       {{"taskId", "T"}, {"status", "  "}},
       "Failed to set context task status: Custom Error: Invalid task status:  (expected "
       "'open', 'urgent', 'in_progress', or 'completed')"},
      {"db_delete_context_task",
       {{"taskId", "nope"}},
       "Failed to delete context task: RecordNotFound Error: Task not found: nope"},
      {"db_move_context_task_to_list",
       {{"taskId", "T"}, {"listId", "F"}},
       "Failed to move context task to list: Custom Error: Task list belongs to a different "
       "context"},
      {"db_move_context_task_to_list",
       {{"taskId", "T"}, {"listId", "nope"}},
       "Failed to move context task to list: RecordNotFound Error: Task list not found: nope"},
      {"db_create_context_task_list",
       {{"contextId", "ctx"}, {"title", "t"}, {"parentListId", "F"}},
       "Failed to create context task list: Custom Error: Parent list belongs to a different "
       "context"},
      {"db_update_context_task_list",
       {{"listId", "L"}, {"title", "t"}, {"parentListId", "F"}},
       "Failed to update context task list: Custom Error: Parent list belongs to a different "
       "context"},
      {"db_update_context_task_list",
       {{"listId", "L"}, {"title", "t"}, {"parentListId", "L"}},
       "Failed to update context task list: Custom Error: A list cannot be its own parent"},
      {"db_toggle_context_task_list_collapsed",
       {{"listId", "nope"}, {"isCollapsed", true}},
       "Failed to toggle context task list collapsed: RecordNotFound Error: List not found: "
       "nope"},
      {"db_delete_context_task_list",
       {{"listId", "nope"}},
       "Failed to delete context task list: RecordNotFound Error: List not found: nope"},
      {"db_create_context_task",
       {{"contextId", "ctx"}, {"title", "t"}, {"status", 3}},
       "invalid args `status` for command `db_create_context_task`: invalid type: integer `3`, "
       "expected a string"},
      {"db_reorder_context_tasks",
       {{"contextId", "ctx"}},
       "invalid args `taskIdsInOrder` for command `db_reorder_context_tasks`: command "
       "db_reorder_context_tasks missing required key taskIdsInOrder"},
      {"db_toggle_context_task_list_collapsed",
       {{"listId", "L"}, {"isCollapsed", "yes"}},
       "invalid args `isCollapsed` for command `db_toggle_context_task_list_collapsed`: invalid "
       "type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) {
    // Several cases share the same lines below, so the trace tells which command a mismatch
    // belongs to.
    SCOPED_TRACE(c.command);
    EXPECT_EQ(h_.error(c.command, c.args), c.error);
  }
  // Compared once after the whole run: a case that wrote a row before failing would show here, and
  // one that stamped the context before failing would show in the next check.
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(stamp(), 1);
}

}  // namespace
}  // namespace tamsork::commands
