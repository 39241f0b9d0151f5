// A context's status, Welcome flag, tab, deletion and view state: which rows each operation
// writes, which tab slot it takes, what it refuses, and what it leaves alone.

#include "tamsork_db/context_state_operations.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/time.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::error_text;
using testing::query;
using testing::Rows;
using testing::scalar;

// Contexts start with this time, so any write shows in updated_at.
constexpr std::int64_t kOldTime = 100;

// One row of session_contexts in short form. The defaults cover the usual case, a plain context of
// "p1", and because fields are filled by position, a Welcome seed has to spell out the notebook
// too: {"s", "active", 1, "p1", true}. An empty tab_order is stored as NULL.
struct ContextSeed {
  std::string id;
  std::string status;
  std::optional<int> tab_order;
  std::string project_id = "p1";
  bool is_welcome = false;
};

// A migrated workspace database with notebooks "p1" (folder <tmp>/atlas, notebook folder
// ".tamsork") and "p2".
class ContextStateTest : public ::testing::Test {
 protected:
  // The database file is created inside dir_, which works because dir_ is declared before db_ and
  // members are built in that order. Keep the two declarations as they stand.
  ContextStateTest() : db_(init_database_at(dir_ / "tamsork.db")) {
    db_.prepare(
           "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at) "
           "VALUES ('p1', 'Atlas', ?, '.tamsork', 7, 7), "
           "('p2', 'Borealis', '/work/borealis', '.tamsork', 7, 7)")
        .bind_all(project_path())
        .run();
  }

  // Has to equal the path stored for "p1", since expected document and folder paths are built from
  // it.
  std::string project_path() const { return (dir_ / "atlas").string(); }

  // Columns not named here, such as completed_at, retro, view and last_open_doc_path, keep their
  // schema defaults; cases that need them set them with an UPDATE afterwards.
  void add(const ContextSeed& seed) {
    db_.prepare(
           "INSERT INTO session_contexts (id, project_id, name, status, tab_order, is_welcome, "
           "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(seed.id, seed.project_id, "Context " + seed.id, seed.status, seed.tab_order,
                  seed.is_welcome ? 1 : 0, kOldTime, kOldTime)
        .run();
  }
  void add_all(const std::vector<ContextSeed>& seeds) {
    for (const auto& seed : seeds) add(seed);
  }

  // "status|tab_order" of a context.
  std::string tab_of(const std::string& id) {
    return scalar(db_, "SELECT status, tab_order FROM session_contexts WHERE id = '" + id + "'");
  }
  std::int64_t updated_at(const std::string& id) {
    // Needs a stored number: std::stoll throws on text such as "NULL".
    return std::stoll(
        scalar(db_, "SELECT updated_at FROM session_contexts WHERE id = '" + id + "'"));
  }
  // Every context as "id|status|tab_order|updated_at|completed_at|retro|is_welcome".
  Rows all_contexts() {
    return query(db_,
                 "SELECT id, status, tab_order, updated_at, completed_at, retro, is_welcome "
                 "FROM session_contexts ORDER BY id");
  }
  // The rows of every context but `id`.
  Rows others_than(const std::string& id) {
    // Taken before and after an operation, this list shows whether another context was touched,
    // including its updated_at.
    Rows rows;
    for (auto& row : all_contexts()) {
      // The bar belongs to the prefix, so "s" removes the row "s|..." but not one whose id merely
      // begins with s.
      if (row.rfind(id + "|", 0) != 0) rows.push_back(row);
    }
    return rows;
  }

  // Destruction runs in reverse order, so the connection closes before the temporary directory
  // goes away.
  testing::TempDir dir_;
  Connection db_;
};

// Status changes ------------------------------------------------------------------------------

// The neighbourhood of every set_context_next case: next tabs 0 and 3, active tabs 0 and 1,
// and a context of another notebook with high numbers in both sequences.
const std::vector<ContextSeed> kNeighbours = {
    {"n0", "next", 0},   {"n3", "next", 3},        {"a0", "active", 0},
    {"a1", "active", 1}, {"xn", "next", 40, "p2"}, {"xa", "active", 50, "p2"},
};

// A move takes the highest number of the target status in the same notebook plus one. Next holds 0
// and 3, so the slot is 4, neither the gap at 1 nor the count of 2; active holds 0 and 1, so it is
// 2. The 40 and 50 of "p2" must not show up in any result.
TEST_F(ContextStateTest, SetContextNextMovesIntoTheLastSlotOrRefuses) {
  struct Case {
    const char* name;
    ContextSeed subject;
    bool to_next;
    const char* expected;  // "status|tab_order" afterwards
    // False for refusals and also for a context that already has the wanted status: it keeps its
    // slot, such as "active|9", and its old updated_at, yet is still returned without an error.
    bool written;
    // nullptr means the call must succeed.
    const char* error;
  };
  const Case cases[] = {
      {"active to next", {"s", "active", 5}, true, "next|4", true, nullptr},
      {"archived to next", {"s", "archived", std::nullopt}, true, "next|4", true, nullptr},
      {"unknown status to next", {"s", "paused", 2}, true, "next|4", true, nullptr},
      {"next to active", {"s", "next", 7}, false, "active|2", true, nullptr},
      {"archived to active", {"s", "archived", std::nullopt}, false, "active|2", true, nullptr},
      {"already next", {"s", "next", 3}, true, "next|3", false, nullptr},
      {"already active", {"s", "active", 9}, false, "active|9", false, nullptr},
      {"Welcome next to active", {"s", "next", 1, "p1", true}, false, "active|2", true, nullptr},
      {"Welcome archived to active",
       {"s", "archived", std::nullopt, "p1", true},
       false,
       "active|2",
       true,
       nullptr},
      {"Welcome to next",
       {"s", "active", 1, "p1", true},
       true,
       "active|1",
       false,
       "Custom Error: The Welcome context can't move to Next"},
      {"completed to next",
       {"s", "completed", std::nullopt},
       true,
       "completed|NULL",
       false,
       "Custom Error: Reopen a completed context before moving it to Next"},
      {"completed to active",
       {"s", "completed", std::nullopt},
       false,
       "completed|NULL",
       false,
       "Custom Error: Reopen a completed context before moving it to Next"},
      // The completed refusal comes first, also for the Welcome context.
      {"completed Welcome to next",
       {"s", "completed", std::nullopt, "p1", true},
       true,
       "completed|NULL",
       false,
       "Custom Error: Reopen a completed context before moving it to Next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so rows left by the previous case would count towards the
    // slots of the next.
    db_.execute("DELETE FROM session_contexts");
    add_all(kNeighbours);
    add(c.subject);
    // Read after the subject is added but leaving it out, so the same query can be compared once
    // the operation has run.
    const Rows neighbours = others_than("s");
    // The clock counts whole seconds, so a write in the same second may equal this value; that is
    // why the check below is "greater or equal". It still proves a write, because seeded rows
    // carry the far smaller kOldTime.
    const std::int64_t before = time::now_unix_seconds();

    if (c.error != nullptr) {
      EXPECT_EQ(error_text([&] { set_context_next(db_, "s", c.to_next); }), c.error);
    } else {
      SessionContext answer = set_context_next(db_, "s", c.to_next);
      // Spells a missing tab as "NULL", the way the database text does, so that one expected
      // string serves both the returned context and the stored row.
      EXPECT_EQ(
          answer.status + "|" + (answer.tab_order ? std::to_string(*answer.tab_order) : "NULL"),
          c.expected);
      // The returned context has to carry the new time, not the one read before the write.
      EXPECT_EQ(answer.updated_at, updated_at("s"));
    }
    EXPECT_EQ(tab_of("s"), c.expected);
    if (c.written) {
      EXPECT_GE(updated_at("s"), before);
    } else {
      // The exact old time shows that no write touched the row, which a comparison of status and
      // tab alone could not tell.
      EXPECT_EQ(updated_at("s"), kOldTime);
    }
    // Leaving a sequence does not renumber those that stay behind, and joining one pushes nobody
    // aside.
    EXPECT_EQ(others_than("s"), neighbours);
  }
}

TEST_F(ContextStateTest, TheSlotIsZeroWhenNoContextOfTheStatusHoldsATab) {
  // Next contexts without a tab, and another notebook's numbered one, count for nothing.
  add_all({{"n", "next", std::nullopt}, {"x", "next", 8, "p2"}, {"s", "active", 0}});
  // With no number to build on, the slot is 0. Counting the other notebook would give 9, and
  // counting rows instead of numbers would give 1.
  EXPECT_EQ(set_context_next(db_, "s", true).tab_order, 0);
  EXPECT_EQ(tab_of("s"), "next|0");
}

// Unlike set_context_next, this operation has no shortcut for a context already in the wanted
// state: unarchiving an active one at 1 moves it to 3. It also accepts a completed context and the
// Welcome context, both of which set_context_next can refuse.
TEST_F(ContextStateTest, ArchivingClearsTheTabAndUnarchivingTakesTheLastActiveSlot) {
  struct Case {
    const char* name;
    ContextSeed subject;
    bool archived;
    const char* expected;
  };
  // Active tabs 0, 1 and 2 besides the subject; the subject at 1 in the unarchive of an active
  // context is counted in its own slot.
  const Case cases[] = {
      {"archive active", {"s", "active", 1}, true, "archived|NULL"},
      {"archive Welcome", {"s", "active", 4, "p1", true}, true, "archived|NULL"},
      {"archive next", {"s", "next", 0}, true, "archived|NULL"},
      {"unarchive archived", {"s", "archived", std::nullopt}, false, "active|3"},
      {"unarchive active", {"s", "active", 1}, false, "active|3"},
      {"unarchive next", {"s", "next", 6}, false, "active|3"},
      {"unarchive completed", {"s", "completed", std::nullopt}, false, "active|3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.execute("DELETE FROM session_contexts");
    // The highest active tab is 2, so each unarchive case lands on 3. The subject's former number,
    // such as the 6 it held in next, plays no part.
    add_all({{"a0", "active", 0}, {"a1", "active", 1}, {"a2", "active", 2}});
    add(c.subject);
    const Rows neighbours = others_than("s");
    const std::int64_t before = time::now_unix_seconds();

    SessionContext answer = set_context_archived(db_, "s", c.archived);
    EXPECT_EQ(tab_of("s"), c.expected);
    EXPECT_EQ(answer.status + "|" + (answer.tab_order ? std::to_string(*answer.tab_order) : "NULL"),
              c.expected);
    // Holds for every case, so no flag for "written" is needed here.
    EXPECT_GE(updated_at("s"), before);
    EXPECT_EQ(answer.updated_at, updated_at("s"));
    // Archiving the Welcome context does not take its flag away.
    EXPECT_EQ(answer.is_welcome, c.subject.is_welcome);
    EXPECT_EQ(others_than("s"), neighbours);
  }
}

TEST_F(ContextStateTest, ArchivingAndUnarchivingKeepTheCompletionAndRetro) {
  add({"s", "completed", std::nullopt});
  // Both values are planted by hand; 55 is far from any clock reading, so a completion time that
  // was set afresh would be noticed.
  db_.execute("UPDATE session_contexts SET completed_at = 55, retro = 'went well' WHERE id = 's'");

  set_context_archived(db_, "s", true);
  // No WHERE is needed, as the table holds a single context in this test.
  EXPECT_EQ(scalar(db_, "SELECT status, completed_at, retro FROM session_contexts"),
            "archived|55|went well");
  // The context returns as active, not as completed, even though its completion time is still
  // there. With no other active tab, its slot is 0.
  SessionContext answer = set_context_archived(db_, "s", false);
  EXPECT_EQ(scalar(db_, "SELECT status, tab_order, completed_at, retro FROM session_contexts"),
            "active|0|55|went well");
  EXPECT_EQ(answer.completed_at, 55);
  EXPECT_EQ(answer.retro, "went well");
}

// The retro argument replaces the stored one in every case: no value writes NULL and an empty text
// stays an empty text, so the two remain distinguishable.
TEST_F(ContextStateTest, CompletingStoresTheRetroAsGivenAndClearsTheTab) {
  struct Case {
    const char* name;
    std::optional<std::string> retro;
    // Text form of the column, where "NULL" stands for a cleared retro and "" for a stored empty
    // one.
    const char* stored_retro;
  };
  const Case cases[] = {
      {"with a retro", "shipped on time", "shipped on time"},
      {"without a retro the stored one is cleared", std::nullopt, "NULL"},
      {"an empty retro stays empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.execute("DELETE FROM session_contexts");
    // The subject is flagged as Welcome and sits last in next, so the cases also show that the
    // flag does not block completion and that the neighbours keep 0 and 1.
    add_all({{"n0", "next", 0}, {"n1", "next", 1}, {"s", "next", 2, "p1", true}});
    // Without an earlier value, a retro that was cleared could not be told from one that was never
    // written.
    db_.execute("UPDATE session_contexts SET retro = 'old' WHERE id = 's'");
    const Rows neighbours = others_than("s");
    const std::int64_t before = time::now_unix_seconds();

    SessionContext answer = set_context_completed(db_, "s", true, c.retro);
    EXPECT_EQ(scalar(db_, "SELECT status, tab_order, retro FROM session_contexts WHERE id = 's'"),
              std::string("completed|NULL|") + c.stored_retro);
    // One reading of the clock serves both columns.
    EXPECT_EQ(scalar(db_, "SELECT completed_at = updated_at FROM session_contexts WHERE id = 's'"),
              "1");
    EXPECT_GE(updated_at("s"), before);
    // The returned completion time is compared with the stored updated_at, which works because
    // both columns get the same time.
    EXPECT_EQ(answer.completed_at, updated_at("s"));
    EXPECT_EQ(answer.retro, c.retro);
    EXPECT_FALSE(answer.tab_order.has_value());
    EXPECT_EQ(others_than("s"), neighbours);
  }
}

// Reopening ignores the present status: completed, archived and active contexts all end as active
// at the end of the row. The highest active tab is 4, so the slot is 5, and the gap from 1 to 3 is
// not filled. The active subject leaves its 0 for 5 as well.
TEST_F(ContextStateTest, ReopeningMakesActiveInTheLastSlotAndKeepsTheRetro) {
  struct Case {
    const char* name;
    ContextSeed subject;
  };
  const Case cases[] = {
      {"completed", {"s", "completed", std::nullopt}},
      {"archived", {"s", "archived", std::nullopt}},
      {"active", {"s", "active", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.execute("DELETE FROM session_contexts");
    add_all({{"a0", "active", 0}, {"a4", "active", 4}});
    add(c.subject);
    // Set for the archived and active subjects too, so that clearing completed_at is visible in
    // all three cases.
    db_.execute("UPDATE session_contexts SET completed_at = 55, retro = 'kept' WHERE id = 's'");

    // A retro given with a reopen is ignored.
    SessionContext answer = set_context_completed(db_, "s", false, std::string("ignored"));
    EXPECT_EQ(scalar(db_,
                     "SELECT status, tab_order, completed_at, retro FROM session_contexts "
                     "WHERE id = 's'"),
              "active|5|NULL|kept");
    EXPECT_FALSE(answer.completed_at.has_value());
    EXPECT_EQ(answer.retro, "kept");
    EXPECT_EQ(answer.tab_order, 5);
  }
}

TEST_F(ContextStateTest, MarkingWelcomeSetsTheFlagOnlyAndLeavesOthersFlagged) {
  // "w" is already flagged and "s" sits in next, so the rows below show three things: "w" keeps
  // its flag, "s" stays in next at 1, and updated_at remains 100, meaning that marking does not
  // count as a change of the context.
  add_all({{"w", "active", 0, "p1", true}, {"s", "next", 1}});
  mark_context_as_welcome(db_, "s");
  EXPECT_EQ(query(db_,
                  "SELECT id, status, tab_order, updated_at, is_welcome "
                  "FROM session_contexts ORDER BY id"),
            (Rows{"s|next|1|100|1", "w|active|0|100|1"}));
  // Once the Welcome context, it can't move to next.
  EXPECT_EQ(error_text([&] { set_context_next(db_, "s", true); }),
            "Custom Error: The Welcome context can't move to Next");
}

TEST_F(ContextStateTest, EveryOperationOnAContextRefusesAnUnknownIdAndWritesNothing) {
  // A bystander row, so that a statement lacking its id condition would change something that the
  // comparison sees.
  add({"a", "completed", std::nullopt});
  const Rows before = all_contexts();
  // The std::function wrappers let calls with different signatures and return types share one
  // table; the returned contexts are dropped. A new operation that takes a context id and must
  // refuse an unknown one belongs in this list. Deletion does not, since it accepts unknown ids.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"next", [&] { set_context_next(db_, "missing", true); }},
      {"archived", [&] { set_context_archived(db_, "missing", false); }},
      {"completed", [&] { set_context_completed(db_, "missing", true, std::nullopt); }},
      {"welcome", [&] { mark_context_as_welcome(db_, "missing"); }},
      {"tab", [&] { set_context_tab_visible(db_, "missing", true); }},
      {"view", [&] { update_context_view_state(db_, "missing", "v", std::nullopt, false, false); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    // error_text puts the kind of error before the message, so both are checked at once.
    EXPECT_EQ(error_text(operation), "RecordNotFound Error: Context not found: missing");
    EXPECT_EQ(all_contexts(), before);
  }
}

TEST_F(ContextStateTest, TheAnswerIsTheRebuiltContextWithNotesAndLinkedPaths) {
  add({"s", "active", 0});
  // The folder is stored relative, so the absolute path expected below shows that links are
  // resolved in the answer and not just copied from the row.
  db_.execute(
      "INSERT INTO session_context_notes (id, context_id, title, created_at, updated_at) "
      "VALUES ('note1', 's', 'Plan', 1, 1);"
      "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at) "
      "VALUES ('lf1', 's', 'docs', 1);");
  // The operation changes one row of session_contexts, but its answer is assembled anew from the
  // other tables as well.
  SessionContext answer = set_context_next(db_, "s", true);
  // Fatal, because the next line reads element 0.
  ASSERT_EQ(answer.notes.size(), 1U);
  EXPECT_EQ(answer.notes[0].title, "Plan");
  ASSERT_EQ(answer.linked_paths.size(), 1U);
  EXPECT_EQ(answer.linked_paths[0].path, project_path() + "/.tamsork/docs");
}

TEST_F(ContextStateTest, AFailedRebuildIsReportedButTheChangeStaysStored) {
  add({"s", "active", 0});
  // A context whose notebook row is gone: only a file written without foreign keys has one.
  db_.execute("PRAGMA foreign_keys = OFF; DELETE FROM projects WHERE id = 'p1';");
  // The status is written first and the answer assembled afterwards, and it is the assembly that
  // needs the notebook. An error from this call therefore does not mean that nothing was changed;
  // a caller has to read the context again to know.
  EXPECT_EQ(error_text([&] { set_context_archived(db_, "s", true); }),
            "Custom Error: Notebook not found: p1");
  EXPECT_EQ(tab_of("s"), "archived|NULL");
}

TEST_F(ContextStateTest, AStatusChangeJoinsTheCallersTransaction) {
  add({"s", "active", 0});
  {
    // SQLite refuses a BEGIN inside an open transaction, so the operation has to work within this
    // one and must not commit it. If it did, the tab could not fall back to "active|0" after the
    // block.
    Transaction outer(db_);
    set_context_next(db_, "s", true);
    // The same connection sees its own uncommitted change.
    EXPECT_EQ(tab_of("s"), "next|0");
    // Not committed: the change goes with the caller's rollback.
  }
  EXPECT_EQ(tab_of("s"), "active|0");
}

// Tabs ----------------------------------------------------------------------------------------

TEST_F(ContextStateTest, OnlyACompletedContextsTabCanBeShownOrHidden) {
  // Neither showing nor hiding is refused for the other statuses; the call returns the context as
  // it stands. This protects the numbers of active and next contexts, which belong to the
  // reorderable sequences, from being cleared or moved here.
  struct Case {
    ContextSeed subject;
    bool visible;
  };
  const Case cases[] = {
      {{"s", "active", 2}, true},
      {{"s", "active", 2}, false},
      {{"s", "next", 1}, true},
      {{"s", "next", 1}, false},
      {{"s", "archived", std::nullopt}, true},
      {{"s", "archived", std::nullopt}, false},
  };
  for (const Case& c : cases) {
    // No case has a name, so the trace is put together from status and direction, such as "next
    // hidden".
    SCOPED_TRACE(c.subject.status + (c.visible ? " shown" : " hidden"));
    db_.execute("DELETE FROM session_contexts");
    add(c.subject);
    // Includes updated_at, so even a write that stored the same tab again would fail the
    // comparison.
    const Rows before = all_contexts();
    SessionContext answer = set_context_tab_visible(db_, "s", c.visible);
    EXPECT_EQ(all_contexts(), before);
    EXPECT_EQ(answer.tab_order, c.subject.tab_order);
    EXPECT_EQ(answer.updated_at, kOldTime);
  }
}

TEST_F(ContextStateTest, AShownTabComesAfterEveryTabOfTheNotebook) {
  // Tabs 0 to 4 among active and next contexts, and a bigger number in another notebook.
  add_all({{"a0", "active", 0},
           {"a1", "active", 1},
           {"n2", "next", 2},
           {"n4", "next", 4},
           {"a3", "active", 3},
           {"x", "active", 90, "p2"},
           {"s", "completed", std::nullopt}});
  // Taken with the subject left out; it is compared after two calls, so neither of them may
  // renumber another tab.
  const Rows neighbours = others_than("s");
  const std::int64_t before = time::now_unix_seconds();

  // Here the maximum runs over all statuses of the notebook: the highest is 4, held by a next
  // context, so the slot is 5. set_context_next counts just the target status, which would be too
  // low for a tab shown beside both kinds. The 90 belongs to "p2" and is ignored.
  EXPECT_EQ(set_context_tab_visible(db_, "s", true).tab_order, 5);
  EXPECT_EQ(tab_of("s"), "completed|5");
  EXPECT_GE(updated_at("s"), before);
  // Its own number counts in the maximum.
  EXPECT_EQ(set_context_tab_visible(db_, "s", true).tab_order, 6);
  EXPECT_EQ(others_than("s"), neighbours);

  // A completed context's shown tab counts for the next one too, whatever the status.
  add({"t", "completed", std::nullopt});
  // After the second call "s" stands at 6, so "t" gets 7.
  EXPECT_EQ(set_context_tab_visible(db_, "t", true).tab_order, 7);
}

TEST_F(ContextStateTest, AShownTabInANotebookWithoutTabsIsZero) {
  add_all({{"s", "completed", std::nullopt}, {"r", "archived", std::nullopt}});
  // "r" and "s" belong to the notebook but hold no number, so there is no maximum and numbering
  // starts at 0.
  EXPECT_EQ(set_context_tab_visible(db_, "s", true).tab_order, 0);
}

TEST_F(ContextStateTest, HidingATabClearsItAndTouchesTheContext) {
  // The second round hides a tab that is not there. For a completed context this is still a write:
  // updated_at moves although tab_order was NULL before and after.
  for (std::optional<int> tab : {std::optional<int>(3), std::optional<int>()}) {
    SCOPED_TRACE(tab ? "with a tab" : "without a tab");
    db_.execute("DELETE FROM session_contexts");
    add({"s", "completed", tab});
    const std::int64_t before = time::now_unix_seconds();
    SessionContext answer = set_context_tab_visible(db_, "s", false);
    EXPECT_FALSE(answer.tab_order.has_value());
    EXPECT_EQ(tab_of("s"), "completed|NULL");
    EXPECT_GE(updated_at("s"), before);
  }
}

TEST_F(ContextStateTest, ReorderNumbersTheListedContextsInOrder) {
  // "d" is active in the same notebook but not listed below, "n" has another status and "x"
  // another notebook; each must come through untouched.
  add_all({{"a", "active", 0},
           {"b", "active", 1},
           {"c", "active", 2},
           {"d", "active", 1},
           {"n", "next", 0},
           {"x", "active", 0, "p2"}});
  // Reads updated_at too, so that a write of an unchanged number to one of these rows would be
  // noticed.
  const Rows unlisted = query(
      db_, "SELECT id, tab_order, updated_at FROM session_contexts WHERE id IN ('d','n','x')");
  const std::int64_t before = time::now_unix_seconds();

  // The position in the list becomes the number, starting at 0. A partial list is accepted: "d"
  // keeps its 1, the same number "a" now gets, so tab numbers are not unique within a status.
  reorder_context_tabs(db_, "p1", {"c", "a", "b"}, "active");
  EXPECT_EQ(query(db_,
                  "SELECT id, tab_order FROM session_contexts WHERE id IN ('a','b','c') "
                  "ORDER BY tab_order"),
            (Rows{"c|0", "a|1", "b|2"}));
  // One distinct value means that a single reading of the clock is shared by all the listed rows.
  EXPECT_EQ(scalar(db_,
                   "SELECT COUNT(DISTINCT updated_at) FROM session_contexts "
                   "WHERE id IN ('a','b','c')"),
            "1");
  EXPECT_GE(updated_at("a"), before);
  EXPECT_EQ(query(db_,
                  "SELECT id, tab_order, updated_at FROM session_contexts "
                  "WHERE id IN ('d','n','x')"),
            unlisted);
}

TEST_F(ContextStateTest, ReorderOfNextContexts) {
  add_all({{"n1", "next", 0}, {"n2", "next", 1}, {"a", "active", 0}});
  // The sequences of next and active are separate: "n2" takes 0 while the active "a" also stays at
  // 0.
  reorder_context_tabs(db_, "p1", {"n2", "n1"}, "next");
  EXPECT_EQ(query(db_, "SELECT id, tab_order FROM session_contexts ORDER BY id"),
            (Rows{"a|0", "n1|1", "n2|0"}));
}

// Two checks come before any write. The status must be exactly "active" or "next", with case, and
// this is tested even for an empty list. Then each id must be known, listed once, and belong to
// the given notebook and status. One bad id refuses the whole list, so the valid "b" beside
// "ghost" is not renumbered.
TEST_F(ContextStateTest, ReorderRefusesBeforeWritingAnything) {
  add_all({{"a", "active", 0},
           {"b", "active", 1},
           {"n", "next", 0},
           {"x", "active", 0, "p2"},
           {"z", "archived", std::nullopt}});
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    // Appears in the message as given, so the second kind of refusal reads "non-active" or
    // "non-next" by the case's status.
    std::string status;
    const char* error;
  };
  const Case cases[] = {
      {"archived", {"z"}, "archived", "Custom Error: Contexts in 'archived' have no tab order"},
      {"completed", {"a"}, "completed", "Custom Error: Contexts in 'completed' have no tab order"},
      {"capital A", {"a"}, "Active", "Custom Error: Contexts in 'Active' have no tab order"},
      {"empty status", {"a"}, "", "Custom Error: Contexts in '' have no tab order"},
      {"refused status with an empty list",
       {},
       "archived",
       "Custom Error: Contexts in 'archived' have no tab order"},
      {"next id in active",
       {"b", "n"},
       "active",
       "Custom Error: Reorder list contains invalid or non-active contexts"},
      {"unknown id",
       {"b", "ghost"},
       "active",
       "Custom Error: Reorder list contains invalid or non-active contexts"},
      {"id twice",
       {"b", "a", "b"},
       "active",
       "Custom Error: Reorder list contains invalid or non-active contexts"},
      {"another notebook's context",
       {"b", "x"},
       "active",
       "Custom Error: Reorder list contains invalid or non-active contexts"},
      {"active id in next",
       {"a"},
       "next",
       "Custom Error: Reorder list contains invalid or non-next contexts"},
  };
  // Read once for the whole loop: no case may write, so the rows need no reset between cases.
  const Rows before = all_contexts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text([&] { reorder_context_tabs(db_, "p1", c.ids, c.status); }), c.error);
    EXPECT_EQ(all_contexts(), before);
  }
}

TEST_F(ContextStateTest, ReorderOfAnEmptyListSucceedsEvenForAnUnknownNotebook) {
  add({"a", "active", 4});
  const Rows before = all_contexts();
  // error_text answers "no error" when the call throws nothing. With an allowed status and no ids
  // there is nothing to check against the notebook, so even an unknown one passes.
  EXPECT_EQ(error_text([&] { reorder_context_tabs(db_, "nowhere", {}, "active"); }), "no error");
  EXPECT_EQ(all_contexts(), before);
}

TEST_F(ContextStateTest, ReorderOfMoreIdsThanOneStatementCanBindIsCheckedWhole) {
  // More contexts than SQLite binds parameters in one statement.
  constexpr int kContexts = 33000;
  {
    // One transaction around all the inserts; without it SQLite would commit each of the 33000
    // rows on its own, which is far slower.
    Transaction seed(db_);
    Statement insert = db_.prepare(
        "INSERT INTO session_contexts (id, project_id, name, status, tab_order, created_at, "
        "updated_at) VALUES (?, 'p1', 'C', 'active', 0, 1, 1)");
    for (int i = 0; i < kContexts; ++i) {
      // The statement is reused, and SQLite accepts new bindings on a statement that has run only
      // after a reset.
      insert.reset();
      insert.bind_all("c" + std::to_string(i));
      insert.run();
    }
    // Without the commit, leaving the block would roll the rows back.
    seed.commit();
  }
  std::vector<std::string> ids;
  // Descending order, c32999 down to c0, so the wanted numbers differ from the order of insertion.
  for (int i = kContexts - 1; i >= 0; --i) ids.push_back("c" + std::to_string(i));

  // The first id once more, standing in the last slice: refused as in a short list.
  std::vector<std::string> repeated(ids.begin(), ids.end() - 1);
  // The last id, c0, was left out and c32999 is added again, so the list still has 33000 entries,
  // all of them valid by themselves. The two copies stand at opposite ends, where a check made
  // slice by slice would find no repetition; duplicates have to be sought across the whole list.
  repeated.push_back(ids.front());
  EXPECT_EQ(error_text([&] { reorder_context_tabs(db_, "p1", repeated, "active"); }),
            "Custom Error: Reorder list contains invalid or non-active contexts");
  // All rows were seeded with tab 0, so a maximum of 0 shows that no slice was written before the
  // refusal.
  EXPECT_EQ(scalar(db_, "SELECT MAX(tab_order) FROM session_contexts"), "0");

  reorder_context_tabs(db_, "p1", ids, "active");
  // The two ends suffice to show that numbering runs on across slices: c32999 is first and gets 0,
  // c0 is last and gets 32999. Starting again at 0 in each slice would give c0 a smaller number.
  EXPECT_EQ(query(db_, "SELECT id, tab_order FROM session_contexts WHERE id IN ('c0', 'c32999')"),
            (Rows{"c0|32999", "c32999|0"}));
}

TEST_F(ContextStateTest, AReorderThatFailsMidwayChangesNoTab) {
  add_all({{"a", "active", 0}, {"b", "active", 1}, {"c", "active", 2}});
  // The ids pass the checks, so the failure comes during the writing. RAISE(ABORT) undoes just the
  // statement that fired it; any earlier update of the same reorder has to be undone by rolling
  // back its transaction. "b" is last in the list, so "c" and "a" come before it.
  db_.execute(
      "CREATE TEMP TRIGGER refuse_b BEFORE UPDATE ON session_contexts WHEN NEW.id = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const Rows before = all_contexts();
  EXPECT_EQ(error_text([&] {
              reorder_context_tabs(db_, "p1", {"c", "a", "b"}, "active");
            }),
            "Execution Error: refused");
  EXPECT_EQ(all_contexts(), before);
  // A transaction left open would make the next BEGIN on this connection fail.
  EXPECT_FALSE(db_.in_transaction());
}

// Deletion ------------------------------------------------------------------------------------

TEST_F(ContextStateTest, DeletingAContextTakesEverythingOfItAndLeavesItsGroups) {
  // Each context gets the same set of dependent rows, with ids starting with s for the deleted one
  // and k for the kept one, so any leftover or excess deletion is seen by its id.
  add_all({{"s", "active", 0}, {"keep", "active", 1}});
  // Parents are inserted before the rows that refer to them, such as lists and notes before
  // list_notes, as enforced foreign keys require. Both contexts join one group, which has to
  // outlive the membership "gs".
  db_.execute(R"sql(
    INSERT INTO session_context_note_lists (id, context_id, title, created_at, updated_at)
      VALUES ('sl', 's', 'L', 1, 1), ('kl', 'keep', 'L', 1, 1);
    INSERT INTO session_context_notes (id, context_id, title, created_at, updated_at)
      VALUES ('sn', 's', 'N', 1, 1), ('kn', 'keep', 'N', 1, 1);
    INSERT INTO session_context_list_notes (list_id, note_id, created_at)
      VALUES ('sl', 'sn', 1), ('kl', 'kn', 1);
    INSERT INTO session_context_task_lists (id, context_id, title, created_at, updated_at)
      VALUES ('stl', 's', 'TL', 1, 1), ('ktl', 'keep', 'TL', 1, 1);
    INSERT INTO session_context_tasks (id, context_id, title, list_id, created_at, updated_at)
      VALUES ('st', 's', 'T', 'stl', 'x', 'x'), ('kt', 'keep', 'T', 'ktl', 'x', 'x');
    INSERT INTO session_context_documents (id, context_id, file_path, file_name, created_at,
                                           updated_at)
      VALUES ('sd', 's', 'a.md', 'a.md', 1, 1), ('kd', 'keep', 'a.md', 'a.md', 1, 1);
    INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at)
      VALUES ('sf', 's', 'docs', 1), ('kf', 'keep', 'docs', 1);
    INSERT INTO context_groups (id, project_id, name, created_at, updated_at)
      VALUES ('g', 'p1', 'Group', 1, 1);
    INSERT INTO context_group_members (id, group_id, context_id, created_at, updated_at)
      VALUES ('gs', 'g', 's', 1, 1), ('gk', 'g', 'keep', 1, 1);
  )sql");
  // Runs parallel to the expected rows below; a table added here needs its entry at the same index
  // there.
  const char* const kTables[] = {
      "session_context_notes",
      "session_context_note_lists",
      "session_context_list_notes",
      "session_context_tasks",
      "session_context_task_lists",
      "session_context_documents",
      "session_context_linked_folders",
      "context_group_members",
      "session_contexts",
      "context_groups",
  };
  // The link table between lists and notes is identified by its note_id; the other tables are read
  // by id. Ordering by the first column works for both.
  auto ids = [&](const char* table) {
    const std::string column =
        std::string(table) == "session_context_list_notes" ? "note_id" : "id";
    return query(db_, "SELECT " + column + " FROM " + table + " ORDER BY 1");
  };

  delete_context(db_, "s");
  // In the order of kTables. The group "g" stays and still has its other member, "gk".
  const std::vector<Rows> expected = {{"kn"}, {"kl"}, {"kn"}, {"kt"},   {"ktl"},
                                      {"kd"}, {"kf"}, {"gk"}, {"keep"}, {"g"}};
  for (std::size_t i = 0; i < std::size(kTables); ++i) {
    SCOPED_TRACE(kTables[i]);
    EXPECT_EQ(ids(kTables[i]), expected[i]);
  }
}

TEST_F(ContextStateTest, DeletingAnUnknownContextChangesNothing) {
  add({"s", "active", 0});
  const Rows before = all_contexts();
  // Deletion is the exception among the operations on a context: an unknown id is not an error, so
  // deleting twice does no harm.
  EXPECT_EQ(error_text([&] { delete_context(db_, "missing"); }), "no error");
  EXPECT_EQ(all_contexts(), before);
}

// View state ----------------------------------------------------------------------------------

TEST_F(ContextStateTest, ViewStateSetsClearsOrKeepsEachColumn) {
  // Each column has three outcomes: a clear flag writes NULL and beats a value given with it, a
  // value without the flag is stored, and neither of them keeps what was there. An empty view
  // counts as a value and is stored as "".
  struct Case {
    const char* name;
    std::optional<std::string> view;
    std::optional<std::string> doc;
    bool clear_view;
    bool clear_doc;
    const char* expected;  // "view|last_open_doc_path"
  };
  // Lies in the notebook folder, so it is stored relative to that folder, as "docs/plan.md". A
  // path elsewhere stays absolute, and a relative one is kept as given.
  const std::string inside = project_path() + "/.tamsork/docs/plan.md";
  const Case cases[] = {
      {"nothing given", std::nullopt, std::nullopt, false, false, "board|notes/old.md"},
      {"a new view", "list", std::nullopt, false, false, "list|notes/old.md"},
      {"an empty view", "", std::nullopt, false, false, "|notes/old.md"},
      {"clear wins over a value", "list", std::nullopt, true, false, "NULL|notes/old.md"},
      {"a path inside the notebook", std::nullopt, inside, false, false, "board|docs/plan.md"},
      {"a relative path", std::nullopt, "docs/b.md", false, false, "board|docs/b.md"},
      {"a path outside the notebook", std::nullopt, "/elsewhere/c.md", false, false,
       "board|/elsewhere/c.md"},
      {"clear the document", std::nullopt, inside, false, true, "board|NULL"},
      {"clear both", "x", "y", true, true, "NULL|NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.execute("DELETE FROM session_contexts");
    add({"s", "completed", std::nullopt});
    // Both columns start with a value, so that keeping one and clearing one give different
    // results.
    db_.execute(
        "UPDATE session_contexts SET view = 'board', last_open_doc_path = 'notes/old.md' "
        "WHERE id = 's'");
    const std::int64_t before = time::now_unix_seconds();

    SessionContext answer =
        update_context_view_state(db_, "s", c.view, c.doc, c.clear_view, c.clear_doc);
    EXPECT_EQ(scalar(db_, "SELECT view, last_open_doc_path FROM session_contexts WHERE id = 's'"),
              c.expected);
    // The answer has to show the document path in its stored form, which for the path inside the
    // notebook is the relative one.
    EXPECT_EQ(answer.view.value_or("NULL") + "|" + answer.last_open_doc_path.value_or("NULL"),
              c.expected);
    // updated_at is set in every case, and nothing else moves.
    EXPECT_GE(updated_at("s"), before);
    EXPECT_EQ(answer.updated_at, updated_at("s"));
    // A view state can be saved for a completed context, and doing so neither reopens it nor gives
    // it a tab.
    EXPECT_EQ(tab_of("s"), "completed|NULL");
  }
}

TEST_F(ContextStateTest, ViewStateOfAContextWithoutItsNotebookWritesNothing) {
  add({"s", "active", 0});
  db_.execute("PRAGMA foreign_keys = OFF; DELETE FROM projects WHERE id = 'p1';");
  const Rows before = all_contexts();
  // The notebook is looked up before the write, even though this call gives no document path to
  // make relative. In contrast to set_context_archived, a missing notebook therefore leaves the
  // row as it was.
  EXPECT_EQ(
      error_text([&] { update_context_view_state(db_, "s", "board", std::nullopt, false, false); }),
      "Custom Error: Notebook not found: p1");
  EXPECT_EQ(all_contexts(), before);
}

// The value is trimmed first, Unicode blanks included, and a blank one is stored as NULL. What
// remains must be "active", "next" or "group:" with something after it; "group:   " trims to
// "group:" and is refused. Whether the group exists is not checked. Error messages show the
// trimmed text, so " board " is reported as "board".
TEST_F(ContextStateTest, NotebookViewIsStoredNormalisedOrRefused) {
  struct Case {
    const char* name;
    std::optional<std::string> view;
    const char* stored;  // nullptr: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {"active", "active", "active", nullptr},
      {"next with blanks", "  next \t", "next", nullptr},
      {"a group", "group:g-1", "group:g-1", nullptr},
      {"an unknown group", "group:no such group", "group:no such group", nullptr},
      {"blanks only", " \u00a0 ", "NULL", nullptr},
      {"none", std::nullopt, "NULL", nullptr},
      {"capital A", "Active", nullptr, "Custom Error: Unknown context view: Active"},
      {"group alone", "group:", nullptr, "Custom Error: Unknown context view: group:"},
      {"group and blanks", "group:   ", nullptr, "Custom Error: Unknown context view: group:"},
      {"anything else", " board ", nullptr, "Custom Error: Unknown context view: board"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written straight by SQL, past the check, as a marker: a refused value must leave it
    // standing, and "none" or blanks must replace it with NULL.
    db_.execute("UPDATE projects SET context_view = 'previous' WHERE id = 'p1'");
    if (c.stored != nullptr) {
      set_project_context_view(db_, "p1", c.view);
      EXPECT_EQ(scalar(db_, "SELECT context_view FROM projects WHERE id = 'p1'"), c.stored);
      EXPECT_EQ(get_project_context_view(db_, "p1").value_or("NULL"), c.stored);
    } else {
      EXPECT_EQ(error_text([&] { set_project_context_view(db_, "p1", c.view); }), c.error);
      EXPECT_EQ(scalar(db_, "SELECT context_view FROM projects WHERE id = 'p1'"), "previous");
    }
    // 7 is the time given by the fixture. Storing a view does not touch the notebook's updated_at,
    // and since the row is never reset, this holds across all the cases.
    EXPECT_EQ(scalar(db_, "SELECT updated_at FROM projects WHERE id = 'p1'"), "7");
  }
}

TEST_F(ContextStateTest, NotebookViewOfAnUnknownNotebook) {
  // Reading gives none; writing fails, but a refused value is reported before the lookup.
  EXPECT_EQ(get_project_context_view(db_, "p9"), std::nullopt);
  // "next" is an allowed view, so the call gets past the check of the value and fails at the
  // notebook.
  EXPECT_EQ(error_text([&] { set_project_context_view(db_, "p9", std::string("next")); }),
            "RecordNotFound Error: Notebook not found: p9");
  EXPECT_EQ(error_text([&] { set_project_context_view(db_, "p9", std::string("later")); }),
            "Custom Error: Unknown context view: later");
}

TEST_F(ContextStateTest, NotebookViewIsReadAsStored) {
  // A value that set_project_context_view would refuse. Reading does no checking, so callers must
  // be ready for a view they do not know.
  db_.execute("UPDATE projects SET context_view = 'Sideways' WHERE id = 'p2'");
  EXPECT_EQ(get_project_context_view(db_, "p2"), "Sideways");
  // The view of "p1" was never set, which reads as none, the same answer as for an unknown
  // notebook.
  EXPECT_EQ(get_project_context_view(db_, "p1"), std::nullopt);
}

}  // namespace
}  // namespace tamsork_db
