// The commands of a notebook's general tasks and task lists, called as the page calls them:
// arguments by key, the answer's JSON with its keys in order, and each command's error text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

using testing::DbCommandHarness;

using testing::keys_of;

// Calls the general task and task list commands through a harness on two notebooks, "nb" and
// "other", and checks their answers down to the order of the JSON keys. The first three tests
// build their rows through the commands themselves and read them back with the get and list
// commands, so later steps depend on earlier ones. The last two insert rows with fixed ids by SQL,
// then run a table of bad calls and compare whole error texts. Direct SQL reads confirm what the
// database holds afterwards.
class GeneralTaskCommandsTest : public ::testing::Test {
 protected:
  GeneralTaskCommandsTest() {
    h_.add_notebook("nb", h_.dir() / "atlas");
    h_.add_notebook("other", h_.dir() / "borealis");
  }

  // Gives a single value as text, so counts are compared with strings such as "0" and not with
  // numbers.
  std::string sql(const std::string& text) {
    return h_.with_db(
        [&](tamsork_db::Connection& c) { return tamsork_db::testing::scalar(c, text); });
  }
  std::vector<std::string> rows(const std::string& text) {
    return h_.with_db(
        [&](tamsork_db::Connection& c) { return tamsork_db::testing::query(c, text); });
  }
  // Every task and list row, to show that a refused call changed nothing.
  std::vector<std::string> everything() {
    // Sorting by id gives two snapshots the same row order, so comparing the vectors compares
    // content alone. SELECT * brings in each column, so even a changed order index or timestamp
    // shows up.
    auto all = rows("SELECT * FROM project_tasks ORDER BY id");
    for (auto& row : rows("SELECT * FROM project_task_lists ORDER BY id")) all.push_back(row);
    return all;
  }

  // GoogleTest builds a new fixture object for each test, so each test has its own harness, and
  // the constructor adds both notebooks to it before the test body runs.
  DbCommandHarness h_;
};

TEST_F(GeneralTaskCommandsTest, TaskCommandsAnswerWithTheTaskRecord) {
  // The optional description and listId are sent as explicit nulls here, while the task "Second"
  // further down leaves them out; both forms are accepted.
  Json created = h_.ok("db_create_project_task", {{"projectId", "nb"},
                                                  {"title", "  Write it "},
                                                  {"description", nullptr},
                                                  {"listId", nullptr}});
  // Comparing vectors pins the order of the keys as well as their names, so moving a field in the
  // record fails the test.
  EXPECT_EQ(keys_of(created), (std::vector<std::string>{"id", "projectId", "title", "description",
                                                        "status", "completedAt", "orderIndex",
                                                        "listId", "createdAt", "updatedAt"}));
  EXPECT_EQ(created["projectId"], "nb");
  EXPECT_EQ(created["title"], "Write it");
  EXPECT_EQ(created["description"], nullptr);
  EXPECT_EQ(created["status"], "open");
  EXPECT_EQ(created["completedAt"], nullptr);
  EXPECT_EQ(created["orderIndex"], 0);
  EXPECT_EQ(created["listId"], nullptr);
  EXPECT_TRUE(created["createdAt"].is_number_integer());
  // A new task carries one time in both fields; two separate clock readings could differ and break
  // this equality.
  EXPECT_EQ(created["createdAt"], created["updatedAt"]);
  const std::string id = created["id"];

  // The status is trimmed and lowercased before it is matched: " Completed" is stored as
  // "completed".
  Json completed = h_.ok("db_set_project_task_status", {{"taskId", id}, {"status", " Completed"}});
  EXPECT_EQ(completed["status"], "completed");
  EXPECT_EQ(completed["completedAt"], completed["updatedAt"]);

  Json updated = h_.ok("db_update_project_task",
                       {{"taskId", id}, {"title", "Write it well"}, {"description", "  soon "}});
  EXPECT_EQ(updated["description"], "soon");
  // The update sent no status, so the completed state set before must survive it.
  EXPECT_EQ(updated["status"], "completed");

  Json list = h_.ok("db_create_project_task_list", {{"projectId", "nb"}, {"title", "Later"}});
  Json moved = h_.ok("db_move_project_task_to_list", {{"taskId", id}, {"listId", list["id"]}});
  EXPECT_EQ(moved["listId"], list["id"]);
  // The index counts within the target list: the task is the first in an empty list, so it gets 0.
  EXPECT_EQ(moved["orderIndex"], 0);
  // Leaving out listId takes the task out of its list, just as a null would describe it in the
  // record.
  Json back = h_.ok("db_move_project_task_to_list", {{"taskId", id}});
  EXPECT_EQ(back["listId"], nullptr);

  Json other = h_.ok("db_create_project_task", {{"projectId", "nb"}, {"title", "Second"}});
  // A reorder answers null and not the new records, so the resulting order has to be read back
  // with db_get_project_tasks.
  EXPECT_EQ(h_.ok("db_reorder_project_tasks",
                  {{"projectId", "nb"}, {"taskIdsInOrder", Json::array({id, other["id"]})}}),
            nullptr);
  Json tasks = h_.ok("db_get_project_tasks", {{"projectId", "nb"}});
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["id"], id);
  EXPECT_EQ(tasks[0]["description"], "soon");
  EXPECT_EQ(tasks[1]["id"], other["id"]);
  EXPECT_EQ(tasks[1]["orderIndex"], 1);

  EXPECT_EQ(h_.ok("db_delete_project_task", {{"taskId", id}}), nullptr);
  EXPECT_EQ(h_.ok("db_get_project_tasks", {{"projectId", "nb"}}).size(), 1u);
  // An unknown notebook id gives an empty array here, not an error.
  EXPECT_EQ(h_.ok("db_get_project_tasks", {{"projectId", "nowhere"}}), Json::array());
}

TEST_F(GeneralTaskCommandsTest, ListCommandsAnswerWithTheListRecord) {
  Json parent = h_.ok("db_create_project_task_list",
                      {{"projectId", "nb"}, {"title", " Work "}, {"parentListId", nullptr}});
  EXPECT_EQ(keys_of(parent),
            (std::vector<std::string>{"id", "projectId", "title", "parentListId", "isCollapsed",
                                      "orderIndex", "createdAt", "updatedAt"}));
  EXPECT_EQ(parent["title"], "Work");
  EXPECT_EQ(parent["parentListId"], nullptr);
  // A list starts out collapsed although the call says nothing about it.
  EXPECT_EQ(parent["isCollapsed"], true);
  EXPECT_EQ(parent["orderIndex"], 0);

  Json child = h_.ok("db_create_project_task_list",
                     {{"projectId", "nb"}, {"title", "Inbox"}, {"parentListId", parent["id"]}});
  EXPECT_EQ(child["parentListId"], parent["id"]);

  Json open = h_.ok("db_toggle_project_task_list_collapsed",
                    {{"listId", parent["id"]}, {"isCollapsed", false}});
  EXPECT_EQ(open["isCollapsed"], false);

  // An update without parentListId does more than rename: it clears the parent, and the child
  // becomes a top-level list. A caller that wants only a new title has to send the current parent
  // along.
  Json renamed = h_.ok("db_update_project_task_list", {{"listId", child["id"]}, {"title", "In"}});
  EXPECT_EQ(renamed["title"], "In");
  EXPECT_EQ(renamed["parentListId"], nullptr);

  Json second = h_.ok("db_create_project_task_list", {{"projectId", "nb"}, {"title", "Home"}});
  // The order names two of the three lists now at the top level and is still accepted; "In" is
  // left out. Both named lists have no parent, which meets the rule that reordered lists share
  // one.
  EXPECT_EQ(
      h_.ok("db_reorder_project_task_lists",
            {{"projectId", "nb"}, {"listIdsInOrder", Json::array({parent["id"], second["id"]})}}),
      nullptr);
  Json lists = h_.ok("db_list_project_task_lists", {{"projectId", "nb"}});
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0]["id"], parent["id"]);
  EXPECT_EQ(lists[0]["orderIndex"], 0);

  // The task is put in the list about to be deleted, to show that deleting a list deletes its
  // tasks too: the count below falls to 0.
  h_.ok("db_create_project_task", {{"projectId", "nb"}, {"title", "t"}, {"listId", parent["id"]}});
  EXPECT_EQ(h_.ok("db_delete_project_task_list", {{"listId", parent["id"]}}), nullptr);
  EXPECT_EQ(sql("SELECT count(*) FROM project_tasks"), "0");
  // "In" and "Home" remain. "In" had already left this parent through the rename, so the count
  // does not show what happens to lists still nested in a deleted one.
  EXPECT_EQ(h_.ok("db_list_project_task_lists", {{"projectId", "nb"}}).size(), 2u);
}

TEST_F(GeneralTaskCommandsTest, FlatOrderTakesObjectsAndPairs) {
  Json list = h_.ok("db_create_project_task_list", {{"projectId", "nb"}, {"title", "L"}});
  Json a = h_.ok("db_create_project_task", {{"projectId", "nb"}, {"title", "a"}});
  Json b = h_.ok("db_create_project_task", {{"projectId", "nb"}, {"title", "b"}});
  // An item may be an [id, kind] array or an object with its keys in either order, and an unknown
  // key such as "extra" is ignored. Json::array keeps the pair an array, while the nested braces
  // of key and value pairs become objects.
  Json order = Json::array({Json::array({a["id"], "task"}),
                            {{"kind", "list"}, {"id", list["id"]}, {"extra", 5}},
                            {{"id", b["id"]}, {"kind", "task"}}});
  EXPECT_EQ(
      h_.ok("db_reorder_project_tasks_and_lists", {{"projectId", "nb"}, {"flatOrder", order}}),
      nullptr);
  Json tasks = h_.ok("db_get_project_tasks", {{"projectId", "nb"}});
  ASSERT_EQ(tasks.size(), 2u);
  // Position in the flat order decides membership: "a" stands before the list and stays outside
  // it, while "b" follows the list and joins it.
  EXPECT_EQ(tasks[0]["id"], a["id"]);
  EXPECT_EQ(tasks[0]["listId"], nullptr);
  EXPECT_EQ(tasks[1]["id"], b["id"]);
  EXPECT_EQ(tasks[1]["listId"], list["id"]);
  // Third in the flat order, "b" still gets 0, because the index restarts inside the list.
  EXPECT_EQ(tasks[1]["orderIndex"], 0);
}

TEST_F(GeneralTaskCommandsTest, FailuresCarryTheCommandsPrefix) {
  // Fixed ids let the table below name rows and predict whole messages. C sits under L for the
  // cycle and mixed-parent cases, while X and F belong to "other" for the ownership cases.
  h_.with_db([](tamsork_db::Connection& c) {
    c.execute(
        "INSERT INTO project_task_lists (id, project_id, title, created_at, updated_at) VALUES "
        "('L', 'nb', 'L', 1, 1), ('C', 'nb', 'C', 1, 1), ('X', 'other', 'X', 1, 1);"
        "UPDATE project_task_lists SET parent_list_id = 'L' WHERE id = 'C';"
        "INSERT INTO project_tasks (id, project_id, title, created_at, updated_at) VALUES "
        "('T', 'nb', 'T', 1, 1), ('F', 'other', 'F', 1, 1);");
  });
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Each text is the command's own prefix, then the error kind, then the message. The cases share
  // one database and run in order, so no case may alter rows a later one needs. Making C the
  // parent of L is a cycle because L is already C's parent; reordering L with C fails because L
  // has no parent and C has L.
  const Case cases[] = {
      {"db_create_project_task",
       {{"projectId", "nb"}, {"title", "   "}},
       "Failed to create general task: Custom Error: Task title cannot be empty"},
      {"db_create_project_task",
       {{"projectId", "nb"}, {"title", "t"}, {"listId", "X"}},
       "Failed to create general task: Custom Error: List does not belong to this notebook"},
      {"db_update_project_task",
       {{"taskId", "missing"}, {"title", "t"}},
       "Failed to update general task: RecordNotFound Error: Task not found: missing"},
      {"db_set_project_task_status",
       {{"taskId", "missing"}, {"status", "open"}},
       "Failed to set general task status: RecordNotFound Error: Task not found: missing"},
      {"db_reorder_project_tasks",
       {{"projectId", "nb"}, {"taskIdsInOrder", Json::array({"F"})}},
       "Failed to reorder general tasks: Custom Error: Task does not belong to this notebook"},
      {"db_move_project_task_to_list",
       {{"taskId", "T"}, {"listId", "nope"}},
       "Failed to move general task to list: RecordNotFound Error: List not found: nope"},
      {"db_create_project_task_list",
       {{"projectId", "nb"}, {"title", ""}},
       "Failed to create general task list: Custom Error: List title cannot be empty"},
      {"db_create_project_task_list",
       {{"projectId", "nb"}, {"title", "t"}, {"parentListId", "X"}},
       "Failed to create general task list: Custom Error: Parent list does not belong to this "
       "notebook"},
      {"db_update_project_task_list",
       {{"listId", "missing"}, {"title", "t"}},
       "Failed to update general task list: RecordNotFound Error: List not found: missing"},
      {"db_update_project_task_list",
       {{"listId", "L"}, {"title", "t"}, {"parentListId", "C"}},
       "Failed to update general task list: Custom Error: Invalid parent assignment: would "
       "create a cycle"},
      {"db_toggle_project_task_list_collapsed",
       {{"listId", "missing"}, {"isCollapsed", true}},
       "Failed to toggle general task list collapsed: RecordNotFound Error: List not found: "
       "missing"},
      {"db_reorder_project_task_lists",
       {{"projectId", "nb"}, {"listIdsInOrder", Json::array({"L", "C"})}},
       "Failed to reorder general task lists: Custom Error: All reordered lists must share the "
       "same parent list"},
  };
  for (const Case& c : cases) {
    // All cases fail at the same EXPECT line, so the trace tells which command was running.
    SCOPED_TRACE(c.command);
    EXPECT_EQ(h_.error(c.command, c.args), c.error);
  }
  // The create and move refusals came before any write; the refused reorders kept only their
  // first position.
  EXPECT_EQ(sql("SELECT count(*) FROM project_tasks"), "2");
  EXPECT_EQ(sql("SELECT count(*) FROM project_task_lists"), "3");
  // IFNULL turns a null list_id into "-", which shows that T is still in no list after the refused
  // move to "nope".
  EXPECT_EQ(sql("SELECT IFNULL(list_id, '-') FROM project_tasks WHERE id = 'T'"), "-");
}

TEST_F(GeneralTaskCommandsTest, ArgumentErrorsComeBeforeAnyWrite) {
  // The order index 4 is chosen to expose a partial reorder: placing T first would turn it into 0,
  // and the snapshot would differ.
  h_.with_db([](tamsork_db::Connection& c) {
    c.execute(
        "INSERT INTO project_tasks (id, project_id, title, order_index, created_at, updated_at) "
        "VALUES ('T', 'nb', 'T', 4, 1, 1)");
  });
  // A valid item for T comes before the bad one, so a command that applied items while still
  // reading them would move T before it met the error.
  const auto flat_order = [](Json item) {
    return Json{{"projectId", "nb"},
                {"flatOrder", Json::array({Json::array({"T", "task"}), std::move(item)})}};
  };
  const std::string flat_prefix =
      "invalid args `flatOrder` for command `db_reorder_project_tasks_and_lists`: ";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // These errors name the argument and the command and lack the "Failed to" prefix of errors from
  // the command itself. List "L" does not exist in this test, yet the wrong type of isCollapsed is
  // what gets reported, so arguments are read before any lookup. Within an item, a wrong type wins
  // over a missing field or a wrong length: {"kind": 1} has no id and [7] is too short, but both
  // report the integer.
  const Case cases[] = {
      {"db_create_project_task",
       {{"projectId", "nb"}},
       "invalid args `title` for command `db_create_project_task`: command "
       "db_create_project_task missing required key title"},
      {"db_create_project_task",
       {{"projectId", "nb"}, {"title", "t"}, {"listId", 3}},
       "invalid args `listId` for command `db_create_project_task`: invalid type: integer `3`, "
       "expected a string"},
      {"db_toggle_project_task_list_collapsed",
       {{"listId", "L"}, {"isCollapsed", "yes"}},
       "invalid args `isCollapsed` for command `db_toggle_project_task_list_collapsed`: invalid "
       "type: string \"yes\", expected a boolean"},
      {"db_reorder_project_tasks",
       {{"projectId", "nb"}, {"taskIdsInOrder", Json::array({"T", 1})}},
       "invalid args `taskIdsInOrder` for command `db_reorder_project_tasks`: invalid type: "
       "integer `1`, expected a string"},
      {"db_reorder_project_tasks_and_lists",
       {{"projectId", "nb"}},
       "invalid args `flatOrder` for command `db_reorder_project_tasks_and_lists`: command "
       "db_reorder_project_tasks_and_lists missing required key flatOrder"},
      {"db_reorder_project_tasks_and_lists", flat_order({{"id", "x"}}),
       flat_prefix + "missing field `kind`"},
      {"db_reorder_project_tasks_and_lists", flat_order({{"kind", 1}}),
       flat_prefix + "invalid type: integer `1`, expected a string"},
      {"db_reorder_project_tasks_and_lists", flat_order({{"kind", true}, {"id", 2}}),
       flat_prefix + "invalid type: boolean `true`, expected a string"},
      {"db_reorder_project_tasks_and_lists", flat_order(Json::array({"x"})),
       flat_prefix + "invalid length 1, expected struct ProjectTasksFlatOrderItem with 2 elements"},
      {"db_reorder_project_tasks_and_lists", flat_order(Json::array({"x", "task", "y"})),
       flat_prefix + "invalid length 3, expected fewer elements in array"},
      {"db_reorder_project_tasks_and_lists", flat_order(Json::array({7})),
       flat_prefix + "invalid type: integer `7`, expected a string"},
      {"db_reorder_project_tasks_and_lists", flat_order("x"),
       flat_prefix + "invalid type: string \"x\", expected struct ProjectTasksFlatOrderItem"},
      {"db_reorder_project_tasks_and_lists",
       {{"projectId", "nb"}, {"flatOrder", Json::object()}},
       flat_prefix + "invalid type: map, expected a sequence"},
  };
  // One snapshot serves the whole table, since no case may write; comparing after every call ties
  // a stray write to the case that made it.
  const auto before = everything();
  for (const Case& c : cases) {
    // Many cases call the same command, so the trace shows the arguments, which tell them apart.
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(h_.error(c.command, c.args), c.error);
    EXPECT_EQ(everything(), before);
  }
}

}  // namespace
}  // namespace tamsork::commands
