// The commands of context groups and their members, called as the page calls them: arguments
// by key, the answer's JSON with its keys in order, and each command's error text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

using testing::DbCommandHarness;
using Strings = std::vector<std::string>;
using testing::keys_of;

// Drives the group commands through the harness and checks both the JSON they answer and the rows
// they leave in the database. The fixture seeds two notebooks and four contexts for each test, and
// the tests then build their groups mostly through the commands themselves. Objects in the answers
// come in three shapes, a bare group, a group with its members and a single member, and the key
// lists here pin the order of the keys as well as their names. Positions count from zero and are
// followed through adding, removing and reordering. Refused calls must also leave both group
// tables as they were.
const Strings kGroupKeys{"id",       "projectId", "name",     "description",
                         "position", "createdAt", "updatedAt"};
// The bare group's seven keys with "members" last. Both list commands and the creation with
// members answer in this shape, while plain create and update leave the key out, so a comparison
// with the wrong list fails.
const Strings kGroupWithMembersKeys{"id",       "projectId", "name",      "description",
                                    "position", "createdAt", "updatedAt", "members"};
// The first six keys belong to the membership itself, and the five that begin with "context" are
// taken from the context it points to. Here "createdAt" is the time of joining the group, not the
// context's own creation time.
const Strings kMemberKeys{
    "id",         "groupId",     "contextId",     "position",           "createdAt",
    "updatedAt",  "contextName", "contextStatus", "contextCompletedAt", "contextDescription",
    "contextKind"};

class GroupCommandsTest : public testing::DbCommandTest {
 protected:
  GroupCommandsTest() {
    // The contexts inserted below name these two ids as their project, so the notebooks are added
    // first. The second one exists to own "far", the context that is foreign to "nb".
    h_.add_notebook("nb", h_.dir() / "atlas");
    h_.add_notebook("other", h_.dir() / "borealis");
    exec(
        "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)"
        " VALUES ('a', 'nb', 'Alpha', 'active', 1, 1), ('b', 'nb', 'Beta', 'active', 1, 1),"
        " ('c', 'nb', 'Gamma', 'active', 1, 1), ('far', 'other', 'Far', 'active', 1, 1)");
    // Gives one context a value in each column that may be null, while "a" and "b" keep theirs
    // null. A member answer can then be checked both ways: 77, "d" and "build" for "c", and null
    // in the same keys for "a".
    exec(
        "UPDATE session_contexts SET status = 'completed', completed_at = 77, description = 'd',"
        " kind = 'build' WHERE id = 'c'");
  }

  // A snapshot of both group tables for comparison before and after a call. Ordering by id keeps
  // two snapshots of unchanged tables equal, and selecting all columns means that a changed
  // timestamp or position shows up as well as a missing row.
  Strings everything() {
    auto all = rows("SELECT * FROM context_groups ORDER BY id");
    for (auto& row : rows("SELECT * FROM context_group_members ORDER BY id")) all.push_back(row);
    return all;
  }
  // Goes through the command rather than SQL, so the group gets its id and position as a real one
  // would. The returned id is generated, which is why tests keep it instead of expecting a fixed
  // text.
  std::string create_group(const std::string& name, const std::string& project = "nb") {
    return h_.ok("db_create_group", {{"projectId", project}, {"name", name}})["id"];
  }
  // Keeps the order of the answer, so comparing the result checks the order of the members and not
  // just who belongs to the group.
  Strings member_contexts(const Json& group) {
    Strings ids;
    for (const Json& member : group["members"]) ids.push_back(member["contextId"]);
    return ids;
  }
};

TEST_F(GroupCommandsTest, GroupsAreCreatedUpdatedListedAndDeleted) {
  // The blanks around both texts are there to be trimmed: " Crew " is stored as "Crew" and "
  // shared " as "shared".
  Json created = h_.ok("db_create_group",
                       {{"projectId", "nb"}, {"name", " Crew "}, {"description", " shared "}});
  EXPECT_EQ(keys_of(created), kGroupKeys);
  const std::string id = created["id"];
  EXPECT_EQ(created["projectId"], "nb");
  EXPECT_EQ(created["name"], "Crew");
  EXPECT_EQ(created["description"], "shared");
  EXPECT_EQ(created["position"], 0);
  EXPECT_EQ(created["createdAt"], created["updatedAt"]);

  // The new name differs from the old one in case alone. Names are compared without regard to
  // case, as the "crew" failure below shows, so this passes because a group does not collide with
  // itself. Leaving out the description clears it: an update replaces the text rather than keeping
  // the old one.
  Json updated = h_.ok("db_update_group", {{"id", id}, {"name", "CREW"}});
  EXPECT_EQ(keys_of(updated), kGroupKeys);
  EXPECT_EQ(updated["name"], "CREW");
  EXPECT_EQ(updated["description"], nullptr);
  EXPECT_EQ(updated["position"], 0);
  EXPECT_EQ(updated["createdAt"], created["createdAt"]);

  const std::string second = create_group("Second");
  // The member goes into the first group alone, so the list shows one filled and one empty
  // "members" array, and the deletion below has a membership to take along.
  h_.ok("db_add_context_to_group", {{"groupId", id}, {"contextId", "a"}});
  Json listed = h_.ok("db_list_project_groups", {{"projectId", "nb"}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(keys_of(listed[0]), kGroupWithMembersKeys);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["name"], "CREW");
  EXPECT_EQ(member_contexts(listed[0]), (Strings{"a"}));
  EXPECT_EQ(listed[1]["id"], second);
  EXPECT_EQ(listed[1]["position"], 1);
  EXPECT_EQ(listed[1]["members"], Json::array());
  // An unknown notebook is not an error for a read; it has no groups, so the answer is an empty
  // array.
  EXPECT_EQ(h_.ok("db_list_project_groups", {{"projectId", "nobody"}}), Json::array());

  EXPECT_EQ(h_.ok("db_delete_group", {{"id", id}}), nullptr);
  // Deleting an id that is already gone succeeds too, so a repeated request does no harm.
  EXPECT_EQ(h_.ok("db_delete_group", {{"id", id}}), nullptr);
  EXPECT_EQ(rows("SELECT id FROM context_groups"), (Strings{second}));
  EXPECT_TRUE(rows("SELECT id FROM context_group_members").empty());
  // The membership goes with its group, but the contexts themselves stay: all four seeded rows are
  // still there.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM session_contexts"), (Strings{"4"}));
}

TEST_F(GroupCommandsTest, CreateWithMembersAnswersTheGroupWithItsMembers) {
  // "c" is listed twice on purpose. The repeat is dropped and the first occurrence sets the order,
  // so c, a, c becomes "c" at position 0 and "a" at position 1, not three members or an error.
  Json created =
      h_.ok("db_create_group_with_members",
            {{"projectId", "nb"}, {"name", "Team"}, {"contextIds", Json::array({"c", "a", "c"})}});
  EXPECT_EQ(keys_of(created), kGroupWithMembersKeys);
  EXPECT_EQ(created["description"], nullptr);
  ASSERT_EQ(created["members"].size(), 2u);
  const Json& first = created["members"][0];
  EXPECT_EQ(keys_of(first), kMemberKeys);
  EXPECT_EQ(first["groupId"], created["id"]);
  EXPECT_EQ(first["contextId"], "c");
  EXPECT_EQ(first["position"], 0);
  EXPECT_EQ(first["createdAt"], created["createdAt"]);
  EXPECT_EQ(first["contextName"], "Gamma");
  EXPECT_EQ(first["contextStatus"], "completed");
  EXPECT_EQ(first["contextCompletedAt"], 77);
  EXPECT_EQ(first["contextDescription"], "d");
  EXPECT_EQ(first["contextKind"], "build");
  const Json& second = created["members"][1];
  EXPECT_EQ(second["contextId"], "a");
  EXPECT_EQ(second["position"], 1);
  EXPECT_EQ(second["contextCompletedAt"], nullptr);
  EXPECT_EQ(second["contextDescription"], nullptr);
  EXPECT_EQ(second["contextKind"], nullptr);

  // The context's groups: each with all of its members.
  h_.ok("db_create_group_with_members",
        {{"projectId", "nb"}, {"name", "Pair"}, {"contextIds", Json::array({"b", "a"})}});
  Json of_a = h_.ok("db_list_context_groups", {{"contextId", "a"}});
  ASSERT_EQ(of_a.size(), 2u);
  EXPECT_EQ(of_a[0]["name"], "Team");
  // Asking for the groups of "a" still returns "c" here, and in the order of this group. In the
  // next one "a" follows "b", so each group keeps its own positions.
  EXPECT_EQ(member_contexts(of_a[0]), (Strings{"c", "a"}));
  EXPECT_EQ(of_a[1]["name"], "Pair");
  EXPECT_EQ(member_contexts(of_a[1]), (Strings{"b", "a"}));
  // "far" is an existing context that was put in no group, which gives an empty array.
  EXPECT_EQ(h_.ok("db_list_context_groups", {{"contextId", "far"}}), Json::array());
}

TEST_F(GroupCommandsTest, MembersAreAddedRemovedAndReordered) {
  const std::string group = create_group("Crew");
  Json added = h_.ok("db_add_context_to_group", {{"groupId", group}, {"contextId", "a"}});
  EXPECT_EQ(keys_of(added), kMemberKeys);
  EXPECT_EQ(added["position"], 0);
  EXPECT_EQ(added["contextName"], "Alpha");
  // Adding a member again answers the existing entry, equal in each key including id, position and
  // timestamps. It also uses up no position, since the next context added gets 1.
  EXPECT_EQ(h_.ok("db_add_context_to_group", {{"groupId", group}, {"contextId", "a"}}), added);
  // A context of another notebook is accepted when added singly, although creating a group with
  // members refuses the same context.
  EXPECT_EQ(
      h_.ok("db_add_context_to_group", {{"groupId", group}, {"contextId", "far"}})["position"], 1);
  EXPECT_EQ(h_.ok("db_add_context_to_group", {{"groupId", group}, {"contextId", "b"}})["position"],
            2);

  EXPECT_EQ(h_.ok("db_remove_context_from_group", {{"groupId", group}, {"contextId", "far"}}),
            nullptr);
  // Removing a context that is no longer a member answers null like the first removal.
  EXPECT_EQ(h_.ok("db_remove_context_from_group", {{"groupId", group}, {"contextId", "far"}}),
            nullptr);
  // Removal leaves a gap: with "far" gone from position 1, "b" stays at 2. The query joins id and
  // position into one text and sorts by it, so the rows come in order of context id whatever their
  // positions are.
  EXPECT_EQ(rows("SELECT context_id || '@' || position FROM context_group_members ORDER BY 1"),
            (Strings{"a@0", "b@2"}));

  // Reordering numbers the members afresh from the list's indexes, which also closes the gap: "b"
  // moves from 2 to 0 and "a" from 0 to 1.
  EXPECT_EQ(h_.ok("db_reorder_group_members",
                  {{"groupId", group}, {"orderedContextIds", Json::array({"b", "a"})}}),
            nullptr);
  EXPECT_EQ(rows("SELECT context_id || '@' || position FROM context_group_members ORDER BY 1"),
            (Strings{"a@1", "b@0"}));
}

TEST_F(GroupCommandsTest, FailuresCarryTheCommandsPrefixAndChangeNothing) {
  const std::string group = create_group("Crew");
  // One member in place gives the snapshots a membership row to compare. It also makes the reorder
  // list "a", "a" wrong by its repeat, as the group has "a" once.
  h_.ok("db_add_context_to_group", {{"groupId", group}, {"contextId", "a"}});
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Several cases break two rules at once to fix which check answers first: an unknown group is
  // reported before its empty name, and before an unknown context. In the list "a", "far" the
  // first context is valid, so nothing of the new group may remain when the second is refused.
  const std::vector<Case> cases = {
      {"db_create_group",
       {{"projectId", "nb"}, {"name", " \u00a0"}},
       "Failed to create group: Custom Error: Group name cannot be empty"},
      {"db_create_group",
       {{"projectId", "nb"}, {"name", "crew"}},
       "Failed to create group: Custom Error: A group named \"Crew\" already exists in this "
       "notebook"},
      {"db_create_group_with_members",
       {{"projectId", "nb"}, {"name", "New"}, {"contextIds", Json::array({"a", "far"})}},
       "Failed to create group: Custom Error: Context \"Far\" belongs to another notebook"},
      {"db_create_group_with_members",
       {{"projectId", "nb"}, {"name", "New"}, {"contextIds", Json::array({"ghost"})}},
       "Failed to create group: RecordNotFound Error: Context not found: ghost"},
      {"db_update_group",
       {{"id", "ghost"}, {"name", ""}},
       "Failed to update group: RecordNotFound Error: Group not found: ghost"},
      {"db_update_group",
       {{"id", group}, {"name", "  "}},
       "Failed to update group: Custom Error: Group name cannot be empty"},
      {"db_add_context_to_group",
       {{"groupId", "ghost"}, {"contextId", "ghost"}},
       "Failed to add context to group: RecordNotFound Error: Group not found: ghost"},
      {"db_add_context_to_group",
       {{"groupId", group}, {"contextId", "ghost"}},
       "Failed to add context to group: RecordNotFound Error: Context not found: ghost"},
      {"db_reorder_group_members",
       {{"groupId", group}, {"orderedContextIds", Json::array({"a", "a"})}},
       "Failed to reorder group: Custom Error: Reorder list must contain each of the group's "
       "members exactly once"},
      // Arguments are refused before the database is reached, the first bad key named.
      {"db_create_group", Json::object(),
       "invalid args `projectId` for command `db_create_group`: command db_create_group missing "
       "required key projectId"},
      {"db_create_group",
       {{"projectId", "nb"}, {"name", "New"}, {"description", 5}},
       "invalid args `description` for command `db_create_group`: invalid type: integer `5`, "
       "expected a string"},
      {"db_create_group_with_members",
       {{"projectId", "nb"}, {"name", "New"}, {"contextIds", Json::array({"a", 1})}},
       "invalid args `contextIds` for command `db_create_group_with_members`: invalid type: "
       "integer `1`, expected a string"},
      {"db_update_group",
       {{"id", group}, {"name", nullptr}},
       "invalid args `name` for command `db_update_group`: invalid type: null, expected a string"},
      {"db_delete_group",
       {{"id", 3}},
       "invalid args `id` for command `db_delete_group`: invalid type: integer `3`, expected a "
       "string"},
      {"db_remove_context_from_group",
       {{"contextId", "a"}},
       "invalid args `groupId` for command `db_remove_context_from_group`: command "
       "db_remove_context_from_group missing required key groupId"},
      {"db_reorder_group_members",
       {{"groupId", group}, {"orderedContextIds", "a"}},
       "invalid args `orderedContextIds` for command `db_reorder_group_members`: invalid type: "
       "string \"a\", expected a sequence"},
      {"db_list_project_groups", Json::object(),
       "invalid args `projectId` for command `db_list_project_groups`: command "
       "db_list_project_groups missing required key projectId"},
      {"db_list_context_groups",
       {{"contextId", false}},
       "invalid args `contextId` for command `db_list_context_groups`: invalid type: boolean "
       "`false`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // Taken anew for each case, so a call that does change something is blamed on its own case and
    // not on those after it.
    const Strings before = everything();
    EXPECT_EQ(h_.error(c.command, c.args), c.error);
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(GroupCommandsTest, ReadFailuresCarryTheirPrefixes) {
  // A group whose position no longer reads as a number spoils the read as a whole.
  exec(
      "INSERT INTO context_groups (id, project_id, name, position, created_at, updated_at)"
      " VALUES ('broken', 'nb', 'Broken', 'first', 1, 1)");
  // Ties the broken group to context "a". Without this row the list by context would not reach
  // that group and would succeed.
  exec(
      "INSERT INTO context_group_members (id, group_id, context_id, position, created_at,"
      " updated_at) VALUES ('m', 'broken', 'a', 0, 1, 1)");
  const std::string project = h_.error("db_list_project_groups", {{"projectId", "nb"}});
  // Just the prefix is compared, as the rest of the text describes the decoding failure. The whole
  // text is printed if the check fails.
  EXPECT_TRUE(project.starts_with("Failed to list notebook groups: ")) << project;
  const std::string context = h_.error("db_list_context_groups", {{"contextId", "a"}});
  EXPECT_TRUE(context.starts_with("Failed to list context groups: ")) << context;
}

}  // namespace
}  // namespace tamsork::commands
