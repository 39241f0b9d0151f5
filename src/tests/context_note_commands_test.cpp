// The commands of a context's notes and note lists, called as the page calls them: arguments by
// key, the answer's JSON with its keys in order, and each command's error text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

using testing::DbCommandHarness;
using Strings = std::vector<std::string>;
using testing::keys_of;

Json item(const std::string& id, const std::string& kind) {
  return Json{{"id", id}, {"kind", kind}};
}

// Contexts "ctx" and "other" of notebook "nb", both stamped at second 1.
class ContextNoteCommandsTest : public testing::DbCommandTest {
 protected:
  // The notebook is registered before its contexts because their rows refer to it. The fixed stamp
  // of 1 lets a test see whether a command touched a context, as a newly stamped one would no
  // longer read 1.
  ContextNoteCommandsTest() {
    h_.add_notebook("nb", h_.dir() / "atlas");
    exec(
        "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at) "
        "VALUES ('ctx', 'nb', 'ctx', 'active', 1, 1), ('other', 'nb', 'other', 'active', 1, 1)");
  }

  // Every note, list and membership row and the contexts' stamps.
  Strings everything() {
    // Sorted by id, so two snapshots compare equal when the content is equal. Notes and lists are
    // taken with all columns, contexts with just their stamps.
    auto all = rows("SELECT * FROM session_context_notes ORDER BY id");
    for (auto& row : rows("SELECT * FROM session_context_note_lists ORDER BY id")) {
      all.push_back(row);
    }
    for (auto& row :
         rows("SELECT list_id, note_id FROM session_context_list_notes ORDER BY 1, 2")) {
      all.push_back(row);
    }
    for (auto& row : rows("SELECT id, updated_at FROM session_contexts ORDER BY id")) {
      all.push_back(row);
    }
    return all;
  }
  // Creates a list and returns its id. A null parent is sent as an explicit null and means the top
  // level; a list without siblings starts at 0, and a new one goes in front of those already
  // there.
  std::string create_list(const std::string& title, Json parent = nullptr,
                          const std::string& context = "ctx") {
    return h_.ok("db_create_context_note_list",
                 {{"contextId", context}, {"title", title}, {"parentListId", parent}})["id"];
  }
  std::string create_note(const std::string& title, const std::string& context = "ctx") {
    return h_.ok("db_create_context_note", {{"contextId", context}, {"title", title}})["id"];
  }
};

const Strings kNoteKeys{"id",       "contextId", "title",     "description", "orderIndex",
                        "noteType", "listId",    "createdAt", "updatedAt"};
const Strings kListKeys{"id",          "contextId",  "title",     "parentListId",
                        "isCollapsed", "orderIndex", "createdAt", "updatedAt"};

// Follows one note through creation, a move into a list, an update, a reorder and deletion. The
// steps build on each other, so the indices checked late, such as 1 for the note in its list, come
// from the steps before.
TEST_F(ContextNoteCommandsTest, NoteCommandsAnswerWithTheNoteRecord) {
  Json created = h_.ok("db_create_context_note", {{"contextId", "ctx"},
                                                  {"title", " Draft "},
                                                  {"description", nullptr},
                                                  {"noteType", " Objective "}});
  EXPECT_EQ(keys_of(created), kNoteKeys);
  const std::string id = created["id"];
  EXPECT_EQ(created["contextId"], "ctx");
  EXPECT_EQ(created["title"], " Draft ");
  EXPECT_EQ(created["description"], nullptr);
  EXPECT_EQ(created["orderIndex"], 0);
  // The text " Objective " is answered as idea, while the title above keeps its spaces. The column
  // read below shows that the type was replaced before it was stored and not just in the answer.
  EXPECT_EQ(created["noteType"], "idea");
  EXPECT_EQ(created["listId"], nullptr);
  EXPECT_EQ(created["createdAt"], created["updatedAt"]);
  EXPECT_EQ(sql("SELECT note_type FROM session_context_notes"), "idea");

  const std::string list = create_list("L");
  Json moved = h_.ok("db_move_context_note_to_list", {{"noteId", id}, {"listId", list}});
  EXPECT_EQ(keys_of(moved), kNoteKeys);
  EXPECT_EQ(moved["listId"], list);
  EXPECT_EQ(moved["orderIndex"], 0);

  Json updated = h_.ok("db_update_context_note",
                       {{"noteId", id}, {"title", "Final"}, {"description", "body"}});
  EXPECT_EQ(keys_of(updated), kNoteKeys);
  EXPECT_EQ(updated["title"], "Final");
  EXPECT_EQ(updated["description"], "body");
  EXPECT_EQ(updated["noteType"], "idea");  // kept without `noteType`
  // Updating a note leaves its list alone. A list update differs: without parentListId it takes
  // the list out of its parent.
  EXPECT_EQ(updated["listId"], list);
  EXPECT_EQ(updated["createdAt"], created["createdAt"]);

  // The reorder takes a top-level note and one inside a list together and numbers them by their
  // place in the array: top gets 0 and id gets 1, though id is the only note in its list.
  const std::string top = create_note("top");
  h_.ok("db_reorder_context_notes",
        {{"contextId", "ctx"}, {"noteIdsInOrder", Json::array({top, id})}});
  Json listed = h_.ok("db_get_context_notes", {{"contextId", "ctx"}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(keys_of(listed[0]), kNoteKeys);
  EXPECT_EQ(listed[0]["id"], top);
  EXPECT_EQ(listed[0]["listId"], nullptr);
  EXPECT_EQ(listed[1]["id"], id);
  EXPECT_EQ(listed[1]["listId"], list);
  EXPECT_EQ(listed[1]["orderIndex"], 1);
  EXPECT_EQ(h_.ok("db_get_context_notes", {{"contextId", "other"}}), Json::array());
  EXPECT_EQ(h_.ok("db_get_context_notes", {{"contextId", "ghost"}}), Json::array());

  // Back to the top without `listId`: first there, the other top-level note moves down.
  Json back = h_.ok("db_move_context_note_to_list", {{"noteId", id}});
  EXPECT_EQ(back["listId"], nullptr);
  EXPECT_EQ(sql("SELECT order_index FROM session_context_notes WHERE id = '" + top + "'"), "1");

  EXPECT_EQ(h_.ok("db_delete_context_note", {{"noteId", id}}), nullptr);
  // Deleting the same id again answers null too, so a repeated delete is no error.
  EXPECT_EQ(h_.ok("db_delete_context_note", {{"noteId", id}}), nullptr);
  EXPECT_EQ(sql("SELECT count(*) FROM session_context_notes"), "1");
  // Nothing here stamps the context.
  EXPECT_EQ(rows("SELECT updated_at FROM session_contexts"), (Strings{"1", "1"}));
}

TEST_F(ContextNoteCommandsTest, ListCommandsAnswerWithTheListRecord) {
  Json a = h_.ok("db_create_context_note_list", {{"contextId", "ctx"}, {"title", ""}});
  EXPECT_EQ(keys_of(a), kListKeys);
  EXPECT_EQ(a["contextId"], "ctx");
  EXPECT_EQ(a["title"], "");
  EXPECT_EQ(a["parentListId"], nullptr);
  EXPECT_EQ(a["isCollapsed"], false);
  EXPECT_EQ(a["orderIndex"], 0);
  const std::string b = create_list("B");
  // child goes below b and so does not count among the top-level lists: a moved from 0 to 1 when b
  // was put in front of it, and stays at 1.
  const std::string child = create_list("child", b);
  EXPECT_EQ(sql("SELECT order_index FROM session_context_note_lists WHERE id = '" +
                a["id"].get<std::string>() + "'"),
            "1");

  Json collapsed =
      h_.ok("db_toggle_context_note_list_collapsed", {{"listId", child}, {"isCollapsed", true}});
  EXPECT_EQ(keys_of(collapsed), kListKeys);
  EXPECT_EQ(collapsed["isCollapsed"], true);
  EXPECT_EQ(collapsed["parentListId"], b);
  // Sending true twice keeps it true: the command sets the given value and does not flip the
  // stored one, whatever its name suggests.
  EXPECT_EQ(h_.ok("db_toggle_context_note_list_collapsed",
                  {{"listId", child}, {"isCollapsed", true}})["isCollapsed"],
            true);

  // Without `parentListId` the list goes to the top level, keeping its index.
  Json updated = h_.ok("db_update_context_note_list", {{"listId", child}, {"title", "renamed"}});
  EXPECT_EQ(keys_of(updated), kListKeys);
  EXPECT_EQ(updated["title"], "renamed");
  EXPECT_EQ(updated["parentListId"], nullptr);
  // The 0 comes from its place below b. At the top level b holds 0 as well, so the two share an
  // index until the reorder below gives out new ones.
  EXPECT_EQ(updated["orderIndex"], 0);
  EXPECT_EQ(updated["isCollapsed"], true);

  // This works because the update above made child a sibling of a and b; a reorder across
  // different parents is refused. The titles then read renamed 0, the untitled list 1 and B 2.
  EXPECT_EQ(h_.ok("db_reorder_context_note_lists",
                  {{"contextId", "ctx"}, {"listIdsInOrder", Json::array({child, a["id"], b})}}),
            nullptr);
  EXPECT_EQ(rows("SELECT title FROM session_context_note_lists ORDER BY order_index"),
            (Strings{"renamed", "", "B"}));

  // Deleting B takes its sublist and the notes of both.
  const std::string sub = create_list("sub", b);
  const std::string in_b = create_note("in b");
  const std::string in_sub = create_note("in sub");
  const std::string kept = create_note("kept");
  h_.ok("db_move_context_note_to_list", {{"noteId", in_b}, {"listId", b}});
  h_.ok("db_move_context_note_to_list", {{"noteId", in_sub}, {"listId", sub}});
  EXPECT_EQ(h_.ok("db_delete_context_note_list", {{"listId", b}}), nullptr);
  EXPECT_EQ(rows("SELECT title FROM session_context_notes"), (Strings{"kept"}));
  EXPECT_EQ(rows("SELECT title FROM session_context_note_lists ORDER BY title"),
            (Strings{"", "renamed"}));
  EXPECT_EQ(sql("SELECT count(*) FROM session_context_list_notes"), "0");
  // Deleting an unknown list answers null, whereas renaming or collapsing one reports it as not
  // found.
  EXPECT_EQ(h_.ok("db_delete_context_note_list", {{"listId", "ghost"}}), nullptr);
  EXPECT_EQ(rows("SELECT updated_at FROM session_contexts"), (Strings{"1", "1"}));
}

// Runs a table of calls that must fail on one shared set of rows, comparing a snapshot before and
// after. A reorder that fails halfway is checked apart, since it does leave writes behind.
TEST_F(ContextNoteCommandsTest, FailuresCarryTheCommandsPrefixAndChangeNothing) {
  // sub lies below l so that making sub the parent of l would close a circle. The foreign list and
  // note belong to other and are passed with ctx or its notes, to be refused as not belonging.
  const std::string l = create_list("L");
  const std::string sub = create_list("sub", l);
  const std::string foreign_list = create_list("F", nullptr, "other");
  const std::string foreign_note = create_note("f", "other");
  const std::string note = create_note("n");

  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Updating, moving or reordering with the id ghost gives a "not found" text from the command.
  // Creating in context ghost is refused by the database's foreign key instead, which shows as an
  // Execution Error.
  const Case cases[] = {
      {"db_update_context_note",
       {{"noteId", "ghost"}, {"title", "t"}},
       "Failed to update context note: RecordNotFound Error: Note not found: ghost"},
      {"db_move_context_note_to_list",
       {{"noteId", note}, {"listId", foreign_list}},
       "Failed to move context note to list: Custom Error: List does not belong to this context"},
      {"db_move_context_note_to_list",
       {{"noteId", note}, {"listId", ""}},
       "Failed to move context note to list: RecordNotFound Error: List not found: "},
      {"db_move_context_note_to_list",
       {{"noteId", "ghost"}},
       "Failed to move context note to list: RecordNotFound Error: Note not found: ghost"},
      {"db_reorder_context_notes",
       {{"contextId", "ctx"}, {"noteIdsInOrder", Json::array({foreign_note})}},
       "Failed to reorder context notes: Custom Error: Note does not belong to this map"},
      {"db_reorder_context_notes",
       {{"contextId", "ctx"}, {"noteIdsInOrder", Json::array({"ghost"})}},
       "Failed to reorder context notes: RecordNotFound Error: Note not found: ghost"},
      {"db_create_context_note_list",
       {{"contextId", "ctx"}, {"title", "t"}, {"parentListId", ""}},
       "Failed to create context note list: RecordNotFound Error: Parent list not found: "},
      {"db_create_context_note_list",
       {{"contextId", "ctx"}, {"title", "t"}, {"parentListId", foreign_list}},
       "Failed to create context note list: Custom Error: Parent list does not belong to this "
       "context"},
      {"db_update_context_note_list",
       {{"listId", l}, {"title", "t"}, {"parentListId", sub}},
       "Failed to update context note list: Custom Error: Invalid parent assignment: would create "
       "a cycle"},
      {"db_update_context_note_list",
       {{"listId", l}, {"title", "t"}, {"parentListId", l}},
       "Failed to update context note list: Custom Error: A list cannot be its own parent"},
      {"db_update_context_note_list",
       {{"listId", "ghost"}, {"title", "t"}},
       "Failed to update context note list: RecordNotFound Error: List not found: ghost"},
      {"db_toggle_context_note_list_collapsed",
       {{"listId", "ghost"}, {"isCollapsed", true}},
       "Failed to toggle context note list collapsed: RecordNotFound Error: List not found: "
       "ghost"},
      {"db_reorder_context_note_lists",
       {{"contextId", "ctx"}, {"listIdsInOrder", Json::array({foreign_list})}},
       "Failed to reorder context note lists: Custom Error: List does not belong to this context"},
      {"db_create_context_note",
       {{"contextId", "ghost"}, {"title", "t"}},
       "Failed to create context note: Execution Error: FOREIGN KEY constraint failed"},
      {"db_create_context_note_list",
       {{"contextId", "ghost"}, {"title", "t"}},
       "Failed to create context note list: Execution Error: FOREIGN KEY constraint failed"},
      // Arguments are refused before the database is reached.
      {"db_create_context_note",
       {{"contextId", "ctx"}},
       "invalid args `title` for command `db_create_context_note`: command "
       "db_create_context_note missing required key title"},
      {"db_update_context_note",
       {{"noteId", note}, {"title", "t"}, {"noteType", 3}},
       "invalid args `noteType` for command `db_update_context_note`: invalid type: integer `3`, "
       "expected a string"},
      {"db_toggle_context_note_list_collapsed",
       {{"listId", l}, {"isCollapsed", "yes"}},
       "invalid args `isCollapsed` for command `db_toggle_context_note_list_collapsed`: invalid "
       "type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const Strings before = everything();
    EXPECT_EQ(h_.error(c.command, c.args), c.error);
    EXPECT_EQ(everything(), before);
  }

  // A reorder keeps the lists it wrote before the misfit.
  exec("UPDATE session_context_note_lists SET order_index = 9");
  // 9 lies outside what a reorder of three lists would write, so a row that was not reached can be
  // told by it.
  const std::string top2 = create_list("top2");
  EXPECT_EQ(h_.error("db_reorder_context_note_lists",
                     {{"contextId", "ctx"}, {"listIdsInOrder", Json::array({l, top2, sub})}}),
            "Failed to reorder context note lists: Custom Error: All reordered lists must share "
            "the same parent list");
  // l and top2 are top-level lists and were written as 0 and 1. sub lies below l, so the command
  // stopped there and left its 9; the error does not undo the first two.
  EXPECT_EQ(rows("SELECT title, order_index FROM session_context_note_lists "
                 "WHERE context_id = 'ctx' ORDER BY title"),
            (Strings{"L|0", "sub|9", "top2|1"}));
}

// A flat order is the context's tree read from top to bottom: a list entry opens a list and the
// notes after it become its members, counted from 0. Entries of another context are passed over
// without taking an index.
TEST_F(ContextNoteCommandsTest, FlatOrderTakesObjectsOrPairsAndSkipsOtherContexts) {
  const std::string k = create_list("K");
  const std::string foreign_list = create_list("F", nullptr, "other");
  const std::string a = create_note("A");
  const std::string b = create_note("B");
  const std::string c = create_note("C");
  const std::string foreign_note = create_note("X", "other");
  h_.ok("db_move_context_note_to_list", {{"noteId", foreign_note}, {"listId", foreign_list}});
  const Strings other_before = rows(
      "SELECT id || order_index || updated_at FROM session_context_notes "
      "WHERE context_id = 'other' UNION ALL SELECT id || order_index || updated_at "
      "FROM session_context_note_lists WHERE context_id = 'other'");

  // The entries are A, list K, foreign X, B, foreign F and C, in the forms accepted: an object,
  // with unknown keys ignored and its keys in either order, or a pair of id and kind.
  EXPECT_EQ(h_.ok("db_reorder_context_notes_and_lists",
                  {{"contextId", "ctx"},
                   {"flatOrder", Json::array({Json{{"id", a}, {"kind", "note"}, {"extra", 1}},
                                              Json::array({k, "list"}), item(foreign_note, "note"),
                                              Json::array({b, "note"}), item(foreign_list, "list"),
                                              Json{{"kind", "note"}, {"id", c}}})}}),
            nullptr);
  // A comes before a list and keeps the top level with 0. After K the count starts again, so B
  // gets 0 and C gets 1; X and F, on either side of B, use up no number.
  EXPECT_EQ(rows("SELECT title, order_index FROM session_context_notes "
                 "WHERE context_id = 'ctx' ORDER BY title"),
            (Strings{"A|0", "B|0", "C|1"}));
  // C follows F in the order yet lands in K, because a skipped foreign list does not become the
  // current one.
  EXPECT_EQ(rows("SELECT n.title, l.title FROM session_context_list_notes ln "
                 "JOIN session_context_notes n ON n.id = ln.note_id "
                 "JOIN session_context_note_lists l ON l.id = ln.list_id ORDER BY n.title"),
            (Strings{"B|K", "C|K", "X|F"}));
  EXPECT_EQ(rows("SELECT id || order_index || updated_at FROM session_context_notes "
                 "WHERE context_id = 'other' UNION ALL SELECT id || order_index || updated_at "
                 "FROM session_context_note_lists WHERE context_id = 'other'"),
            other_before);
  EXPECT_EQ(rows("SELECT updated_at FROM session_contexts"), (Strings{"1", "1"}));

  // The unknown list is not reported as not found. A after it would become its member, and the
  // foreign key refuses that.
  EXPECT_EQ(h_.error("db_reorder_context_notes_and_lists",
                     {{"contextId", "ctx"},
                      {"flatOrder", Json::array({item("ghost", "list"), item(a, "note")})}}),
            "Failed to reorder context notes and lists: Execution Error: FOREIGN KEY constraint "
            "failed");
}

// Reading the arguments comes before the command's work, so a bad second element refuses the whole
// order, the good first one included.
TEST_F(ContextNoteCommandsTest, MalformedFlatOrderIsRefusedBeforeAnyWrite) {
  const std::string a = create_note("A");
  // Placing A first would write 0, so a 5 that stays shows the row was not written.
  exec("UPDATE session_context_notes SET order_index = 5");
  const std::string prefix =
      "invalid args `flatOrder` for command `db_reorder_context_notes_and_lists`: ";
  struct Case {
    Json element;
    std::string reason;
  };
  // The elements fail in turn for a missing key, an id of the wrong type, a pair that is too
  // short, and a value that is neither object nor array.
  const Case cases[] = {
      {Json{{"id", a}}, "missing field `kind`"},
      {Json{{"id", 5}, {"kind", "note"}}, "invalid type: integer `5`, expected a string"},
      {Json::array({a}), "invalid length 1, expected struct FlatOrderItem with 2 elements"},
      {Json("A"), "invalid type: string \"A\", expected struct FlatOrderItem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element.dump());
    // The valid first element shows that nothing ran: it would otherwise be written.
    Json order = Json::array({item(a, "note"), c.element});
    EXPECT_EQ(h_.error("db_reorder_context_notes_and_lists",
                       {{"contextId", "ctx"}, {"flatOrder", order}}),
              prefix + c.reason);
    EXPECT_EQ(sql("SELECT order_index FROM session_context_notes"), "5");
  }
}

}  // namespace
}  // namespace tamsork::commands
