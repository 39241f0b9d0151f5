// Moving tasks and task lists: where every moved row lands, what the destination level and the
// left level look like afterwards, the time conversions between the two task tables, the exact
// errors, and that a failure at any step leaves the database as it was.

#include "tamsork_db/task_move_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/time.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using ::testing::ElementsAre;
using testing::error_text;
using testing::query;
using testing::Rows;
using testing::scalar;

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Seeded `updated_at` for context tasks, whose times are RFC 3339 text. A test that reads this
// exact string back knows the row was never written, so no seeded or expected stamp should fall on
// it by chance.
constexpr std::string_view kOldText = "2020-01-01T00:00:00+00:00";
// The same marker for the tables that keep `updated_at` as seconds: general tasks and both kinds
// of list. Context lists belong here too, so within one context the tasks carry text stamps while
// their lists carry numbers.
constexpr std::int64_t kOldSeconds = 100;

// Values for one row of `session_context_tasks`. Tests fill it with designated initializers, which
// C++20 accepts only in declaration order, so moving a field breaks the callers. A field left out
// keeps its default: an open task at position 0 of the top level of "c1".
struct ContextTaskSeed {
  std::string id;
  std::string context = "c1";
  // Empty means SQL NULL, which puts the task at the top level of its context instead of in a
  // list.
  std::optional<std::string> list;
  std::int64_t order_index = 0;
  std::string status = "open";
  // Bound as it stands, with no check, so tests can seed offsets, fractions or text that is no
  // date and see what a move makes of it.
  std::optional<std::string> completed_at;
  std::optional<std::string> linked;
  std::string created_at = "2024-01-01T00:00:00+00:00";
};

// The counterpart for `project_tasks`. Times are whole seconds since the Unix epoch, and there is
// no link field because the insert for this table has no such column to fill.
struct ProjectTaskSeed {
  std::string id;
  std::string project = "nb";
  std::optional<std::string> list;
  std::int64_t order_index = 0;
  std::string status = "open";
  std::optional<std::int64_t> completed_at;
  // 2024-01-01T00:00:00 UTC, the same instant as the text default of the context seed.
  std::int64_t created_at = 1704067200;
};

// Notebook "nb" with contexts "c1" and "c2", notebook "nb2" with context "cx". Every row is
// seeded with an old `updated_at`, so a write shows.
class TaskMoveTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so this layout is set up afresh and no
  // test sees another's rows. Two notebooks are needed for the cross-notebook refusals, and two
  // contexts in "nb" for moves that stay legal.
  TaskMoveTest() {
    ws_.add_notebook("nb");
    ws_.add_notebook("nb2");
    ws_.add_context("c1", "nb");
    ws_.add_context("c2", "nb");
    ws_.add_context("cx", "nb2");
  }

  Connection& db() { return ws_.db(); }

  // Inserts one context task directly with SQL, so the starting state does not depend on the code
  // under test. The title comes from the id and the description is the literal 'about', which
  // later checks use to tell that both texts were carried along. The bound values must follow the
  // order of the placeholders, not of the struct.
  void add_ctask(const ContextTaskSeed& seed) {
    db().prepare(
            "INSERT INTO session_context_tasks (id, context_id, title, description, status, "
            "completed_at, order_index, linked_task_id, list_id, created_at, updated_at) "
            "VALUES (?, ?, ?, 'about', ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(seed.id, seed.context, "task " + seed.id, seed.status, seed.completed_at,
                  seed.order_index, seed.linked, seed.list, seed.created_at, kOldText)
        .run();
  }
  // Does the same for a general task, with integers bound for the times. The two inserts have
  // different column lists, so a new column has to be added to each of them.
  void add_ptask(const ProjectTaskSeed& seed) {
    db().prepare(
            "INSERT INTO project_tasks (id, project_id, title, description, status, "
            "completed_at, order_index, list_id, created_at, updated_at) "
            "VALUES (?, ?, ?, 'about', ?, ?, ?, ?, ?, ?)")
        .bind_all(seed.id, seed.project, "task " + seed.id, seed.status, seed.completed_at,
                  seed.order_index, seed.list, seed.created_at, kOldSeconds)
        .run();
  }
  // Seeds a context list at the given place. `created_at` is the fixed value 7, far from any
  // current time, so a list that is copied to the other table can be shown to keep its creation
  // time.
  void add_clist(const std::string& id, const std::string& context,
                 std::optional<std::string> parent = std::nullopt, std::int64_t order_index = 0,
                 bool collapsed = false) {
    db().prepare(
            "INSERT INTO session_context_task_lists (id, context_id, title, parent_list_id, "
            "is_collapsed, order_index, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 7, ?)")
        .bind_all(id, context, "list " + id, parent, collapsed ? 1 : 0, order_index, kOldSeconds)
        .run();
  }
  // Takes the same arguments as the context version, with a notebook as owner. Both versions store
  // times in seconds, which is why lists need no time conversion when they change tables.
  void add_plist(const std::string& id, const std::string& project,
                 std::optional<std::string> parent = std::nullopt, std::int64_t order_index = 0,
                 bool collapsed = false) {
    db().prepare(
            "INSERT INTO project_task_lists (id, project_id, title, parent_list_id, "
            "is_collapsed, order_index, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 7, ?)")
        .bind_all(id, project, "list " + id, parent, collapsed ? 1 : 0, order_index, kOldSeconds)
        .run();
  }

  // "context|list|order" of a context task, "project|list|order" of a general task, and
  // "owner|parent|order" of a list; NULL written "NULL".
  std::string ctask_slot(const std::string& id) {
    return scalar(db(),
                  "SELECT context_id, IFNULL(list_id, 'NULL'), order_index FROM "
                  "session_context_tasks WHERE id = '" +
                      id + "'");
  }
  std::string ptask_slot(const std::string& id) {
    return scalar(db(),
                  "SELECT project_id, IFNULL(list_id, 'NULL'), order_index FROM project_tasks "
                  "WHERE id = '" +
                      id + "'");
  }
  std::string clist_slot(const std::string& id) {
    return scalar(db(),
                  "SELECT context_id, IFNULL(parent_list_id, 'NULL'), order_index FROM "
                  "session_context_task_lists WHERE id = '" +
                      id + "'");
  }
  std::string plist_slot(const std::string& id) {
    return scalar(db(),
                  "SELECT project_id, IFNULL(parent_list_id, 'NULL'), order_index FROM "
                  "project_task_lists WHERE id = '" +
                      id + "'");
  }
  // Reads one column of one row as text, with numbers coming back as digits. Table and column
  // names cannot be bound as SQL parameters, so they are joined into the statement.
  std::string column(const std::string& table, const std::string& column, const std::string& id) {
    return scalar(
        db(), "SELECT IFNULL(" + column + ", 'NULL') FROM " + table + " WHERE id = '" + id + "'");
  }
  bool exists(const std::string& table, const std::string& id) {
    // The row's contents do not matter here: one constant comes back per matching row, so an empty
    // result means the id is absent from that table.
    return !query(db(), "SELECT 1 FROM " + table + " WHERE id = '" + id + "'").empty();
  }
  // Ids of one level, in order.
  Rows ctask_level(const std::string& context, const std::string& list_condition) {
    // The condition is passed as SQL text because the two kinds of level need different operators:
    // `list_id = 'L'` for a list, but `list_id IS NULL` for the top level, as `=` never matches
    // NULL. Equal positions fall back to id order, which keeps the result stable.
    return query(db(), "SELECT id FROM session_context_tasks WHERE context_id = '" + context +
                           "' AND " + list_condition + " ORDER BY order_index, id");
  }

  // Every row of every table a move touches, to compare before and after a failure.
  Rows snapshot() {
    Rows all;
    // Each query is ordered by id so that two snapshots of the same data compare equal. `SELECT *`
    // includes the positions and `updated_at`, so a neighbour that was merely pushed down or
    // stamped also makes a difference.
    for (const char* sql : {"SELECT * FROM session_context_tasks ORDER BY id",
                            "SELECT * FROM project_tasks ORDER BY id",
                            "SELECT * FROM session_context_task_lists ORDER BY id",
                            "SELECT * FROM project_task_lists ORDER BY id",
                            "SELECT id, updated_at FROM session_contexts ORDER BY id"}) {
      for (auto& row : query(db(), sql)) all.push_back(row);
    }
    return all;
  }

  // Shortens the calls below by supplying the connection and letting the list default to none,
  // meaning the top level. Context comes before project, and a test passes `std::nullopt` for the
  // one it does not use.
  std::uint64_t move(const std::vector<std::string>& ids, MoveScope source, MoveScope target,
                     std::optional<std::string> context, std::optional<std::string> project,
                     std::optional<std::string> list = std::nullopt) {
    return move_tasks(db(), ids, source, target, context, project, list);
  }

  testing::WorkspaceDb ws_;
};

// The text a move wrote as "now": RFC 3339 in UTC without "Z", at a second of the call.
void expect_now_text(const std::string& text, std::int64_t before, std::int64_t after) {
  // The bounds are inclusive because the stamp has whole seconds and the entire call usually fits
  // in one of them. Callers must read `before` ahead of the move and `after` behind it.
  EXPECT_TRUE(text.ends_with("+00:00")) << text;
  auto seconds = time::parse_rfc3339_seconds(text);
  // A fatal assertion, unlike the others here: it returns from this function, so the optional is
  // not dereferenced below when the text did not parse.
  ASSERT_TRUE(seconds.has_value()) << text;
  EXPECT_GE(*seconds, before) << text;
  EXPECT_LE(*seconds, after) << text;
}

// The numeric form of the same check, for columns that hold seconds. The value arrives as text
// from `column`, so a NULL, which reads "NULL", makes `std::stoll` throw and the test fail.
void expect_now_seconds(const std::string& text, std::int64_t before, std::int64_t after) {
  const std::int64_t seconds = std::stoll(text);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

constexpr auto kContext = MoveScope::context;
constexpr auto kProject = MoveScope::project;

// move_tasks ----------------------------------------------------------------------------------

using MoveTasksTest = TaskMoveTest;

// Two tasks go into a list that holds three. They take positions 0 and 1 in the order of the
// argument, whatever their old positions (3 and 9), and each resident moves down by two.
TEST_F(MoveTasksTest, MovedTasksLandOnTopInTheGivenOrderAndPushEveryTaskThereDown) {
  add_clist("L", "c2");
  add_ctask({.id = "X", .context = "c2", .list = "L", .order_index = 0});
  add_ctask({.id = "Y", .context = "c2", .list = "L", .order_index = 1});
  // A completed task among the residents shows that the push does not depend on status.
  add_ctask({.id = "Z",
             .context = "c2",
             .list = "L",
             .order_index = 2,
             .status = "completed",
             .completed_at = "2024-02-02T00:00:00+00:00"});
  add_ctask({.id = "top", .context = "c2", .order_index = 0});  // another level of c2
  add_ctask({.id = "A", .order_index = 3});
  add_ctask({.id = "B", .order_index = 9});
  add_ctask({.id = "stay", .order_index = 5});  // the level A and B leave keeps its gaps

  const std::int64_t before = time::now_unix_seconds();
  EXPECT_EQ(move({"A", "B"}, kContext, kContext, "c2", std::nullopt, "L"), 2u);
  const std::int64_t after = time::now_unix_seconds();

  EXPECT_EQ(ctask_level("c2", "list_id = 'L'"), (Rows{"A", "B", "X", "Y", "Z"}));
  EXPECT_EQ(ctask_slot("A"), "c2|L|0");
  EXPECT_EQ(ctask_slot("B"), "c2|L|1");
  // Position 2 before the move plus two arrivals gives 4.
  EXPECT_EQ(ctask_slot("Z"), "c2|L|4");
  for (const char* id : {"A", "B", "X", "Y", "Z"}) {
    expect_now_text(column("session_context_tasks", "updated_at", id), before, after);
  }
  // One reading of the clock for the whole call.
  EXPECT_EQ(scalar(db(),
                   "SELECT COUNT(DISTINCT updated_at) FROM session_context_tasks "
                   "WHERE list_id = 'L'"),
            "1");
  // "top" is in the same context but not in list "L", so the push must leave both its position and
  // its stamp alone.
  EXPECT_EQ(ctask_slot("top"), "c2|NULL|0");
  EXPECT_EQ(column("session_context_tasks", "updated_at", "top"), kOldText);
  EXPECT_EQ(ctask_slot("stay"), "c1|NULL|5");
  EXPECT_EQ(column("session_context_tasks", "updated_at", "stay"), kOldText);

  // The top level of a context is a level of its own.
  const std::int64_t before_top = time::now_unix_seconds();
  // With no list the destination is the top level of "c2": "stay" takes position 0, "top" goes
  // from 0 to 1, and the tasks inside "L" do not shift.
  EXPECT_EQ(move({"stay"}, kContext, kContext, "c2", std::nullopt), 1u);
  const std::int64_t after_top = time::now_unix_seconds();
  EXPECT_EQ(ctask_level("c2", "list_id IS NULL"), (Rows{"stay", "top"}));
  expect_now_text(column("session_context_tasks", "updated_at", "top"), before_top, after_top);
  EXPECT_EQ(ctask_slot("A"), "c2|L|0");
}

// Two moves run one after the other over the general tasks, the first arriving from a context and
// the second staying among them. Together they show the push in both a list and the top level,
// with stamps written as seconds.
TEST_F(MoveTasksTest, GeneralLevelsArePushedDownAndStampedInSeconds) {
  add_plist("PL", "nb");
  add_ptask({.id = "X", .list = "PL", .order_index = 0});
  add_ptask({.id = "Y", .list = "PL", .order_index = 1, .status = "completed", .completed_at = 5});
  add_ptask({.id = "top", .order_index = 0});
  // Has no list either, but belongs to "nb2". It guards against a push that selects on a NULL list
  // alone and forgets the notebook.
  add_ptask({.id = "elsewhere", .project = "nb2"});
  add_ctask({.id = "a"});

  const std::int64_t before = time::now_unix_seconds();
  EXPECT_EQ(move({"a"}, kContext, kProject, std::nullopt, "nb", "PL"), 1u);
  EXPECT_EQ(move({"X"}, kProject, kProject, std::nullopt, "nb"), 1u);
  const std::int64_t after = time::now_unix_seconds();

  EXPECT_EQ(ptask_slot("a"), "nb|PL|0");
  // "a" pushes X from 0 to 1 and Y from 1 to 2. When X then leaves the list, Y stays at 2, because
  // the level a task leaves is not closed up.
  EXPECT_EQ(ptask_slot("Y"), "nb|PL|2");
  EXPECT_EQ(ptask_slot("X"), "nb|NULL|0");
  EXPECT_EQ(ptask_slot("top"), "nb|NULL|1");
  for (const char* id : {"a", "X", "Y", "top"}) {
    expect_now_seconds(column("project_tasks", "updated_at", id), before, after);
  }
  EXPECT_EQ(ptask_slot("elsewhere"), "nb2|NULL|0");
  EXPECT_EQ(column("project_tasks", "updated_at", "elsewhere"), std::to_string(kOldSeconds));
}

// One task walks through all the cases, and each case starts where the one before left it. The
// order of the table therefore matters: a case inserted or moved must match the scope its
// predecessor ends in.
TEST_F(MoveTasksTest, EachScopePairKeepsTheIdAndWritesTheDestinationRow) {
  add_clist("CL", "c2");
  add_plist("PL", "nb");
  add_ctask({.id = "t"});
  add_ptask({.id = "p"});
  add_clist("CL1", "c1");

  struct Case {
    const char* name;
    std::string id;
    MoveScope source;
    MoveScope target;
    std::optional<std::string> context;
    std::optional<std::string> project;
    std::optional<std::string> list;
    std::string table;
    std::string slot;
  };
  const Case cases[] = {
      {"to a list of its own context", "t", kContext, kContext, "c1", std::nullopt, "CL1",
       "session_context_tasks", "c1|CL1|0"},
      {"to a list of another context", "t", kContext, kContext, "c2", std::nullopt, "CL",
       "session_context_tasks", "c2|CL|0"},
      {"to the general tasks", "t", kContext, kProject, std::nullopt, "nb", "PL", "project_tasks",
       "nb|PL|0"},
      {"between general levels", "t", kProject, kProject, std::nullopt, "nb", std::nullopt,
       "project_tasks", "nb|NULL|0"},
      {"back into a context", "t", kProject, kContext, "c1", std::nullopt, std::nullopt,
       "session_context_tasks", "c1|NULL|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(move({c.id}, c.source, c.target, c.context, c.project, c.list), 1u);
    // The table the task must not be in after the step. A move across scopes has to remove the
    // source row as well as write the new one, or the id would exist twice.
    const std::string other =
        c.table == "project_tasks" ? "session_context_tasks" : "project_tasks";
    EXPECT_FALSE(exists(other, c.id));
    EXPECT_EQ(c.table == "project_tasks" ? ptask_slot(c.id) : ctask_slot(c.id), c.slot);
    EXPECT_EQ(column(c.table, "title", c.id), "task t");
    EXPECT_EQ(column(c.table, "description", c.id), "about");
  }
}

// Inside one scope the task's own data is carried over untouched. The completion time keeps its
// half second and its +01:00 offset, so it is not parsed and written out anew, and the link stays
// even though no task with that id is seeded.
TEST_F(MoveTasksTest, WithinContextsStatusCompletionLinkAndCreationStay) {
  add_clist("CL", "c2");
  add_ctask({.id = "t",
             .status = "completed",
             .completed_at = "2024-03-03T10:00:00.500+01:00",
             .linked = "general-1",
             .created_at = "2023-05-05T05:05:05+00:00"});
  EXPECT_EQ(move({"t"}, kContext, kContext, "c2", std::nullopt, "CL"), 1u);
  EXPECT_EQ(scalar(db(),
                   "SELECT context_id, list_id, status, completed_at, linked_task_id, "
                   "created_at, order_index FROM session_context_tasks WHERE id = 't'"),
            "c2|CL|completed|2024-03-03T10:00:00.500+01:00|general-1|2023-05-05T05:05:05+00:00|0");
}

// Context tasks hold text and general tasks hold seconds, so a move between them converts. Valid
// times keep their instant but lose fraction and offset, unreadable ones become the time of the
// call, and an absent completion stays absent.
TEST_F(MoveTasksTest, TimesAreConvertedBetweenTheTwoTables) {
  // Seconds to text and back again.
  add_ptask(
      {.id = "g", .status = "completed", .completed_at = 1741079107, .created_at = 1714564800});
  const std::int64_t before = time::now_unix_seconds();
  // 1741079107 becomes 2025-03-04T09:05:07+00:00 and 1714564800 becomes 2024-05-01T12:00:00+00:00.
  // The move back must give the same two numbers, so whole seconds survive the round trip.
  EXPECT_EQ(move({"g"}, kProject, kContext, "c1", std::nullopt), 1u);
  const std::int64_t after = time::now_unix_seconds();
  EXPECT_EQ(scalar(db(),
                   "SELECT status, completed_at, created_at, IFNULL(linked_task_id, 'NULL') "
                   "FROM session_context_tasks WHERE id = 'g'"),
            "completed|2025-03-04T09:05:07+00:00|2024-05-01T12:00:00+00:00|NULL");
  expect_now_text(column("session_context_tasks", "updated_at", "g"), before, after);
  EXPECT_EQ(move({"g"}, kContext, kProject, std::nullopt, "nb"), 1u);
  EXPECT_EQ(scalar(db(),
                   "SELECT status, completed_at, created_at FROM project_tasks "
                   "WHERE id = 'g'"),
            "completed|1741079107|1714564800");

  // Text with an offset and a fraction, text that is no date, no completion, a link.
  add_ctask({.id = "c",
             .status = "in_progress",
             .completed_at = "not a time",
             .linked = "elsewhere",
             .created_at = "2024-05-01T14:00:00.250+02:00"});
  add_ctask({.id = "open", .created_at = "garbage"});
  const std::int64_t before2 = time::now_unix_seconds();
  EXPECT_EQ(move({"c", "open"}, kContext, kProject, std::nullopt, "nb"), 2u);
  const std::int64_t after2 = time::now_unix_seconds();
  // 14:00:00.250 at +02:00 is 12:00:00.250 UTC. The fraction is dropped, which leaves 1714564800.
  // The status is copied without being changed.
  EXPECT_EQ(scalar(db(), "SELECT status, created_at FROM project_tasks WHERE id = 'c'"),
            "in_progress|1714564800");
  // "not a time" still says that a completion was recorded, so the column gets the call's time and
  // not NULL. Only a completion that was NULL stays NULL, as the task "open" shows.
  expect_now_seconds(column("project_tasks", "completed_at", "c"), before2, after2);
  expect_now_seconds(column("project_tasks", "created_at", "open"), before2, after2);
  EXPECT_EQ(column("project_tasks", "completed_at", "open"), "NULL");
  expect_now_seconds(column("project_tasks", "updated_at", "c"), before2, after2);

  // The link does not survive a round trip through the general tasks.
  EXPECT_EQ(move({"c"}, kProject, kContext, "c1", std::nullopt), 1u);
  EXPECT_EQ(column("session_context_tasks", "linked_task_id", "c"), "NULL");
  // The +02:00 offset and the quarter second are gone for good: the general table had no place for
  // them, so the text is rebuilt from the seconds alone, in UTC.
  EXPECT_EQ(column("session_context_tasks", "created_at", "c"), "2024-05-01T12:00:00+00:00");

  // Seconds beyond any date the clock holds become the call's time.
  add_ptask({.id = "far", .created_at = 9'000'000'000'000});
  const std::int64_t before3 = time::now_unix_seconds();
  EXPECT_EQ(move({"far"}, kProject, kContext, "c1", std::nullopt), 1u);
  const std::int64_t after3 = time::now_unix_seconds();
  expect_now_text(column("session_context_tasks", "created_at", "far"), before3, after3);
  // Equal texts show that the substitute for `created_at` comes from the same clock reading as the
  // stamp, not from a second one.
  EXPECT_EQ(column("session_context_tasks", "created_at", "far"),
            column("session_context_tasks", "updated_at", "far"));
}

// A task already in the target level is skipped: it is not moved to the top, not stamped and not
// counted. It still counts as a resident, so another task arriving in the same call pushes it
// down.
TEST_F(MoveTasksTest, ATaskAlreadyInPlaceIsNeitherWrittenNorCountedButPushedDown) {
  add_clist("L", "c1");
  add_ctask({.id = "here", .list = "L", .order_index = 0});
  add_ctask({.id = "new", .order_index = 4});
  EXPECT_EQ(move({"here"}, kContext, kContext, "c1", std::nullopt, "L"), 0u);
  EXPECT_EQ(column("session_context_tasks", "updated_at", "here"), kOldText);

  // "here" comes first in the argument, yet "new" ends up above it. The skipped task gets no place
  // in the top block and goes from 0 to 1, and that push stamps it although the returned count is
  // 1.
  EXPECT_EQ(move({"here", "new"}, kContext, kContext, "c1", std::nullopt, "L"), 1u);
  EXPECT_EQ(ctask_level("c1", "list_id = 'L'"), (Rows{"new", "here"}));
  EXPECT_NE(column("session_context_tasks", "updated_at", "here"), kOldText);

  add_ptask({.id = "g", .order_index = 2});
  // The same rule for general tasks. Position 2 is kept even though nothing lies above it.
  EXPECT_EQ(move({"g"}, kProject, kProject, std::nullopt, "nb"), 0u);
  EXPECT_EQ(ptask_slot("g"), "nb|NULL|2");
  EXPECT_EQ(column("project_tasks", "updated_at", "g"), std::to_string(kOldSeconds));
}

TEST_F(MoveTasksTest, RepeatedIdsCountOnceAndTheListIdIsTrimmed) {
  add_clist("L1", "c2");
  add_ctask({.id = "a"});
  add_ctask({.id = "b"});
  // The second "a" is ignored and the first one fixes its place, so the count is 2 and the order
  // is a, b. The blanks around "L1" are removed before the list is looked up.
  EXPECT_EQ(move({"a", "b", "a"}, kContext, kContext, "c2", std::nullopt, " L1 \t"), 2u);
  EXPECT_EQ(ctask_level("c2", "list_id = 'L1'"), (Rows{"a", "b"}));

  // Blank means the top level.
  EXPECT_EQ(move({"b"}, kContext, kContext, "c2", std::nullopt, " \n"), 1u);
  EXPECT_EQ(ctask_slot("b"), "c2|NULL|0");
}

// The targets here are missing or name nothing, which would be refused if there were a task to
// move. With no ids the call returns 0 before any of those checks.
TEST_F(MoveTasksTest, AnEmptyListMovesNothingWithoutLookingAtTheTarget) {
  EXPECT_EQ(move({}, kContext, kContext, std::nullopt, std::nullopt, "missing"), 0u);
  EXPECT_EQ(move({}, kProject, kProject, std::nullopt, "no such notebook"), 0u);
}

// Each case holds a bad request and the exact error it must give. The seeds supply the situations:
// tasks in another notebook, an id present in both task tables, and lists in the wrong owner or
// the wrong table.
TEST_F(MoveTasksTest, RefusalsNameTheFirstFault) {
  add_clist("CL", "c1");
  add_clist("CX", "cx");
  add_plist("PL", "nb");
  add_plist("P2", "nb2");
  add_ctask({.id = "t"});
  add_ctask({.id = "tx", .context = "cx"});
  add_ptask({.id = "p"});
  add_ptask({.id = "p2", .project = "nb2"});
  // Seeded in both task tables, which is allowed since each has its own ids. The clash appears
  // when a move would bring the two rows into one table.
  add_ctask({.id = "twin"});
  add_ptask({.id = "twin"});
  add_ctask({.id = "orphan"});

  struct Case {
    std::vector<std::string> ids;
    MoveScope source;
    MoveScope target;
    std::optional<std::string> context;
    std::optional<std::string> project;
    std::optional<std::string> list;
    std::string error;
  };
  const std::string kCollision = ". Rename or duplicate the destination task before retrying.";
  // Some details to keep: an unused target argument does not stand in for the missing one, a
  // context id is compared with its leading space while a list id is trimmed first, and tasks and
  // lists are looked up only in the table of their own scope.
  const Case cases[] = {
      {{"t"},
       kContext,
       kContext,
       std::nullopt,
       "nb",
       std::nullopt,
       "Custom Error: Context destination requires target_context_id"},
      {{"t"},
       kContext,
       kProject,
       "c1",
       std::nullopt,
       std::nullopt,
       "Custom Error: Notebook destination requires target_project_id"},
      {{"t"},
       kContext,
       kContext,
       " c1",
       std::nullopt,
       std::nullopt,
       "RecordNotFound Error: Context not found:  c1"},
      {{"t"},
       kContext,
       kProject,
       std::nullopt,
       "nope",
       std::nullopt,
       "RecordNotFound Error: Notebook not found: nope"},
      {{"t"},
       kContext,
       kContext,
       "c1",
       std::nullopt,
       " gone ",
       "RecordNotFound Error: List not found: gone"},
      {{"t"},
       kContext,
       kProject,
       std::nullopt,
       "nb",
       "CL",
       "RecordNotFound Error: List not found: CL"},
      {{"t"},
       kContext,
       kContext,
       "c1",
       std::nullopt,
       "CX",
       "Custom Error: Destination list does not belong to target context"},
      {{"t"},
       kContext,
       kProject,
       std::nullopt,
       "nb",
       "P2",
       "Custom Error: Destination list does not belong to target notebook"},
      {{"p"},
       kContext,
       kContext,
       "c1",
       std::nullopt,
       std::nullopt,
       "RecordNotFound Error: Context task not found: p"},
      {{"t"},
       kProject,
       kProject,
       std::nullopt,
       "nb",
       std::nullopt,
       "RecordNotFound Error: Project task not found: t"},
      {{"tx"},
       kContext,
       kContext,
       "c1",
       std::nullopt,
       std::nullopt,
       "Custom Error: Cross-notebook moves are not supported"},
      {{"tx"},
       kContext,
       kProject,
       std::nullopt,
       "nb",
       std::nullopt,
       "Custom Error: Cross-notebook moves are not supported"},
      {{"p2"},
       kProject,
       kContext,
       "c1",
       std::nullopt,
       std::nullopt,
       "Custom Error: Cross-notebook moves are not supported"},
      {{"p2"},
       kProject,
       kProject,
       std::nullopt,
       "nb",
       std::nullopt,
       "Custom Error: Cross-notebook moves are not supported"},
      {{"twin"},
       kContext,
       kProject,
       std::nullopt,
       "nb",
       std::nullopt,
       "Custom Error: Move collision: destination notebook already has task id twin" + kCollision},
      {{"twin"},
       kProject,
       kContext,
       "c2",
       std::nullopt,
       std::nullopt,
       "Custom Error: Move collision: destination context already has task id twin" + kCollision},
  };
  // One snapshot serves all the cases, because each refused move must leave the database unchanged
  // for the next.
  const Rows before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text([&] { move(c.ids, c.source, c.target, c.context, c.project, c.list); }),
              c.error);
    EXPECT_EQ(snapshot(), before);
  }

  // A task whose context row is gone (foreign keys off only to make that state).
  db().execute("PRAGMA foreign_keys = OFF");
  db().execute("UPDATE session_context_tasks SET context_id = 'ghost' WHERE id = 'orphan'");
  db().execute("PRAGMA foreign_keys = ON");
  EXPECT_EQ(error_text([&] { move({"orphan"}, kContext, kContext, "c1", std::nullopt); }),
            "RecordNotFound Error: Source context not found: ghost");
}

// Uses triggers to make the second write of a move fail at a chosen row, when the first task has
// already been handled. The whole call must then be undone, including that first task and any push
// in the destination.
TEST_F(MoveTasksTest, AFailureAfterTheFirstTaskMovedUndoesTheWholeMove) {
  add_ctask({.id = "A", .order_index = 0});
  add_ctask({.id = "B", .order_index = 1});
  add_ptask({.id = "G", .order_index = 0});
  // B is handled first; the general row of A, the second, cannot be written.
  db().execute(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON project_tasks WHEN NEW.id = 'A' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  // Taken after the trigger is created. A trigger is part of the schema and not a row, so it does
  // not show in the snapshot either way.
  const Rows before = snapshot();
  EXPECT_THAT(error_text([&] {
                move({"A", "B"}, kContext, kProject, std::nullopt, "nb");
              }),
              ::testing::HasSubstr("refused by test"));
  EXPECT_EQ(snapshot(), before);

  // The same within one scope, where the rows are updated in place.
  db().execute("DROP TRIGGER refuse_second");
  // `UPDATE OF context_id` fires only for statements that set that column, so the trigger stops
  // the move of A itself and not an update that changes positions alone.
  db().execute(
      "CREATE TRIGGER refuse_second BEFORE UPDATE OF context_id ON session_context_tasks "
      "WHEN NEW.id = 'A' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  EXPECT_THAT(error_text([&] {
                move({"A", "B"}, kContext, kContext, "c2", std::nullopt);
              }),
              ::testing::HasSubstr("refused by test"));
  EXPECT_EQ(snapshot(), before);
}

// Covers the scope pairs that involve a context: within contexts, out of one and into one. The
// contexts still read 1, the value they were seeded with, so moving tasks does not mark a context
// as changed.
TEST_F(MoveTasksTest, NoMoveStampsAContext) {
  add_ctask({.id = "a"});
  add_ptask({.id = "g"});
  move({"a"}, kContext, kContext, "c2", std::nullopt);
  move({"a"}, kContext, kProject, std::nullopt, "nb");
  move({"g"}, kProject, kContext, "c1", std::nullopt);
  EXPECT_EQ(query(db(), "SELECT id, updated_at FROM session_contexts ORDER BY id"),
            (Rows{"c1|1", "c2|1", "cx|1"}));
}

// The move has to work inside a transaction that is already open and, on failure, take back its
// own writes only. The rename made by the caller must survive and still be committable.
TEST_F(MoveTasksTest, InsideACallersTransactionAFailedMoveLeavesTheCallersWrites) {
  add_ctask({.id = "a"});
  Transaction outer(db());
  db().execute("UPDATE session_context_tasks SET title = 'renamed' WHERE id = 'a'");
  // Only the fact of an error matters here. `error_text` gives "no error" when nothing was thrown,
  // so any other text will do.
  EXPECT_NE(error_text([&] {
              move({"missing", "a"}, kContext, kContext, "c2", std::nullopt);
            }),
            "no error");
  outer.commit();
  EXPECT_EQ(column("session_context_tasks", "title", "a"), "renamed");
  EXPECT_EQ(ctask_slot("a"), "c1|NULL|0");
}

// move_task_list ------------------------------------------------------------------------------

using MoveTaskListTest = TaskMoveTest;

// Moving a list moves its whole subtree. Only the root gets a new parent and position; sublists
// and tasks change context but keep their list, their position and their other data.
TEST_F(MoveTaskListTest, AListMovesWithItsSublistsAndTasksToTheTopOfAnotherContext) {
  add_clist("X", "c2", std::nullopt, 0);
  add_clist("Y", "c2", std::nullopt, 1);
  add_clist("L", "c1", std::nullopt, 3, true);
  add_clist("M", "c1", "L", 4);
  add_clist("other", "c1", std::nullopt, 0);
  add_ctask({.id = "T",
             .list = "M",
             .order_index = 2,
             .status = "completed",
             .completed_at = "2024-02-02T00:00:00+00:00",
             .linked = "k"});
  add_ctask({.id = "U", .list = "L", .order_index = 5});
  add_ctask({.id = "top"});
  add_ctask({.id = "outside", .list = "other"});

  const std::int64_t before = time::now_unix_seconds();
  // L goes from position 3 to 0 at the top of "c2", which pushes X to 1 and Y to 2. M stays under
  // L at 4.
  const TaskListMoveResult result =
      move_task_list(db(), "L", kContext, kContext, "c2", std::nullopt, std::nullopt);
  const std::int64_t after = time::now_unix_seconds();

  EXPECT_EQ(result.moved_list_ids, (std::vector<std::string>{"L", "M"}));
  // Compared without regard to order, so the test does not fix the sequence in which the tasks of
  // different lists are reported.
  EXPECT_THAT(result.moved_task_ids, ::testing::UnorderedElementsAre("T", "U"));
  // The source context comes first and the destination second; `ElementsAre` checks that order.
  EXPECT_THAT(result.affected_context_ids, ElementsAre("c1", "c2"));
  EXPECT_EQ(result.moved_count, 2u);

  EXPECT_EQ(clist_slot("L"), "c2|NULL|0");
  EXPECT_EQ(clist_slot("X"), "c2|NULL|1");
  EXPECT_EQ(clist_slot("Y"), "c2|NULL|2");
  EXPECT_EQ(clist_slot("M"), "c2|L|4");
  EXPECT_EQ(column("session_context_task_lists", "is_collapsed", "L"), "1");
  EXPECT_EQ(ctask_slot("T"), "c2|M|2");
  EXPECT_EQ(ctask_slot("U"), "c2|L|5");
  EXPECT_EQ(scalar(db(),
                   "SELECT status, completed_at, linked_task_id FROM "
                   "session_context_tasks WHERE id = 'T'"),
            "completed|2024-02-02T00:00:00+00:00|k");
  for (const char* id : {"L", "M", "X", "Y"}) {
    expect_now_seconds(column("session_context_task_lists", "updated_at", id), before, after);
  }
  for (const char* id : {"T", "U"}) {
    expect_now_text(column("session_context_tasks", "updated_at", id), before, after);
  }
  EXPECT_EQ(ctask_slot("top"), "c1|NULL|0");
  EXPECT_EQ(ctask_slot("outside"), "c1|other|0");
  EXPECT_EQ(column("session_context_task_lists", "updated_at", "other"),
            std::to_string(kOldSeconds));
  // Being reported as affected does not mean being stamped: "c1" and "c2" appear in the result,
  // yet their rows keep the seeded 1.
  EXPECT_EQ(query(db(), "SELECT id, updated_at FROM session_contexts ORDER BY id"),
            (Rows{"c1|1", "c2|1", "cx|1"}));
}

// Fixes the order of the reported list ids and the handling of parent links that form a loop. The
// walk has to remember the lists it has seen, or the loop would never end.
TEST_F(MoveTaskListTest, TheSubtreeIsWalkedDepthFirstAndEachListTakenOnce) {
  add_clist("R", "c1");
  add_clist("A", "c1", "R", 0);
  add_clist("B", "c1", "R", 1);
  add_clist("A1", "c1", "A", 0);
  add_clist("B1", "c1", "B", 0);
  auto result = move_task_list(db(), "R", kContext, kContext, "c2", std::nullopt, std::nullopt);
  // The children of one list come from the stack: the one read last is walked first.
  EXPECT_EQ(result.moved_list_ids, (std::vector<std::string>{"R", "B", "B1", "A", "A1"}));

  // Parent links that loop: the walk still ends, and each list moves once.
  add_clist("P", "c1");
  add_clist("Q", "c1", "P");
  // The loop is closed by an update because neither list could name the other as parent before
  // both rows exist.
  db().execute("UPDATE session_context_task_lists SET parent_list_id = 'Q' WHERE id = 'P'");
  result = move_task_list(db(), "P", kContext, kContext, "c2", std::nullopt, std::nullopt);
  EXPECT_EQ(result.moved_list_ids, (std::vector<std::string>{"P", "Q"}));
  // As the root of the move, P gets a NULL parent in place of Q, which also breaks the loop. Q
  // keeps P as its parent.
  EXPECT_EQ(clist_slot("P"), "c2|NULL|0");
  EXPECT_EQ(clist_slot("Q"), "c2|P|0");
}

// N leaves "top1" for the top level of its own context. N takes 0, "top1" goes to 1 and "top2" to
// 2, while the rows below N keep their places but still get a new stamp.
TEST_F(MoveTaskListTest, WithinOneContextOnlyTheRootChangesPlaceButEveryRowIsStamped) {
  add_clist("top1", "c1", std::nullopt, 0);
  add_clist("top2", "c1", std::nullopt, 1);
  add_clist("N", "c1", "top1", 0);
  add_clist("sib", "c1", "top1", 3);
  add_clist("Nchild", "c1", "N", 2);
  add_ctask({.id = "t", .list = "Nchild", .order_index = 4});

  const std::int64_t before = time::now_unix_seconds();
  auto result = move_task_list(db(), "N", kContext, kContext, "c1", std::nullopt, std::nullopt);
  const std::int64_t after = time::now_unix_seconds();
  // Source and destination are the same context, and it is reported once.
  EXPECT_THAT(result.affected_context_ids, ElementsAre("c1"));
  EXPECT_THAT(result.moved_task_ids, ElementsAre("t"));
  EXPECT_EQ(clist_slot("N"), "c1|NULL|0");
  EXPECT_EQ(clist_slot("top1"), "c1|NULL|1");
  EXPECT_EQ(clist_slot("top2"), "c1|NULL|2");
  EXPECT_EQ(clist_slot("sib"), "c1|top1|3");  // the left level is not renumbered
  EXPECT_EQ(clist_slot("Nchild"), "c1|N|2");
  EXPECT_EQ(ctask_slot("t"), "c1|Nchild|4");
  expect_now_seconds(column("session_context_task_lists", "updated_at", "Nchild"), before, after);
  expect_now_text(column("session_context_tasks", "updated_at", "t"), before, after);
  EXPECT_EQ(column("session_context_task_lists", "updated_at", "sib"), std::to_string(kOldSeconds));

  // Under an unrelated list of the same context.
  result = move_task_list(db(), "N", kContext, kContext, "c1", std::nullopt, "top2");
  EXPECT_EQ(clist_slot("N"), "c1|top2|0");
}

// A list already under the requested parent is left alone, even though it is not first in its
// level: L stays at 2 and G at 5. Nothing is written, not even a stamp.
TEST_F(MoveTaskListTest, AListAlreadyUnderItsTargetParentIsNotWritten) {
  add_clist("P", "c1");
  add_clist("L", "c1", "P", 2);
  add_ctask({.id = "t", .list = "L"});
  add_plist("G", "nb", std::nullopt, 5);
  add_ptask({.id = "g", .list = "G"});
  const Rows before = snapshot();

  auto result = move_task_list(db(), "L", kContext, kContext, "c1", std::nullopt, "P");
  // The result names just the requested list and, for a context list, its context. The task inside
  // is neither listed nor counted, as nothing moved.
  EXPECT_EQ(result, (TaskListMoveResult{{"L"}, {}, {"c1"}, 0}));
  result = move_task_list(db(), "G", kProject, kProject, std::nullopt, "nb", std::nullopt);
  EXPECT_EQ(result, (TaskListMoveResult{{"G"}, {}, {}, 0}));
  EXPECT_EQ(snapshot(), before);
}

// A context list crosses to the general tables under an existing parent. List rows are copied with
// their title, collapsed flag and creation time, task times are converted from text to seconds,
// and the source rows are removed.
TEST_F(MoveTaskListTest, AContextListBecomesAGeneralListWithConvertedTaskTimes) {
  add_plist("GP", "nb");
  add_plist("G0", "nb", "GP", 0);
  add_clist("L", "c1", std::nullopt, 6, true);
  add_clist("M", "c1", "L", 3);
  add_ctask({.id = "a",
             .list = "L",
             .order_index = 1,
             .status = "completed",
             .completed_at = "2025-03-04T11:05:07+02:00",
             .linked = "x",
             .created_at = "2025-03-04T09:05:07.120+00:00"});
  add_ctask({.id = "b",
             .list = "M",
             .order_index = 7,
             .status = "urgent",
             .completed_at = "bad",
             .created_at = "also bad"});
  add_ctask({.id = "c", .list = "M", .status = "in_progress"});

  const std::int64_t before = time::now_unix_seconds();
  // The context argument "c2" has no effect when the target is a notebook, so it must not turn up
  // among the affected contexts.
  auto result = move_task_list(db(), "L", kContext, kProject, "c2", "nb", "GP");
  const std::int64_t after = time::now_unix_seconds();

  EXPECT_EQ(result.moved_list_ids, (std::vector<std::string>{"L", "M"}));
  EXPECT_THAT(result.moved_task_ids, ::testing::UnorderedElementsAre("a", "b", "c"));
  EXPECT_THAT(result.affected_context_ids, ElementsAre("c1"));
  // Three tasks against two lists shows that the count is of tasks.
  EXPECT_EQ(result.moved_count, 3u);

  EXPECT_EQ(plist_slot("L"), "nb|GP|0");
  EXPECT_EQ(plist_slot("G0"), "nb|GP|1");
  EXPECT_EQ(plist_slot("M"), "nb|L|3");
  EXPECT_EQ(scalar(db(),
                   "SELECT title, is_collapsed, created_at FROM project_task_lists "
                   "WHERE id = 'L'"),
            "list L|1|7");
  expect_now_seconds(column("project_task_lists", "updated_at", "M"), before, after);
  // Both times end at the same number: 11:05:07 at +02:00 is 09:05:07 UTC, and 09:05:07.120 loses
  // its fraction, so each becomes 1741079107.
  EXPECT_EQ(scalar(db(),
                   "SELECT title, description, status, completed_at, created_at, list_id, "
                   "order_index FROM project_tasks WHERE id = 'a'"),
            "task a|about|completed|1741079107|1741079107|L|1");
  // "urgent" is carried over as it is, so a status outside the usual ones is neither refused nor
  // replaced.
  EXPECT_EQ(scalar(db(), "SELECT status, list_id, order_index FROM project_tasks WHERE id = 'b'"),
            "urgent|M|7");
  expect_now_seconds(column("project_tasks", "completed_at", "b"), before, after);
  expect_now_seconds(column("project_tasks", "created_at", "b"), before, after);
  EXPECT_EQ(column("project_tasks", "completed_at", "c"), "NULL");
  EXPECT_EQ(column("project_tasks", "status", "c"), "in_progress");
  expect_now_seconds(column("project_tasks", "updated_at", "a"), before, after);

  // All seeded context tasks and context lists were part of the subtree, so both source tables
  // must now be empty.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM session_context_tasks"), "0");
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM session_context_task_lists"), "0");
}

// The opposite crossing. Seconds become UTC text, the link of the new task row is NULL, and the
// structure below the root is kept.
TEST_F(MoveTaskListTest, AGeneralListBecomesAContextListWithTextTimes) {
  add_clist("X", "c2");
  add_plist("G", "nb", std::nullopt, 4);
  add_plist("H", "nb", "G", 1);
  add_ptask({.id = "g",
             .list = "H",
             .order_index = 3,
             .status = "completed",
             .completed_at = 1741079107,
             .created_at = 1714564800});
  add_ptask({.id = "free"});  // a general task at the top level stays

  const std::int64_t before = time::now_unix_seconds();
  // The notebook "nb2" is passed along with a context target and must be ignored; the list lands
  // in "c2".
  auto result = move_task_list(db(), "G", kProject, kContext, "c2", "nb2", std::nullopt);
  const std::int64_t after = time::now_unix_seconds();

  // The affected contexts hold only the destination, since a general list does not come from a
  // context.
  EXPECT_EQ(result, (TaskListMoveResult{{"G", "H"}, {"g"}, {"c2"}, 1}));
  EXPECT_EQ(clist_slot("G"), "c2|NULL|0");
  EXPECT_EQ(clist_slot("X"), "c2|NULL|1");
  EXPECT_EQ(clist_slot("H"), "c2|G|1");
  EXPECT_EQ(scalar(db(),
                   "SELECT context_id, list_id, order_index, status, completed_at, "
                   "created_at, IFNULL(linked_task_id, 'NULL') FROM session_context_tasks "
                   "WHERE id = 'g'"),
            "c2|H|3|completed|2025-03-04T09:05:07+00:00|2024-05-01T12:00:00+00:00|NULL");
  expect_now_text(column("session_context_tasks", "updated_at", "g"), before, after);
  EXPECT_FALSE(exists("project_tasks", "g"));
  EXPECT_FALSE(exists("project_task_lists", "G"));
  EXPECT_FALSE(exists("project_task_lists", "H"));
  EXPECT_TRUE(exists("project_tasks", "free"));
}

// Within one notebook a general task refers to its list and its notebook, and neither changes when
// the list gets a new parent. The task rows are therefore not touched, while the lists of the
// subtree are still stamped.
TEST_F(MoveTaskListTest, AmongTheGeneralListsOnlyListsAreWritten) {
  add_plist("A", "nb", std::nullopt, 0);
  add_plist("B", "nb", std::nullopt, 1);
  add_plist("L", "nb", "A", 0);
  add_plist("S", "nb", "L", 0);
  add_ptask({.id = "t", .list = "S", .order_index = 2});

  const std::int64_t before = time::now_unix_seconds();
  auto result = move_task_list(db(), "L", kProject, kProject, "c1", "nb", "B");
  const std::int64_t after = time::now_unix_seconds();
  // The task is reported and counted although its row is not written, so the count means tasks
  // carried along, not rows updated.
  EXPECT_EQ(result, (TaskListMoveResult{{"L", "S"}, {"t"}, {}, 1}));
  EXPECT_EQ(plist_slot("L"), "nb|B|0");
  EXPECT_EQ(plist_slot("S"), "nb|L|0");
  expect_now_seconds(column("project_task_lists", "updated_at", "S"), before, after);
  EXPECT_EQ(scalar(db(), "SELECT list_id, order_index, updated_at FROM project_tasks"),
            "S|2|" + std::to_string(kOldSeconds));
}

// Where a request has more than one fault, the earlier check decides the message, so reordering
// the checks changes what callers see. Some rows hold two faults on purpose: a list looked up in
// the wrong scope with no target given, or parent "P" with notebook "nb2".
TEST_F(MoveTaskListTest, RefusalsComeInTheOrderOfTheChecks) {
  add_clist("L", "c1");
  add_clist("M", "c1", "L");
  add_clist("C2", "c2");
  add_clist("CX", "cx");
  add_plist("P", "nb");
  add_plist("P2", "nb2");
  add_ctask({.id = "t", .list = "M"});

  struct Case {
    std::string list;
    MoveScope source;
    MoveScope target;
    std::optional<std::string> context;
    std::optional<std::string> project;
    std::optional<std::string> parent;
    std::string error;
  };
  const Case cases[] = {
      // A wrong list is reported before a missing target argument.
      {"L", kProject, kContext, std::nullopt, std::nullopt, std::nullopt,
       "RecordNotFound Error: Project task list not found: L"},
      {"P", kContext, kContext, std::nullopt, std::nullopt, std::nullopt,
       "RecordNotFound Error: Context task list not found: P"},
      {"L", kContext, kContext, std::nullopt, "nb", std::nullopt,
       "Custom Error: Context destination requires target_context_id"},
      {"L", kContext, kProject, "c1", std::nullopt, std::nullopt,
       "Custom Error: Notebook destination requires target_project_id"},
      {"L", kContext, kContext, "nope", std::nullopt, std::nullopt,
       "RecordNotFound Error: Context not found: nope"},
      {"L", kContext, kProject, std::nullopt, "nope", std::nullopt,
       "RecordNotFound Error: Notebook not found: nope"},
      {"L", kContext, kContext, "c1", std::nullopt, "gone",
       "RecordNotFound Error: Parent list not found: gone"},
      {"L", kContext, kProject, std::nullopt, "nb", "C2",
       "RecordNotFound Error: Parent list not found: C2"},
      // The parent check comes before the notebook check.
      {"L", kContext, kContext, "c1", std::nullopt, "CX",
       "Custom Error: Destination parent list does not belong to target context"},
      {"L", kContext, kProject, std::nullopt, "nb2", "P",
       "Custom Error: Destination parent list does not belong to target notebook"},
      {"L", kContext, kContext, "cx", std::nullopt, std::nullopt,
       "Custom Error: Cross-notebook moves are not supported"},
      {"L", kContext, kProject, std::nullopt, "nb2", "P2",
       "Custom Error: Cross-notebook moves are not supported"},
      {"L", kContext, kContext, "c1", std::nullopt, "L",
       "Custom Error: Cannot move a list into itself or one of its descendants"},
      {"L", kContext, kContext, "c1", std::nullopt, "M",
       "Custom Error: Cannot move a list into itself or one of its descendants"},
  };
  const Rows before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text([&] {
                move_task_list(db(), c.list, c.source, c.target, c.context, c.project, c.parent);
              }),
              c.error);
    EXPECT_EQ(snapshot(), before);
  }

  // A sublist may leave its list, to the top or under an unrelated list.
  EXPECT_EQ(
      move_task_list(db(), "M", kContext, kContext, "c1", std::nullopt, std::nullopt).moved_count,
      1u);
}

// A move across scopes keeps ids, so an id already present in the destination table stops it. The
// clash may lie deep in the subtree: M is a sublist of L, and "t" sits inside M.
TEST_F(MoveTaskListTest, AnIdTakenInTheDestinationTableStopsTheMove) {
  const std::string kList = ". Rename or duplicate the destination list before retrying.";
  const std::string kTask = ". Rename or duplicate the destination task before retrying.";
  add_clist("L", "c1");
  add_clist("M", "c1", "L");
  add_ctask({.id = "t", .list = "M"});
  add_plist("G", "nb");
  add_ptask({.id = "g", .list = "G"});

  struct Case {
    std::string seed_sql;
    std::string list;
    MoveScope source;
    MoveScope target;
    std::string error;
  };
  // The last two clashing rows are in "c2" while the move goes to "c1". The id is still taken,
  // because the check covers the destination table and not just the target context.
  const Case cases[] = {
      {"INSERT INTO project_task_lists (id, project_id, title, created_at, updated_at) "
       "VALUES ('M', 'nb', 'clash', 1, 1)",
       "L", kContext, kProject,
       "Custom Error: Move collision: destination notebook already has list id M" + kList},
      {"INSERT INTO project_tasks (id, project_id, title, created_at, updated_at) "
       "VALUES ('t', 'nb', 'clash', 1, 1)",
       "L", kContext, kProject,
       "Custom Error: Move collision: destination notebook already has task id t" + kTask},
      {"INSERT INTO session_context_task_lists (id, context_id, title, created_at, updated_at) "
       "VALUES ('G', 'c2', 'clash', 1, 1)",
       "G", kProject, kContext,
       "Custom Error: Move collision: destination context already has list id G" + kList},
      {"INSERT INTO session_context_tasks (id, context_id, title, created_at, updated_at) "
       "VALUES ('g', 'c2', 'clash', 'x', 'x')",
       "G", kProject, kContext,
       "Custom Error: Move collision: destination context already has task id g" + kTask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Each clash lives inside its own savepoint, so a case meets just one of them. Left in place,
    // the list M from the first case would still clash in the second, which is meant to reach the
    // task. The move therefore also runs inside an open transaction.
    db().execute("SAVEPOINT seed");
    db().execute(c.seed_sql);
    // Taken after the clashing row is in, as that row belongs to the state the failed move must
    // preserve.
    const Rows before = snapshot();
    EXPECT_EQ(error_text([&] {
                // Both targets are passed for every case, and the scope decides which of them is
                // used.
                move_task_list(db(), c.list, c.source, c.target, "c1", "nb", std::nullopt);
              }),
              c.error);
    EXPECT_EQ(snapshot(), before);
    db().execute("ROLLBACK TO seed");
    // `ROLLBACK TO` undoes the writes but leaves the savepoint open. Releasing it ends the
    // transaction, so the next case starts from a clean state.
    db().execute("RELEASE seed");
  }
}

// Each trigger breaks a different step of a list move: updating lists or tasks in place, inserting
// either kind in the general tables, or deleting source rows. Since M and "t2" lie below the root,
// the failure comes with part of the subtree already handled.
TEST_F(MoveTaskListTest, AFailureAfterTheFirstRowMovedUndoesTheWholeMove) {
  // Gives the top level of "c2" a resident, so a push that is not undone would show in the
  // snapshot.
  add_clist("X", "c2");
  add_clist("L", "c1");
  add_clist("M", "c1", "L");
  add_ctask({.id = "t1", .list = "L"});
  add_ctask({.id = "t2", .list = "M"});

  struct Case {
    const char* trigger;
    MoveScope target;
  };
  const Case cases[] = {
      // The second list row updated in place.
      {"CREATE TRIGGER refuse BEFORE UPDATE OF context_id ON session_context_task_lists "
       "WHEN NEW.id = 'M' BEGIN SELECT RAISE(ABORT, 'refused by test'); END",
       kContext},
      // The second task row updated in place.
      {"CREATE TRIGGER refuse BEFORE UPDATE OF context_id ON session_context_tasks "
       "WHEN NEW.id = 't2' BEGIN SELECT RAISE(ABORT, 'refused by test'); END",
       kContext},
      // The second general list row inserted.
      {"CREATE TRIGGER refuse BEFORE INSERT ON project_task_lists "
       "WHEN NEW.id = 'M' BEGIN SELECT RAISE(ABORT, 'refused by test'); END",
       kProject},
      // The second general task row inserted.
      {"CREATE TRIGGER refuse BEFORE INSERT ON project_tasks "
       "WHEN NEW.id = 't2' BEGIN SELECT RAISE(ABORT, 'refused by test'); END",
       kProject},
      // The source rows deleted.
      {"CREATE TRIGGER refuse BEFORE DELETE ON session_context_task_lists "
       "WHEN OLD.id = 'M' BEGIN SELECT RAISE(ABORT, 'refused by test'); END",
       kProject},
  };
  // Valid for all cases, since each must bring the rows back to this state. Creating and dropping
  // triggers does not alter it.
  const Rows before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    db().execute(c.trigger);
    EXPECT_THAT(error_text([&] {
                  move_task_list(db(), "L", kContext, c.target, "c2", "nb", std::nullopt);
                }),
                ::testing::HasSubstr("refused by test"));
    EXPECT_EQ(snapshot(), before);
    // All the triggers share one name, so the next `CREATE TRIGGER` would fail if this one were
    // still there. It would also interfere with the cases that follow.
    db().execute("DROP TRIGGER refuse");
  }
}

// Compares the serialized text instead of parsed values, because only the text shows the order of
// the keys. An empty result must still write all four keys, with empty arrays and a zero and no
// nulls.
TEST(TaskListMoveResultJson, KeysComeInTheirOrder) {
  const TaskListMoveResult result{{"L", "M"}, {"T"}, {"c1", "c2"}, 1};
  EXPECT_EQ(serialize_task_list_move_result(result).dump(),
            R"({"movedListIds":["L","M"],"movedTaskIds":["T"],"affectedContextIds":["c1","c2"],)"
            R"("movedCount":1})");
  EXPECT_EQ(serialize_task_list_move_result({}).dump(),
            R"({"movedListIds":[],"movedTaskIds":[],"affectedContextIds":[],"movedCount":0})");
}

}  // namespace
}  // namespace tamsork_db
