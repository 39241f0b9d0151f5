// The note move commands called as the page calls them: scope arguments, the replies' JSON and
// the error texts, with the database checked afterwards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

using testing::DbCommandHarness;
using Strings = std::vector<std::string>;

// Notebook "nb" with contexts c1 and c2, notebook "nb2" with context x1.
//   c1: list L1 > L1a; notes n1 (top), n2 (in L1), n3 (in L1a)
//   c2: list M1
//   nb: general list P1; general note p1 (top)
class NoteMoveCommandsTest : public testing::DbCommandTest {
 protected:
  // The values are chosen so that a row can be recognised after a move: context notes were created
  // at 7, the general note at 8, and the two list links at 3 and 4.
  NoteMoveCommandsTest() {
    h_.add_notebook("nb", h_.dir() / "atlas");
    h_.add_notebook("nb2", h_.dir() / "borealis");
    // Parents go in before the rows that refer to them: contexts, then lists with L1 ahead of L1a,
    // then notes, and the links between lists and notes after both.
    exec(
        "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at) "
        "VALUES ('c1', 'nb', 'c1', 'active', 1, 1), ('c2', 'nb', 'c2', 'active', 1, 1), "
        "('x1', 'nb2', 'x1', 'active', 1, 1);"
        "INSERT INTO session_context_note_lists (id, context_id, title, parent_list_id, "
        "order_index, created_at, updated_at) VALUES ('L1', 'c1', 'L1', NULL, 0, 1, 1), "
        "('L1a', 'c1', 'L1a', 'L1', 0, 1, 1), ('M1', 'c2', 'M1', NULL, 0, 1, 1);"
        "INSERT INTO project_note_lists (id, project_id, title, order_index, created_at, "
        "updated_at) VALUES ('P1', 'nb', 'P1', 0, 1, 1);"
        "INSERT INTO session_context_notes (id, context_id, title, order_index, note_type, "
        "created_at, updated_at) VALUES ('n1', 'c1', 'one', 0, 'note', 7, 7), "
        "('n2', 'c1', 'two', 0, 'flag', 7, 7), ('n3', 'c1', 'three', 0, 'idea', 7, 7);"
        "INSERT INTO session_context_list_notes (list_id, note_id, created_at) "
        "VALUES ('L1', 'n2', 3), ('L1a', 'n3', 4);"
        "INSERT INTO project_notes (id, project_id, title, order_index, note_type, created_at, "
        "updated_at) VALUES ('p1', 'nb', 'gen', 0, 'note', 8, 8);");
  }

  // Covers the notes, the lists and the links of both scopes, the tables that a move could write
  // to.
  Strings everything() {
    Strings all;
    for (const char* table :
         {"session_context_notes", "project_notes", "session_context_note_lists",
          "project_note_lists", "session_context_list_notes", "project_list_notes"}) {
      // Sorting by the first two columns works for all six tables, including the link tables,
      // whose rows are told apart by list and note together.
      for (auto& row : rows(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2")) {
        // The table's name is part of each line, so a row that merely changed tables makes a
        // difference too. The parentheses matter: they form a std::string first, as two plain
        // character pointers can't be added.
        all.push_back(table + (": " + row));
      }
    }
    return all;
  }
};

// Sends notes out of a context and brings one of them back, reading both sides after each step.
TEST_F(NoteMoveCommandsTest, MovingNotesRepliesTheCountAndKeepsTheIds) {
  // Into a general list: the notes keep their ids and stand on top in the given order.
  EXPECT_EQ(h_.ok("db_move_notes", {{"noteIds", {"n1", "n2"}},
                                    {"sourceScope", "context"},
                                    {"targetScope", "project"},
                                    {"targetContextId", nullptr},
                                    {"targetProjectId", "nb"},
                                    {"targetListId", "P1"}})
                .dump(),
            R"({"movedCount":2})");
  // The left join keeps p1, which is in no list, with NULL in the last column. The positions
  // follow the order of noteIds, n1 at 0 and n2 at 1, and the creation time 7 has come along from
  // the context table.
  EXPECT_EQ(rows("SELECT n.id, n.title, n.note_type, n.order_index, n.created_at, m.list_id "
                 "FROM project_notes n LEFT JOIN project_list_notes m ON m.note_id = n.id "
                 "ORDER BY n.id"),
            (Strings{"n1|one|note|0|7|P1", "n2|two|flag|1|7|P1", "p1|gen|note|0|8|NULL"}));
  // The moved notes are gone from the source table, so what happened was a move and not a copy.
  EXPECT_EQ(rows("SELECT id FROM session_context_notes"), Strings{"n3"});

  // And back into a context, with absent optional keys and the scopes in their object form.
  EXPECT_EQ(h_.ok("db_move_notes", {{"noteIds", {"n2"}},
                                    {"sourceScope", {{"project", nullptr}}},
                                    {"targetScope", {{"context", nullptr}}},
                                    {"targetContextId", "c2"}})["movedCount"],
            1);
  // After two moves the creation time is still 7, and the note stands first in c2.
  EXPECT_EQ(rows("SELECT context_id, order_index, created_at FROM session_context_notes "
                 "WHERE id = 'n2'"),
            Strings{"c2|0|7"});
  // No target list was named, so the note lands at the top level and its old link hasn't come
  // back.
  EXPECT_EQ(rows("SELECT * FROM session_context_list_notes WHERE note_id = 'n2'"), Strings{});

  // No ids: nothing to check, nothing moved.
  EXPECT_EQ(
      h_.ok("db_move_notes",
            {{"noteIds", Json::array()}, {"sourceScope", "context"}, {"targetScope", "context"}})
          .dump(),
      R"({"movedCount":0})");
}

// Moves a nested list within contexts, then takes its inner list to the general lists and back.
// Later steps start from where the earlier ones left the rows.
TEST_F(NoteMoveCommandsTest, MovingAListRepliesWhatMovedInKeyOrder) {
  // With a context as the destination, targetProjectId doesn't count: nb2 is another notebook than
  // that of c2, and the move still succeeds.
  const Json reply = h_.ok("db_move_note_list", {{"listId", "L1"},
                                                 {"sourceScope", "context"},
                                                 {"targetScope", "context"},
                                                 {"targetContextId", "c2"},
                                                 {"targetProjectId", "nb2"},
                                                 {"targetParentListId", "M1"}});
  // Iterating over the items shows the keys in the order in which the reply holds them.
  Strings keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"movedListIds", "movedNoteIds", "affectedContextIds", "movedCount"}));
  // The moved list comes first and the list nested in it after it.
  EXPECT_EQ(reply["movedListIds"], Json({"L1", "L1a"}));
  // The order of the notes isn't part of what is promised here, so the test accepts either.
  EXPECT_THAT(reply["movedNoteIds"].get<Strings>(), ::testing::UnorderedElementsAre("n2", "n3"));
  // Both ends of the move are named, the source context before the target.
  EXPECT_EQ(reply["affectedContextIds"], Json({"c1", "c2"}));
  EXPECT_EQ(reply["movedCount"], 2);
  // Just L1 gets a new parent, M1. L1a still hangs below L1, but its context has to change with
  // it, or the tree would span two contexts.
  EXPECT_EQ(rows("SELECT id, context_id, parent_list_id, order_index FROM "
                 "session_context_note_lists ORDER BY id"),
            (Strings{"L1|c2|M1|0", "L1a|c2|L1|0", "M1|c2|NULL|0"}));
  // n1 was in c1 but in none of the moved lists, so it stays there.
  EXPECT_EQ(rows("SELECT id, context_id FROM session_context_notes ORDER BY id"),
            (Strings{"n1|c1", "n2|c2", "n3|c2"}));

  // Into the general lists and back, the same ids all the way.
  EXPECT_EQ(h_.ok("db_move_note_list", {{"listId", "L1a"},
                                        {"sourceScope", "context"},
                                        {"targetScope", "project"},
                                        {"targetProjectId", "nb"}})
                .dump(),
            R"({"movedListIds":["L1a"],"movedNoteIds":["n3"],"affectedContextIds":["c2"],)"
            R"("movedCount":1})");
  // The link is carried into the other scope's table with its own creation time, 4.
  EXPECT_EQ(rows("SELECT list_id, note_id, created_at FROM project_list_notes"),
            Strings{"L1a|n3|4"});
  // General lists belong to no context, so a move from there reports just the target.
  EXPECT_EQ(h_.ok("db_move_note_list", {{"listId", "L1a"},
                                        {"sourceScope", "project"},
                                        {"targetScope", "context"},
                                        {"targetContextId", "c1"}})["affectedContextIds"],
            Json({"c1"}));
  // L1's link was untouched by the last two moves, and n3's has come back with the time 4 it
  // started with.
  EXPECT_EQ(rows("SELECT list_id, note_id, created_at FROM session_context_list_notes "
                 "ORDER BY 1"),
            (Strings{"L1|n2|3", "L1a|n3|4"}));
}

// Covers refusals by the move itself, which depend on the rows set up above, and refusals of the
// arguments.
TEST_F(NoteMoveCommandsTest, RefusalsReplyTheirTextAndChangeNothing) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // In the second case p1 exists, but as a general note, so it isn't found among the context
  // notes, and n1 beside it must stay put as well. Moving L1 below L1a would make the list its own
  // ancestor. Context x1 belongs to nb2, so naming it as the target crosses notebooks without any
  // project id being given. Scope names are matched by case, which is why "Context" is refused.
  const Case cases[] = {
      {"db_move_notes",
       {{"noteIds", {"n1"}},
        {"sourceScope", "context"},
        {"targetScope", "project"},
        {"targetProjectId", "nb2"}},
       "Failed to move notes: Custom Error: Cross-notebook moves are not supported"},
      {"db_move_notes",
       {{"noteIds", {"p1", "n1"}},
        {"sourceScope", "context"},
        {"targetScope", "context"},
        {"targetContextId", "c2"}},
       "Failed to move notes: RecordNotFound Error: Context note not found: p1"},
      {"db_move_notes",
       {{"noteIds", {"n1"}},
        {"sourceScope", "context"},
        {"targetScope", "context"},
        {"targetContextId", "c2"},
        {"targetListId", ""}},
       "Failed to move notes: RecordNotFound Error: List not found: "},
      {"db_move_notes",
       {{"noteIds", {"n1"}},
        {"sourceScope", "context"},
        {"targetScope", "context"},
        {"targetProjectId", "nb"}},
       "Failed to move notes: Custom Error: Context destination requires target_context_id"},
      {"db_move_note_list",
       {{"listId", "L1"},
        {"sourceScope", "context"},
        {"targetScope", "context"},
        {"targetContextId", "c1"},
        {"targetParentListId", "L1a"}},
       "Failed to move note list: Custom Error: Cannot move a list into itself or one of its "
       "descendants"},
      {"db_move_note_list",
       {{"listId", "L1"},
        {"sourceScope", "project"},
        {"targetScope", "project"},
        {"targetProjectId", "nb"}},
       "Failed to move note list: RecordNotFound Error: Project note list not found: L1"},
      {"db_move_note_list",
       {{"listId", "L1"},
        {"sourceScope", "context"},
        {"targetScope", "context"},
        {"targetContextId", "x1"}},
       "Failed to move note list: Custom Error: Cross-notebook moves are not supported"},
      // Arguments are refused before the database is reached.
      {"db_move_notes",
       {{"noteIds", {"n1"}}, {"sourceScope", "Context"}, {"targetScope", "context"}},
       "invalid args `sourceScope` for command `db_move_notes`: unknown variant `Context`, "
       "expected `context` or `project`"},
      {"db_move_note_list",
       {{"listId", "L1"}, {"sourceScope", "context"}, {"targetScope", 1}},
       "invalid args `targetScope` for command `db_move_note_list`: invalid type: integer `1`, "
       "expected enum MoveScope"},
      {"db_move_note_list",
       {{"sourceScope", "context"}, {"targetScope", "context"}},
       "command db_move_note_list missing required key listId"},
      {"db_move_notes",
       {{"noteIds", "n1"}, {"sourceScope", "context"}, {"targetScope", "context"}},
       "invalid args `noteIds` for command `db_move_notes`: invalid type: string \"n1\", "
       "expected a sequence"},
  };
  // One snapshot serves all the cases, as none of them may change anything. If one did, the later
  // cases would fail too, so look at the first failure.
  const Strings before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Compares just the end of the text, so a case may leave out the beginning, as the one with
    // the missing listId does.
    EXPECT_THAT(h_.error(c.command, c.args), ::testing::EndsWith(c.error));
    EXPECT_EQ(everything(), before);
  }
}

}  // namespace
}  // namespace tamsork::commands
