// A notebook's general notes and note lists: what each operation writes, in which sequence, what
// it leaves alone, and the exact error it stops with.

#include "tamsork_db/project_notes_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/time.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::error_of;
using testing::error_text;
using testing::query;
using testing::Rows;
using testing::scalar;

using tamsork_db::testing::kOld;

// Notebooks "nb" and "other", seeded row by row so each test shows its own starting state.
class ProjectNotesTest : public ::testing::Test {
 protected:
  ProjectNotesTest() {
    ws_.add_notebook("nb");
    ws_.add_notebook("other");
  }

  Connection& db() { return ws_.db(); }

  // A note seeded here is at top level until add_membership puts it in a list. An empty
  // order_index is stored as NULL. The created_at of 1 and updated_at of kOld lie far in the past,
  // so any later write by an operation can be told from the seed.
  void add_note(const std::string& id, std::optional<std::int64_t> order_index,
                const std::string& project = "nb", const std::string& note_type = "note") {
    db().prepare(
            "INSERT INTO project_notes (id, project_id, title, description, order_index, "
            "note_type, created_at, updated_at) VALUES (?, ?, ?, 'd', ?, ?, 1, ?)")
        .bind_all(id, project, "title " + id, order_index, note_type, kOld)
        .run();
  }

  // The parent has to be seeded before its child. Seeded lists are expanded, whereas lists made by
  // create_project_note_list start collapsed.
  void add_list(const std::string& id, std::int64_t order_index,
                std::optional<std::string> parent = std::nullopt,
                const std::string& project = "nb") {
    db().prepare(
            "INSERT INTO project_note_lists (id, project_id, title, parent_list_id, "
            "is_collapsed, order_index, created_at, updated_at) VALUES (?, ?, ?, ?, 0, ?, 1, ?)")
        .bind_all(id, project, "list " + id, parent, order_index, kOld)
        .run();
  }

  // The created_at matters when a note is in several lists: the earliest membership is the one a
  // listing reports.
  void add_membership(const std::string& list, const std::string& note,
                      std::int64_t created_at = 1) {
    db().prepare("INSERT INTO project_list_notes (list_id, note_id, created_at) VALUES (?, ?, ?)")
        .bind_all(list, note, created_at)
        .run();
  }

  // "order_index|updated_at" of a note or list row.
  std::string note_slot(const std::string& id) {
    // A note seeded at 4 and not written since reads "4|100". Tests compare the whole text to
    // prove a row untouched, or cut it after the bar to look at the position alone, which works
    // while positions have one digit.
    return scalar(db(),
                  "SELECT order_index, updated_at FROM project_notes WHERE id = '" + id + "'");
  }
  std::string list_slot(const std::string& id) {
    return scalar(db(),
                  "SELECT order_index, updated_at FROM project_note_lists WHERE id = '" + id + "'");
  }
  // Every membership as "list:note", sorted.
  Rows memberships() {
    return query(db(), "SELECT list_id || ':' || note_id FROM project_list_notes ORDER BY 1");
  }
  // Every row of the three tables, to show that a failed operation changed nothing.
  Rows everything() {
    // SELECT * brings in updated_at as well, so a stray write that changed no more than the
    // timestamp would show. The fixed order within each table keeps two snapshots comparable.
    Rows rows = query(db(), "SELECT * FROM project_notes ORDER BY id");
    for (auto& r : query(db(), "SELECT * FROM project_note_lists ORDER BY id")) rows.push_back(r);
    for (auto& r : memberships()) rows.push_back(r);
    return rows;
  }

  // Built anew with the fixture for each test, so tests may reuse ids such as "a" and "L".
  testing::WorkspaceDb ws_;
};

// Within [before, after] of the operation, the whole seconds it took.
using tamsork_db::testing::IsBetween;

// Notes: record and note types -------------------------------------------------------------------

TEST_F(ProjectNotesTest, NoteTypesAreStoredAndSentCanonical) {
  struct Case {
    std::optional<std::string> given;
    std::string stored;
  };
  // Given types are trimmed and compared without regard to case, then mapped: " INSIGHT " becomes
  // "insight" and is stored as "memory". An unknown word falls back to "note", as does a missing
  // type on creation.
  const Case cases[] = {
      {std::nullopt, "note"}, {"idea", "idea"},      {" INSIGHT ", "memory"},
      {"Insight", "memory"},  {"objective", "idea"}, {"whatever", "note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.value_or("<none>"));
    ProjectNote created = create_project_note(db(), "nb", "t", std::nullopt, c.given);
    EXPECT_EQ(created.note_type, c.stored);
    // Read from the table as well, because the returned record alone would not show that the
    // canonical form was written.
    EXPECT_EQ(scalar(db(), "SELECT note_type FROM project_notes WHERE id = '" + created.id + "'"),
              c.stored);

    // "flag" is none of the values in the table above, so a type left in place cannot be mistaken
    // for one just written.
    add_note("u", 0, "nb", "flag");
    ProjectNote updated = update_project_note(db(), "u", "t", std::nullopt, c.given);
    // Without a type the stored one stays.
    const std::string expected = c.given ? c.stored : "flag";
    EXPECT_EQ(updated.note_type, expected);
    EXPECT_EQ(scalar(db(), "SELECT note_type FROM project_notes WHERE id = 'u'"), expected);
    // The next round inserts "u" again and would clash with a leftover row.
    delete_project_note(db(), "u");
  }
}

TEST_F(ProjectNotesTest, StoredLegacyTypeReadsCanonicalWithoutBeingRewritten) {
  // Seeded with plain SQL, which puts in a legacy word that creation would have turned into
  // "memory".
  add_note("a", 0, "nb", "insight");
  const auto notes = list_project_notes(db(), "nb");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].note_type, "memory");
  // Reading maps the type in the returned record; the row keeps its old word until something
  // writes it.
  EXPECT_EQ(scalar(db(), "SELECT note_type FROM project_notes WHERE id = 'a'"), "insight");
}

// Notes: listing ---------------------------------------------------------------------------------

TEST_F(ProjectNotesTest, ListingTakesEarliestMembershipOfTheNotebooksOwnLists) {
  EXPECT_TRUE(list_project_notes(db(), "nb").empty());

  add_list("L1", 0);
  add_list("L2", 1);
  // A list of the other notebook. The note put in it below belongs to "nb", a mix that the listing
  // must not report as a list of "nb".
  add_list("X", 0, std::nullopt, "other");
  add_note("two_lists", 2);
  add_membership("L2", "two_lists", 5);
  add_membership("L1", "two_lists", 9);  // later, so L2 wins
  add_note("foreign_only", 1);
  add_membership("X", "foreign_only");
  add_note("null_index", std::nullopt);
  add_note("top", 0);
  add_note("elsewhere", 0, "other");

  const auto notes = list_project_notes(db(), "nb");
  // Five notes were seeded and "elsewhere" belongs to the other notebook, which leaves four.
  // ASSERT rather than EXPECT, since the lines below index into the result.
  ASSERT_EQ(notes.size(), 4u);
  // NULL first, then by index; lists and top level interleaved.
  EXPECT_EQ(notes[0].id, "null_index");
  EXPECT_EQ(notes[0].order_index, std::nullopt);
  EXPECT_EQ(notes[1].id, "top");
  EXPECT_EQ(notes[2].id, "foreign_only");
  // The note is still listed, but as if at top level, since its one list is not the notebook's
  // own.
  EXPECT_EQ(notes[2].list_id, std::nullopt);
  EXPECT_EQ(notes[3].id, "two_lists");
  EXPECT_EQ(notes[3].list_id, "L2");

  // The update's lookup has no notebook filter.
  EXPECT_EQ(update_project_note(db(), "foreign_only", "t", std::nullopt, std::nullopt).list_id,
            "X");
}

// Notes: creation --------------------------------------------------------------------------------

TEST_F(ProjectNotesTest, CreatePutsTheNoteFirstAtTopLevelAndLeavesListsAlone) {
  add_list("L", 0);
  add_note("in_list", 0);
  add_membership("L", "in_list");
  // A NULL position has to take part in the shift. SQL leaves NULL + 1 as NULL, so without special
  // handling this note would never move down.
  add_note("null_top", std::nullopt);

  const auto before = time::now_unix_seconds();
  ProjectNote first = create_project_note(db(), "nb", "  first ", std::nullopt, std::nullopt);
  ProjectNote second = create_project_note(db(), "nb", "", "desc", "idea");
  const auto after = time::now_unix_seconds();

  EXPECT_EQ(first.title, "  first ");  // stored as sent
  EXPECT_EQ(first.description, std::nullopt);
  EXPECT_EQ(first.list_id, std::nullopt);
  EXPECT_EQ(first.project_id, "nb");
  // The returned record is a snapshot from the first call: it says 0, although the second creation
  // has since moved the row to 1.
  EXPECT_EQ(first.order_index, 0);
  EXPECT_THAT(first.created_at, IsBetween(before, after));
  EXPECT_EQ(first.created_at, first.updated_at);
  // The text form of a UUID has 36 characters, and the one at index 14 is the version digit, 4 for
  // a random UUID.
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.id[14], '4');
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(second.title, "");
  EXPECT_EQ(second.description, "desc");

  // The newest note takes 0. "first" went in at 0 and was pushed to 1, while null_top went from
  // NULL to 1 and then to 2.
  EXPECT_EQ(note_slot(second.id), "0|" + std::to_string(second.updated_at));
  EXPECT_EQ(note_slot(first.id), "1|" + std::to_string(first.updated_at));
  // NULL counted as 0 by each shift; the shift leaves updated_at alone.
  EXPECT_EQ(note_slot("null_top"), "2|100");
  // A note in a list belongs to another sequence, so creation at top level leaves it where it is.
  EXPECT_EQ(note_slot("in_list"), "0|100");
}

TEST_F(ProjectNotesTest, CreateThatFailsUndoesItsShift) {
  // The operation has to push this note from 3 to 4 to make room. The trigger then refuses the
  // insert, and RAISE(ABORT) does not take back that earlier statement, so the equal snapshots
  // show that the operation rolled back itself.
  add_note("top", 3);
  db().execute(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON project_notes WHEN NEW.title = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const Rows before = everything();
  EXPECT_EQ(error_text([&] { create_project_note(db(), "nb", "boom", {}, {}); }),
            "Execution Error: refused");
  EXPECT_EQ(everything(), before);

  // A missing notebook is refused by the foreign key.
  auto error = error_of([&] { create_project_note(db(), "missing", "t", {}, {}); });
  ASSERT_TRUE(error);
  // The missing notebook is not looked up first, so it surfaces as an execution error and not as
  // record_not_found.
  EXPECT_EQ(error->kind(), ErrorKind::execution);
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectNotesTest, CreateInsideCallersTransactionLandsWithIt) {
  {
    Transaction outer(db());
    create_project_note(db(), "nb", "t", {}, {});
    // no commit: the caller gives up
  }
  // Had the creation committed on its own, the note would have outlived the caller's rollback.
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM project_notes"), "0");
}

// Notes: update and delete -----------------------------------------------------------------------

TEST_F(ProjectNotesTest, UpdateWritesTextAndTypeOnly) {
  add_list("L", 0);
  add_note("n", 4, "nb", "question");
  add_membership("L", "n");

  const auto before = time::now_unix_seconds();
  // The two empty arguments mean different things: no description clears the stored one, while no
  // type keeps the stored one.
  ProjectNote updated = update_project_note(db(), "n", "new", std::nullopt, std::nullopt);
  const auto after = time::now_unix_seconds();
  EXPECT_EQ(updated.title, "new");
  EXPECT_EQ(updated.description, std::nullopt);  // cleared
  EXPECT_EQ(updated.note_type, "question");
  EXPECT_EQ(updated.order_index, 4);
  // Position and membership come back in the record although the update writes neither.
  EXPECT_EQ(updated.list_id, "L");
  EXPECT_EQ(updated.created_at, 1);
  EXPECT_THAT(updated.updated_at, IsBetween(before, after));
  EXPECT_EQ(scalar(db(), "SELECT title, description, order_index FROM project_notes"),
            "new|NULL|4");
  EXPECT_EQ(memberships(), Rows{"L:n"});

  // To keep a description, a caller has to send it again with each update.
  EXPECT_EQ(update_project_note(db(), "n", "new", "kept", std::nullopt).description, "kept");
}

TEST_F(ProjectNotesTest, UpdateOfMissingNoteFailsWithoutWriting) {
  add_note("n", 0);
  const Rows before = everything();
  auto error = error_of([&] { update_project_note(db(), "nope", "t", {}, {}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::record_not_found);
  EXPECT_EQ(std::string(error->what()), "RecordNotFound Error: Note not found: nope");
  // The missing note must be noticed without any other row being written on the way.
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectNotesTest, DeleteRemovesNoteAndMembershipsAndLeavesTheGap) {
  add_list("L", 0);
  add_list("M", 1);
  add_note("a", 0);
  add_note("b", 1);
  add_note("c", 2);
  add_membership("L", "b");
  add_membership("M", "b");

  // The note sits in two lists, and both memberships have to go with it.
  delete_project_note(db(), "b");
  // Positions stay 0 and 2. Order depends on comparing positions, not on their being consecutive,
  // so deletion need not renumber.
  EXPECT_EQ(query(db(), "SELECT id, order_index FROM project_notes ORDER BY id"),
            (Rows{"a|0", "c|2"}));
  EXPECT_TRUE(memberships().empty());

  const Rows before = everything();
  // Deleting a note that is already gone is no error, unlike updating one.
  delete_project_note(db(), "b");
  EXPECT_EQ(everything(), before);
}

// Notes: reorder ---------------------------------------------------------------------------------

TEST_F(ProjectNotesTest, ReorderWritesPositionsInGivenOrder) {
  add_note("a", 0);
  add_note("b", 1);
  add_note("c", 7);

  reorder_project_notes(db(), "nb", {"b", "a"});
  const std::string b = note_slot("b");
  const std::string a = note_slot("a");
  EXPECT_EQ(b.substr(0, 2), "0|");
  EXPECT_EQ(a.substr(0, 2), "1|");
  EXPECT_EQ(a.substr(2), b.substr(2));  // one "now" for the whole call
  // The seed time is gone, so the equal times above come from the call and not from untouched
  // rows.
  EXPECT_NE(a.substr(2), "100");
  // A note left out of the given order keeps both its position and its time.
  EXPECT_EQ(note_slot("c"), "7|100");

  // Each entry is written in turn, duplicates included: "c" gets 0 and then 1.
  reorder_project_notes(db(), "nb", {"c", "c", "a"});  // the later position wins
  EXPECT_EQ(note_slot("c").substr(0, 2), "1|");

  const Rows before = everything();
  // An empty order is accepted and touches no row, not even a timestamp.
  reorder_project_notes(db(), "nb", {});
  EXPECT_EQ(everything(), before);
}

// Unlike creation and moves, a reorder is not all or nothing. Ids are checked and written one at a
// time, so a caller that gets an error must expect the front of the sequence to be renumbered
// already.
TEST_F(ProjectNotesTest, ReorderStopsAtFirstBadIdKeepingEarlierWrites) {
  struct Case {
    std::string bad_id;
    std::string error;
  };
  add_note("foreign", 5, "other");
  const Case cases[] = {
      {"foreign", "Custom Error: Note does not belong to this notebook"},
      {"ghost", "RecordNotFound Error: Note not found: ghost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad_id);
    add_note("a", 3);
    add_note("b", 4);
    EXPECT_EQ(error_text([&] {
                reorder_project_notes(db(), "nb", {"a", c.bad_id, "b"});
              }),
              c.error);
    // Written before the bad id was reached, moving "a" from 3 to 0.
    EXPECT_EQ(note_slot("a").substr(0, 2), "0|");
    // Comes after the bad id, so it was never reached.
    EXPECT_EQ(note_slot("b"), "4|100");
    EXPECT_EQ(note_slot("foreign"), "5|100");
    // Clears "a" and "b" for the next round, which seeds them again. The foreign note stays, being
    // in the other notebook.
    db().execute("DELETE FROM project_notes WHERE project_id = 'nb'");
  }
}

// Notes: move ------------------------------------------------------------------------------------

TEST_F(ProjectNotesTest, MoveIntoListShiftsOnlyThatList) {
  add_list("L", 0);
  add_list("M", 1);
  add_note("moved", 0);
  add_note("top", 1);
  // NULL counts as 0 here too, so l1 and l2 both end at 1 and share a position after the shift.
  add_note("l1", std::nullopt);
  add_note("l2", 0);
  add_note("m1", 0);
  add_membership("L", "l1");
  add_membership("L", "l2");
  add_membership("M", "m1");

  const auto before = time::now_unix_seconds();
  ProjectNote moved = move_project_note_to_list(db(), "moved", "L");
  const auto after = time::now_unix_seconds();
  EXPECT_EQ(moved.list_id, "L");
  EXPECT_EQ(moved.order_index, 0);
  EXPECT_THAT(moved.updated_at, IsBetween(before, after));
  const std::string now = std::to_string(moved.updated_at);
  // The shift for a move also stamps updated_at on the notes it pushes down, with the moved note's
  // own time. The shift for a new note leaves that time alone.
  EXPECT_EQ(note_slot("l1"), "1|" + now);
  EXPECT_EQ(note_slot("l2"), "1|" + now);
  EXPECT_EQ(note_slot("m1"), "0|100");
  // The moved note gave up position 0 at top level, and the gap stays open.
  EXPECT_EQ(note_slot("top"), "1|100");  // the sequence left is not renumbered
  EXPECT_EQ(memberships(), (Rows{"L:l1", "L:l2", "L:moved", "M:m1"}));
}

TEST_F(ProjectNotesTest, MoveToTopLevelShiftsTopLevelAndDropsEveryMembership) {
  add_list("L", 0);
  add_list("M", 1);
  add_note("moved", 3);
  add_membership("L", "moved");
  add_membership("M", "moved");
  add_note("top", 0);
  add_note("l1", 0);
  add_membership("L", "l1");

  // An empty list means top level. The note was in both L and M, and leaving just one of them
  // would still have kept it in a list.
  ProjectNote moved = move_project_note_to_list(db(), "moved", std::nullopt);
  EXPECT_EQ(moved.list_id, std::nullopt);
  EXPECT_EQ(moved.order_index, 0);
  EXPECT_EQ(note_slot("top"), "1|" + std::to_string(moved.updated_at));
  // The notes of the list left behind are not closed up or stamped.
  EXPECT_EQ(note_slot("l1"), "0|100");
  EXPECT_EQ(memberships(), Rows{"L:l1"});

  // Into the sequence it is already in: first again, the others down by one.
  move_project_note_to_list(db(), "moved", std::nullopt);
  // "top" goes from 1 to 2 even though the moved note was already first, so repeating such a move
  // widens the gaps between positions.
  EXPECT_EQ(note_slot("top").substr(0, 2), "2|");
  EXPECT_EQ(note_slot("moved").substr(0, 2), "0|");
}

TEST_F(ProjectNotesTest, MoveRefusalsChangeNothing) {
  struct Case {
    std::string note;
    std::optional<std::string> list;
    std::string error;
  };
  add_list("L", 0);
  add_list("X", 0, std::nullopt, "other");
  add_note("n", 2);
  add_note("l1", 0);
  add_membership("L", "l1");
  // Each case has a single fault, so each error text belongs to one check: the note exists, the
  // list exists, the list is in the note's notebook.
  const Case cases[] = {
      {"ghost", "L", "RecordNotFound Error: Note not found: ghost"},
      {"n", "nope", "RecordNotFound Error: List not found: nope"},
      {"n", "X", "Custom Error: List does not belong to this notebook"},
  };
  // Taken once for all cases, which works because each refusal has to leave the tables exactly as
  // they were.
  const Rows before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text([&] { move_project_note_to_list(db(), c.note, c.list); }), c.error);
    EXPECT_EQ(everything(), before);
  }
}

// A write refused part-way undoes the steps before it: a note keeps its list when its row cannot
// go, and a move that cannot land leaves the destination's notes unshifted and the memberships
// as they were.
TEST_F(ProjectNotesTest, WritesRefusedPartWayChangeNothing) {
  add_list("L", 0);
  add_note("a", 0);
  add_note("b", 1);
  add_note("in_list", 0);
  add_membership("L", "in_list");
  // The condition OLD.id = 'a' lets the shift of in_list pass and refuses the moved note's own row
  // alone. Without it the trigger would fire on the shift, before there was anything to undo.
  const struct {
    const char* step_refused;
    std::string trigger;
    std::function<void()> write;
  } cases[] = {
      {"the note's delete", "BEFORE DELETE ON project_notes",
       [&] { delete_project_note(db(), "in_list"); }},
      {"the moved note's own write", "BEFORE UPDATE ON project_notes WHEN OLD.id = 'a'",
       [&] { move_project_note_to_list(db(), "a", std::string("L")); }},
  };
  const Rows before = everything();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step_refused);
    db().execute("CREATE TEMP TRIGGER refuse " + c.trigger +
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(error_text(c.write), "Execution Error: refused");
    EXPECT_EQ(everything(), before);
    // The next round creates a trigger of the same name. EXPECT does not end the test, so this
    // line is reached after a failed comparison as well.
    db().execute("DROP TRIGGER refuse");
  }
}

// Lists: listing and creation --------------------------------------------------------------------

TEST_F(ProjectNotesTest, ListsOfEveryLevelComeInOneArrayByIndex) {
  EXPECT_TRUE(list_project_note_lists(db(), "nb").empty());
  add_list("top1", 1);
  add_list("child", 0, "top1");
  add_list("top0", 2);
  add_list("foreign", 0, std::nullopt, "other");
  const auto lists = list_project_note_lists(db(), "nb");
  ASSERT_EQ(lists.size(), 3u);
  // Order goes by index across all levels: child has 0, top1 has 1 and top0 has 2. A child can
  // therefore come ahead of its parent, and whoever builds the tree has to go by parent_list_id.
  EXPECT_EQ(lists[0].id, "child");
  EXPECT_EQ(lists[0].parent_list_id, "top1");
  EXPECT_FALSE(lists[0].is_collapsed);
  EXPECT_EQ(lists[1].id, "top1");
  EXPECT_EQ(lists[2].id, "top0");
}

// Siblings are the lists with the same parent. P is at top level, P_child lies under P, and
// Q_child lies under P_child despite its name.
TEST_F(ProjectNotesTest, CreateListGoesFirstAmongItsOwnSiblings) {
  add_list("P", 0);
  add_list("P_child", 0, "P");
  add_list("Q_child", 4, "P_child");

  ProjectNoteList a = create_project_note_list(db(), "nb", "A", std::nullopt);
  ProjectNoteList b = create_project_note_list(db(), "nb", "", std::nullopt);
  EXPECT_EQ(b.title, "");
  EXPECT_TRUE(a.is_collapsed);
  EXPECT_TRUE(b.is_collapsed);
  // Creating "A" moves P from 0 to 1. Creating the second list then moves "A" to 1 and P to 2, and
  // stamps both with the second list's time, which differs from how note creation treats the notes
  // it shifts.
  EXPECT_EQ(list_slot(b.id), "0|" + std::to_string(b.updated_at));
  EXPECT_EQ(list_slot(a.id), "1|" + std::to_string(b.updated_at));
  EXPECT_EQ(list_slot("P"), "2|" + std::to_string(b.updated_at));
  EXPECT_EQ(list_slot("P_child"), "0|100");

  ProjectNoteList under = create_project_note_list(db(), "nb", "U", "P");
  EXPECT_EQ(under.parent_list_id, "P");
  EXPECT_EQ(under.order_index, 0);
  // The one sibling under P moves from 0 to 1. Q_child, a level deeper, and P itself, a level
  // higher, keep their positions.
  EXPECT_EQ(list_slot("P_child"), "1|" + std::to_string(under.updated_at));
  EXPECT_EQ(list_slot("Q_child"), "4|100");
  EXPECT_EQ(list_slot("P").substr(0, 2), "2|");
}

TEST_F(ProjectNotesTest, CreateListThatFailsUndoesItsShift) {
  add_list("P", 0);
  // The shift would take this child from 2 to 3 before the insert is refused, so the snapshot
  // below also proves the shift undone.
  add_list("child", 2, "P");
  db().execute(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON project_note_lists WHEN NEW.title = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const Rows before = everything();
  EXPECT_EQ(error_text([&] { create_project_note_list(db(), "nb", "boom", "P"); }),
            "Execution Error: refused");
  EXPECT_EQ(everything(), before);
}

// The parent check of creation and update, with the rule that failed; nothing is written.
TEST_F(ProjectNotesTest, ParentChecksRefuseBeforeWriting) {
  // A > B > C in "nb"; F in "other"; G in "nb" whose parent is in "other" (damaged data).
  add_list("A", 0);
  add_list("B", 0, "A");
  add_list("C", 0, "B");
  add_list("F", 0, std::nullopt, "other");
  add_list("G", 1);
  // Plain SQL bypasses the operations' parent checks, which would not accept F as the parent of a
  // list in "nb".
  db().execute("UPDATE project_note_lists SET parent_list_id = 'F' WHERE id = 'G'");

  struct Case {
    std::string label;
    std::optional<std::string> list;  // none: creation
    std::string parent;
    std::string error;
  };
  // An update walks up from the proposed parent. For "A" under "C" it goes C, B, A and meets the
  // list itself, hence a cycle. For "A" under "G", G is in the right notebook, but the next step
  // reaches F in the other one. An empty error text marks the case that must succeed.
  const Case cases[] = {
      {"create under missing", std::nullopt, "nope",
       "RecordNotFound Error: Parent list not found: nope"},
      {"create under other notebook", std::nullopt, "F",
       "Custom Error: Parent list does not belong to this notebook"},
      {"own parent", "A", "A", "Custom Error: A list cannot be its own parent"},
      {"under own child", "A", "B",
       "Custom Error: Invalid parent assignment: would create a cycle"},
      {"under grandchild", "A", "C",
       "Custom Error: Invalid parent assignment: would create a cycle"},
      {"update to other notebook", "B", "F",
       "Custom Error: Parent list does not belong to this notebook"},
      {"chain leaves notebook", "A", "G",
       "Custom Error: Invalid parent assignment across notebooks"},
      // The check runs even when the parent is the one already stored.
      {"unchanged parent still checked", "B", "A", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Rows before = everything();
    std::string text = error_text([&] {
      if (c.list) {
        update_project_note_list(db(), *c.list, "renamed", c.parent);
      } else {
        create_project_note_list(db(), "nb", "new", c.parent);
      }
    });
    if (c.error.empty()) {
      // The text error_text returns when the call does not throw.
      EXPECT_EQ(text, "no error");
    } else {
      EXPECT_EQ(text, c.error);
      EXPECT_EQ(everything(), before);
    }
  }

  // A list whose stored parent's chain is damaged cannot be saved with that parent.
  add_list("H", 0, "G");
  // H already has G as its parent, so even a plain rename fails: the walk from G reaches F in the
  // other notebook.
  EXPECT_EQ(error_text([&] { update_project_note_list(db(), "H", "t", "G"); }),
            "Custom Error: Invalid parent assignment across notebooks");
  // Creating under it is fine: a new list is nobody's ancestor, so no walk.
  EXPECT_EQ(create_project_note_list(db(), "nb", "t", "G").parent_list_id, "G");
}

TEST_F(ProjectNotesTest, UpdateListWithoutParentMakesItTopLevelKeepingIndex) {
  add_list("A", 0);
  add_list("B", 5, "A");
  add_list("S", 0, "A");

  const auto before = time::now_unix_seconds();
  // No parent means top level, not "keep the present one", so a caller that just renames a sublist
  // must pass its parent along.
  ProjectNoteList b = update_project_note_list(db(), "B", "renamed", std::nullopt);
  EXPECT_EQ(b.parent_list_id, std::nullopt);
  // The list brings its 5 along into the top level. Neither the old siblings nor the new ones are
  // shifted, so its position may equal that of another list there.
  EXPECT_EQ(b.order_index, 5);
  EXPECT_EQ(b.title, "renamed");
  EXPECT_FALSE(b.is_collapsed);
  EXPECT_GE(b.updated_at, before);
  EXPECT_EQ(list_slot("S"), "0|100");
  EXPECT_EQ(list_slot("A"), "0|100");

  const Rows unchanged = everything();
  EXPECT_EQ(error_text([&] { update_project_note_list(db(), "ghost", "t", std::nullopt); }),
            "RecordNotFound Error: List not found: ghost");
  EXPECT_EQ(everything(), unchanged);
}

// Lists: deletion --------------------------------------------------------------------------------

TEST_F(ProjectNotesTest, DeleteListTakesSublistsAndTheirNotes) {
  add_list("A", 0);
  add_list("B", 0, "A");
  add_list("C", 0, "B");
  add_list("sibling", 1);
  add_list("sibling2", 2);
  add_note("in_a", 0);
  add_note("in_c", 0);
  add_note("also_outside", 1);
  add_note("kept", 0);
  add_note("top", 0);
  add_membership("A", "in_a");
  add_membership("C", "in_c");
  add_membership("B", "also_outside");
  // This note is also in a list that survives. It is deleted all the same, along with this
  // membership, because being in one deleted list is enough.
  add_membership("sibling", "also_outside");
  add_membership("sibling", "kept");

  delete_project_note_list(db(), "A");
  // The remaining top-level lists keep 1 and 2; the gap at 0 is not closed.
  EXPECT_EQ(query(db(), "SELECT id, order_index FROM project_note_lists ORDER BY id"),
            (Rows{"sibling|1", "sibling2|2"}));
  EXPECT_EQ(query(db(), "SELECT id FROM project_notes ORDER BY id"), (Rows{"kept", "top"}));
  EXPECT_EQ(memberships(), Rows{"sibling:kept"});

  const Rows before = everything();
  // An unknown list is passed over quietly, whereas update and collapse report it as not found.
  delete_project_note_list(db(), "ghost");
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectNotesTest, DeleteListEndsOnStoredCycle) {
  add_list("X", 0);
  add_list("Y", 0, "X");
  // X and Y are now each other's parent, a state the operations refuse to create but stored data
  // may hold. A walk down the sublists that did not remember where it had been would go round
  // forever.
  db().execute("UPDATE project_note_lists SET parent_list_id = 'Y' WHERE id = 'X'");
  add_note("n", 0);
  add_membership("Y", "n");
  delete_project_note_list(db(), "X");
  EXPECT_EQ(everything(), Rows{});
}

TEST_F(ProjectNotesTest, DeleteListThatFailsDeletesNothing) {
  add_list("A", 0);
  add_list("B", 0, "A");
  add_note("n", 0);
  add_membership("B", "n");
  // The lists go last, so a refusal there shows the notes' deletion undone.
  db().execute(
      "CREATE TEMP TRIGGER refuse BEFORE DELETE ON project_note_lists "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The list delete is refused after the note and its membership are already gone inside the
  // operation, so equal snapshots need a full rollback.
  const Rows before = everything();
  EXPECT_EQ(error_text([&] { delete_project_note_list(db(), "A"); }), "Execution Error: refused");
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectNotesTest, DeleteListBeyondOneStatementsParameters) {
  // More children than one IN list may hold: the walk and the deletes go in slices.
  constexpr int kChildren = 33000;
  // With 33000 children the ids exceed 32766, SQLite's usual default limit for bound parameters in
  // one statement.
  add_list("root", 0);
  {
    // One transaction for the whole seed; otherwise each of the 33000 inserts would be a commit of
    // its own.
    Transaction seed(db());
    Statement insert = db().prepare(
        "INSERT INTO project_note_lists (id, project_id, title, parent_list_id, order_index, "
        "created_at, updated_at) VALUES (?, 'nb', 't', 'root', 0, 1, 1)");
    for (int i = 0; i < kChildren; ++i) {
      // SQLite accepts new bindings only after a statement that has run is reset.
      insert.reset();
      insert.bind_all("c" + std::to_string(i)).run();
    }
    // Without this the destructor would roll the whole seed back.
    seed.commit();
  }
  // Notes hang at both ends of the seeded range: one in the first child, c0, and one a level below
  // the last, c32999. Work that stopped after one slice, or did not go down from each slice, would
  // leave something behind.
  add_list("grandchild", 0, "c32999");
  add_note("first", 0);
  add_note("last", 0);
  add_note("kept", 0);
  add_membership("c0", "first");
  add_membership("grandchild", "last");

  delete_project_note_list(db(), "root");
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM project_note_lists"), "0");
  EXPECT_EQ(query(db(), "SELECT id FROM project_notes"), Rows{"kept"});
}

// Lists: collapse and reorder --------------------------------------------------------------------

TEST_F(ProjectNotesTest, CollapsedFlagIsStoredAsGiven) {
  add_list("L", 3);
  // Setting true twice shows that the flag is stored and not toggled; a toggle would end the
  // second round at false.
  for (bool flag : {true, true, false}) {
    const auto before = time::now_unix_seconds();
    ProjectNoteList list = set_project_note_list_collapsed(db(), "L", flag);
    EXPECT_EQ(list.is_collapsed, flag);
    EXPECT_GE(list.updated_at, before);
    // Collapsing leaves the list's position at 3.
    EXPECT_EQ(scalar(db(), "SELECT is_collapsed, order_index FROM project_note_lists"),
              std::string(flag ? "1" : "0") + "|3");
  }
  EXPECT_EQ(error_text([&] { set_project_note_list_collapsed(db(), "ghost", true); }),
            "RecordNotFound Error: List not found: ghost");
}

TEST_F(ProjectNotesTest, ReorderListsWritesSiblingsAndStopsAtFirstRefusal) {
  add_list("A", 0);
  add_list("B", 1);
  add_list("C", 0, "A");
  add_list("F", 0, std::nullopt, "other");

  reorder_project_note_lists(db(), "nb", {"B", "A"});
  const std::string b = list_slot("B");
  EXPECT_EQ(b.substr(0, 2), "0|");
  // Both lists carry the time of the one call, as in a reorder of notes.
  EXPECT_EQ(list_slot("A"), "1|" + b.substr(2));
  EXPECT_NE(b.substr(2), "100");

  struct Case {
    std::vector<std::string> order;
    std::string error;
  };
  // The first id sets the parent that the rest must share. C lies under A while A is at top level,
  // so the first case fails on the parent. F differs from C in parent and notebook alike, and the
  // notebook is what gets reported, so that check comes first.
  const Case cases[] = {
      {{"C", "A"}, "Custom Error: All reordered lists must share the same parent list"},
      {{"C", "F"}, "Custom Error: List does not belong to this notebook"},
      {{"C", "ghost"}, "RecordNotFound Error: List not found: ghost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Puts all lists back to a known state for each round, F included, so that "9|100" means
    // untouched.
    db().execute("UPDATE project_note_lists SET order_index = 9, updated_at = 100");
    EXPECT_EQ(error_text([&] { reorder_project_note_lists(db(), "nb", c.order); }), c.error);
    EXPECT_EQ(list_slot("C").substr(0, 2), "0|");  // written before the refusal
    EXPECT_EQ(list_slot("A"), "9|100");
    EXPECT_EQ(list_slot("F"), "9|100");
  }
}

// Lists: flat order ------------------------------------------------------------------------------

TEST_F(ProjectNotesTest, FlatOrderAssignsSectionsAndPositions) {
  add_list("K", 5);
  add_list("M", 6, "K");  // parents are not changed
  add_note("A", 4);
  add_note("B", 4);
  add_note("C", 4);
  add_note("D", 4);
  add_note("E", 4);
  add_membership("M", "A");
  add_membership("K", "D");
  add_membership("M", "E");

  // Notes join the latest list before them, and their count restarts at 0 with each list. A comes
  // before any list, so it leaves M for the top level at 0. B and C get 0 and 1 in K, and D moves
  // from K to 0 in M.
  reorder_project_notes_and_lists(db(), "nb",
                                  {{"A", "note"},
                                   {"K", "list"},
                                   {"B", "note"},
                                   {"C", "List"},  // not exactly "list": a note
                                   {"M", "list"},
                                   {"D", "anything"}});
  // M still holds E, which the order does not mention: unnamed notes keep their list, position and
  // time.
  EXPECT_EQ(memberships(), (Rows{"K:B", "K:C", "M:D", "M:E"}));
  EXPECT_EQ(query(db(), "SELECT id, order_index FROM project_notes ORDER BY id"),
            (Rows{"A|0", "B|0", "C|1", "D|0", "E|4"}));
  // Lists are counted in one run through the whole order, whatever their parents, so M gets 1
  // although it is the sole child of K.
  EXPECT_EQ(query(db(),
                  "SELECT id, order_index, parent_list_id FROM project_note_lists "
                  "ORDER BY id"),
            (Rows{"K|0|NULL", "M|1|K"}));
  // The rows written share a single time. E is left out because it still has its seed time.
  EXPECT_EQ(scalar(db(),
                   "SELECT count(DISTINCT updated_at) FROM (SELECT updated_at FROM project_notes "
                   "WHERE id != 'E' UNION ALL SELECT updated_at FROM project_note_lists)"),
            "1");
  EXPECT_EQ(note_slot("E"), "4|100");

  const Rows before = everything();
  reorder_project_notes_and_lists(db(), "nb", {});
  EXPECT_EQ(everything(), before);
}

TEST_F(ProjectNotesTest, FlatOrderSkipsItemsOfAnotherNotebook) {
  add_list("K", 3);
  add_list("X", 7, std::nullopt, "other");
  add_note("mine", 3);
  add_note("mine2", 3);
  add_note("theirs", 7, "other");
  add_membership("X", "theirs");

  // Items of another notebook are passed over here, whereas reorder_project_notes and
  // reorder_project_note_lists stop with an error.
  reorder_project_notes_and_lists(
      db(), "nb",
      {{"theirs", "note"}, {"mine", "note"}, {"K", "list"}, {"X", "list"}, {"mine2", "note"}});
  // X opens no section: mine2 joins K; theirs is neither moved nor given a position.
  EXPECT_EQ(memberships(), (Rows{"K:mine2", "X:theirs"}));
  // A skipped item uses up no position: "mine" is second in the order but still gets 0.
  EXPECT_EQ(note_slot("mine").substr(0, 2), "0|");
  EXPECT_EQ(note_slot("mine2").substr(0, 2), "0|");
  EXPECT_EQ(note_slot("theirs"), "7|100");
  EXPECT_EQ(list_slot("X"), "7|100");
  EXPECT_EQ(list_slot("K").substr(0, 2), "0|");
}

TEST_F(ProjectNotesTest, FlatOrderNoteUnderMissingListFailsAfterEarlierItems) {
  add_note("a", 5);
  add_note("b", 5);
  // The unknown list raises no error of its own, and unlike another notebook's list it does open a
  // section. The failure comes when "b" is to be put under it, which is why the kind is execution
  // and not record_not_found.
  auto error = error_of([&] {
    reorder_project_notes_and_lists(db(), "nb", {{"a", "note"}, {"ghost", "list"}, {"b", "note"}});
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::execution);
  // The flat order is not undone as a whole either: "a" keeps the 0 it got before the failure.
  EXPECT_EQ(note_slot("a").substr(0, 2), "0|");
  // The failed item keeps its old position and time.
  EXPECT_EQ(note_slot("b"), "5|100");
}

}  // namespace
}  // namespace tamsork_db
