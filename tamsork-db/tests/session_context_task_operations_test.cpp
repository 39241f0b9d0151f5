// A context's tasks and task lists: where new and moved rows land, what each operation leaves
// alone, the exact errors, the stamp on the owning context, and what a failure leaves behind.

#include "tamsork_db/session_context_task_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tamsork_db/context_note_operations.hpp"
#include "tamsork_db/time.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::error_text;
using testing::query;
using testing::Rows;
using testing::scalar;

// Set far in the past, so a task whose updated_at still equals it has not been rewritten since
// seeding, while an operation that stamps the task makes the two differ. Tests compare against it
// in both directions.
constexpr std::string_view kSeededUpdatedAt = "2000-01-01T00:00:00+00:00";  // updated_at of seeded tasks
using tamsork_db::testing::kOld;

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Filled with designated initializers, which C++ requires in declaration order, so moving a field
// breaks call sites that name it before or after its new neighbours. Defaults describe an open,
// top-level task at index 0 in "ctx".
struct TaskSeed {
  std::string id;
  std::int64_t order_index = 0;
  std::optional<std::string> list;
  std::string status = "open";
  std::string context = "ctx";
  std::string created_at = "2020-01-01T00:00:00+00:00";
  // Not derived from status: a seed with status "completed" and no value here is stored with a
  // NULL completion time. Tests that check the completion time have to give both.
  std::optional<std::string> completed_at;
};

// Unlike a task's text timestamps, created_at is an integer here. A parent has to be added before
// its children, because the schema enforces the parent link as a foreign key.
struct ListSeed {
  std::string id;
  std::optional<std::string> parent;
  std::int64_t order_index = 0;
  std::string context = "ctx";
  std::int64_t created_at = 1;
};

// Contexts "ctx" and "ctx2" of notebook "nb", "far" of notebook "nb2"; every context starts
// with updated_at 100, so a stamp is seen as a change.
class ContextTasksTest : public ::testing::Test {
 protected:
  // The UPDATE comes after the last add_context so that it covers all three contexts. Its 100 has
  // to stay equal to kOld, which the tests compare stamps with.
  ContextTasksTest() {
    ws_.add_notebook("nb");
    ws_.add_notebook("nb2");
    ws_.add_context("ctx", "nb");
    ws_.add_context("ctx2", "nb");
    ws_.add_context("far", "nb2");
    db().execute("UPDATE session_contexts SET updated_at = 100");
  }

  Connection& db() { return ws_.db(); }

  // Inserts by plain SQL rather than through create_context_task, so index, status and timestamps
  // are stored exactly as given, and neither sibling indexes nor the context's stamp change. The
  // fixed description 'd' and link 'link' let tests see whether an operation left those columns
  // alone.
  void add_task(const TaskSeed& seed) {
    db().prepare(
            "INSERT INTO session_context_tasks (id, context_id, title, description, status, "
            "completed_at, order_index, linked_task_id, list_id, created_at, updated_at) "
            "VALUES (?, ?, ?, 'd', ?, ?, ?, 'link', ?, ?, ?)")
        .bind_all(seed.id, seed.context, "title " + seed.id, seed.status, seed.completed_at,
                  seed.order_index, seed.list, seed.created_at, kSeededUpdatedAt)
        .run();
  }

  // Also bypasses the operations, so siblings are not shifted and the context is not stamped.
  // Lists start uncollapsed, with updated_at at kOld as the mark of an untouched row.
  void add_list(const ListSeed& seed) {
    db().prepare(
            "INSERT INTO session_context_task_lists (id, context_id, title, parent_list_id, "
            "is_collapsed, order_index, created_at, updated_at) VALUES (?, ?, ?, ?, 0, ?, ?, ?)")
        .bind_all(seed.id, seed.context, "list " + seed.id, seed.parent, seed.order_index,
                  seed.created_at, kOld)
        .run();
  }

  // "id|order_index" of every task of the context, by id.
  Rows task_indexes(const std::string& context = "ctx") {
    // Created tasks have generated ids, whose place in this order can't be predicted, so tests
    // that include one match the result with UnorderedElementsAre.
    return query(db(), "SELECT id, order_index FROM session_context_tasks WHERE context_id = '" +
                           context + "' ORDER BY id");
  }
  std::string task_column(const std::string& id, const std::string& column) {
    // The column name is spliced into the text because SQL can't bind an identifier. The value
    // comes back as text, with NULL as the string "NULL", so callers compare against strings even
    // for order_index.
    return scalar(db(), "SELECT " + column + " FROM session_context_tasks WHERE id = '" + id + "'");
  }
  std::string list_column(const std::string& id, const std::string& column) {
    return scalar(db(),
                  "SELECT " + column + " FROM session_context_task_lists WHERE id = '" + id + "'");
  }
  std::int64_t context_stamp(const std::string& id = "ctx") {
    // std::stoll throws if the text is not a number, so a stamp that is missing or NULL ends the
    // test with an exception instead of comparing as some default.
    return std::stoll(
        scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = '" + id + "'"));
  }

  // The rows every_change() works on: task T and list L of "ctx", list F of "ctx2".
  void seed_changes() {
    // Clears both contexts' rows and resets the stamps, so the method can be called once per case
    // in a loop even after a case has deleted T or L. Tasks go before the lists they refer to.
    db().execute(
        "DELETE FROM session_context_tasks; DELETE FROM session_context_task_lists;"
        "UPDATE session_contexts SET updated_at = 100;");
    add_list({.id = "L"});
    add_list({.id = "F", .context = "ctx2"});
    add_task({.id = "T"});
  }

  // Every row of the contexts, their tasks and their task lists.
  Rows everything() {
    // SELECT * takes in each column, so a change to a title, index, flag or timestamp makes two
    // snapshots differ. The fixed order by id lets them be compared as plain vectors.
    Rows all = query(db(), "SELECT * FROM session_contexts ORDER BY id");
    for (const char* table : {"session_context_tasks", "session_context_task_lists"}) {
      for (auto& row : query(db(), std::string("SELECT * FROM ") + table + " ORDER BY id")) {
        all.push_back(row);
      }
    }
    return all;
  }

  // Makes the `failing`-th write (1-based) of a row of `table` fail: by UPDATE, or by DELETE
  // when `on_delete`.
  void fail_on_write(const std::string& table, int failing, bool on_delete = false) {
    // The counter lives in a table because a trigger has no variables of its own. The fixed table
    // and trigger names mean this can be called only once per database.
    db().execute("CREATE TABLE write_count (n INTEGER); INSERT INTO write_count VALUES (0);");
    // SQLite triggers fire per row, so one statement touching several rows counts each of them.
    // The count goes up before it is tested: with failing = 2 the first row makes it 1 and passes,
    // the second makes it 2 and aborts.
    db().execute("CREATE TRIGGER fail_write BEFORE " +
                 std::string(on_delete ? "DELETE" : "UPDATE") + " ON " + table +
                 " BEGIN UPDATE write_count SET n = n + 1;"
                 " SELECT RAISE(ABORT, 'injected failure') WHERE (SELECT n FROM write_count) >= " +
                 std::to_string(failing) + "; END;");
  }

  // GoogleTest builds a new fixture for each test, so the rows, triggers and write_count table
  // that one test makes don't reach the next.
  testing::WorkspaceDb ws_;
};

// Listing and the stamp ----------------------------------------------------------------------

TEST_F(ContextTasksTest, ListingOrdersByIndexThenCreationAcrossLevelsAndStatuses) {
  // L1 and L0 share index 1 and are inserted against their creation order, so L0 (created at 2)
  // can precede L1 (created at 5) only through the tie-break. Lnested, at index 0, comes first
  // although its parent L1 is last: levels are not grouped.
  add_list({.id = "L1", .order_index = 1, .created_at = 5});
  add_list({.id = "L0", .order_index = 1, .created_at = 2});
  add_list({.id = "Lnested", .parent = "L1", .order_index = 0});
  add_list({.id = "Lother", .context = "ctx2"});
  add_task({.id = "late", .order_index = 0, .created_at = "2020-01-02T00:00:00+00:00"});
  // Ties with "late" at index 0, is inserted after it and sits in a list, yet is expected first
  // because it was created a day earlier. Neither insertion order nor level may decide.
  add_task(
      {.id = "early", .order_index = 0, .list = "L1", .created_at = "2020-01-01T00:00:00+00:00"});
  add_task({.id = "done", .order_index = 1, .status = "completed"});
  add_task({.id = "nested", .order_index = 2, .list = "Lnested"});
  add_task({.id = "foreign", .order_index = 0, .context = "ctx2"});

  std::vector<std::string> ids;
  for (const ContextTask& task : list_context_tasks(db(), "ctx")) ids.push_back(task.id);
  EXPECT_THAT(ids, ::testing::ElementsAre("early", "late", "done", "nested"));

  ids.clear();
  for (const ContextTaskList& list : list_context_task_lists(db(), "ctx")) ids.push_back(list.id);
  EXPECT_THAT(ids, ::testing::ElementsAre("Lnested", "L0", "L1"));

  // An unknown context gives an empty result rather than an error, unlike the creating operations,
  // which report that the context was not found.
  EXPECT_TRUE(list_context_tasks(db(), "missing").empty());
  EXPECT_TRUE(list_context_task_lists(db(), "missing").empty());
}

TEST_F(ContextTasksTest, ATaskIsSentWithElevenKeysAndNullsForAbsentFields) {
  create_context_task(db(), "ctx", "bare", std::nullopt, std::nullopt, std::nullopt);
  const JsonObject json = serialize_context_task(list_context_tasks(db(), "ctx").at(0));
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // ElementsAre checks the order of the keys as well as their names, so adding, dropping or moving
  // a key in the serializer fails here.
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "contextId", "title", "description", "status",
                                           "listId", "completedAt", "orderIndex", "linkedTaskId",
                                           "createdAt", "updatedAt"));
  // Absent values have to be sent as explicit nulls. Leaving the key out would already fail the
  // key check above.
  for (const char* key : {"description", "listId", "completedAt", "linkedTaskId"}) {
    EXPECT_TRUE(json[key].is_null()) << key;
  }
  EXPECT_TRUE(json["createdAt"].is_string());
}

TEST_F(ContextTasksTest, TouchStampsOnlyTheNamedContextAndIgnoresUnknownIds) {
  const std::int64_t before = time::now_unix_seconds();
  touch_context_updated_at(db(), "ctx");
  // Stamps have a resolution of one second, so the new value may equal the reading taken just
  // before the call. That is why the check is "not earlier" instead of "later".
  EXPECT_GE(context_stamp("ctx"), before);
  EXPECT_EQ(context_stamp("ctx2"), kOld);
  touch_context_updated_at(db(), "missing");
  // Of the three contexts only "ctx" has been stamped, so two still hold 100. A touch of an
  // unknown id that reached other rows would lower this count.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM session_contexts WHERE updated_at = 100"), "2");
}

// One operation bound to fixed arguments, with the name used as the trace label when a case fails.
// succeeds tells the stamp test whether to expect a new stamp or an error with the old stamp kept.
struct Change {
  const char* name;
  std::function<void(Connection&)> run;
  bool succeeds;
};

// Each change of a task or a task list, on the rows ContextTasksTest::seed_changes makes.
std::vector<Change> every_change() {
  // Each entry must succeed on freshly seeded rows and change at least one of them, because the
  // lock test requires the snapshot to differ whenever no error is reported. An empty {} passes an
  // absent optional, such as no description or no list.
  return {
      {"create task", [](Connection& c) { create_context_task(c, "ctx", "t", {}, {}, {}); }, true},
      {"update task", [](Connection& c) { update_context_task(c, "T", "new", {}); }, true},
      {"set status", [](Connection& c) { set_context_task_status(c, "T", "completed"); }, true},
      {"delete task", [](Connection& c) { delete_context_task(c, "T"); }, true},
      {"reorder tasks", [](Connection& c) { reorder_context_tasks(c, "ctx", {"T"}); }, true},
      {"move task", [](Connection& c) { move_context_task_to_list(c, "T", "L"); }, true},
      {"create list", [](Connection& c) { create_context_task_list(c, "ctx", "l", {}); }, true},
      {"update list", [](Connection& c) { update_context_task_list(c, "L", "l", {}); }, true},
      {"collapse list", [](Connection& c) { toggle_context_task_list_collapsed(c, "L", true); },
       true},
      {"reorder lists", [](Connection& c) { reorder_context_task_lists(c, "ctx", {"L"}); }, true},
      {"delete list", [](Connection& c) { delete_context_task_list(c, "L"); }, true},
  };
}

// Every change ends with the stamp; a refused one leaves the context as it was.
TEST_F(ContextTasksTest, EveryChangeStampsItsContextAndEveryRefusalDoesNot) {
  std::vector<Change> cases = every_change();
  const std::vector<Change> more = {
      {"empty reorder", [](Connection& c) { reorder_context_tasks(c, "ctx", {}); }, true},
      {"blank title", [](Connection& c) { create_context_task(c, "ctx", " ", {}, {}, {}); }, false},
      {"bad status", [](Connection& c) { set_context_task_status(c, "T", "done"); }, false},
      {"missing task", [](Connection& c) { delete_context_task(c, "nope"); }, false},
      {"foreign list", [](Connection& c) { move_context_task_to_list(c, "T", "F"); }, false},
      {"own parent", [](Connection& c) { update_context_task_list(c, "L", "l", "L"); }, false},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const Change& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeding anew for each case is needed because earlier ones delete T or L and leave the stamp
    // changed, which would make a later case fail or pass for the wrong reason.
    seed_changes();
    const std::int64_t before = time::now_unix_seconds();
    if (c.succeeds) {
      EXPECT_EQ(error_text([&] { c.run(db()); }), "no error");
      EXPECT_GE(context_stamp(), before);
    } else {
      EXPECT_NE(error_text([&] { c.run(db()); }), "no error");
      EXPECT_EQ(context_stamp(), kOld);
    }
    // Checked for successes and refusals alike. The "foreign list" case names a list owned by
    // "ctx2", and even that must not stamp the list's owner.
    EXPECT_EQ(context_stamp("ctx2"), kOld);
  }
}

// Another program takes the lock at any moment after a change has begun to write: the change
// either lands whole, stamp included, or fails having written nothing. It is never committed
// and then reported as failed.
TEST_F(ContextTasksTest, AChangeThatFailsForAnotherWritersLockHasWrittenNothing) {
  for (const Change& c : every_change()) {
    SCOPED_TRACE(c.name);
    seed_changes();
    const Rows before = everything();
    const std::int64_t start = time::now_unix_seconds();
    std::string outcome;
    {
      // The inner block ends the competing writer's lifetime before the rows are read again, so
      // the comparison below runs without it.
      testing::LockTakenAfterFirstWrite other(db(), ws_.dir() / "tamsork.db");
      outcome = error_text([&] { c.run(db()); });
      // Guards against an empty pass: if the other writer had not tried for the lock during the
      // change, the case would prove nothing.
      EXPECT_GT(other.tries(), 0);
    }
    // Both outcomes are accepted; what is refused is a mixture. Success must show changed rows and
    // a new stamp, and an error must leave a snapshot identical to the one taken before.
    if (outcome == "no error") {
      EXPECT_NE(everything(), before);
      EXPECT_GE(context_stamp(), start);
    } else {
      EXPECT_EQ(everything(), before) << "failed with " << outcome << " after writing";
    }
  }
}

// Counts -------------------------------------------------------------------------------------

TEST_F(ContextTasksTest, CountsOnlyUnfinishedTasksOfTheNotebooksContexts) {
  // In "ctx" the tasks a, b and c count, whether listed or not, and the two completed ones don't,
  // giving 3. "ctx2" has only a completed task and is therefore left out of the result instead of
  // appearing with 0.
  add_list({.id = "L"});
  add_task({.id = "a", .list = "L"});
  add_task({.id = "b", .list = "L", .status = "in_progress"});
  add_task({.id = "c", .status = "urgent"});
  add_task({.id = "d1", .status = "completed"});
  add_task({.id = "d2", .list = "L", .status = "completed"});
  add_task({.id = "only-done", .status = "completed", .context = "ctx2"});
  add_task({.id = "elsewhere", .context = "far"});

  EXPECT_THAT(get_project_task_counts(db(), "nb"),
              ::testing::ElementsAre(ContextTaskCount{"ctx", 3}));
  EXPECT_THAT(get_project_task_counts(db(), "nb2"),
              ::testing::ElementsAre(ContextTaskCount{"far", 1}));
  EXPECT_TRUE(get_project_task_counts(db(), "missing").empty());
  ws_.add_notebook("empty");
  // A notebook that exists but has no contexts gives the same empty result as an unknown one.
  EXPECT_TRUE(get_project_task_counts(db(), "empty").empty());

  const JsonObject json = serialize_context_task_count({"ctx", 3});
  EXPECT_EQ(json.dump(), R"({"contextId":"ctx","count":3})");
}

// Creating tasks -----------------------------------------------------------------------------

TEST_F(ContextTasksTest, CreationGoesFirstInItsLevelWithoutMovingAnyTask) {
  // The new task takes one less than the lowest index in its own level. Here the top level's
  // lowest is 0, so -1 is expected; had the -7 in "ctx2" been considered, the result would be -8.
  add_list({.id = "L"});
  add_task({.id = "top0", .order_index = 0});
  add_task({.id = "top1", .order_index = 1, .status = "urgent"});
  add_task({.id = "top2", .order_index = 2, .status = "in_progress"});
  add_task({.id = "topdone", .order_index = 0, .status = "completed"});
  add_task({.id = "listed", .order_index = 0, .list = "L"});
  add_task({.id = "foreign", .order_index = -7, .context = "ctx2"});

  const ContextTask created = create_context_task(db(), "ctx", "new", {}, {}, {});
  EXPECT_EQ(created.order_index, -1);
  EXPECT_THAT(task_indexes(),
              ::testing::UnorderedElementsAre(created.id + "|-1", "listed|0", "top0|0", "top1|1",
                                              "top2|2", "topdone|0"));
  EXPECT_EQ(task_indexes("ctx2"), Rows{"foreign|-7"});
  // Index and timestamp are both checked: a sibling that was rewritten with the same index would
  // still show a new updated_at.
  EXPECT_EQ(task_column("top0", "updated_at"), kSeededUpdatedAt);
  // First however the level is read: ahead of the completed task too.
  EXPECT_EQ(list_context_tasks(db(), "ctx").at(0).id, created.id);

  const ContextTask in_list = create_context_task(db(), "ctx", "in list", {}, {}, "L");
  EXPECT_EQ(in_list.list_id, "L");
  // List L is a level of its own whose lowest index is 0, so this is -1 again. Counting the
  // top-level task already at -1 would give -2.
  EXPECT_EQ(in_list.order_index, -1);
  EXPECT_EQ(task_column("listed", "order_index"), "0");
  EXPECT_EQ(task_column("top0", "order_index"), "0");

  // Each new one goes before the last.
  const ContextTask next = create_context_task(db(), "ctx", "next", {}, {}, {});
  // The lowest top-level index is now -1, left by the first created task, so the next one goes to
  // -2.
  EXPECT_EQ(next.order_index, -2);
  EXPECT_EQ(list_context_tasks(db(), "ctx").at(0).id, next.id);
}

TEST_F(ContextTasksTest, CreationTakesZeroUnlessTheFirstTaskIsAtOrBelowIt) {
  // Held as 64-bit so that kLowest + 1 and the comparison with the 64-bit index need no narrowing.
  constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::optional<std::int64_t> first;  // index of the level's one task, none for an empty level
    std::int64_t created;
    std::int64_t first_after;
  };
  // Apart from the last case, the result is the smaller of 0 and first - 1: 5 gives min(0, 4) = 0,
  // 1 gives 0, 0 gives -1 and -41 gives -42. An empty level gives 0. At the lowest value nothing
  // smaller is available, so the existing task moves up by one and the new one takes its place.
  const std::vector<Case> cases = {
      {std::nullopt, 0, 0},
      {5, 0, 5},
      {1, 0, 1},
      {0, -1, 0},
      {-41, -42, -41},
      // At the lowest index the column holds, the level moves down once instead.
      {kLowest, kLowest, kLowest + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first ? std::to_string(*c.first) : "empty");
    db().execute("DELETE FROM session_context_tasks");
    if (c.first) add_task({.id = "first", .order_index = *c.first});
    const ContextTask created = create_context_task(db(), "ctx", "new", {}, {}, {});
    EXPECT_EQ(created.order_index, c.created);
    if (c.first) {
      EXPECT_EQ(task_column("first", "order_index"), std::to_string(c.first_after));
    }
  }
}

// What `adds` tasks and notes (half each, into one level each) cost: rows written and
// thousands of virtual-machine steps, which grow with every row a statement visits.
struct AddCost {
  std::int64_t rows = 0;
  // Raised once per 1000 virtual-machine instructions by the progress handler, so it is a count of
  // work and not of time. That keeps the test independent of how fast or busy the machine is.
  std::int64_t kilo_steps = 0;
};

// Adds adds / 2 tasks and as many notes to one context and measures them through two SQLite
// counters. The context should start empty, or the rows already there would be part of the cost.
AddCost cost_of_adds(Connection& db, const std::string& context, int adds) {
  AddCost cost;
  sqlite3_progress_handler(
      db.handle(), 1000,
      [](void* counted) {
        // The lambda captures nothing so that it can convert to the C function pointer SQLite
        // takes; the counter reaches it through the void pointer. Returning 0 lets the statement
        // go on, while any other value would interrupt it.
        ++*static_cast<std::int64_t*>(counted);
        return 0;
      },
      &cost.kilo_steps);
  // This counter runs from the opening of the connection, so only the difference between two
  // readings belongs to these adds.
  const sqlite3_int64 rows_before = sqlite3_total_changes64(db.handle());
  {
    // One enclosing transaction holds the whole batch, so the figures show the work of the adds
    // and not thousands of separate commits.
    Transaction transaction(db);
    for (int i = 0; i < adds / 2; ++i) {
      create_context_task(db, context, "task " + std::to_string(i), {}, {}, {});
      create_context_note(db, context, "note " + std::to_string(i), {}, {});
    }
    transaction.commit();
  }
  cost.rows = sqlite3_total_changes64(db.handle()) - rows_before;
  // The handler holds a pointer into the local cost, so it is removed before the function returns.
  sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
  return cost;
}

TEST_F(ContextTasksTest, TenThousandAddsCostTenTimesAThousand) {
  const AddCost thousand = cost_of_adds(db(), "ctx", 1'000);
  // Uses the other context so that its levels start empty too. Adding to "ctx" would begin on top
  // of the first thousand rows and blur the comparison.
  const AddCost ten_thousand = cost_of_adds(db(), "ctx2", 10'000);
  // A task is its row and the context's stamp, a note its row: nothing else moves.
  EXPECT_EQ(thousand.rows, 500 * 2 + 500);
  // 5,000 tasks at two rows each plus 5,000 notes at one row make 15,000, ten times the 1,500 of
  // the smaller run.
  EXPECT_EQ(ten_thousand.rows, 5'000 * 2 + 5'000);
  // Moving the siblings down made this about 100 (and the rows 25 million).
  EXPECT_LE(ten_thousand.kilo_steps, 12 * thousand.kilo_steps)
      << thousand.kilo_steps << " then " << ten_thousand.kilo_steps;
}

// The title is trimmed of a no-break space as well as ASCII blanks, while the double space inside
// the description stays. A list id of only blanks means the top level, and a description of only
// blanks is stored as absent.
TEST_F(ContextTasksTest, CreationStoresTrimmedTextsAndAFreshOpenRow) {
  const std::int64_t before = time::now_unix_seconds();
  const ContextTask task =
      create_context_task(db(), "ctx", "\u00a0 Buy milk \t", "  two  words \n", {}, "  ");
  EXPECT_EQ(task.title, "Buy milk");
  EXPECT_EQ(task.description, "two  words");
  EXPECT_EQ(task.status, "open");
  EXPECT_EQ(task.list_id, std::nullopt);
  EXPECT_EQ(task.completed_at, std::nullopt);
  EXPECT_EQ(task.linked_task_id, std::nullopt);
  EXPECT_EQ(task.order_index, 0);
  EXPECT_EQ(task.created_at, task.updated_at);
  EXPECT_THAT(task.created_at, ::testing::EndsWith("+00:00"));
  EXPECT_EQ(task.id.size(), 36u);
  // Reads the row back and compares it whole, so the returned task can't differ from what was
  // stored in any compared field.
  EXPECT_EQ(entities::find_by_id<ContextTask>(db(), task.id), task);
  // A timestamp that can't be parsed becomes 0, which is below the earlier clock reading and so
  // fails the check.
  EXPECT_GE(time::parse_rfc3339_seconds(task.created_at).value_or(0), before);

  EXPECT_EQ(create_context_task(db(), "ctx", "t", " \t ", {}, {}).description, std::nullopt);
}

// Creation falls back to "open" instead of refusing, and neither trims nor folds case, in contrast
// to set_context_task_status. Even "completed" becomes "open", so a task can't be created already
// finished.
TEST_F(ContextTasksTest, CreationTakesOnlyTheExactStatusWords) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "open"},         {"open", "open"},
      {"completed", "open"},          {"Urgent", "open"},
      {" in_progress", "open"},       {"urgent", "urgent"},
      {"in_progress", "in_progress"},
  };
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given.value_or("<absent>"));
    EXPECT_EQ(create_context_task(db(), "ctx", "t", {}, given, {}).status, stored);
  }
}

TEST_F(ContextTasksTest, CreationRefusalsComeInOrderAndWriteNothing) {
  add_list({.id = "L"});
  add_list({.id = "F", .context = "ctx2"});
  add_task({.id = "top", .order_index = 0});
  add_task({.id = "foreign-listed", .order_index = 0, .list = "F", .context = "ctx2"});
  struct Case {
    std::string context;
    std::string title;
    std::optional<std::string> list;
    std::string error;
  };
  // The first row is wrong in title, context and list at once, which fixes the order: title, then
  // context, then list. A list id with blanks around it is looked up as given and echoed
  // unchanged, although an id of only blanks means no list.
  const std::vector<Case> cases = {
      {"missing", " \n", "nope", "Custom Error: Task title cannot be empty"},
      {"missing", "t", "nope", "RecordNotFound Error: Context not found: missing"},
      {"ctx", "t", "nope", "RecordNotFound Error: Task list not found: nope"},
      {"ctx", "t", " L ", "RecordNotFound Error: Task list not found:  L "},
      {"ctx", "t", "F", "Custom Error: Task list belongs to a different context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text([&] { create_context_task(db(), c.context, c.title, {}, {}, c.list); }),
              c.error);
  }
  EXPECT_EQ(task_indexes(), Rows{"top|0"});
  EXPECT_EQ(task_indexes("ctx2"), Rows{"foreign-listed|0"});
}

// A refused insert leaves the level as it was: the shift and the insert land together.
TEST_F(ContextTasksTest, AFailedInsertLeavesTheSiblingsUnshifted) {
  add_task({.id = "top", .order_index = 0});
  // Made after the seed task, whose insert it would refuse as well. Being a BEFORE trigger, it
  // stops the new row from being stored.
  db().execute(
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON session_context_tasks "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  EXPECT_THAT(error_text([&] { create_context_task(db(), "ctx", "t", {}, {}, {}); }),
              ::testing::HasSubstr("injected failure"));
  EXPECT_EQ(task_indexes(), Rows{"top|0"});
  EXPECT_EQ(context_stamp(), kOld);
}

// Editing, status and deletion -----------------------------------------------------------------

TEST_F(ContextTasksTest, UpdateWritesTitleAndDescriptionTogether) {
  add_list({.id = "L"});
  // An index of 4 and a list are away from the defaults, so an update that reset the task's place
  // would show.
  add_task({.id = "T", .order_index = 4, .list = "L"});
  const ContextTask before = entities::find_by_id<ContextTask>(db(), "T").value();

  ContextTask updated = update_context_task(db(), "T", "  New title ", "  body ");
  EXPECT_EQ(updated.title, "New title");
  EXPECT_EQ(updated.description, "body");
  EXPECT_NE(updated.updated_at, kSeededUpdatedAt);
  EXPECT_EQ(updated.list_id, before.list_id);
  EXPECT_EQ(updated.order_index, 4);
  EXPECT_EQ(updated.linked_task_id, "link");
  EXPECT_EQ(updated.created_at, before.created_at);
  EXPECT_EQ(updated.status, before.status);

  for (const std::optional<std::string>& cleared :
       std::vector<std::optional<std::string>>{std::nullopt, " \t"}) {
    // Puts a description back before each attempt, so the clearing has something to remove. An
    // absent description means "clear it", not "leave it as it is".
    update_context_task(db(), "T", "t", "restored");
    EXPECT_EQ(update_context_task(db(), "T", "t", cleared).description, std::nullopt);
  }
}

TEST_F(ContextTasksTest, StatusIsNormalisedAndCompletionFollowsIt) {
  add_task({.id = "T", .order_index = 3});
  // Input is trimmed and lower-cased before it is matched. "Completed" comes first so that the
  // next case, in_progress, has a completion time to clear; in another order the clearing might go
  // untested.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {" Completed", "completed"},
      {"IN_PROGRESS\t", "in_progress"},
      {"urgent", "urgent"},
      {"Open", "open"},
  };
  for (const auto& [given, stored] : accepted) {
    SCOPED_TRACE(given);
    const ContextTask task = set_context_task_status(db(), "T", given);
    EXPECT_EQ(task.status, stored);
    if (stored == "completed") {
      EXPECT_EQ(task.completed_at, task.updated_at);
    } else {
      EXPECT_EQ(task.completed_at, std::nullopt);
    }
    EXPECT_EQ(task.order_index, 3);
  }

  const std::string expected = " (expected 'open', 'urgent', 'in_progress', or 'completed')";
  // The message quotes the normalised text: " DONE " appears as 'done' and blanks as ''. An inner
  // space is not turned into an underscore, so "in progress" is refused.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"in progress", "in progress"}, {" DONE ", "done"}, {"  ", ""}};
  for (const auto& [given, quoted] : refused) {
    SCOPED_TRACE(given);
    // The status is judged before the task is looked up.
    EXPECT_EQ(error_text([&] { set_context_task_status(db(), "nope", given); }),
              "Custom Error: Invalid task status: " + quoted + expected);
  }
}

TEST_F(ContextTasksTest, CompletingAgainMovesTheCompletionTime) {
  add_task({.id = "T", .status = "completed", .completed_at = "2001-01-01T00:00:00+00:00"});
  const ContextTask again = set_context_task_status(db(), "T", "completed");
  // Completing a finished task is not a no-op: the old completion time is replaced by the time of
  // this call, shared with updated_at.
  EXPECT_NE(again.completed_at, "2001-01-01T00:00:00+00:00");
  EXPECT_EQ(again.completed_at, again.updated_at);
}

TEST_F(ContextTasksTest, DeletionRemovesOnlyTheTaskAndKeepsTheGap) {
  add_task({.id = "a", .order_index = 0});
  add_task({.id = "b", .order_index = 1});
  add_task({.id = "c", .order_index = 2});
  delete_context_task(db(), "b");
  // The remaining tasks are not renumbered. Order depends only on comparing indexes, so a gap does
  // no harm.
  EXPECT_EQ(task_indexes(), (Rows{"a|0", "c|2"}));
}

TEST_F(ContextTasksTest, TaskOperationsReportAMissingTaskAfterTheirValidation) {
  // The two blanks before "nope" are the message's own and the one in the id, showing that task
  // ids are not trimmed before the lookup or in the message.
  const std::string missing = "RecordNotFound Error: Task not found:  nope";
  EXPECT_EQ(error_text([&] { update_context_task(db(), " nope", "t", {}); }), missing);
  EXPECT_EQ(error_text([&] { update_context_task(db(), " nope", "  ", {}); }),
            "Custom Error: Task title cannot be empty");
  EXPECT_EQ(error_text([&] { set_context_task_status(db(), " nope", "open"); }), missing);
  EXPECT_EQ(error_text([&] { delete_context_task(db(), " nope"); }), missing);
  // Both the task and the list are unknown here, and the task is the one reported, so its lookup
  // comes first.
  EXPECT_EQ(error_text([&] { move_context_task_to_list(db(), " nope", "bad"); }), missing);
}

// Ordering and placing -----------------------------------------------------------------------

TEST_F(ContextTasksTest, ReorderWritesPositionsOfTheContextsTasksOnly) {
  add_list({.id = "L"});
  add_task({.id = "A", .order_index = 7});
  add_task({.id = "B", .order_index = 8});
  add_task({.id = "listed", .order_index = 9, .list = "L"});
  add_task({.id = "untouched", .order_index = 5});
  add_task({.id = "X", .order_index = 6, .context = "ctx2"});

  const std::vector<ContextTask> tasks =
      reorder_context_tasks(db(), "ctx", {"A", "X", "B", "nope", "listed", "B"});
  EXPECT_THAT(task_indexes(),
              ::testing::UnorderedElementsAre("A|0", "B|5", "listed|4", "untouched|5"));
  EXPECT_EQ(task_indexes("ctx2"), Rows{"X|6"});
  // Rows written by one reorder share a single timestamp, while a task that was not named keeps
  // its own.
  EXPECT_EQ(task_column("A", "updated_at"), task_column("listed", "updated_at"));
  EXPECT_NE(task_column("A", "updated_at"), kSeededUpdatedAt);
  EXPECT_EQ(task_column("untouched", "updated_at"), kSeededUpdatedAt);
  // The result is the context's full list in its new order, including the task that was not named.
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks.front().id, "A");

  EXPECT_TRUE(reorder_context_tasks(db(), "missing", {"A"}).empty());
  EXPECT_EQ(task_column("A", "order_index"), "0");
}

TEST_F(ContextTasksTest, AReorderStoppedPartWayKeepsNoPosition) {
  add_task({.id = "A", .order_index = 5});
  add_task({.id = "B", .order_index = 6});
  // A is written and then B fails. The seeded indexes 5 and 6 differ from the targets 0 and 1, so
  // a write to A that survived would be seen.
  fail_on_write("session_context_tasks", 2);
  EXPECT_THAT(error_text([&] {
                reorder_context_tasks(db(), "ctx", {"A", "B"});
              }),
              ::testing::HasSubstr("injected failure"));
  EXPECT_EQ(task_indexes(), (Rows{"A|5", "B|6"}));
  EXPECT_EQ(context_stamp(), kOld);
}

TEST_F(ContextTasksTest, MovingATaskChangesItsLevelAndKeepsItsIndex) {
  add_list({.id = "L"});
  add_list({.id = "deep", .parent = "L"});
  add_list({.id = "F", .context = "ctx2"});
  add_task({.id = "T", .order_index = 3});
  add_task({.id = "other", .order_index = 0, .list = "deep"});

  // The index travels with the task and the destination's tasks are not shifted, so T arrives at 3
  // next to "other" at 0.
  ContextTask moved = move_context_task_to_list(db(), "T", "deep");
  EXPECT_EQ(moved.list_id, "deep");
  EXPECT_EQ(moved.order_index, 3);
  EXPECT_NE(moved.updated_at, kSeededUpdatedAt);
  EXPECT_EQ(task_column("other", "order_index"), "0");

  for (const std::optional<std::string>& top :
       std::vector<std::optional<std::string>>{std::nullopt, "", " \t"}) {
    // Returns T to the nested list each round, so that every spelling of "no list" has a real move
    // to make.
    move_context_task_to_list(db(), "T", "deep");
    moved = move_context_task_to_list(db(), "T", top);
    EXPECT_EQ(moved.list_id, std::nullopt);
    EXPECT_EQ(moved.order_index, 3);
  }

  EXPECT_EQ(error_text([&] { move_context_task_to_list(db(), "T", "F"); }),
            "Custom Error: Task list belongs to a different context");
  EXPECT_EQ(error_text([&] { move_context_task_to_list(db(), "T", " L "); }),
            "RecordNotFound Error: Task list not found:  L ");
  // T was at the top level before the two refused moves, so NULL shows that neither of them wrote
  // a list.
  EXPECT_EQ(task_column("T", "list_id"), "NULL");
}

// Task lists ---------------------------------------------------------------------------------

TEST_F(ContextTasksTest, ListCreationShiftsItsSiblingsOnly) {
  add_list({.id = "a", .order_index = 0});
  add_list({.id = "b", .order_index = 1});
  add_list({.id = "child", .parent = "a", .order_index = 0});
  add_list({.id = "foreign", .order_index = 0, .context = "ctx2"});

  // Lists are placed the other way from tasks: the new one takes 0 and each sibling moves up by
  // one, so a goes from 0 to 1 and b from 1 to 2. The shift leaves the siblings' updated_at alone.
  const ContextTaskList top = create_context_task_list(db(), "ctx", "  Top  ", "   ");
  EXPECT_EQ(top.title, "Top");
  EXPECT_EQ(top.parent_list_id, std::nullopt);
  EXPECT_FALSE(top.is_collapsed);
  EXPECT_EQ(top.order_index, 0);
  EXPECT_EQ(top.created_at, top.updated_at);
  EXPECT_EQ(list_column("a", "order_index"), "1");
  EXPECT_EQ(list_column("b", "order_index"), "2");
  EXPECT_EQ(list_column("a", "updated_at"), std::to_string(kOld));
  EXPECT_EQ(list_column("child", "order_index"), "0");
  EXPECT_EQ(list_column("foreign", "order_index"), "0");

  const ContextTaskList nested = create_context_task_list(db(), "ctx", "n", "a");
  EXPECT_EQ(nested.parent_list_id, "a");
  // Only the children of "a" shift this time, so "child" goes from 0 to 1 while the top-level "b"
  // stays at 2.
  EXPECT_EQ(list_column("child", "order_index"), "1");
  EXPECT_EQ(list_column("b", "order_index"), "2");
}

TEST_F(ContextTasksTest, ListCreationRefusalsWriteNothing) {
  add_list({.id = "a", .order_index = 0});
  add_list({.id = "F", .context = "ctx2"});
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>, std::string>>
      cases = {
          {"missing", " ", "nope", "Custom Error: List title cannot be empty"},
          {"missing", "t", "nope", "RecordNotFound Error: Context not found: missing"},
          {"ctx", "t", "nope", "RecordNotFound Error: Parent list not found: nope"},
          {"ctx", "t", "F", "Custom Error: Parent list belongs to a different context"},
      };
  for (const auto& [context, title, parent, error] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(error_text([&] { create_context_task_list(db(), context, title, parent); }), error);
  }
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM session_context_task_lists"), "2");
  // Creation shifts siblings, so an unchanged index shows that a refused call did not get as far
  // as making room.
  EXPECT_EQ(list_column("a", "order_index"), "0");
}

TEST_F(ContextTasksTest, ListUpdateSetsTitleAndParentAndKeepsItsIndex) {
  add_list({.id = "a", .order_index = 0});
  add_list({.id = "b", .order_index = 1});
  add_list({.id = "child", .parent = "a", .order_index = 4});

  // Moving to another parent keeps the index at 4 and shifts nothing, unlike creation, which makes
  // room at 0.
  ContextTaskList updated = update_context_task_list(db(), "child", " Renamed ", "b");
  EXPECT_EQ(updated.title, "Renamed");
  EXPECT_EQ(updated.parent_list_id, "b");
  EXPECT_EQ(updated.order_index, 4);
  EXPECT_EQ(list_column("b", "order_index"), "1");

  // Leaving the parent out moves the list to the top level.
  updated = update_context_task_list(db(), "child", "Renamed", std::nullopt);
  EXPECT_EQ(updated.parent_list_id, std::nullopt);
  EXPECT_EQ(updated.order_index, 4);
}

TEST_F(ContextTasksTest, ListUpdateRefusesBadParentsBeforeWriting) {
  add_list({.id = "a"});
  add_list({.id = "child", .parent = "a"});
  add_list({.id = "grandchild", .parent = "child"});
  add_list({.id = "F", .context = "ctx2"});
  // Child and grandchild are both tried as the new parent of "a". A check that looked only one
  // level up would catch the first and miss the second, whose chain reaches "a" through "child".
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>, std::string>>
      cases = {
          {"nope", "\t", "a", "Custom Error: List title cannot be empty"},
          {"nope", "t", "a", "RecordNotFound Error: List not found: nope"},
          {"a", "t", "a", "Custom Error: A list cannot be its own parent"},
          {"a", "t", "child", "Custom Error: Setting this parent would create a cycle"},
          {"a", "t", "grandchild", "Custom Error: Setting this parent would create a cycle"},
          {"a", "t", "F", "Custom Error: Parent list belongs to a different context"},
      };
  for (const auto& [list, title, parent, error] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(error_text([&] { update_context_task_list(db(), list, title, parent); }), error);
  }
  // A parent that names no list is refused by the schema.
  EXPECT_THAT(error_text([&] { update_context_task_list(db(), "a", "t", "nope"); }),
              ::testing::HasSubstr("FOREIGN KEY"));
  // Title and parent are written together, so even the refusal by the schema leaves the old title
  // in place.
  EXPECT_EQ(list_column("a", "title"), "list a");
  EXPECT_EQ(list_column("a", "parent_list_id"), "NULL");
}

TEST_F(ContextTasksTest, CollapseStoresTheGivenFlag) {
  add_list({.id = "a"});
  // The flag is stored, not flipped: passing true twice must leave the list collapsed both times.
  for (bool flag : {true, true, false}) {
    const ContextTaskList list = toggle_context_task_list_collapsed(db(), "a", flag);
    EXPECT_EQ(list.is_collapsed, flag);
    EXPECT_NE(list.updated_at, kOld);
  }
  EXPECT_EQ(error_text([&] { toggle_context_task_list_collapsed(db(), "nope", true); }),
            "RecordNotFound Error: List not found: nope");
}

TEST_F(ContextTasksTest, ListReorderSkipsForeignIdsAndRollsBackOnFailure) {
  add_list({.id = "A", .order_index = 5});
  add_list({.id = "B", .order_index = 6});
  add_list({.id = "nested", .parent = "A", .order_index = 7});
  add_list({.id = "X", .order_index = 8, .context = "ctx2"});

  const std::vector<ContextTaskList> lists =
      reorder_context_task_lists(db(), "ctx", {"X", "B", "A", "nested"});
  EXPECT_EQ(list_column("B", "order_index"), "1");
  EXPECT_EQ(list_column("A", "order_index"), "2");
  EXPECT_EQ(list_column("nested", "order_index"), "3");
  EXPECT_EQ(list_column("X", "order_index"), "8");
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists.front().id, "B");

  // Installed only after the first reorder, whose updates would otherwise be counted. Now A is
  // written to 0 and B fails, and A has to return to 2.
  fail_on_write("session_context_task_lists", 2);
  EXPECT_THAT(error_text([&] {
                reorder_context_task_lists(db(), "ctx", {"A", "B"});
              }),
              ::testing::HasSubstr("injected failure"));
  EXPECT_EQ(list_column("A", "order_index"), "2");
  EXPECT_EQ(list_column("B", "order_index"), "1");
}

// Deleting task lists -----------------------------------------------------------------------

TEST_F(ContextTasksTest, DeletingAListTakesItsSubtreeAndKeepsItsCompletedTasks) {
  add_list({.id = "top"});
  add_list({.id = "child", .parent = "top"});
  add_list({.id = "grandchild", .parent = "child"});
  add_list({.id = "sibling"});
  add_task({.id = "open-top", .list = "top"});
  // The only finished task in the subtree. It is expected to survive at the top level with its
  // index 6 and completion time intact, while the unfinished tasks at each depth go with their
  // lists.
  add_task({.id = "done-child",
            .order_index = 6,
            .list = "child",
            .status = "completed",
            .completed_at = "2001-01-01T00:00:00+00:00"});
  add_task({.id = "urgent-grand", .list = "grandchild", .status = "urgent"});
  add_task({.id = "progress-grand", .list = "grandchild", .status = "in_progress"});
  add_task({.id = "in-sibling", .list = "sibling"});
  add_task({.id = "loose"});

  delete_context_task_list(db(), "top");
  EXPECT_EQ(query(db(), "SELECT id FROM session_context_task_lists"), Rows{"sibling"});
  EXPECT_THAT(task_indexes(),
              ::testing::UnorderedElementsAre("done-child|6", "in-sibling|0", "loose|0"));
  EXPECT_EQ(task_column("done-child", "list_id"), "NULL");
  EXPECT_EQ(task_column("done-child", "completed_at"), "2001-01-01T00:00:00+00:00");
  EXPECT_EQ(task_column("done-child", "status"), "completed");
  // Detaching the task from its deleted list counts as a change to it, so updated_at moves even
  // though the completion time does not.
  EXPECT_NE(task_column("done-child", "updated_at"), kSeededUpdatedAt);
  EXPECT_EQ(task_column("in-sibling", "list_id"), "sibling");
}

TEST_F(ContextTasksTest, DeletingANestedListLeavesItsParentAndSiblings) {
  add_list({.id = "parent"});
  add_list({.id = "gone", .parent = "parent"});
  add_list({.id = "stays", .parent = "parent"});
  add_list({.id = "empty"});
  // "gone" covers a list with a parent and a sibling, "empty" one at the top level with neither
  // children nor tasks.
  delete_context_task_list(db(), "gone");
  delete_context_task_list(db(), "empty");
  EXPECT_EQ(query(db(), "SELECT id, parent_list_id FROM session_context_task_lists ORDER BY id"),
            (Rows{"parent|NULL", "stays|parent"}));
  EXPECT_EQ(error_text([&] { delete_context_task_list(db(), "gone"); }),
            "RecordNotFound Error: List not found: gone");
}

TEST_F(ContextTasksTest, DeletingAListEndsOnLoopedParentLinks) {
  // Links through another context's list can close a loop in stored data.
  add_list({.id = "a"});
  add_list({.id = "b", .parent = "a", .context = "ctx2"});
  // The loop has to be closed by plain SQL after both rows exist: "b" needs "a" as its parent
  // first, and the operations refuse a parent from another context.
  db().execute("UPDATE session_context_task_lists SET parent_list_id = 'b' WHERE id = 'a'");
  delete_context_task_list(db(), "a");
  // Both lists are gone, so the walk down the subtree stops at a list it has already met and also
  // follows links into another context.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM session_context_task_lists"), "0");
}

TEST_F(ContextTasksTest, AFailedListDeletionChangesNothing) {
  add_list({.id = "top"});
  add_list({.id = "child", .parent = "top"});
  add_task({.id = "done", .list = "child", .status = "completed"});
  add_task({.id = "open", .list = "top"});
  // The second list row to go fails, after the tasks were handled and the first list deleted.
  fail_on_write("session_context_task_lists", 2, true);
  EXPECT_THAT(error_text([&] { delete_context_task_list(db(), "top"); }),
              ::testing::HasSubstr("injected failure"));
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM session_context_task_lists"), "2");
  // "done" had been detached and "open" deleted by the time of the failure, so finding both in
  // their old lists shows that the task changes were undone along with the list deletion.
  EXPECT_EQ(task_column("done", "list_id"), "child");
  EXPECT_EQ(task_column("done", "updated_at"), kSeededUpdatedAt);
  EXPECT_EQ(task_column("open", "list_id"), "top");
  EXPECT_EQ(context_stamp(), kOld);
}

}  // namespace
}  // namespace tamsork_db
