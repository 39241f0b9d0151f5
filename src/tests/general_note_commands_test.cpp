// The commands of a notebook's general notes and note lists, called as the page calls them:
// arguments by key, the answer's JSON with its keys in order, and each command's error text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

using testing::DbCommandHarness;
using Strings = std::vector<std::string>;
using testing::keys_of;

// Sets up two notebooks, `nb` for the ordinary work and `other` as the owner of foreign rows. The
// second one lets the tests check that listings stay within a notebook and that lists and notes
// cannot cross from one to the other.
class GeneralNoteCommandsTest : public testing::DbCommandTest {
 protected:
  GeneralNoteCommandsTest() {
    h_.add_notebook("nb", h_.dir() / "atlas");
    h_.add_notebook("other", h_.dir() / "borealis");
  }

  // Every note, list and membership row, to show that a refused call changed nothing.
  Strings everything() {
    // Each query has a fixed order, so two snapshots of the same data compare equal. Selecting all
    // columns of notes and lists means that a changed index or time also shows up, not just an
    // added or removed row.
    auto all = rows("SELECT * FROM project_notes ORDER BY id");
    for (auto& row : rows("SELECT * FROM project_note_lists ORDER BY id")) all.push_back(row);
    for (auto& row : rows("SELECT list_id, note_id FROM project_list_notes ORDER BY 1, 2")) {
      all.push_back(row);
    }
    return all;
  }
  // Returns the new list's id. The default null parent creates a top-level list.
  std::string create_list(const std::string& title, Json parent = nullptr,
                          const std::string& project = "nb") {
    return h_.ok("db_create_project_note_list",
                 {{"projectId", project}, {"title", title}, {"parentListId", parent}})["id"];
  }
  // Sends neither a description nor a type, so it also relies on the command accepting their
  // absence.
  std::string create_note(const std::string& title, const std::string& project = "nb") {
    return h_.ok("db_create_project_note", {{"projectId", project}, {"title", title}})["id"];
  }
};

// Compared as a sequence with the keys of an answer, so a moved key fails the test just as a
// missing one does.
const Strings kNoteKeys{"id",       "projectId", "title",     "description", "orderIndex",
                        "noteType", "listId",    "createdAt", "updatedAt"};
const Strings kListKeys{"id",          "projectId",  "title",     "parentListId",
                        "isCollapsed", "orderIndex", "createdAt", "updatedAt"};

// Follows one note through creation, filing, update, listing, reordering and deletion. The steps
// build on one another, so moving one changes the indices and list ids expected later.
TEST_F(GeneralNoteCommandsTest, NoteCommandsAnswerWithTheNoteRecord) {
  // The spaces around the title and the type are deliberate: the title must come back unchanged,
  // while the type is turned into a stored one.
  Json created = h_.ok("db_create_project_note", {{"projectId", "nb"},
                                                  {"title", " Draft "},
                                                  {"description", nullptr},
                                                  {"noteType", " INSIGHT "}});
  EXPECT_EQ(keys_of(created), kNoteKeys);
  const std::string id = created["id"];
  EXPECT_EQ(created["projectId"], "nb");
  EXPECT_EQ(created["title"], " Draft ");
  EXPECT_EQ(created["description"], nullptr);
  EXPECT_EQ(created["orderIndex"], 0);
  // " INSIGHT " is recorded as `memory`, so callers cannot expect to read back the type they sent.
  EXPECT_EQ(created["noteType"], "memory");
  EXPECT_EQ(created["listId"], nullptr);
  EXPECT_EQ(created["createdAt"], created["updatedAt"]);
  // Reads the table itself, to show that the converted type is what was saved and not only what
  // was answered.
  EXPECT_EQ(sql("SELECT note_type FROM project_notes"), "memory");

  const std::string list = create_list("L");
  Json moved = h_.ok("db_move_project_note_to_list", {{"noteId", id}, {"listId", list}});
  EXPECT_EQ(keys_of(moved), kNoteKeys);
  EXPECT_EQ(moved["listId"], list);

  // Leaves out the type and the list; the checks below show that an update keeps both.
  Json updated = h_.ok("db_update_project_note",
                       {{"noteId", id}, {"title", "Final"}, {"description", "body"}});
  EXPECT_EQ(keys_of(updated), kNoteKeys);
  EXPECT_EQ(updated["title"], "Final");
  EXPECT_EQ(updated["description"], "body");
  EXPECT_EQ(updated["noteType"], "memory");  // kept without `noteType`
  EXPECT_EQ(updated["listId"], list);

  // A second note that stays outside any list, so the listing has to cover a filed note and an
  // unfiled one.
  const std::string top = create_note("top");
  // Distinct indices, so that the listing's order is fixed.
  h_.ok("db_reorder_project_notes",
        {{"projectId", "nb"}, {"noteIdsInOrder", Json::array({top, id})}});
  Json listed = h_.ok("db_get_project_notes", {{"projectId", "nb"}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(keys_of(listed[0]), kNoteKeys);
  EXPECT_EQ(listed[0]["id"], top);
  EXPECT_EQ(listed[0]["listId"], nullptr);
  EXPECT_EQ(listed[1]["id"], id);
  EXPECT_EQ(listed[1]["listId"], list);
  EXPECT_EQ(listed[1]["description"], "body");
  EXPECT_EQ(listed[1]["noteType"], "memory");
  // A notebook without notes answers with an empty array, not null, and the notes of `nb` do not
  // leak into it.
  EXPECT_EQ(h_.ok("db_get_project_notes", {{"projectId", "other"}}), Json::array());

  // A null list id takes the note out of its list and back to the top level.
  Json back = h_.ok("db_move_project_note_to_list", {{"noteId", id}, {"listId", nullptr}});
  EXPECT_EQ(back["listId"], nullptr);
  // The reorder gave `top` index 0. The other note's return to the top level shifts it to 1, so a
  // move also rewrites the indices of notes that were not named in the call.
  EXPECT_EQ(sql("SELECT order_index FROM project_notes WHERE id = '" + top + "'"), "1");

  EXPECT_EQ(h_.ok("db_reorder_project_notes",
                  {{"projectId", "nb"}, {"noteIdsInOrder", Json::array({top, id})}}),
            nullptr);
  // Indices follow the position in the array that was sent, starting at 0, which undoes the shift
  // above.
  EXPECT_EQ(rows("SELECT title, order_index FROM project_notes ORDER BY order_index"),
            (Strings{"top|0", "Final|1"}));

  EXPECT_EQ(h_.ok("db_delete_project_note", {{"noteId", id}}), nullptr);
  // Deleting an id that is already gone succeeds with null, so a repeated delete is not an error.
  EXPECT_EQ(h_.ok("db_delete_project_note", {{"noteId", id}}), nullptr);
  // The note left is `top`; the repeated delete took nothing else with it.
  EXPECT_EQ(sql("SELECT count(*) FROM project_notes"), "1");
}

// Does the same for lists: creation, listing, collapsing, renaming, reordering and deletion, with
// one list nested in another for the first half.
TEST_F(GeneralNoteCommandsTest, ListCommandsAnswerWithTheListRecord) {
  Json a = h_.ok("db_create_project_note_list", {{"projectId", "nb"}, {"title", ""}});
  EXPECT_EQ(keys_of(a), kListKeys);
  EXPECT_EQ(a["title"], "");
  EXPECT_EQ(a["parentListId"], nullptr);
  // A new list starts collapsed, which is why the toggle below has to send false to show a change.
  EXPECT_EQ(a["isCollapsed"], true);
  EXPECT_EQ(a["orderIndex"], 0);
  const std::string b = create_list("B");
  const std::string child = create_list("child", b);

  Json listed = h_.ok("db_list_project_note_lists", {{"projectId", "nb"}});
  // The nested list is returned beside the top-level ones in one flat array; `parentListId` is
  // what carries the nesting.
  ASSERT_EQ(listed.size(), 3u);
  for (const Json& list : listed) EXPECT_EQ(keys_of(list), kListKeys);
  // The first list began at 0. Creating B at the same level pushed it to 1, and creating `child`
  // inside B did not push it to 2, so only siblings are shifted.
  EXPECT_EQ(sql("SELECT order_index FROM project_note_lists WHERE id = '" +
                a["id"].get<std::string>() + "'"),
            "1");

  // The caller sends the wanted state, and the parent must survive the change.
  Json toggled =
      h_.ok("db_toggle_project_note_list_collapsed", {{"listId", child}, {"isCollapsed", false}});
  EXPECT_EQ(keys_of(toggled), kListKeys);
  EXPECT_EQ(toggled["isCollapsed"], false);
  EXPECT_EQ(toggled["parentListId"], b);

  // Leaving out `parentListId` clears it, so a plain rename moves the list to the top level. This
  // differs from a note update, where a missing type is kept; a caller that wants the list to stay
  // nested has to send its parent again. The collapsed state is kept.
  Json updated = h_.ok("db_update_project_note_list", {{"listId", child}, {"title", "renamed"}});
  EXPECT_EQ(updated["title"], "renamed");
  EXPECT_EQ(updated["parentListId"], nullptr);
  EXPECT_EQ(updated["isCollapsed"], false);

  // All three lists are at the top level by now, so one call can give them the indices 0, 1 and 2.
  EXPECT_EQ(h_.ok("db_reorder_project_note_lists",
                  {{"projectId", "nb"}, {"listIdsInOrder", Json::array({a["id"], b, child})}}),
            nullptr);
  EXPECT_EQ(rows("SELECT title FROM project_note_lists ORDER BY order_index"),
            (Strings{"", "B", "renamed"}));

  const std::string note = create_note("n");
  h_.ok("db_move_project_note_to_list", {{"noteId", note}, {"listId", b}});
  EXPECT_EQ(h_.ok("db_delete_project_note_list", {{"listId", b}}), nullptr);
  // Deleting a list deletes the notes filed in it: `n` was the only note and it is gone.
  EXPECT_EQ(sql("SELECT count(*) FROM project_notes"), "0");
  // `child` outlives B because the rename above had already detached it.
  EXPECT_EQ(rows("SELECT title FROM project_note_lists ORDER BY title"), (Strings{"", "renamed"}));
}

// Checks each refusal twice, by its exact text and by comparing the tables before and after the
// call.
TEST_F(GeneralNoteCommandsTest, FailuresCarryTheCommandsPrefixAndChangeNothing) {
  // `sub` lies inside `l` to allow a cycle, and the two foreign rows belong to `other` to allow
  // ownership errors.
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
  // The id `ghost` matches no row. Making `sub` the parent of `l` would close a loop, since `l` is
  // already the parent of `sub`; naming `l` as its own parent has a message of its own. An unknown
  // id and a foreign one are also told apart, as RecordNotFound and Custom errors.
  const Case cases[] = {
      {"db_update_project_note",
       {{"noteId", "ghost"}, {"title", "t"}},
       "Failed to update general note: RecordNotFound Error: Note not found: ghost"},
      {"db_move_project_note_to_list",
       {{"noteId", note}, {"listId", foreign_list}},
       "Failed to move general note to list: Custom Error: List does not belong to this notebook"},
      {"db_move_project_note_to_list",
       {{"noteId", note}, {"listId", "ghost"}},
       "Failed to move general note to list: RecordNotFound Error: List not found: ghost"},
      {"db_reorder_project_notes",
       {{"projectId", "nb"}, {"noteIdsInOrder", Json::array({foreign_note})}},
       "Failed to reorder general notes: Custom Error: Note does not belong to this notebook"},
      {"db_create_project_note_list",
       {{"projectId", "nb"}, {"title", "t"}, {"parentListId", "ghost"}},
       "Failed to create general note list: RecordNotFound Error: Parent list not found: ghost"},
      {"db_create_project_note_list",
       {{"projectId", "nb"}, {"title", "t"}, {"parentListId", foreign_list}},
       "Failed to create general note list: Custom Error: Parent list does not belong to this "
       "notebook"},
      {"db_update_project_note_list",
       {{"listId", l}, {"title", "t"}, {"parentListId", sub}},
       "Failed to update general note list: Custom Error: Invalid parent assignment: would create "
       "a cycle"},
      {"db_update_project_note_list",
       {{"listId", l}, {"title", "t"}, {"parentListId", l}},
       "Failed to update general note list: Custom Error: A list cannot be its own parent"},
      {"db_update_project_note_list",
       {{"listId", "ghost"}, {"title", "t"}},
       "Failed to update general note list: RecordNotFound Error: List not found: ghost"},
      {"db_toggle_project_note_list_collapsed",
       {{"listId", "ghost"}, {"isCollapsed", true}},
       "Failed to toggle general note list collapsed: RecordNotFound Error: List not found: "
       "ghost"},
      {"db_reorder_project_note_lists",
       {{"projectId", "nb"}, {"listIdsInOrder", Json::array({foreign_list})}},
       "Failed to reorder general note lists: Custom Error: List does not belong to this notebook"},
      {"db_reorder_project_note_lists",
       {{"projectId", "nb"}, {"listIdsInOrder", Json::array({sub, "ghost"})}},
       "Failed to reorder general note lists: RecordNotFound Error: List not found: ghost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // Taken anew for each case, so a case is measured only against the state it started from.
    const Strings before = everything();
    EXPECT_EQ(h_.error(c.command, c.args), c.error);
    // The last reorder writes `sub` before its refusal, as a reorder does; the rest refuse
    // at their first statement.
    if (c.args.contains("listIdsInOrder") && c.args["listIdsInOrder"].size() > 1) continue;
    // Also reached for the list reorder with one foreign id, as that array has a single element.
    EXPECT_EQ(everything(), before);
  }

  // SQLite's own refusals: a notebook that does not exist, a note under a list that does not.
  EXPECT_EQ(h_.error("db_create_project_note", {{"projectId", "ghost"}, {"title", "t"}}),
            "Failed to create general note: Execution Error: FOREIGN KEY constraint failed");
  // Notes that follow a list entry are filed under that list, so this order asks for a membership
  // row pointing at `ghost`. The foreign key refuses it, whereas the plain list reorder reports an
  // unknown id as RecordNotFound.
  EXPECT_EQ(h_.error("db_reorder_project_notes_and_lists",
                     {{"projectId", "nb"},
                      {"flatOrder", Json::array({Json{{"id", "ghost"}, {"kind", "list"}},
                                                 Json{{"id", note}, {"kind", "note"}}})}}),
            "Failed to reorder general notes and lists: Execution Error: FOREIGN KEY constraint "
            "failed");
}

// Shows how one flat sequence of lists and notes sets both the membership and the order of the
// notes.
TEST_F(GeneralNoteCommandsTest, FlatOrderTakesObjectsOrPairs) {
  const std::string k = create_list("K");
  const std::string a = create_note("A");
  const std::string b = create_note("B");
  const std::string c = create_note("C");
  // The sequence reads A, K, B, C. A pair holds the id first and the kind second; in an object the
  // order of the keys is free and an extra key is ignored.
  EXPECT_EQ(h_.ok("db_reorder_project_notes_and_lists",
                  {{"projectId", "nb"},
                   {"flatOrder", Json::array({Json{{"id", a}, {"kind", "note"}, {"extra", 1}},
                                              Json::array({k, "list"}), Json::array({b, "note"}),
                                              Json{{"kind", "note"}, {"id", c}}})}}),
            nullptr);
  // Numbering starts again inside a list: A is first at the top level with 0, while B and C take 0
  // and 1 within K.
  EXPECT_EQ(rows("SELECT title, order_index FROM project_notes ORDER BY title"),
            (Strings{"A|0", "B|0", "C|1"}));
  // SQLite yields 1 for a true comparison, so "B|1" means that B is in K. A comes before the list
  // entry and so has no membership row.
  EXPECT_EQ(rows("SELECT n.title, ln.list_id = '" + k +
                 "' FROM project_list_notes ln JOIN project_notes n ON n.id = ln.note_id "
                 "ORDER BY n.title"),
            (Strings{"B|1", "C|1"}));
}

// Checks that the whole array is read before the first write, so one bad item stops the valid ones
// too.
TEST_F(GeneralNoteCommandsTest, MalformedFlatOrderIsRefusedBeforeAnyWrite) {
  const std::string a = create_note("A");
  // Sets an index that the reorder would not produce. As the first item of the order, the note
  // would be given 0, so a 5 that remains proves nothing was written.
  exec("UPDATE project_notes SET order_index = 5");
  const std::string prefix =
      "invalid args `flatOrder` for command `db_reorder_project_notes_and_lists`: ";
  struct Case {
    Json item;
    std::string reason;
  };
  // Too few and too many elements are worded differently: one element names the 2 that are
  // expected, three asks for fewer. A null kind is a type error, unlike a kind that is absent.
  const Case cases[] = {
      {Json{{"id", a}}, "missing field `kind`"},
      {Json{{"kind", "note"}}, "missing field `id`"},
      {Json{{"id", 5}, {"kind", "note"}}, "invalid type: integer `5`, expected a string"},
      {Json{{"id", a}, {"kind", nullptr}}, "invalid type: null, expected a string"},
      {Json::array({a}),
       "invalid length 1, expected struct ProjectNotesFlatOrderItem with 2 "
       "elements"},
      {Json::array({a, "note", "x"}), "invalid length 3, expected fewer elements in array"},
      {Json::array({a, true}), "invalid type: boolean `true`, expected a string"},
      {Json("A"), "invalid type: string \"A\", expected struct ProjectNotesFlatOrderItem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.dump());
    // The valid first item shows that nothing ran: it would otherwise be written.
    Json order = Json::array({Json{{"id", a}, {"kind", "note"}}, c.item});
    EXPECT_EQ(
        h_.error("db_reorder_project_notes_and_lists", {{"projectId", "nb"}, {"flatOrder", order}}),
        prefix + c.reason);
    // The table holds a single note, so the query needs no id to pick it out.
    EXPECT_EQ(sql("SELECT order_index FROM project_notes"), "5");
  }
}

}  // namespace
}  // namespace tamsork::commands
