// The parent rules of nested lists, shared by the three list tables, and note memberships.

#include "tamsork_db/list_nesting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "test_support.hpp"

namespace tamsork_db {
namespace {

using Validate = void (*)(Connection&, std::string_view, const std::optional<std::string>&,
                          const std::optional<std::string>&);

// One list table and the owner column and texts that differ between them.
struct Tree {
  const char* name;
  const char* table;
  const char* owner_column;
  const char* owner;        // the owner the checks run for
  const char* other_owner;  // a second owner of the same kind
  // Called with the connection, the owner, the list being edited (absent for a new one) and the
  // wanted parent (absent for top level).
  Validate validate;
  const char* not_owned;
  const char* across;
};

// Every TEST_P below runs once per entry, so a new list table is covered by adding a row here. The
// last two texts of an entry differ in use: the first is for a direct parent of another owner, the
// second for a foreign list further up.
const Tree kTrees[] = {
    {"context notes", "session_context_note_lists", "context_id", "c1", "c2",
     &validate_context_note_list_parent, "Parent list does not belong to this context",
     "Invalid parent assignment across contexts"},
    {"general notes", "project_note_lists", "project_id", "p1", "p2",
     &validate_project_note_list_parent, "Parent list does not belong to this notebook",
     "Invalid parent assignment across notebooks"},
    {"general tasks", "project_task_lists", "project_id", "p1", "p2",
     &validate_project_task_list_parent, "Parent list does not belong to this notebook",
     "Invalid parent assignment across notebooks"},
};

class ListNestingTest : public ::testing::TestWithParam<Tree> {
 protected:
  // Both contexts sit in notebook p1, so the context entry shows that lists are kept apart by
  // context and not merely by notebook.
  ListNestingTest() {
    ws_.add_notebook("p1");
    ws_.add_notebook("p2");
    ws_.add_context("c1", "p1");
    ws_.add_context("c2", "p1");
  }

  void add_list(const std::string& id, const std::string& owner,
                std::optional<std::string> parent = std::nullopt) {
    // Table and column names cannot be bound as SQL parameters, so they are joined into the text
    // from the fixed entries above, while the values are bound. The id doubles as the title, and
    // an absent parent is stored as NULL.
    const Tree& tree = GetParam();
    ws_.db()
        .prepare(std::string("INSERT INTO ") + tree.table + " (id, " + tree.owner_column +
                 ", title, parent_list_id, created_at, updated_at) VALUES (?, ?, ?, ?, 1, 1)")
        .bind_all(id, owner, id, parent)
        .run();
  }

  // Runs the check for the entry's own owner and turns the outcome into text: "no error" when it
  // returns, otherwise the full message with its kind in front.
  std::string check(std::optional<std::string> list, std::optional<std::string> parent) {
    return testing::error_text(
        [&] { GetParam().validate(ws_.db(), GetParam().owner, list, parent); });
  }

  testing::WorkspaceDb ws_;
};

TEST_P(ListNestingTest, ParentsMustBeOwnListsAndNeverCloseACycle) {
  const Tree& tree = GetParam();
  // top <- mid <- leaf, all of the owner; foreign belongs to the other owner.
  add_list("top", tree.owner);
  add_list("mid", tree.owner, "top");
  add_list("leaf", tree.owner, "mid");
  add_list("foreign", tree.other_owner);

  const std::string custom = "Custom Error: ";
  EXPECT_EQ(check(std::nullopt, std::nullopt), "no error");
  EXPECT_EQ(check(std::nullopt, "leaf"), "no error");  // a new list is nobody's ancestor
  // Moving leaf directly under top only shortens its chain, so top is a valid parent although it
  // is already an ancestor.
  EXPECT_EQ(check("leaf", "top"), "no error");
  EXPECT_EQ(check("top", "top"), custom + "A list cannot be its own parent");
  // The ancestors of leaf are mid and top, so this assignment would close the ring top -> leaf ->
  // mid -> top.
  EXPECT_EQ(check("top", "leaf"), custom + "Invalid parent assignment: would create a cycle");
  EXPECT_EQ(check("top", "foreign"), custom + tree.not_owned);
  // Here message() is compared, which lacks the "Custom Error: " prefix that the text from check
  // carries.
  EXPECT_EQ(
      testing::error_of([&] { tree.validate(ws_.db(), tree.owner, "top", "ghost"); })->message(),
      "Parent list not found: ghost");
}

TEST_P(ListNestingTest, BrokenAncestorsAreReportedNotWalkedForever) {
  const Tree& tree = GetParam();
  // Switched off so that a row may name a parent that is inserted later, as a names b, or not at
  // all, as orphan names missing.
  ws_.db().execute("PRAGMA foreign_keys = OFF");
  // a <-> b already form a loop; c hangs below it.
  add_list("a", tree.owner, "b");
  add_list("b", tree.owner, "a");
  add_list("new", tree.owner);
  add_list("orphan", tree.owner, "missing");
  add_list("mixed", tree.owner, "foreign");
  add_list("foreign", tree.other_owner);

  const std::string custom = "Custom Error: ";
  // The list new is not part of the loop, so comparing each ancestor with it would go a, b, a, b
  // without end. The check has to notice that it has met an ancestor before.
  EXPECT_EQ(check("new", "a"), custom + "Invalid parent assignment: detected existing cycle");
  EXPECT_EQ(
      testing::error_of([&] { tree.validate(ws_.db(), tree.owner, "new", "orphan"); })->message(),
      "Ancestor list not found while validating parent assignment: missing");
  // The direct parent mixed belongs to the right owner and passes the first ownership test. Its
  // own parent does not, which gives the second text instead of the one for a foreign direct
  // parent.
  EXPECT_EQ(check("new", "mixed"), custom + tree.across);
}

TEST_P(ListNestingTest, AFailedCheckLeavesNoReadOpenForTheCallersWrites) {
  const Tree& tree = GetParam();
  add_list("top", tree.owner);
  // Validation and the write that follows share one transaction, as a caller would run them, so a
  // statement left unfinished by a throwing check would still be around at the commit.
  Transaction transaction(ws_.db());
  EXPECT_NE(check("top", "top"), "no error");
  // No list x is stored, yet the check passes: it looks at the parent and its ancestors and does
  // not confirm that the edited list exists.
  EXPECT_EQ(check("x", "top"), "no error");
  // The write lock is ours and no statement is pending, so the commit goes through.
  add_list("after", tree.owner, "top");
  transaction.commit();
  EXPECT_EQ(testing::scalar(ws_.db(), std::string("SELECT parent_list_id FROM ") + tree.table +
                                          " WHERE id = 'after'"),
            "top");
}

INSTANTIATE_TEST_SUITE_P(AllListTables, ListNestingTest, ::testing::ValuesIn(kTrees),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "context notes" becomes "context_notes". The names must
                           // also stay distinct from each other.
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

TEST(NoteMembershipTest, MovingANoteReplacesEveryMembership) {
  testing::WorkspaceDb ws;
  ws.add_notebook("p1");
  ws.add_context("c1", "p1");
  Connection& db = ws.db();
  // The note starts in both lists, so the move to b has two rows to deal with, one of which
  // already points at b.
  db.execute(
      "INSERT INTO session_context_notes (id, context_id, title, note_type, created_at,"
      " updated_at) VALUES ('n', 'c1', 't', 'note', 1, 1);"
      "INSERT INTO session_context_note_lists (id, context_id, title, created_at, updated_at)"
      " VALUES ('a', 'c1', 'A', 1, 1), ('b', 'c1', 'B', 1, 1);"
      "INSERT INTO session_context_list_notes (list_id, note_id, created_at)"
      " VALUES ('a', 'n', 1), ('b', 'n', 2);");
  // The single row left carries time 7 and not the old 2, so even the membership in the target
  // list is written anew.
  set_context_note_list(db, "n", "b", 7);
  EXPECT_EQ(testing::query(db, "SELECT list_id, created_at FROM session_context_list_notes"),
            (testing::Rows{"b|7"}));
  // Without a target list the note ends up in no list at all.
  set_context_note_list(db, "n", std::nullopt, 8);
  EXPECT_TRUE(testing::query(db, "SELECT * FROM session_context_list_notes").empty());

  db.execute(
      "INSERT INTO project_notes (id, project_id, title, note_type, created_at, updated_at)"
      " VALUES ('g', 'p1', 't', 'note', 1, 1);"
      "INSERT INTO project_note_lists (id, project_id, title, created_at, updated_at)"
      " VALUES ('gl', 'p1', 'G', 1, 1);");
  // This note has no membership yet, so the call also has to work when there is nothing to
  // replace.
  set_project_note_list_membership(db, "g", "gl", 9);
  EXPECT_EQ(testing::query(db, "SELECT list_id, note_id, created_at FROM project_list_notes"),
            (testing::Rows{"gl|g|9"}));

  // The statement is handed over prepared but not stepped; the helper does the stepping and
  // collects the ids.
  auto ids = db.prepare("SELECT note_id FROM project_list_notes");
  EXPECT_EQ(note_ids_from_rows(ids), (std::vector<std::string>{"g"}));
}

TEST(ListSubtreeTest, GathersEveryLevelOnceEvenThroughAStoredLoop) {
  testing::WorkspaceDb ws;
  ws.add_notebook("p1");
  ws.add_context("c1", "p1");
  Connection& db = ws.db();
  // Four tables take part here, one more than in the parent checks above: the task lists of a
  // context have a subtree function too.
  const struct {
    const char* table;
    std::vector<std::string> (*subtree)(Connection&, std::string_view);
    const char* owner_column;
    const char* owner;
  } tables[] = {{"project_note_lists", &project_note_list_subtree, "project_id", "p1"},
                {"project_task_lists", &project_task_list_subtree, "project_id", "p1"},
                {"session_context_note_lists", &context_note_list_subtree, "context_id", "c1"},
                {"session_context_task_lists", &context_task_list_subtree, "context_id", "c1"}};
  db.execute("PRAGMA foreign_keys = OFF");
  for (const auto& t : tables) {
    // root <- a <- a1, root <- b; loop1 <-> loop2 hangs below b; stray stands apart.
    const std::string o = std::string("'") + t.owner + "'";
    db.execute(std::string("INSERT INTO ") + t.table + " (id, " + t.owner_column +
               ", title, parent_list_id, created_at, updated_at) VALUES"
               " ('root', " +
               o + ", 'r', NULL, 1, 1), ('a', " + o +
               ", 'a', 'root', 1, 1),"
               " ('b', " +
               o + ", 'b', 'root', 1, 1), ('a1', " + o +
               ", 'a1', 'a', 1, 1),"
               " ('loop1', " +
               o + ", 'l1', 'loop2', 1, 1), ('loop2', " + o + ", 'l2', 'loop1', 1, 1), ('stray', " +
               o + ", 's', NULL, 1, 1)");
    // loop1 and loop2 name only each other as parent and stray names none, so the walk from root
    // finds root, a, b and a1.
    std::vector<std::string> ids = t.subtree(db, "root");
    // Stops the test before the indexing and the partial sort below could run past a shorter
    // result.
    ASSERT_EQ(ids.size(), 4u) << t.table;
    EXPECT_EQ(ids[0], "root");
    // Only positions 1 and 2 are sorted, since the end of the range is exclusive. The siblings a
    // and b may come in either order, but root must be first and a1, one level deeper, must be
    // last.
    std::sort(ids.begin() + 1, ids.begin() + 3);
    EXPECT_EQ(ids, (std::vector<std::string>{"root", "a", "b", "a1"})) << t.table;
    // Starting inside the loop must end after each member is gathered once; their order is left
    // open by sorting the whole result.
    ids = t.subtree(db, "loop1");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"loop1", "loop2"})) << t.table;
    // The starting id is returned without a check that it exists, so a caller cannot use an empty
    // result to detect an unknown list.
    EXPECT_EQ(t.subtree(db, "ghost"), (std::vector<std::string>{"ghost"})) << t.table;
  }
}

}  // namespace
}  // namespace tamsork_db
