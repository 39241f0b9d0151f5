// A context's notes and note lists: what each operation writes, in which sequence, what it
// leaves alone (other contexts, the context's own stamp), and the exact error it stops with.

#include "tamsork_db/context_note_operations.hpp"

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

using testing::error_of;
using testing::error_text;
using testing::query;
using testing::Rows;
using testing::scalar;

using tamsork_db::testing::kOld;

// Contexts "ctx" and "other" of notebook "nb"; rows are seeded one by one so each test shows
// its own starting state.
class ContextNotesTest : public ::testing::Test {
 protected:
  // Both contexts sit in one notebook, so when a row of "other" is refused or left alone below,
  // the context id is what made the difference.
  ContextNotesTest() {
    ws_.add_notebook("nb");
    ws_.add_context("ctx", "nb");
    ws_.add_context("other", "nb");
  }

  Connection& db() { return ws_.db(); }

  // Writes the row by plain SQL, so a test can store what the operations would not, such as a NULL
  // order_index or an unknown note_type. created_at is 1 and updated_at is kOld, which the slots
  // below show as 100. A slot ending in "|100" therefore means no call has stamped the row since
  // it was seeded.
  void add_note(const std::string& id, std::optional<std::int64_t> order_index,
                const std::string& context = "ctx", const std::string& note_type = "note") {
    db().prepare(
            "INSERT INTO session_context_notes (id, context_id, title, description, order_index, "
            "note_type, created_at, updated_at) VALUES (?, ?, ?, 'd', ?, ?, 1, ?)")
        .bind_all(id, context, "title " + id, order_index, note_type, kOld)
        .run();
  }

  // Seeds every list collapsed, with updated_at at kOld as for notes. While foreign keys are on, a
  // parent must be seeded before its child. The tests that need a parent loop turn the keys off
  // first, because the first list of a loop names a parent that does not exist yet.
  void add_list(const std::string& id, std::int64_t order_index,
                std::optional<std::string> parent = std::nullopt,
                const std::string& context = "ctx") {
    db().prepare(
            "INSERT INTO session_context_note_lists (id, context_id, title, parent_list_id, "
            "is_collapsed, order_index, created_at, updated_at) VALUES (?, ?, ?, ?, 1, ?, 1, ?)")
        .bind_all(id, context, "list " + id, parent, order_index, kOld)
        .run();
  }

  // created_at matters only when a note is in several lists of its context, where the listing
  // reports the oldest membership. Tests that do not care leave it at 1.
  void add_membership(const std::string& list, const std::string& note,
                      std::int64_t created_at = 1) {
    db().prepare(
            "INSERT INTO session_context_list_notes (list_id, note_id, created_at) "
            "VALUES (?, ?, ?)")
        .bind_all(list, note, created_at)
        .run();
  }

  // "order_index|updated_at" of a note or a list.
  std::string note_slot(const std::string& id) {
    // Joins index and stamp in one string, so a single comparison shows both where a row stands
    // and whether it was restamped. "1|100" is a row that was shifted or seeded at 1 and kept its
    // old stamp.
    return scalar(
        db(), "SELECT order_index, updated_at FROM session_context_notes WHERE id = '" + id + "'");
  }
  std::string list_slot(const std::string& id) {
    return scalar(
        db(),
        "SELECT order_index, updated_at FROM session_context_note_lists WHERE id = '" + id + "'");
  }
  // Every membership as "list:note", sorted.
  Rows memberships() {
    // Covers both contexts, so a membership that leaks into a list of "other" shows up here too.
    // The fixed sort lets tests write the expected rows out literally.
    return query(db(),
                 "SELECT list_id || ':' || note_id FROM session_context_list_notes ORDER BY 1");
  }
  // Every row of the three tables and the contexts, to show what a call left alone.
  Rows everything() {
    // Each query has a fixed sort, so two snapshots are equal exactly when the selected values
    // are. Notes, lists and memberships are compared with all their columns, contexts only by id
    // and stamp.
    Rows rows = query(db(), "SELECT * FROM session_context_notes ORDER BY id");
    for (auto& r : query(db(), "SELECT * FROM session_context_note_lists ORDER BY id")) {
      rows.push_back(r);
    }
    for (auto& r : query(db(), "SELECT * FROM session_context_list_notes ORDER BY 1, 2")) {
      rows.push_back(r);
    }
    for (auto& r : query(db(), "SELECT id, updated_at FROM session_contexts ORDER BY id")) {
      rows.push_back(r);
    }
    return rows;
  }
  // Makes every update of a row of `table` matching `when` fail.
  void refuse_update(const std::string& table, const std::string& when) {
    // RAISE(ABORT) undoes only the statement that fired the trigger and leaves an open transaction
    // open. If earlier writes of the same call are gone afterwards, the operation itself rolled
    // them back. The trigger is named after the table, so a connection can hold one per table at a
    // time.
    db().execute("CREATE TEMP TRIGGER refuse_" + table + " BEFORE UPDATE ON " + table + " WHEN " +
                 when + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }

  // GoogleTest builds a new fixture object for each test, so ws_ and the rows seeded through it
  // are not shared between tests.
  testing::WorkspaceDb ws_;
};

using tamsork_db::testing::IsBetween;

// Notes: types and listing -----------------------------------------------------------------------

TEST_F(ContextNotesTest, NoteTypesAreStoredCanonicalAndSentCanonical) {
  struct Case {
    std::optional<std::string> given;
    std::string canonical;
  };
  // The given word is trimmed and matched without regard to case, then mapped: " \tINSIGHT\n"
  // becomes "insight" and is stored as "memory". An empty or unknown word such as "memo" falls
  // back to "note" and raises no error.
  const Case cases[] = {
      {std::nullopt, "note"},
      {"decision", "decision"},
      {" \tINSIGHT\n", "memory"},
      {"Objective", "idea"},
      {"", "note"},
      {"memo", "note"},
      {"QUESTION ", "question"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.value_or("<none>"));
    ContextNote created = create_context_note(db(), "ctx", "t", std::nullopt, c.given);
    EXPECT_EQ(created.note_type, c.canonical);
    EXPECT_EQ(
        scalar(db(), "SELECT note_type FROM session_context_notes WHERE id = '" + created.id + "'"),
        c.canonical);

    // "flag" is none of the canonical results in the table, so an update that kept the stored type
    // can be told from one that wrote a type. The empty string counts as given and overwrites
    // "flag" with "note"; only an absent type keeps it.
    add_note("u", 0, "ctx", "flag");
    ContextNote updated = update_context_note(db(), "u", "t", std::nullopt, c.given);
    // Without a type the stored one stays.
    const std::string expected = c.given ? c.canonical : "flag";
    EXPECT_EQ(updated.note_type, expected);
    EXPECT_EQ(scalar(db(), "SELECT note_type FROM session_context_notes WHERE id = 'u'"), expected);
    // Removes the created note and "u" together, so the next round can seed the id "u" again.
    db().execute("DELETE FROM session_context_notes");
  }

  // A word stored by an older release is sent canonical and left as stored.
  add_note("old", 0, "ctx", "insight");
  // "Typo" maps to no known type, so reading falls back to "note" just as writing does.
  add_note("odd", 1, "ctx", "Typo");
  const auto notes = get_context_notes(db(), "ctx");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].note_type, "memory");
  EXPECT_EQ(notes[1].note_type, "note");
  EXPECT_EQ(scalar(db(), "SELECT note_type FROM session_context_notes WHERE id = 'old'"),
            "insight");
}

TEST_F(ContextNotesTest, ListingInterleavesLevelsAndTakesEarliestOwnMembership) {
  // A context without notes and an unknown context look the same to the caller: an empty result,
  // not an error.
  EXPECT_TRUE(get_context_notes(db(), "ctx").empty());
  EXPECT_TRUE(get_context_notes(db(), "no-such-context").empty());

  add_list("L1", 0);
  add_list("L2", 1);
  add_list("X", 0, std::nullopt, "other");
  add_note("two_lists", 2);
  add_membership("L1", "two_lists", 9);
  add_membership("L2", "two_lists", 5);  // older, so L2 wins
  // Its only membership is in a list of "other". The listing ignores that membership and reports
  // the note as top-level instead of dropping it or naming the foreign list.
  add_note("foreign_list_only", 1);
  add_membership("X", "foreign_list_only");
  add_note("null_index", std::nullopt);
  add_note("elsewhere", 0, "other");

  // Notes come back by order_index alone, whether or not they are in a list: the missing index
  // first, then 1, then 2. Three of the four seeded notes are expected, since "elsewhere" belongs
  // to the other context. "two_lists" appears once although it has two memberships.
  const auto notes = get_context_notes(db(), "ctx");
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].id, "null_index");
  EXPECT_EQ(notes[0].order_index, std::nullopt);
  EXPECT_EQ(notes[1].id, "foreign_list_only");
  EXPECT_EQ(notes[1].list_id, std::nullopt);
  EXPECT_EQ(notes[2].id, "two_lists");
  EXPECT_EQ(notes[2].list_id, "L2");

  // The update's list lookup has no context filter.
  EXPECT_EQ(update_context_note(db(), "foreign_list_only", "t", {}, {}).list_id, "X");
}

// Notes: create, update, delete ------------------------------------------------------------------

TEST_F(ContextNotesTest, CreatePutsNoteFirstAtTopLevelAndLeavesListsAndContextAlone) {
  add_list("L", 0);
  add_note("in_list", 0);
  add_membership("L", "in_list");
  add_note("null_top", std::nullopt);
  // This note and "in_list" show that filling in missing positions and looking for the lowest one
  // both stop at the top level. A fill that ignored membership would turn this NULL into 0.
  add_note("null_listed", std::nullopt);
  add_membership("L", "null_listed");
  add_note("elsewhere", 0, "other");
  const std::string context_stamp =
      scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'");

  // The clock is read on both sides of the calls, because the stamp has a resolution of one second
  // and the second may change between them.
  const auto before = time::now_unix_seconds();
  ContextNote first = create_context_note(db(), "ctx", "  first ", std::nullopt, std::nullopt);
  // Each new note goes one below the lowest top-level index, so no existing note has to move. The
  // lowest is 0 after the fill, giving -1 for the first note, and then -1, giving -2 for this one.
  // Negative positions are therefore normal stored values.
  ContextNote second = create_context_note(db(), "ctx", "", "desc", "idea");
  const auto after = time::now_unix_seconds();

  EXPECT_EQ(first.title, "  first ");  // stored as sent
  EXPECT_EQ(first.description, std::nullopt);
  EXPECT_EQ(first.list_id, std::nullopt);
  EXPECT_EQ(first.context_id, "ctx");
  // The note without a position counts as 0, so the first new note goes below it.
  EXPECT_EQ(first.order_index, -1);
  EXPECT_THAT(first.created_at, IsBetween(before, after));
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(first.id.size(), 36u);
  // In the 36-character text form of a UUID, index 14 is the version digit, so this checks for a
  // random, version 4 id.
  EXPECT_EQ(first.id[14], '4');
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(second.title, "");
  EXPECT_EQ(second.description, "desc");

  EXPECT_EQ(note_slot(second.id), "-2|" + std::to_string(second.updated_at));
  EXPECT_EQ(note_slot(first.id), "-1|" + std::to_string(first.updated_at));
  // The top-level note without a position took 0 once, its updated_at untouched; the others
  // kept theirs.
  EXPECT_EQ(note_slot("null_top"), "0|100");
  EXPECT_EQ(scalar(db(), "SELECT order_index IS NULL FROM session_context_notes WHERE id = "
                         "'null_listed'"),
            "1");
  EXPECT_EQ(note_slot("in_list"), "0|100");
  EXPECT_EQ(note_slot("elsewhere"), "0|100");
  EXPECT_EQ(scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'"),
            context_stamp);
}

TEST_F(ContextNotesTest, CreateThatFailsUndoesItsWrites) {
  add_note("top", std::nullopt);  // the create gives it index 0 first
  db().execute(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON session_context_notes "
      "WHEN NEW.title = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // Taken while "top" still has no index. The create fills it with 0 before its insert is refused,
  // so equality afterwards shows that the fill was rolled back along with the insert.
  const Rows before = everything();
  EXPECT_EQ(error_text([&] { create_context_note(db(), "ctx", "boom", {}, {}); }),
            "Execution Error: refused");
  EXPECT_EQ(everything(), before);

  // A missing context is refused by the foreign key.
  auto error = error_of([&] { create_context_note(db(), "missing", "t", {}, {}); });
  // The title "t" does not match the trigger, so this failure comes from the insert itself. It
  // surfaces as an execution error and not as record_not_found, and callers that tell the two
  // apart rely on that.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::execution);
  EXPECT_EQ(everything(), before);
}

TEST_F(ContextNotesTest, UpdateWritesTextAndTypeOnly) {
  add_list("L", 0);
  add_note("n", 4, "ctx", "question");
  add_membership("L", "n");
  const Rows contexts_before = query(db(), "SELECT * FROM session_contexts ORDER BY id");

  const auto before = time::now_unix_seconds();
  // The two absent arguments mean different things: no description clears the stored one, while no
  // type keeps "question". A caller who wants to keep the description has to send it again.
  ContextNote updated = update_context_note(db(), "n", "new", std::nullopt, std::nullopt);
  const auto after = time::now_unix_seconds();
  EXPECT_EQ(updated.title, "new");
  EXPECT_EQ(updated.description, std::nullopt);  // cleared
  EXPECT_EQ(updated.note_type, "question");
  EXPECT_EQ(updated.order_index, 4);
  EXPECT_EQ(updated.list_id, "L");
  EXPECT_EQ(updated.created_at, 1);
  EXPECT_THAT(updated.updated_at, IsBetween(before, after));
  EXPECT_EQ(scalar(db(), "SELECT title, description, order_index FROM session_context_notes"),
            "new|NULL|4");
  EXPECT_EQ(memberships(), Rows{"L:n"});
  EXPECT_EQ(update_context_note(db(), "n", "new", "kept", std::nullopt).description, "kept");
  EXPECT_EQ(query(db(), "SELECT * FROM session_contexts ORDER BY id"), contexts_before);
}

TEST_F(ContextNotesTest, UpdateFailuresWriteNothing) {
  add_note("n", 0);
  const Rows before = everything();
  // An unknown id is an error for update, whereas delete accepts one silently.
  auto error = error_of([&] { update_context_note(db(), "nope", "t", {}, {}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::record_not_found);
  EXPECT_EQ(std::string(error->what()), "RecordNotFound Error: Note not found: nope");
  EXPECT_EQ(everything(), before);

  // A membership whose list id is no text (written with the keys off) fails the list lookup;
  // the note's new title must not stay behind.
  db().execute("PRAGMA foreign_keys = OFF;");
  db().execute(
      "INSERT INTO session_context_list_notes (list_id, note_id, created_at) "
      "VALUES (x'00ff', 'n', 1)");
  db().execute("PRAGMA foreign_keys = ON;");
  // A new baseline, since the membership inserted by hand above already makes the state differ
  // from the first snapshot.
  const Rows with_blob = everything();
  const std::string text = error_text([&] { update_context_note(db(), "n", "new", {}, {}); });
  EXPECT_THAT(text, ::testing::StartsWith("Custom Error: Invalid list_id for note n: "));
  EXPECT_EQ(everything(), with_blob);
}

TEST_F(ContextNotesTest, DeleteRemovesNoteAndMembershipsAndLeavesTheGap) {
  add_list("L", 0);
  add_list("M", 1);
  add_note("a", 0);
  add_note("b", 1);
  add_note("c", 2);
  add_membership("L", "b");
  add_membership("M", "b");
  add_membership("L", "c");

  // "b" is in two lists, so both memberships have to go, while "c" in the same list L keeps its
  // own. The indexes of the remaining notes are not closed up: "c" stays at 2.
  delete_context_note(db(), "b");
  EXPECT_EQ(query(db(), "SELECT id, order_index FROM session_context_notes ORDER BY id"),
            (Rows{"a|0", "c|2"}));
  EXPECT_EQ(memberships(), Rows{"L:c"});

  const Rows before = everything();
  delete_context_note(db(), "b");  // unknown id: nothing to do, no error
  EXPECT_EQ(everything(), before);

  // A refused row delete keeps the memberships too.
  db().execute(
      "CREATE TEMP TRIGGER refuse BEFORE DELETE ON session_context_notes "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // "c" still has its membership in L, so this shows that the memberships and the row are deleted
  // as one unit.
  EXPECT_EQ(error_text([&] { delete_context_note(db(), "c"); }), "Execution Error: refused");
  EXPECT_EQ(everything(), before);
}

// Notes: reorder and move ------------------------------------------------------------------------

TEST_F(ContextNotesTest, ReorderWritesPositionsWhateverTheLevel) {
  add_list("L", 0);
  add_note("a", 0);
  add_note("b", 1);
  add_note("in_list", 5);
  add_membership("L", "in_list");
  add_note("c", 7);

  // Each note gets its place in the given sequence, counted from 0 across levels: "in_list"
  // becomes 1 although it sits in L, and its membership stays. Notes not named keep index and
  // stamp, so an index may end up used twice.
  reorder_context_notes(db(), "ctx", {"b", "in_list", "a"});
  // The slot reads "0|stamp", so dropping two characters leaves the stamp. Comparing the other two
  // notes with it shows that one call writes one stamp to all its rows.
  const std::string now = note_slot("b").substr(2);
  EXPECT_NE(now, "100");
  EXPECT_EQ(note_slot("b"), "0|" + now);
  EXPECT_EQ(note_slot("in_list"), "1|" + now);
  EXPECT_EQ(note_slot("a"), "2|" + now);
  EXPECT_EQ(note_slot("c"), "7|100");
  EXPECT_EQ(memberships(), Rows{"L:in_list"});

  // "c" is written at 0 and then at 1, and "a" gets 2. Duplicates are not refused, and each
  // occurrence uses up a position.
  reorder_context_notes(db(), "ctx", {"c", "c", "a"});  // the later position wins
  EXPECT_EQ(note_slot("c").substr(0, 2), "1|");

  const Rows before = everything();
  reorder_context_notes(db(), "ctx", {});
  EXPECT_EQ(everything(), before);
}

// Unlike create, move and delete, a reorder is not undone when it fails. "a" has already been
// written at 0 when the bad id in the middle is reached, and "b" after it is never touched. A
// caller that needs all or nothing has to open its own transaction.
TEST_F(ContextNotesTest, ReorderStopsAtFirstBadIdKeepingEarlierWrites) {
  struct Case {
    std::string bad_id;
    std::string error;
  };
  add_note("foreign", 5, "other");
  const Case cases[] = {
      {"foreign", "Custom Error: Note does not belong to this map"},
      {"ghost", "RecordNotFound Error: Note not found: ghost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad_id);
    add_note("a", 3);
    add_note("b", 4);
    EXPECT_EQ(error_text([&] {
                reorder_context_notes(db(), "ctx", {"a", c.bad_id, "b"});
              }),
              c.error);
    EXPECT_EQ(note_slot("a").substr(0, 2), "0|");
    EXPECT_EQ(note_slot("b"), "4|100");
    EXPECT_EQ(note_slot("foreign"), "5|100");
    // Clears only "ctx", so "a" and "b" can be seeded again while "foreign" stays for the next
    // round.
    db().execute("DELETE FROM session_context_notes WHERE context_id = 'ctx'");
  }
}

TEST_F(ContextNotesTest, MovePutsNoteFirstAtItsDestinationOnly) {
  add_list("L", 0);
  add_list("M", 1);
  add_note("moved", 3);
  add_note("top", 1);
  add_note("top_null", std::nullopt);
  add_note("l1", std::nullopt);
  add_note("l2", 0);
  add_note("m1", 0);
  add_note("elsewhere", 0, "other");
  add_membership("L", "l1");
  add_membership("L", "l2");
  add_membership("M", "m1");
  add_membership("M", "moved");
  const std::string context_stamp =
      scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'");

  // The destination is shifted by one to free index 0. In L a missing index counts as 0, so both
  // "l1" (NULL) and "l2" (0) become 1. The old membership in M is replaced, but M is not
  // renumbered.
  ContextNote into_l = move_context_note_to_list(db(), "moved", "L");
  EXPECT_EQ(into_l.list_id, "L");
  EXPECT_EQ(into_l.order_index, 0);
  EXPECT_EQ(note_slot("moved"), "0|" + std::to_string(into_l.updated_at));
  EXPECT_EQ(memberships(), (Rows{"L:l1", "L:l2", "L:moved", "M:m1"}));
  // L's notes move down (NULL → 1) without a new stamp; the level it left and the top stay.
  EXPECT_EQ(note_slot("l1"), "1|100");
  EXPECT_EQ(note_slot("l2"), "1|100");
  EXPECT_EQ(note_slot("m1"), "0|100");
  EXPECT_EQ(note_slot("top"), "1|100");

  // No list means the top level, which is shifted the same way: "top" goes from 1 to 2 and
  // "top_null" from NULL to 1. L keeps the indexes it got from the first move, so the gap the note
  // leaves at 0 stays open.
  ContextNote to_top = move_context_note_to_list(db(), "moved", std::nullopt);
  EXPECT_EQ(to_top.list_id, std::nullopt);
  EXPECT_EQ(to_top.order_index, 0);
  EXPECT_EQ(memberships(), (Rows{"L:l1", "L:l2", "M:m1"}));
  EXPECT_EQ(note_slot("top"), "2|100");
  EXPECT_EQ(note_slot("top_null"), "1|100");
  EXPECT_EQ(note_slot("l1"), "1|100");
  EXPECT_EQ(note_slot("elsewhere"), "0|100");

  // Into the list it is in: still first there, with a fresh membership.
  db().execute("UPDATE session_context_list_notes SET created_at = 1");
  // The moved note is not part of the shift: "l1" goes from 1 to 2 while "l2" drops from 1 to 0.
  // The memberships were all set back to created_at 1 just before, so any other value afterwards
  // shows that the row was written anew.
  move_context_note_to_list(db(), "l2", "L");
  EXPECT_EQ(note_slot("l1"), "2|100");
  EXPECT_EQ(note_slot("l2").substr(0, 2), "0|");
  EXPECT_NE(scalar(db(),
                   "SELECT created_at FROM session_context_list_notes "
                   "WHERE note_id = 'l2'"),
            "1");
  EXPECT_EQ(scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'"),
            context_stamp);
}

TEST_F(ContextNotesTest, MoveFailuresChangeNothing) {
  struct Case {
    std::string note;
    std::optional<std::string> list;
    std::string error;
  };
  add_list("L", 0);
  add_list("X", 0, std::nullopt, "other");
  add_note("n", 0);
  add_note("in_l", 0);
  add_membership("L", "in_l");
  // An empty list id is looked up like any other and not found. It does not mean the top level;
  // only an absent id does.
  const Case cases[] = {
      {"ghost", "L", "RecordNotFound Error: Note not found: ghost"},
      {"n", "nope", "RecordNotFound Error: List not found: nope"},
      {"n", "", "RecordNotFound Error: List not found: "},
      {"n", "X", "Custom Error: List does not belong to this context"},
  };
  const Rows before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text([&] { move_context_note_to_list(db(), c.note, c.list); }), c.error);
    EXPECT_EQ(everything(), before);
  }

  // A failure at the last write undoes the shift and the new membership.
  refuse_update("session_context_notes", "OLD.id = 'n' AND NEW.order_index = 0");
  // Shifting "in_l" from 0 to 1 does not match the trigger. Only the closing write, which puts "n"
  // at 0, is refused, so the shift and the membership change have already run by then.
  EXPECT_EQ(error_text([&] { move_context_note_to_list(db(), "n", "L"); }),
            "Execution Error: refused");
  EXPECT_EQ(everything(), before);
}

// Note lists: create, update, collapse -----------------------------------------------------------

TEST_F(ContextNotesTest, CreateListPutsItFirstAmongItsSiblingsOnly) {
  add_list("A", 0);
  add_list("B", 2);
  add_list("child", 0, "A");
  add_list("X", 0, std::nullopt, "other");
  const std::string context_stamp =
      scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'");

  // Lists make room differently from notes: the new list takes 0 and each sibling moves down by
  // one, where a new note would go below the lowest index. Gaps survive the shift, as A goes from
  // 0 to 1 and B from 2 to 3.
  ContextNoteList top = create_context_note_list(db(), "ctx", "", std::nullopt);
  EXPECT_EQ(top.title, "");
  EXPECT_EQ(top.context_id, "ctx");
  EXPECT_EQ(top.parent_list_id, std::nullopt);
  EXPECT_FALSE(top.is_collapsed);
  EXPECT_EQ(top.order_index, 0);
  EXPECT_EQ(top.created_at, top.updated_at);
  EXPECT_EQ(top.id.size(), 36u);
  const std::string now = std::to_string(top.updated_at);
  // Siblings move down and take the new stamp.
  EXPECT_EQ(list_slot("A"), "1|" + now);
  EXPECT_EQ(list_slot("B"), "3|" + now);
  EXPECT_EQ(list_slot("child"), "0|100");
  EXPECT_EQ(list_slot("X"), "0|100");

  // Siblings are the lists with the same parent, so only "child" moves here, from 0 to 1. A is the
  // parent and keeps the 1 it got from the call before.
  ContextNoteList nested = create_context_note_list(db(), "ctx", " sub ", "A");
  EXPECT_EQ(nested.parent_list_id, "A");
  EXPECT_EQ(nested.title, " sub ");
  EXPECT_EQ(list_slot("child").substr(0, 2), "1|");
  EXPECT_EQ(list_slot("A").substr(0, 2), "1|");
  EXPECT_EQ(scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'"),
            context_stamp);
}

TEST_F(ContextNotesTest, CreateListRefusalsWriteNothing) {
  struct Case {
    std::string context;
    std::optional<std::string> parent;
    std::string error;
  };
  add_list("A", 0);
  add_list("X", 0, std::nullopt, "other");
  const Case cases[] = {
      {"ctx", "X", "Custom Error: Parent list does not belong to this context"},
      {"ctx", "gone", "RecordNotFound Error: Parent list not found: gone"},
      {"ctx", "", "RecordNotFound Error: Parent list not found: "},
  };
  const Rows before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text([&] { create_context_note_list(db(), c.context, "t", c.parent); }),
              c.error);
    EXPECT_EQ(everything(), before);
  }
  // With no parent there is no parent check to fail, so the missing context is first noticed by
  // the insert, hence the execution error. As with notes, nothing is written.
  auto error = error_of([&] { create_context_note_list(db(), "missing", "t", std::nullopt); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::execution);
  EXPECT_EQ(everything(), before);
}

TEST_F(ContextNotesTest, UpdateListParentChecksAndTheirTexts) {
  // A ─ B ─ C, D at the top; X in another context; Y in ctx under a parent of "other".
  add_list("A", 0);
  add_list("B", 0, "A");
  add_list("C", 0, "B");
  add_list("D", 1);
  add_list("X", 0, std::nullopt, "other");
  add_list("Y", 3, "X");  // a stored parent the checks would refuse today
  struct Case {
    std::string list;
    std::optional<std::string> parent;
    std::string error;
  };
  // The checks follow the parents upward from the proposed one. For A under C the path is C, B, A,
  // which meets the list being moved, so it would close a cycle. For A under Y, Y itself is in the
  // right context, but its parent X is not, which gives a different text from naming X directly.
  const Case cases[] = {
      {"A", "A", "Custom Error: A list cannot be its own parent"},
      {"A", "C", "Custom Error: Invalid parent assignment: would create a cycle"},
      {"A", "B", "Custom Error: Invalid parent assignment: would create a cycle"},
      {"A", "X", "Custom Error: Parent list does not belong to this context"},
      {"A", "Y", "Custom Error: Invalid parent assignment across contexts"},
      {"A", "nope", "RecordNotFound Error: Parent list not found: nope"},
      {"ghost", std::nullopt, "RecordNotFound Error: List not found: ghost"},
  };
  const Rows before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list + " under " + c.parent.value_or("<top>"));
    EXPECT_EQ(error_text([&] { update_context_note_list(db(), c.list, "t", c.parent); }), c.error);
    EXPECT_EQ(everything(), before);
  }

  // A loop already stored above the new parent is named as such.
  db().execute("PRAGMA foreign_keys = OFF;");
  add_list("P", 0, "Q");
  add_list("Q", 0, "P");
  db().execute("PRAGMA foreign_keys = ON;");
  // From P the path runs to Q and back to P without ever meeting D. The walk has to notice a
  // repeated list or it would not end, and it reports a loop that was there before, not one this
  // call would create.
  EXPECT_EQ(error_text([&] { update_context_note_list(db(), "D", "t", "P"); }),
            "Custom Error: Invalid parent assignment: detected existing cycle");
}

TEST_F(ContextNotesTest, UpdateListWritesTitleAndParentKeepingItsIndex) {
  add_list("A", 0);
  add_list("B", 4, "A");
  add_list("sib", 1, "A");
  add_list("D", 2);

  // Changing the parent moves nothing else: B keeps index 4 under D, and its former sibling stays
  // at 1. Unlike a note move, this does not put the list first at its destination.
  ContextNoteList moved = update_context_note_list(db(), "B", "renamed", "D");
  EXPECT_EQ(moved.title, "renamed");
  EXPECT_EQ(moved.parent_list_id, "D");
  EXPECT_EQ(moved.order_index, 4);
  EXPECT_TRUE(moved.is_collapsed);
  EXPECT_EQ(moved.created_at, 1);
  EXPECT_NE(moved.updated_at, kOld);
  EXPECT_EQ(list_slot("sib"), "1|100");
  EXPECT_EQ(list_slot("D"), "2|100");

  // No parent given means the top level.
  ContextNoteList top = update_context_note_list(db(), "B", "renamed", std::nullopt);
  EXPECT_EQ(top.parent_list_id, std::nullopt);
  EXPECT_EQ(top.order_index, 4);
  EXPECT_EQ(scalar(db(),
                   "SELECT parent_list_id IS NULL FROM session_context_note_lists "
                   "WHERE id = 'B'"),
            "1");
}

TEST_F(ContextNotesTest, CollapseStoresTheGivenFlag) {
  add_list("A", 0);  // seeded collapsed
  struct Step {
    bool given;
    std::string stored;
  };
  // Each value is given twice in a row, and the first step repeats what is already stored. An
  // operation that flipped the flag and ignored the argument would fail at once by storing 0.
  const Step steps[] = {{true, "1"}, {true, "1"}, {false, "0"}, {false, "0"}, {true, "1"}};
  for (const Step& s : steps) {
    ContextNoteList list = toggle_context_note_list_collapsed(db(), "A", s.given);
    EXPECT_EQ(list.is_collapsed, s.given);
    EXPECT_EQ(scalar(db(), "SELECT is_collapsed FROM session_context_note_lists"), s.stored);
  }
  EXPECT_EQ(error_text([&] { toggle_context_note_list_collapsed(db(), "nope", true); }),
            "RecordNotFound Error: List not found: nope");
}

// Note lists: reorder ---------------------------------------------------------------------------

TEST_F(ContextNotesTest, ReorderListsWritesSiblingsAndStopsAtFirstMisfit) {
  add_list("A", 5);
  add_list("B", 6);
  add_list("C", 7);
  add_list("kid", 0, "A");
  add_list("X", 0, std::nullopt, "other");

  // Positions count from 0 in the given sequence: C gets 0 and A gets 1. B is not named and keeps
  // 6 with its old stamp.
  reorder_context_note_lists(db(), "ctx", {"C", "A"});
  EXPECT_EQ(list_slot("C").substr(0, 2), "0|");
  EXPECT_EQ(list_slot("A").substr(0, 2), "1|");
  EXPECT_EQ(list_slot("B"), "6|100");

  struct Case {
    std::string bad_id;
    std::string error;
  };
  // "kid" lies under A while B and A are at the top, so it fails the shared-parent rule although
  // its context is right.
  const Case cases[] = {
      {"kid", "Custom Error: All reordered lists must share the same parent list"},
      {"X", "Custom Error: List does not belong to this context"},
      {"ghost", "RecordNotFound Error: List not found: ghost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad_id);
    // Puts every list back to 9 and the old stamp, so each round can tell the rows it wrote from
    // those left alone. The bad id comes last, so the writes of B at 0 and A at 1 have run before
    // the error and stay.
    db().execute("UPDATE session_context_note_lists SET order_index = 9, updated_at = 100");
    EXPECT_EQ(error_text([&] {
                reorder_context_note_lists(db(), "ctx", {"B", "A", c.bad_id});
              }),
              c.error);
    EXPECT_EQ(list_slot("B").substr(0, 2), "0|");
    EXPECT_EQ(list_slot("A").substr(0, 2), "1|");
    EXPECT_EQ(list_slot("C"), "9|100");
    // "ghost" has no row to read, so that round looks at "kid" instead, which must be untouched as
    // well.
    EXPECT_EQ(list_slot(c.bad_id == "ghost" ? "kid" : c.bad_id), "9|100");
  }

  const Rows before = everything();
  reorder_context_note_lists(db(), "ctx", {});
  EXPECT_EQ(everything(), before);
}

// Note lists: delete ----------------------------------------------------------------------------

TEST_F(ContextNotesTest, DeleteListTakesSubtreeAndMemberNotes) {
  // top ─ mid ─ leaf; side stays; "shared" is in leaf and in side; "loose" is in no list.
  add_list("top", 0);
  add_list("mid", 0, "top");
  add_list("leaf", 0, "mid");
  add_list("side", 1);
  add_note("in_top", 0);
  add_note("in_leaf", 1);
  add_note("shared", 2);
  add_note("in_side", 3);
  add_note("loose", 4);
  add_membership("top", "in_top");
  add_membership("leaf", "in_leaf");
  add_membership("leaf", "shared");
  // The second membership, in a list that survives, does not save the note. Deleting a list
  // deletes each note found anywhere in its subtree, and with it the note's memberships elsewhere.
  add_membership("side", "shared");
  add_membership("side", "in_side");
  const std::string context_stamp =
      scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'");

  delete_context_note_list(db(), "top");
  EXPECT_EQ(query(db(), "SELECT id FROM session_context_note_lists ORDER BY id"), Rows{"side"});
  // The survivors keep 3 and 4, and "side" stays at 1: neither notes nor lists are renumbered
  // after a deletion.
  EXPECT_EQ(query(db(), "SELECT id, order_index FROM session_context_notes ORDER BY id"),
            (Rows{"in_side|3", "loose|4"}));
  EXPECT_EQ(memberships(), Rows{"side:in_side"});
  EXPECT_EQ(list_slot("side"), "1|100");
  EXPECT_EQ(scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'"),
            context_stamp);

  const Rows before = everything();
  // An unknown list is silently accepted, as with deleting a note, whereas collapsing an unknown
  // list is an error.
  delete_context_note_list(db(), "no-such-list");
  EXPECT_EQ(everything(), before);
}

TEST_F(ContextNotesTest, DeleteListIsAllOrNothing) {
  add_list("top", 0);
  add_list("sub", 0, "top");
  add_note("a", 0);
  add_note("b", 1);
  add_membership("top", "a");
  add_membership("sub", "b");
  const Rows before = everything();

  // Each statement of the deletion in turn refuses; whatever ran before it is undone.
  const std::string triggers[] = {
      "BEFORE DELETE ON session_context_list_notes",
      "BEFORE DELETE ON session_context_notes WHEN OLD.id = 'b'",
      "BEFORE DELETE ON session_context_note_lists WHEN OLD.id = 'sub'",
  };
  // The WHEN clauses pick rows of the nested list: "b" is in "sub", not in "top". The refusals
  // therefore also show that the deletion reaches down the subtree before it fails.
  for (const std::string& trigger : triggers) {
    SCOPED_TRACE(trigger);
    db().execute("CREATE TEMP TRIGGER refuse " + trigger +
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(error_text([&] { delete_context_note_list(db(), "top"); }),
              "Execution Error: refused");
    EXPECT_EQ(everything(), before);
    // Frees the trigger name for the next round and leaves just one refusal active at a time.
    db().execute("DROP TRIGGER temp.refuse");
  }
}

TEST_F(ContextNotesTest, DeleteListEndsOnStoredParentLoop) {
  db().execute("PRAGMA foreign_keys = OFF;");
  add_list("P", 0, "Q");
  add_list("Q", 0, "P");
  db().execute("PRAGMA foreign_keys = ON;");
  add_note("n", 0);
  add_membership("Q", "n");
  // Going down from P finds Q, and going down from Q finds P again, so the walk ends only if a
  // list already seen is not followed twice. "n" is in Q alone, so its removal shows that the walk
  // did get past P.
  delete_context_note_list(db(), "P");
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM session_context_note_lists"), "0");
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM session_context_notes"), "0");
}

// Flat order ------------------------------------------------------------------------------------

TEST_F(ContextNotesTest, FlatOrderNumbersSectionsAndRewritesMemberships) {
  add_list("L1", 5);
  add_list("L2", 6, "L1");  // nested lists keep their parent and take the next number
  add_note("a", 9);
  add_note("b", 9);
  add_note("c", 9);
  add_note("d", 9);
  add_note("unnamed", 9);
  add_membership("L2", "a");
  add_membership("L1", "c");
  add_membership("L2", "c");
  add_membership("L1", "unnamed");
  const std::string context_stamp =
      scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'");

  // A list item opens a section, and the notes after it join that list, numbered from 0 again. "a"
  // comes before any list, so it gets 0 at the top level and loses its place in L2. L1 gets 0,
  // followed by "b" at 0 and "c" at 1; L2 gets 1, followed by "d" at 0. The kind "whatever" counts
  // as a note.
  reorder_context_notes_and_lists(db(), "ctx",
                                  {{"a", "note"},
                                   {"L1", "list"},
                                   {"b", "note"},
                                   {"c", "whatever"},
                                   {"L2", "list"},
                                   {"d", "note"}});
  EXPECT_EQ(query(db(), "SELECT id, order_index FROM session_context_note_lists ORDER BY id"),
            (Rows{"L1|0", "L2|1"}));
  EXPECT_EQ(scalar(db(),
                   "SELECT parent_list_id FROM session_context_note_lists "
                   "WHERE id = 'L2'"),
            "L1");
  EXPECT_EQ(query(db(), "SELECT id, order_index FROM session_context_notes ORDER BY id"),
            (Rows{"a|0", "b|0", "c|1", "d|0", "unnamed|9"}));
  // A named note ends up with at most one membership: "c" was in L1 and L2 and is now in L1 alone.
  // "unnamed" was not in the call, so it keeps both its membership and its index 9.
  EXPECT_EQ(memberships(), (Rows{"L1:b", "L1:c", "L1:unnamed", "L2:d"}));
  EXPECT_EQ(note_slot("unnamed"), "9|100");
  EXPECT_EQ(scalar(db(),
                   "SELECT count(DISTINCT updated_at) FROM session_context_notes "
                   "WHERE id != 'unnamed'"),
            "1");
  EXPECT_EQ(scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'"),
            context_stamp);

  // "List" is not "list": the item is read as a note (matching none) that takes position 0
  // and opens no section.
  db().execute("UPDATE session_context_note_lists SET order_index = 7 WHERE id = 'L1'");
  reorder_context_notes_and_lists(db(), "ctx", {{"L1", "List"}, {"b", "note"}});
  EXPECT_EQ(list_slot("L1").substr(0, 2), "7|");
  EXPECT_EQ(note_slot("b").substr(0, 2), "1|");
  // With no section open, "b" is a top-level note, so its membership in L1 is removed.
  EXPECT_EQ(memberships(), (Rows{"L1:c", "L1:unnamed", "L2:d"}));

  const Rows before = everything();
  reorder_context_notes_and_lists(db(), "ctx", {});
  EXPECT_EQ(everything(), before);
}

TEST_F(ContextNotesTest, FlatOrderSkipsItemsOfAnotherContext) {
  add_list("L", 3);
  add_list("X", 3, std::nullopt, "other");
  add_note("a", 9);
  add_note("b", 9);
  add_note("xn", 7, "other");
  add_note("xm", 8, "other");
  add_membership("X", "xn");
  add_membership("X", "xm");
  const Rows other_before =
      query(db(), "SELECT * FROM session_context_notes WHERE context_id = 'other' ORDER BY id");

  // X opens no section, so b follows L; xn takes no position; xm stays in its own list.
  reorder_context_notes_and_lists(
      db(), "ctx",
      {{"a", "note"}, {"X", "list"}, {"xn", "note"}, {"L", "list"}, {"xm", "note"}, {"b", "note"}});
  EXPECT_EQ(list_slot("X"), "3|100");
  // L gets 0, so the skipped X used up no list number. In the same way "b" gets 0 in L, although
  // "xm" stands between them in the call.
  EXPECT_EQ(list_slot("L").substr(0, 2), "0|");
  EXPECT_EQ(note_slot("a").substr(0, 2), "0|");
  EXPECT_EQ(note_slot("b").substr(0, 2), "0|");
  EXPECT_EQ(memberships(), (Rows{"L:b", "X:xm", "X:xn"}));
  EXPECT_EQ(
      query(db(), "SELECT * FROM session_context_notes WHERE context_id = 'other' ORDER BY id"),
      other_before);
}

TEST_F(ContextNotesTest, FlatOrderStopsAtRefusedMembershipKeepingEarlierItems) {
  add_note("a", 9);
  add_note("b", 9);
  add_list("L", 0);
  add_membership("L", "b");
  // "ghost" names no list, so b's membership insert is refused by the foreign key.
  const std::string text = error_text([&] {
    // An id that matches no list still opens a section, unlike a list known to belong to another
    // context. The mistake only shows when the next note is to be put into it.
    reorder_context_notes_and_lists(db(), "ctx", {{"a", "note"}, {"ghost", "list"}, {"b", "x"}});
  });
  EXPECT_THAT(text, ::testing::StartsWith("Execution Error: "));
  EXPECT_EQ(note_slot("a").substr(0, 2), "0|");
  // The index is written after the membership, so the refusal leaves "b" at 9. "a" was finished
  // earlier and keeps its 0, since the call as a whole is not rolled back.
  EXPECT_EQ(note_slot("b"), "9|100");
  // The membership delete that ran before the refused insert stays, as the steps are separate.
  EXPECT_TRUE(memberships().empty());
}

TEST_F(ContextNotesTest, OperationsJoinTheCallersTransaction) {
  add_list("L", 0);
  add_note("n", 0);
  const Rows before = everything();
  {
    // Leaving the scope without a commit rolls everything back. If an operation inside committed
    // on its own, its rows would survive and the final comparison would fail. An operation that is
    // all or nothing must therefore nest within a transaction that is already open.
    Transaction outer(db());
    create_context_note(db(), "ctx", "t", {}, {});
    move_context_note_to_list(db(), "n", "L");
    create_context_note_list(db(), "ctx", "t", std::nullopt);
    // L holds "n" by now, so this deletes the seeded list and the seeded note. The rollback has to
    // bring back deleted rows as well as remove new ones.
    delete_context_note_list(db(), "L");
    // no commit: the caller gives up
  }
  EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace tamsork_db
