// A notebook's general tasks and task lists: what each operation writes, in which sequence, what
// it leaves alone, and the exact error it stops with.

#include "tamsork_db/project_task_operations.hpp"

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

using testing::error_text;
using testing::query;
using testing::Rows;
using testing::scalar;

using tamsork_db::testing::kOld;

// g++ 12 warns about designated initializers that leave defaulted members out, which is how
// the seeds below are meant to be written.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct TaskSeed {
  // Seeds name their fields with designated initializers, which must follow declaration order, so
  // moving a member here breaks the seeds below that set several of them.
  std::string id;
  std::int64_t order_index = 0;
  // Written to the row as given, with no normalising, so a seed must already use a stored spelling
  // such as "completed" or "in_progress".
  std::string status = "open";
  // Left empty, it is stored as NULL, which places the task in the top-level sequence.
  std::optional<std::string> list;
  std::string project = "nb";
  // Independent of status: a seed may be completed without a time, or open with one, to build rows
  // that the status operation would not write.
  std::optional<std::int64_t> completed_at;
  // Breaks ties between equal order indexes in a listing. Tests that depend on age set it, and the
  // others check that this 1 survives or ignore it.
  std::int64_t created_at = 1;
};

// Notebooks "nb" and "other", seeded row by row so each test shows its own starting state.
class ProjectTasksTest : public ::testing::Test {
 protected:
  // Both notebooks must exist before any row is seeded, because project_id is a foreign key.
  // "other" holds the rows that operations on "nb" have to refuse or leave alone.
  ProjectTasksTest() {
    ws_.add_notebook("nb");
    ws_.add_notebook("other");
  }

  Connection& db() { return ws_.db(); }

  // Inserts straight into the table instead of calling the operation under test, so no sibling
  // shifts and a test can set up equal indexes or gaps. updated_at starts at kOld, which shows up
  // as 100 in the slot strings, so a row still reading 100 has not been stamped by an operation.
  void add_task(const TaskSeed& seed) {
    // The description is the literal 'd', so ten columns take nine bound values. The order of
    // bind_all has to follow the placeholders, with completed_at before order_index and the list
    // after it.
    db().prepare(
            "INSERT INTO project_tasks (id, project_id, title, description, status, "
            "completed_at, order_index, list_id, created_at, updated_at) "
            "VALUES (?, ?, ?, 'd', ?, ?, ?, ?, ?, ?)")
        .bind_all(seed.id, seed.project, "title " + seed.id, seed.status, seed.completed_at,
                  seed.order_index, seed.list, seed.created_at, kOld)
        .run();
  }

  // Bypasses the ownership and cycle checks in the same way, which lets a test store a list under
  // another notebook's parent. Seeded lists start expanded, with created_at 1 and updated_at kOld.
  void add_list(const std::string& id, std::int64_t order_index,
                std::optional<std::string> parent = std::nullopt,
                const std::string& project = "nb") {
    db().prepare(
            "INSERT INTO project_task_lists (id, project_id, title, parent_list_id, "
            "is_collapsed, order_index, created_at, updated_at) VALUES (?, ?, ?, ?, 0, ?, 1, ?)")
        .bind_all(id, project, "list " + id, parent, order_index, kOld)
        .run();
  }

  // "list|order_index|updated_at" of a task ("NULL" for the top level).
  std::string task_slot(const std::string& id) {
    // One string covers place, position and stamp, so "L|1|100" says that a task sits in L at
    // index 1 and was not written. The id is pasted into the SQL text and must not contain a
    // single quote.
    return scalar(db(),
                  "SELECT IFNULL(list_id, 'NULL'), order_index, updated_at FROM project_tasks "
                  "WHERE id = '" +
                      id + "'");
  }
  // "parent|order_index|updated_at" of a list.
  std::string list_slot(const std::string& id) {
    // Has the same shape as a task slot, with the parent list in place of the containing list, and
    // the same limit on quotes in the id.
    return scalar(db(),
                  "SELECT IFNULL(parent_list_id, 'NULL'), order_index, updated_at FROM "
                  "project_task_lists WHERE id = '" +
                      id + "'");
  }
  // Sorted by id rather than by position, so a check on which rows survive does not depend on
  // their order indexes.
  Rows task_ids() { return query(db(), "SELECT id FROM project_tasks ORDER BY id"); }
  Rows list_ids() { return query(db(), "SELECT id FROM project_task_lists ORDER BY id"); }
  // Every row of both tables, to show that a failed operation changed nothing.
  Rows everything() {
    // SELECT * brings in updated_at too, so a row rewritten with its old values but a new stamp
    // still counts as changed. The fixed order by id makes two snapshots comparable element by
    // element.
    Rows rows = query(db(), "SELECT * FROM project_tasks ORDER BY id");
    for (auto& r : query(db(), "SELECT * FROM project_task_lists ORDER BY id")) rows.push_back(r);
    return rows;
  }

  // GoogleTest builds a new fixture for each test, so rows do not carry over between tests. They
  // do carry over between passes of a loop inside one test, which is why several loops end by
  // deleting what they seeded.
  testing::WorkspaceDb ws_;
};

using tamsork_db::testing::IsBetween;

// Keeps the order of the listing, so an ElementsAre check on the result tests the sorting as well
// as the filtering.
std::vector<std::string> ids_of(const std::vector<ProjectTask>& tasks) {
  std::vector<std::string> ids;
  for (const auto& task : tasks) ids.push_back(task.id);
  return ids;
}

// Status and record -----------------------------------------------------------------------------

TEST(ProjectTaskStatusTest, NormalisesToOneOfTheFourStatuses) {
  struct Case {
    std::optional<std::string> given;
    std::string expected;
  };
  // White space is trimmed and A to Z lowered before an exact match, so " Completed  " becomes
  // "completed". Near misses fall back to "open" instead of failing: "in progress" and
  // "in-progress" do not match "in_progress", and an absent value is handled like an unknown one.
  const Case cases[] = {
      {std::nullopt, "open"},
      {"open", "open"},
      {" Completed  ", "completed"},
      {"URGENT", "urgent"},
      {"In_Progress", "in_progress"},
      {"\t\u00a0completed\u2003\n", "completed"},  // Unicode white space trims too
      {"in progress", "open"},
      {"in-progress", "open"},
      {"done", "open"},
      {"", "open"},
      {"   ", "open"},
      {"compl\u00e9ted", "open"},
      {"\u00dcRGENT", "open"},  // only A to Z are lowered
  };
  for (const Case& c : cases) {
    // The placeholder keeps the absent case apart from the empty string in a failure message.
    SCOPED_TRACE(c.given.value_or("<absent>"));
    EXPECT_EQ(normalize_project_task_status(c.given), c.expected);
  }
}

TEST(ProjectTaskStatusTest, RecordTakesTheRowWithItsStatusNormalised) {
  // The four numbers 7, 3, 1 and 2 all differ, so the comparison of whole records would notice two
  // of them being swapped as well as one being lost.
  const ProjectTask row{"t", "nb", "title", "d", " URGENT", 7, 3, "L", 1, 2};
  ProjectTask expected = row;
  expected.status = "urgent";
  EXPECT_EQ(project_task_from_model(row), expected);
}

// Tasks: listing --------------------------------------------------------------------------------

TEST_F(ProjectTasksTest, ListingKeepsCompletedTasksForSevenDays) {
  // The time is passed in rather than read from the clock, so the edge of the window can be tested
  // to the exact second.
  constexpr std::int64_t kNow = 1'700'000'000;
  constexpr std::int64_t kDay = 86'400;
  EXPECT_TRUE(list_project_tasks(db(), "nb", kNow).empty());

  add_task(
      {.id = "six_days", .order_index = 0, .status = "completed", .completed_at = kNow - 6 * kDay});
  // The edge itself is included: 7 * 86400 is 604800, and a task completed exactly that long ago
  // is still listed.
  add_task({.id = "exactly_seven",
            .order_index = 1,
            .status = "completed",
            .completed_at = kNow - 604'800});
  // One second past the edge is enough to hide a task, which together with the row above pins the
  // comparison down to the second.
  add_task({.id = "one_second_more",
            .order_index = 2,
            .status = "completed",
            .completed_at = kNow - 604'801});
  add_task({.id = "eight_days",
            .order_index = 3,
            .status = "completed",
            .completed_at = kNow - 8 * kDay});
  // A completed task with no completion time has nothing to place it inside the window, so the
  // listing leaves it out.
  add_task({.id = "never_stamped", .order_index = 4, .status = "completed"});
  // Only a completed task is windowed, whatever completed_at an open one carries.
  add_task({.id = "open_old_stamp", .order_index = 5, .completed_at = 5});
  add_task({.id = "urgent", .order_index = 6, .status = "urgent"});
  add_task({.id = "in_progress", .order_index = 7, .status = "in_progress"});

  const auto tasks = list_project_tasks(db(), "nb", kNow);
  // Five of the eight seeded rows come back. Missing are one_second_more, eight_days and
  // never_stamped, while the urgent and in-progress tasks are listed without any completion time.
  EXPECT_THAT(ids_of(tasks), ::testing::ElementsAre("six_days", "exactly_seven", "open_old_stamp",
                                                    "urgent", "in_progress"));
  EXPECT_EQ(tasks[0].completed_at, kNow - 6 * kDay);
  EXPECT_EQ(tasks[0].status, "completed");
  // Hidden, not deleted.
  EXPECT_EQ(task_ids().size(), 8u);
}

TEST_F(ProjectTasksTest, ListingReadsTheClockWhenNoTimeIsGiven) {
  // The listing takes its own reading later than this one, so both seeds stay well clear of the
  // edge: one is a minute old and the other an hour past seven days. A slow run does not change
  // the result.
  const std::int64_t now = time::now_unix_seconds();
  add_task({.id = "recent", .status = "completed", .completed_at = now - 60});
  add_task({.id = "stale", .status = "completed", .completed_at = now - 604'800 - 3'600});
  EXPECT_THAT(ids_of(list_project_tasks(db(), "nb")), ::testing::ElementsAre("recent"));
}

TEST_F(ProjectTasksTest, ListingInterleavesListsByIndexThenAge) {
  add_list("L", 0);
  // Seeded ahead of the older task with the same index, so that insertion order alone would give
  // the wrong answer.
  add_task({.id = "top_1_new", .order_index = 1, .created_at = 20});
  add_task({.id = "list_0", .order_index = 0, .list = "L", .created_at = 30});
  add_task({.id = "top_1_old", .order_index = 1, .created_at = 10});
  add_task({.id = "list_2", .order_index = 2, .list = "L"});
  add_task({.id = "elsewhere", .order_index = 0, .project = "other"});

  const auto tasks = list_project_tasks(db(), "nb");
  // The index decides first, across the top level and the lists together, and created_at settles
  // ties. That gives list_0 at 0, then the two tasks at 1 with ages 10 and 20, then list_2 at 2.
  // The task in "other" is left out although its index is 0.
  EXPECT_THAT(ids_of(tasks), ::testing::ElementsAre("list_0", "top_1_old", "top_1_new", "list_2"));
  EXPECT_EQ(tasks[0].list_id, "L");
  EXPECT_EQ(tasks[1].list_id, std::nullopt);
  EXPECT_EQ(tasks[1].description, "d");
}

// Tasks: creation -------------------------------------------------------------------------------

TEST_F(ProjectTasksTest, CreatePutsTheTaskFirstAndMovesOnlyOpenTopLevelTasks) {
  add_list("L", 0);
  add_task({.id = "in_list", .order_index = 0, .list = "L"});
  add_task({.id = "done_top", .order_index = 0, .status = "completed", .completed_at = 5});
  // Urgent counts as open here: every status but "completed" takes part in the shift, and the
  // starting index 4 shows that the shift adds one rather than renumbering from zero.
  add_task({.id = "urgent_top", .order_index = 4, .status = "urgent"});
  add_task({.id = "foreign_top", .order_index = 0, .project = "other"});

  // Taken on both sides of the calls, so the stamps can be checked against a range without knowing
  // which second the operation saw.
  const auto before = time::now_unix_seconds();
  ProjectTask first = create_project_task(db(), "nb", "  first\t", "  about it ", std::nullopt);
  ProjectTask second = create_project_task(db(), "nb", "second", std::nullopt, std::nullopt);
  const auto after = time::now_unix_seconds();

  EXPECT_EQ(first.title, "first");
  EXPECT_EQ(first.description, "about it");
  EXPECT_EQ(first.project_id, "nb");
  EXPECT_EQ(first.status, "open");
  EXPECT_EQ(first.completed_at, std::nullopt);
  EXPECT_EQ(first.list_id, std::nullopt);
  EXPECT_EQ(first.order_index, 0);
  EXPECT_THAT(first.created_at, IsBetween(before, after));
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(first.id.size(), 36u);
  // In the 36-character text form of a UUID, position 14 is the version digit, after eight
  // characters, a dash, four characters and another dash. A 4 there means a random UUID.
  EXPECT_EQ(first.id[14], '4');
  // Comparing the id with its own lowered form shows that it holds no upper-case letters, which
  // matters because ids are matched as plain text.
  EXPECT_EQ(first.id, testing::scalar(db(), "SELECT lower('" + first.id + "')"));
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(second.description, std::nullopt);

  // Tasks that make room are stamped with the same time as the task being created, so the second
  // creation's time is expected on all the open top-level rows.
  const std::string second_now = std::to_string(second.updated_at);
  EXPECT_EQ(task_slot(second.id), "NULL|0|" + second_now);
  EXPECT_EQ(task_slot(first.id), "NULL|1|" + second_now);
  // Two creations moved it one step each, from 4 through 5 to 6. The first new task moved once,
  // from 0 to 1.
  EXPECT_EQ(task_slot("urgent_top"), "NULL|6|" + second_now);
  // Completed tasks, other sequences and other notebooks are not touched.
  EXPECT_EQ(task_slot("done_top"), "NULL|0|100");
  EXPECT_EQ(task_slot("in_list"), "L|0|100");
  EXPECT_EQ(task_slot("foreign_top"), "NULL|0|100");
}

TEST_F(ProjectTasksTest, CreateIntoAListMovesOnlyThatListsOpenTasks) {
  add_list("L", 0);
  add_list("M", 1);
  add_task({.id = "open_l", .order_index = 0, .list = "L"});
  add_task(
      {.id = "done_l", .order_index = 1, .status = "completed", .list = "L", .completed_at = 5});
  add_task({.id = "open_m", .order_index = 0, .list = "M"});
  add_task({.id = "top", .order_index = 0});

  // Reaching index 0 in L means shifting the open tasks with list_id L. The task in M and the one
  // at the top level also sit at index 0 and show that the shift is limited to the destination.
  ProjectTask task = create_project_task(db(), "nb", "t", "   ", "L");
  EXPECT_EQ(task.list_id, "L");
  EXPECT_EQ(task.order_index, 0);
  EXPECT_EQ(task.description, std::nullopt);  // blank is stored as NULL
  const std::string now = std::to_string(task.updated_at);
  EXPECT_EQ(task_slot("open_l"), "L|1|" + now);
  // The completed task keeps index 1 while open_l moves up to 1, so two rows now share a position.
  // Duplicate indexes are therefore normal, and code that reads a sequence must not take them as
  // unique.
  EXPECT_EQ(task_slot("done_l"), "L|1|100");
  EXPECT_EQ(task_slot("open_m"), "M|0|100");
  EXPECT_EQ(task_slot("top"), "NULL|0|100");
}

TEST_F(ProjectTasksTest, CreateWithoutAListIdCreatesAtTopLevel) {
  // An absent, an empty and a blank id all mean the top level. They must be recognised before any
  // lookup, or the last two would end in a "List not found" error.
  const std::optional<std::string> top_level[] = {std::nullopt, "", " \t "};
  for (const auto& list_id : top_level) {
    SCOPED_TRACE(list_id.value_or("<absent>"));
    EXPECT_EQ(create_project_task(db(), "nb", "t", std::nullopt, list_id).list_id, std::nullopt);
  }
}

TEST_F(ProjectTasksTest, CompletedTaskSharesIndexZeroWithANewTaskAndListsFirst) {
  const std::int64_t now = time::now_unix_seconds();
  // Completed just now so that the seven-day window still shows it, and created five seconds
  // earlier so that age settles the tie with the new task.
  add_task({.id = "done",
            .order_index = 0,
            .status = "completed",
            .completed_at = now,
            .created_at = now - 5});
  ProjectTask created = create_project_task(db(), "nb", "new", std::nullopt, std::nullopt);
  EXPECT_EQ(created.order_index, 0);
  // Both tasks hold index 0, because creation does not move completed ones. The listing then falls
  // back on created_at, and the older, completed task comes out ahead of the new one.
  EXPECT_THAT(ids_of(list_project_tasks(db(), "nb")), ::testing::ElementsAre("done", created.id));
}

TEST_F(ProjectTasksTest, RefusedCreationChangesNothing) {
  add_list("L", 0);
  add_list("X", 0, std::nullopt, "other");
  add_task({.id = "top", .order_index = 0});
  add_task({.id = "in_l", .order_index = 0, .list = "L"});
  struct Case {
    std::string title;
    std::optional<std::string> list_id;
    std::string error;
  };
  // The first case has two faults, a blank title and an unknown list, and expects the title's
  // message, which fixes the order of the checks. " L " is refused although L exists, because only
  // a wholly blank id is treated specially; parent list ids, by contrast, are trimmed.
  const Case cases[] = {
      {"   ", "nope", "Custom Error: Task title cannot be empty"},
      {"", std::nullopt, "Custom Error: Task title cannot be empty"},
      {"t", "nope", "RecordNotFound Error: List not found: nope"},
      // The id is looked up as sent.
      {"t", " L ", "RecordNotFound Error: List not found:  L "},
      {"t", "X", "Custom Error: List does not belong to this notebook"},
  };
  // One snapshot serves all the cases, since a refusal that wrote anything would also upset the
  // comparisons after it.
  const Rows before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text([&] { create_project_task(db(), "nb", c.title, "d", c.list_id); }),
              c.error);
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(ProjectTasksTest, CreationInAMissingNotebookIsRefusedByTheDatabase) {
  // The operation does not look the notebook up itself. The foreign key on project_id rejects the
  // row, so the caller gets an execution error rather than a "not found" one, and only part of
  // SQLite's message is compared.
  const auto error = testing::error_of(
      [&] { create_project_task(db(), "missing", "t", std::nullopt, std::nullopt); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::execution);
  EXPECT_THAT(error->what(), ::testing::HasSubstr("FOREIGN KEY"));
  EXPECT_TRUE(task_ids().empty());
}

TEST_F(ProjectTasksTest, CreationWhoseInsertFailsLeavesTheSequenceUnshifted) {
  add_task({.id = "top", .order_index = 0});
  // Makes the insert fail after the arguments have passed their checks. A TEMP trigger belongs to
  // this connection alone and disappears with it.
  db().execute(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON project_tasks "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(error_text([&] { create_project_task(db(), "nb", "t", std::nullopt, std::nullopt); }),
            "Execution Error: refused");
  // The old index and the old stamp together show that the shift making room does not outlast a
  // failed insert: both writes take effect or neither does.
  EXPECT_EQ(task_slot("top"), "NULL|0|100");
  EXPECT_FALSE(db().in_transaction());
}

// Tasks: update, delete, status -----------------------------------------------------------------

TEST_F(ProjectTasksTest, UpdateWritesTitleAndDescriptionOnly) {
  add_list("L", 0);
  // Each column that an update must leave alone gets a recognisable value, including a completion
  // time and a list, so an accidental write would show.
  add_task({.id = "t", .order_index = 3, .status = "completed", .list = "L", .completed_at = 50});
  struct Case {
    std::string title;
    std::optional<std::string> description;
    std::string stored_title;
    std::optional<std::string> stored_description;
  };
  // The cases run in turn on one row, so the second finds "words" stored and has to replace it
  // with NULL. Blank text counts as no description.
  const Case cases[] = {
      {" new title ", " words  ", "new title", "words"},
      {"x", "  \n ", "x", std::nullopt},
      {"y", std::nullopt, "y", std::nullopt},  // an update without a description clears it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_title);
    const auto before = time::now_unix_seconds();
    ProjectTask task = update_project_task(db(), "t", c.title, c.description);
    EXPECT_EQ(task.title, c.stored_title);
    EXPECT_EQ(task.description, c.stored_description);
    EXPECT_THAT(task.updated_at, IsBetween(before, time::now_unix_seconds()));
    EXPECT_EQ(task.status, "completed");
    EXPECT_EQ(task.completed_at, 50);
    EXPECT_EQ(task.order_index, 3);
    EXPECT_EQ(task.list_id, "L");
    EXPECT_EQ(task.created_at, 1);
    // Reads the row back, because the returned record could be right while the stored one is not.
    EXPECT_EQ(scalar(db(),
                     "SELECT title || '|' || IFNULL(description, 'NULL') FROM "
                     "project_tasks WHERE id = 't'"),
              c.stored_title + "|" + c.stored_description.value_or("NULL"));
  }
}

TEST_F(ProjectTasksTest, UpdateErrors) {
  add_task({.id = "t"});
  const Rows before = everything();
  // The title is checked before the task is looked up.
  EXPECT_EQ(error_text([&] { update_project_task(db(), "missing", " ", "d"); }),
            "Custom Error: Task title cannot be empty");
  EXPECT_EQ(error_text([&] { update_project_task(db(), "t", "", "d"); }),
            "Custom Error: Task title cannot be empty");
  // With a usable title the lookup is reached, and the unknown id is reported by name.
  EXPECT_EQ(error_text([&] { update_project_task(db(), "missing", "t", "d"); }),
            "RecordNotFound Error: Task not found: missing");
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectTasksTest, DeleteRemovesOneTaskAndLeavesTheGap) {
  add_task({.id = "a", .order_index = 0});
  add_task({.id = "b", .order_index = 1});
  add_task({.id = "c", .order_index = 2});
  // Removes index 1 of 0, 1 and 2. The others keep their numbers, which is enough for sorting, so
  // indexes cannot be used as a count or assumed to be consecutive.
  delete_project_task(db(), "b");
  EXPECT_THAT(task_ids(), ::testing::ElementsAre("a", "c"));
  EXPECT_EQ(task_slot("c"), "NULL|2|100");

  const Rows before = everything();
  // Deleting an id that is already gone is accepted quietly, unlike an update or a status change,
  // which report the missing task. "no error" is what error_text gives when nothing is thrown.
  EXPECT_EQ(error_text([&] { delete_project_task(db(), "b"); }), "no error");
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectTasksTest, SetStatusStoresTheNormalisedStatusAndItsCompletionTime) {
  add_list("L", 0);
  struct Case {
    std::string start_status;
    std::optional<std::int64_t> start_completed_at;
    std::string given;
    std::string stored;
    bool stamped;  // completed_at = now, else NULL
  };
  // The completion time follows the normalised status, not the given text: " Completed " sets it,
  // while "done" is unknown, becomes "open" and clears it. A task that leaves "completed" loses
  // its old time of 50, so the listing window no longer applies to it.
  const Case cases[] = {
      {"open", std::nullopt, " Completed ", "completed", true},
      {"completed", 50, "completed", "completed", true},  // completing again restarts the window
      {"completed", 50, "urgent", "urgent", false},
      {"urgent", std::nullopt, "IN_PROGRESS", "in_progress", false},
      {"completed", 50, "done", "open", false},
      {"in_progress", std::nullopt, "", "open", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_status + " <- '" + c.given + "'");
    add_task({.id = "t",
              .order_index = 4,
              .status = c.start_status,
              .list = "L",
              .completed_at = c.start_completed_at});
    const auto before = time::now_unix_seconds();
    ProjectTask task = set_project_task_status(db(), "t", c.given);
    const auto after = time::now_unix_seconds();
    EXPECT_EQ(task.status, c.stored);
    if (c.stamped) {
      // A missing time becomes 0 here, which falls outside the range and fails the check instead
      // of dereferencing an empty optional.
      EXPECT_THAT(task.completed_at.value_or(0), IsBetween(before, after));
      // Both columns come from one clock reading, so they agree even when the second changes
      // during the call.
      EXPECT_EQ(task.completed_at, task.updated_at);
    } else {
      EXPECT_EQ(task.completed_at, std::nullopt);
    }
    EXPECT_THAT(task.updated_at, IsBetween(before, after));
    EXPECT_EQ(task.order_index, 4);
    EXPECT_EQ(task.list_id, "L");
    EXPECT_EQ(scalar(db(), "SELECT status FROM project_tasks WHERE id = 't'"), c.stored);
    // Each pass seeds the id "t" again, so the row has to go before the next one starts.
    delete_project_task(db(), "t");
  }
  EXPECT_EQ(error_text([&] { set_project_task_status(db(), "missing", "open"); }),
            "RecordNotFound Error: Task not found: missing");
}

// Tasks: reorder and move -----------------------------------------------------------------------

TEST_F(ProjectTasksTest, ReorderWritesPositionsInTheGivenOrder) {
  add_task({.id = "a", .order_index = 0});
  add_task({.id = "b", .order_index = 1, .status = "completed", .completed_at = 5});
  add_task({.id = "c", .order_index = 7});

  // A position is simply the place in the given vector, so b gets 0 and a gets 1. The completed
  // task is placed like any other, and c, which is not named, keeps its 7.
  reorder_project_tasks(db(), "nb", {"b", "a"});
  // The stamp is taken from one written row and expected on the other, which works because one
  // call uses one time for all its positions.
  const std::string now = scalar(db(), "SELECT updated_at FROM project_tasks WHERE id = 'b'");
  // Without this check the comparisons below could also hold if the stamps had been left at their
  // seeded 100.
  EXPECT_NE(now, "100");
  EXPECT_EQ(task_slot("b"), "NULL|0|" + now);
  EXPECT_EQ(task_slot("a"), "NULL|1|" + now);
  EXPECT_EQ(task_slot("c"), "NULL|7|100");

  // An id given twice ends at its later position.
  reorder_project_tasks(db(), "nb", {"c", "a", "c"});
  // c is written at 0 and again at 2, and a at 1 in between, so the last write wins and position 0
  // ends up empty.
  EXPECT_EQ(scalar(db(), "SELECT order_index FROM project_tasks WHERE id = 'c'"), "2");
  EXPECT_EQ(scalar(db(), "SELECT order_index FROM project_tasks WHERE id = 'a'"), "1");

  const Rows before = everything();
  reorder_project_tasks(db(), "nb", {});
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectTasksTest, ReorderStopsAtTheFirstRefusedIdKeepingEarlierPositions) {
  struct Case {
    std::string refused;
    std::string error;
  };
  // The refused id stands between two good ones, so the test can tell the positions written before
  // the failure from those that were not reached.
  const Case cases[] = {
      {"foreign", "Custom Error: Task does not belong to this notebook"},
      {"missing", "RecordNotFound Error: Task not found: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    add_task({.id = "a", .order_index = 5});
    add_task({.id = "b", .order_index = 5});
    add_task({.id = "foreign", .order_index = 5, .project = "other"});
    EXPECT_EQ(error_text([&] {
                reorder_project_tasks(db(), "nb", {"a", c.refused, "b"});
              }),
              c.error);
    // Unlike creation and moving, a reorder is not all or nothing: each id is checked and written
    // in turn, so a keeps its new index 0 while b stays at 5. A caller who needs the whole order
    // or none of it must wrap the call in a transaction.
    EXPECT_EQ(scalar(db(), "SELECT order_index FROM project_tasks WHERE id = 'a'"), "0");
    EXPECT_EQ(task_slot("b"), "NULL|5|100");
    EXPECT_EQ(task_slot("foreign"), "NULL|5|100");
    EXPECT_FALSE(db().in_transaction());
    db().execute("DELETE FROM project_tasks");
  }
}

TEST_F(ProjectTasksTest, MoveIntoAListPutsTheTaskFirstThere) {
  add_list("L", 0);
  add_task({.id = "moving", .order_index = 1});
  add_task({.id = "top_before", .order_index = 0});
  add_task({.id = "top_after", .order_index = 2});
  add_task({.id = "open_l", .order_index = 0, .list = "L"});
  add_task(
      {.id = "done_l", .order_index = 0, .status = "completed", .list = "L", .completed_at = 5});

  const auto before = time::now_unix_seconds();
  // The destination makes room as it does for a creation: open_l goes from 0 to 1, while the
  // completed task stays at 0 and shares that index with the newcomer.
  ProjectTask moved = move_project_task_to_list(db(), "moving", "L");
  EXPECT_THAT(moved.updated_at, IsBetween(before, time::now_unix_seconds()));
  EXPECT_EQ(moved.list_id, "L");
  EXPECT_EQ(moved.order_index, 0);
  const std::string now = std::to_string(moved.updated_at);
  EXPECT_EQ(task_slot("open_l"), "L|1|" + now);
  EXPECT_EQ(task_slot("done_l"), "L|0|100");
  // The sequence left behind is not renumbered.
  EXPECT_EQ(task_slot("top_before"), "NULL|0|100");
  // Indexes 0 and 2 stay as they were on either side of the gap left by the moved task, and their
  // stamps stay old too.
  EXPECT_EQ(task_slot("top_after"), "NULL|2|100");
}

TEST_F(ProjectTasksTest, MoveToTheTopLevelKeepsStatusAndShiftsTheOthers) {
  const std::optional<std::string> top_level[] = {std::nullopt, "", "  "};
  for (const auto& list_id : top_level) {
    SCOPED_TRACE(list_id.value_or("<absent>"));
    add_list("L", 0);
    add_task(
        {.id = "done", .order_index = 3, .status = "completed", .list = "L", .completed_at = 5});
    add_task({.id = "top", .order_index = 0});
    add_task({.id = "foreign_top", .order_index = 0, .project = "other"});

    // No notebook is passed, so the top level meant here is that of the task's own notebook. The
    // task at the top level of "other" therefore keeps index 0.
    ProjectTask moved = move_project_task_to_list(db(), "done", list_id);
    EXPECT_EQ(moved.list_id, std::nullopt);
    EXPECT_EQ(moved.order_index, 0);
    EXPECT_EQ(moved.status, "completed");
    // Moving a completed task does not restart its window: the old completion time stays, and only
    // the place and updated_at change.
    EXPECT_EQ(moved.completed_at, 5);
    EXPECT_EQ(task_slot("top"), "NULL|1|" + std::to_string(moved.updated_at));
    EXPECT_EQ(task_slot("foreign_top"), "NULL|0|100");
    // Both tables are emptied so that the next spelling of "top level" can seed the same ids.
    db().execute("DELETE FROM project_tasks; DELETE FROM project_task_lists;");
  }
}

TEST_F(ProjectTasksTest, MoveWithinItsOwnSequencePutsItFirst) {
  add_task({.id = "a", .order_index = 0});
  add_task({.id = "b", .order_index = 1});
  add_task({.id = "c", .order_index = 2});
  // The destination equals the current place, and the move still goes through as a move to the
  // front: c takes 0, a goes from 0 to 1 and b from 1 to 2, the place c has left.
  ProjectTask moved = move_project_task_to_list(db(), "c", std::nullopt);
  const std::string now = std::to_string(moved.updated_at);
  EXPECT_EQ(task_slot("c"), "NULL|0|" + now);
  EXPECT_EQ(task_slot("a"), "NULL|1|" + now);
  EXPECT_EQ(task_slot("b"), "NULL|2|" + now);
}

TEST_F(ProjectTasksTest, RefusedMoveChangesNothing) {
  add_list("L", 0);
  add_list("X", 0, std::nullopt, "other");
  add_task({.id = "t", .order_index = 2});
  add_task({.id = "in_l", .order_index = 0, .list = "L"});
  add_task({.id = "in_x", .order_index = 0, .list = "X", .project = "other"});
  struct Case {
    std::string task_id;
    std::optional<std::string> list_id;
    std::string error;
  };
  // The task is looked up first, then the list, and last the list is compared with the task's
  // notebook. The tasks already in L and X would reveal a shift made before one of these checks.
  const Case cases[] = {
      {"missing", "L", "RecordNotFound Error: Task not found: missing"},
      {"t", "nope", "RecordNotFound Error: List not found: nope"},
      {"t", "X", "Custom Error: List does not belong to this notebook"},
  };
  const Rows before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text([&] { move_project_task_to_list(db(), c.task_id, c.list_id); }), c.error);
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(ProjectTasksTest, MoveWhoseWriteFailsLeavesTheDestinationUnshifted) {
  add_list("L", 0);
  add_task({.id = "t", .order_index = 2});
  add_task({.id = "in_l", .order_index = 0, .list = "L"});
  // UPDATE OF fires only for statements that set list_id, so a shift that writes order_index and
  // updated_at can pass while the write of the moved task fails. The comparison below then proves
  // that such a shift is undone.
  db().execute(
      "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF list_id ON project_tasks "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const Rows before = everything();
  EXPECT_EQ(error_text([&] { move_project_task_to_list(db(), "t", "L"); }),
            "Execution Error: refused");
  EXPECT_EQ(everything(), before);
}

// Task lists: listing, creation, update ---------------------------------------------------------

TEST_F(ProjectTasksTest, ListsComeInOneArrayOrderedByIndexAlone) {
  EXPECT_TRUE(list_project_task_lists(db(), "nb").empty());
  add_list("top_1", 1);
  add_list("child_0", 0, "top_1");
  add_list("grandchild_2", 2, "child_0");
  add_list("foreign", 0, std::nullopt, "other");

  // Nesting is expressed by parent_list_id alone and does not affect the order: child_0 has index
  // 0 and comes before its parent, which has 1. A caller that builds a tree must cope with
  // children that arrive first.
  const auto lists = list_project_task_lists(db(), "nb");
  // An ASSERT rather than an EXPECT, because the lines below index into the vector and must not
  // run if it is shorter.
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0].id, "child_0");
  EXPECT_EQ(lists[0].parent_list_id, "top_1");
  EXPECT_EQ(lists[1].id, "top_1");
  EXPECT_EQ(lists[1].parent_list_id, std::nullopt);
  EXPECT_FALSE(lists[1].is_collapsed);
  EXPECT_EQ(lists[2].id, "grandchild_2");
}

TEST_F(ProjectTasksTest, CreateListPutsItFirstAmongItsSiblings) {
  add_list("P", 0);
  add_list("child", 0, "P");
  add_list("foreign", 0, std::nullopt, "other");

  const auto before = time::now_unix_seconds();
  ProjectTaskList first = create_project_task_list(db(), "nb", " First ", std::nullopt);
  // A blank parent means the top level, so this list and the one before it are siblings and the
  // second pushes the first down.
  ProjectTaskList second = create_project_task_list(db(), "nb", "Second", "   ");
  const auto after = time::now_unix_seconds();

  EXPECT_EQ(first.title, "First");
  EXPECT_EQ(first.project_id, "nb");
  // New lists start collapsed, whereas the seeded ones start expanded, so this value comes from
  // the operation.
  EXPECT_TRUE(first.is_collapsed);
  EXPECT_EQ(first.parent_list_id, std::nullopt);
  EXPECT_EQ(first.order_index, 0);
  EXPECT_THAT(first.created_at, IsBetween(before, after));
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(second.parent_list_id, std::nullopt);
  EXPECT_EQ(
      scalar(db(), "SELECT is_collapsed FROM project_task_lists WHERE id = '" + first.id + "'"),
      "1");

  const std::string now = std::to_string(second.updated_at);
  EXPECT_EQ(list_slot(second.id), "NULL|0|" + now);
  EXPECT_EQ(list_slot(first.id), "NULL|1|" + now);
  // P moved once for each of the two creations, from 0 to 2. Its child is in another sibling group
  // and keeps both its index and its stamp.
  EXPECT_EQ(list_slot("P"), "NULL|2|" + now);
  EXPECT_EQ(list_slot("child"), "P|0|100");
  EXPECT_EQ(list_slot("foreign"), "NULL|0|100");

  // Under a parent, its id trimmed: only that parent's children move.
  ProjectTaskList nested = create_project_task_list(db(), "nb", "Nested", " P ");
  EXPECT_EQ(nested.parent_list_id, "P");
  EXPECT_EQ(list_slot("child"), "P|1|" + std::to_string(nested.updated_at));
  EXPECT_EQ(list_slot("P"), "NULL|2|" + now);
}

TEST_F(ProjectTasksTest, RefusedListCreationChangesNothing) {
  add_list("P", 0);
  add_list("X", 0, std::nullopt, "other");
  struct Case {
    std::string title;
    std::optional<std::string> parent;
    std::string error;
  };
  // As with tasks, the title is checked before the parent is looked up, which the first case shows
  // by getting both wrong. The messages name the parent list, so they differ from those for a
  // task's list.
  const Case cases[] = {
      {" \t ", "nope", "Custom Error: List title cannot be empty"},
      {"t", "nope", "RecordNotFound Error: Parent list not found: nope"},
      {"t", "X", "Custom Error: Parent list does not belong to this notebook"},
  };
  const Rows before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text([&] { create_project_task_list(db(), "nb", c.title, c.parent); }),
              c.error);
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(ProjectTasksTest, UpdateListWritesTitleAndAChangedParentKeepingItsIndex) {
  add_list("A", 0);
  add_list("B", 1);
  add_list("L", 3, "A");

  // Naming the current parent again counts as no change of parent, so only the title and the stamp
  // are written.
  ProjectTaskList same = update_project_task_list(db(), "L", "  Renamed ", "A");
  EXPECT_EQ(same.title, "Renamed");
  EXPECT_EQ(same.parent_list_id, "A");
  EXPECT_EQ(same.order_index, 3);
  EXPECT_NE(same.updated_at, kOld);

  // The parent id is trimmed before use, and the list takes its index 3 along even though B has no
  // children. A list moved this way is not placed first, unlike a task moved into a list.
  ProjectTaskList moved = update_project_task_list(db(), "L", "L", " B ");
  EXPECT_EQ(moved.parent_list_id, "B");
  EXPECT_EQ(moved.order_index, 3);
  EXPECT_FALSE(moved.is_collapsed);
  EXPECT_EQ(moved.created_at, 1);
  EXPECT_EQ(list_slot("B"), "NULL|1|100");  // nobody shifts, in the old or the new parent

  // A blank parent is an instruction to move to the top level, not a request to leave the parent
  // alone. A caller that only renames a nested list has to send its present parent again.
  ProjectTaskList top = update_project_task_list(db(), "L", "L", "  ");
  EXPECT_EQ(top.parent_list_id, std::nullopt);
  EXPECT_EQ(top.order_index, 3);
}

TEST_F(ProjectTasksTest, UpdateListChecksOnlyAChangedParent) {
  // L sits under D, whose parent is another notebook's list: stored data no check would allow.
  add_list("X", 0, std::nullopt, "other");
  add_list("D", 0, "X");
  add_list("L", 0, "D");
  add_list("E", 1);
  // D is already the parent, so the chain above it is not examined and the rename succeeds.
  // Checking it each time would make such a list impossible to rename.
  EXPECT_EQ(update_project_task_list(db(), "L", "renamed", "D").title, "renamed");

  // A new parent that leads into the same damage is refused.
  add_list("M", 2);
  // D belongs to "nb", so the direct notebook check on the parent passes. The walk up from D then
  // reaches X, which is in "other", and the refusal has its own message for that.
  EXPECT_EQ(error_text([&] { update_project_task_list(db(), "M", "m", "D"); }),
            "Custom Error: Invalid parent assignment across notebooks");
}

TEST_F(ProjectTasksTest, RefusedListUpdateChangesNothing) {
  add_list("A", 0);
  add_list("B", 0, "A");
  add_list("C", 0, "B");
  add_list("X", 0, std::nullopt, "other");
  struct Case {
    std::string list_id;
    std::string title;
    std::optional<std::string> parent;
    std::string error;
  };
  // The chain is C under B under A, so making C the parent of A is caught by walking up from C
  // through B to A. The first two cases show the title being checked before the list is looked up,
  // and the list before its parent.
  const Case cases[] = {
      {"missing", "", "A", "Custom Error: List title cannot be empty"},
      {"missing", "t", "A", "RecordNotFound Error: List not found: missing"},
      {"A", "t", "A", "Custom Error: A list cannot be its own parent"},
      {"A", "t", "C", "Custom Error: Invalid parent assignment: would create a cycle"},
      {"A", "t", "nope", "RecordNotFound Error: Parent list not found: nope"},
      {"B", "t", "X", "Custom Error: Parent list does not belong to this notebook"},
  };
  const Rows before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text([&] { update_project_task_list(db(), c.list_id, c.title, c.parent); }),
              c.error);
    EXPECT_EQ(everything(), before);
  }
}

// Task lists: deletion, collapse, reorder ------------------------------------------------------

TEST_F(ProjectTasksTest, DeleteListTakesItsSubtreeAndEveryTaskInIt) {
  add_list("A", 0);
  add_list("sibling", 1);
  add_list("B", 0, "A");
  add_list("C", 0, "B");
  add_list("B2", 1, "A");
  add_list("foreign", 0, std::nullopt, "other");
  add_task({.id = "in_a", .list = "A"});
  add_task({.id = "done_in_c", .status = "completed", .list = "C", .completed_at = 5});
  add_task({.id = "in_b2", .list = "B2"});
  add_task({.id = "top", .order_index = 3});
  add_task({.id = "in_sibling", .list = "sibling"});
  add_task({.id = "in_foreign", .list = "foreign", .project = "other"});

  // The subtree is A, B, C and B2, so the tasks go at every depth, completed ones included. Tasks
  // in the sibling list and at the top level stay, and neither sequence is renumbered.
  delete_project_task_list(db(), "A");
  EXPECT_THAT(list_ids(), ::testing::ElementsAre("foreign", "sibling"));
  EXPECT_THAT(task_ids(), ::testing::ElementsAre("in_foreign", "in_sibling", "top"));
  EXPECT_EQ(list_slot("sibling"), "NULL|1|100");
  EXPECT_EQ(task_slot("top"), "NULL|3|100");

  const Rows before = everything();
  EXPECT_EQ(error_text([&] { delete_project_task_list(db(), "A"); }), "no error");
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectTasksTest, DeleteListEndsOnStoredParentLoops) {
  add_list("A", 0);
  add_list("B", 0, "A");
  // The loop is closed with a direct update, because the operations refuse to create one. A now
  // leads to B and B back to A, so a descent that did not notice lists it had already visited
  // would not finish.
  db().execute("UPDATE project_task_lists SET parent_list_id = 'B' WHERE id = 'A'");
  add_task({.id = "in_b", .list = "B"});
  // A list outside the loop shows that the deletion still stops at the edge of the subtree.
  add_list("kept", 0);
  delete_project_task_list(db(), "A");
  EXPECT_THAT(list_ids(), ::testing::ElementsAre("kept"));
  EXPECT_TRUE(task_ids().empty());
}

TEST_F(ProjectTasksTest, DeleteListIsAllOrNothing) {
  add_list("A", 0);
  add_list("B", 0, "A");
  add_task({.id = "in_b", .list = "B"});
  // The refusal hits the list rows, so the task in B must still be there afterwards, even if tasks
  // are removed before their lists.
  db().execute(
      "CREATE TEMP TRIGGER refuse BEFORE DELETE ON project_task_lists "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const Rows before = everything();
  EXPECT_EQ(error_text([&] { delete_project_task_list(db(), "A"); }), "Execution Error: refused");
  EXPECT_EQ(everything(), before);
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(ProjectTasksTest, DeleteListInsideACallersTransactionGoesWithIt) {
  add_list("A", 0);
  add_task({.id = "in_a", .list = "A"});
  const Rows before = everything();
  {
    // The transaction is never committed, so its destructor undoes it at the end of the block. The
    // deletion inside must join it rather than commit by itself, or the rows could not come back.
    Transaction outer(db());
    delete_project_task_list(db(), "A");
    EXPECT_TRUE(list_ids().empty());
  }  // rolled back
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectTasksTest, CollapsedFlagIsSetNotFlipped) {
  add_list("L", 0, std::nullopt);
  db().execute("UPDATE project_task_lists SET is_collapsed = 1, title = 'kept'");
  // Starting from a stored 1, the first false changes the flag and the second repeats it. An
  // operation that toggled would give 1 on the second pass and fail there.
  for (bool flag : {false, false, true}) {
    SCOPED_TRACE(flag);
    const auto before = time::now_unix_seconds();
    ProjectTaskList list = set_project_task_list_collapsed(db(), "L", flag);
    EXPECT_EQ(list.is_collapsed, flag);
    EXPECT_THAT(list.updated_at, IsBetween(before, time::now_unix_seconds()));
    EXPECT_EQ(list.title, "kept");
    // No WHERE is needed, as the table holds a single list in this test.
    EXPECT_EQ(scalar(db(), "SELECT is_collapsed FROM project_task_lists"), flag ? "1" : "0");
  }
  EXPECT_EQ(error_text([&] { set_project_task_list_collapsed(db(), "missing", true); }),
            "RecordNotFound Error: List not found: missing");
}

TEST_F(ProjectTasksTest, ReorderListsWritesSiblingPositions) {
  add_list("A", 0);
  add_list("B", 1);
  add_list("C", 5);
  // Works as it does for tasks: B and A take their places in the vector, and C, a sibling that is
  // not named, keeps its index 5.
  reorder_project_task_lists(db(), "nb", {"B", "A"});
  const std::string now = scalar(db(), "SELECT updated_at FROM project_task_lists WHERE id = 'B'");
  EXPECT_NE(now, "100");
  EXPECT_EQ(list_slot("B"), "NULL|0|" + now);
  EXPECT_EQ(list_slot("A"), "NULL|1|" + now);
  EXPECT_EQ(list_slot("C"), "NULL|5|100");

  const Rows before = everything();
  reorder_project_task_lists(db(), "nb", {});
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectTasksTest, ReorderListsStopsAtTheFirstRefusedIdKeepingEarlierPositions) {
  struct Case {
    std::vector<std::string> ids;
    std::string error;
  };
  // The first id sets the parent that the rest must share. In the first case that is the top
  // level, so the child of A is refused; in the second it is A, so A itself is refused. In each
  // case the failure comes at the second id, before B is reached.
  const Case cases[] = {
      {{"A", "child_of_a", "B"},
       "Custom Error: All reordered lists must share the same parent list"},
      {{"child_of_a", "A", "B"},
       "Custom Error: All reordered lists must share the same parent list"},
      {{"A", "foreign", "B"}, "Custom Error: List does not belong to this notebook"},
      {{"A", "missing", "B"}, "RecordNotFound Error: List not found: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    add_list("A", 7);
    add_list("B", 7);
    add_list("child_of_a", 7, "A");
    add_list("foreign", 7, std::nullopt, "other");
    EXPECT_EQ(error_text([&] { reorder_project_task_lists(db(), "nb", c.ids); }), c.error);
    // Only the first id was written.
    EXPECT_EQ(query(db(),
                    "SELECT id || '|' || order_index FROM project_task_lists WHERE "
                    "updated_at <> 100"),
              Rows{c.ids[0] + "|0"});
    EXPECT_FALSE(db().in_transaction());
    db().execute("DELETE FROM project_task_lists");
  }
}

// Task lists: the flat order --------------------------------------------------------------------

TEST_F(ProjectTasksTest, FlatOrderAssignsTasksToTheListBeforeThem) {
  add_list("X", 4);
  add_list("Y", 4, "X");  // nested: keeps its parent
  add_task({.id = "A", .order_index = 9, .list = "Y"});
  add_task({.id = "B", .order_index = 9});
  add_task({.id = "C", .order_index = 9, .status = "completed", .completed_at = 5});
  add_task({.id = "D", .order_index = 9});

  // A list entry opens a section and the tasks after it go into that list, numbered from 0. A
  // comes before any list, so it leaves Y for the top level at 0; B and C get 0 and 1 in X; D gets
  // 0 in Y.
  reorder_project_tasks_and_lists(
      db(), "nb",
      {{"A", "task"}, {"X", "list"}, {"B", "task"}, {"C", "task"}, {"Y", "list"}, {"D", "task"}});
  const std::string now = scalar(db(), "SELECT updated_at FROM project_tasks WHERE id = 'A'");
  EXPECT_NE(now, "100");
  EXPECT_EQ(task_slot("A"), "NULL|0|" + now);
  EXPECT_EQ(list_slot("X"), "NULL|0|" + now);
  EXPECT_EQ(task_slot("B"), "X|0|" + now);
  EXPECT_EQ(task_slot("C"), "X|1|" + now);
  // Lists are numbered by one running count over the whole call, whatever their parents. Y gets 1
  // as the second list named, although it is the only child of X.
  EXPECT_EQ(list_slot("Y"), "X|1|" + now);
  EXPECT_EQ(task_slot("D"), "Y|0|" + now);
}

TEST_F(ProjectTasksTest, FlatOrderSkipsWhatIsNotThisNotebooks) {
  add_list("L", 4);
  add_list("foreign_list", 4, std::nullopt, "other");
  add_list("M", 4);
  add_task({.id = "a", .order_index = 9});
  add_task({.id = "b", .order_index = 9});
  add_task({.id = "c", .order_index = 9});
  add_task({.id = "foreign_task", .order_index = 9, .project = "other"});

  // The list count runs L 0, foreign_list 1, missing 2, M 3, and the task count in L runs a 0,
  // foreign_task 1, b 2. Any kind other than the exact text "list" is read as a task, so
  // "whatever" still places c, and the last entry looks for a task called L and finds none.
  reorder_project_tasks_and_lists(db(), "nb",
                                  {{"L", "list"},
                                   {"a", "task"},
                                   {"foreign_list", "list"},
                                   {"foreign_task", "task"},
                                   {"b", "task"},
                                   {"missing", "list"},
                                   {"M", "list"},
                                   {"c", "whatever"},
                                   {"L", "List"}});  // "List" is no list kind: a task id
  const std::string now = scalar(db(), "SELECT updated_at FROM project_tasks WHERE id = 'a'");
  EXPECT_EQ(list_slot("L"), "NULL|0|" + now);
  EXPECT_EQ(task_slot("a"), "L|0|" + now);
  // Neither the other notebook's list nor its task is written, yet each uses up its position;
  // the tasks after a skipped list stay in the section open before it.
  EXPECT_EQ(list_slot("foreign_list"), "NULL|4|100");
  EXPECT_EQ(task_slot("foreign_task"), "NULL|9|100");
  EXPECT_EQ(task_slot("b"), "L|2|" + now);
  EXPECT_EQ(list_slot("M"), "NULL|3|" + now);
  EXPECT_EQ(task_slot("c"), "M|0|" + now);

  // With no entries there is nothing to open or number, so even the stamps must stay the same.
  const Rows before = everything();
  reorder_project_tasks_and_lists(db(), "nb", {});
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectTasksTest, FlatOrderStopsAtTheFirstFailureKeepingEarlierWrites) {
  add_list("L", 4);
  add_task({.id = "a", .order_index = 9});
  add_task({.id = "b", .order_index = 9});
  add_task({.id = "c", .order_index = 9});
  // The condition limits the trigger to b, so the failure falls in the middle of the order, after
  // L and a have been written.
  db().execute(
      "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON project_tasks WHEN OLD.id = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(error_text([&] {
              reorder_project_tasks_and_lists(
                  db(), "nb", {{"L", "list"}, {"a", "task"}, {"b", "task"}, {"c", "task"}});
            }),
            "Execution Error: refused");
  // The stamp is left out of this check because only the place and the index matter here. Being in
  // L at 0 shows that the write of a was kept.
  EXPECT_EQ(scalar(db(),
                   "SELECT IFNULL(list_id, 'NULL') || '|' || order_index FROM "
                   "project_tasks WHERE id = 'a'"),
            "L|0");
  EXPECT_EQ(task_slot("b"), "NULL|9|100");
  // c comes after the failing entry and is not reached, so the order is left half applied: L and a
  // are in their new places, b and c in their old ones.
  EXPECT_EQ(task_slot("c"), "NULL|9|100");
  EXPECT_FALSE(db().in_transaction());
}

}  // namespace
}  // namespace tamsork_db
