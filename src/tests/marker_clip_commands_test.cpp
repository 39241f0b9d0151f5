// The commands of markers and clips, called as the page calls them: arguments by key, the
// answer's JSON with its keys in order, and each command's error text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

using testing::DbCommandHarness;
using Strings = std::vector<std::string>;
using testing::keys_of;

// Keeps the array's order, so comparing the result also checks how the command sorts its answer.
Strings ids_of(const Json& array) {
  Strings ids;
  for (const Json& item : array) ids.push_back(item["id"]);
  return ids;
}

// The order counts: keys_of is compared with this list as a whole, so a key that moves, disappears
// or is added fails the test.
const Strings kMarkerKeys{"id",    "projectId", "entityPath",  "entityType",
                          "color", "label",     "description", "createdAt"};
const Strings kClipKeys{"id",      "projectId", "name",     "description",
                        "content", "createdAt", "updatedAt"};

// Two notebooks are registered so that a clip can move from one to the other and a notebook
// without rows can be listed.
class MarkerClipCommandsTest : public testing::DbCommandTest {
 protected:
  MarkerClipCommandsTest() {
    h_.add_notebook("nb", h_.dir() / "site");
    h_.add_notebook("other", h_.dir() / "other");
  }

  // Replies give a marker's path in full below this folder, while the table holds just the part
  // after it.
  std::string notebook_dir() const { return (h_.dir() / "site" / ".tamsork").string(); }

  // Every marker and clip row, to show that a refused call changed nothing.
  Strings everything() {
    // Both queries sort by id, so two snapshots of unchanged tables are equal element by element.
    Strings all = rows("SELECT * FROM markers ORDER BY id");
    for (auto& row : rows("SELECT * FROM clips ORDER BY id")) all.push_back(row);
    return all;
  }
};

// Follows one marker through its life: created, updated through another spelling of its path,
// listed beside a second one and deleted. The steps build on each other's rows, so their order
// matters.
TEST_F(MarkerClipCommandsTest, MarkerCommandsAnswerWithTheMarkerRecord) {
  // The surrounding spaces and the capitals are there to be normalised: " Folder " is answered as
  // "folder", "Gray " as "gray" and "  Ready " as "Ready".
  Json created = h_.ok("db_upsert_marker", {{"id", ""},
                                            {"projectId", "nb"},
                                            {"entityPath", notebook_dir() + "/docs/plan.md"},
                                            {"entityType", " Folder "},
                                            {"color", "Gray "},
                                            {"label", "  Ready "},
                                            {"description", nullptr}});
  EXPECT_EQ(keys_of(created), kMarkerKeys);
  const std::string id = created["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(created["projectId"], "nb");
  EXPECT_EQ(created["entityPath"], notebook_dir() + "/docs/plan.md");
  EXPECT_EQ(created["entityType"], "folder");
  EXPECT_EQ(created["color"], "gray");
  EXPECT_EQ(created["label"], "Ready");
  // A missing description is answered as null and its key stays in the record, as the key check
  // above requires.
  EXPECT_EQ(created["description"], nullptr);
  EXPECT_TRUE(created["createdAt"].is_number_integer());
  // The full path went in, but the stored one is relative to the notebook's .tamsork folder.
  EXPECT_EQ(rows("SELECT entity_path FROM markers"), Strings{"docs/plan.md"});

  // Another spelling of the same path, without a label: the marker is updated, label cleared.
  Json updated = h_.ok("db_upsert_marker", {{"id", "ignored"},
                                            {"projectId", "nb"},
                                            {"entityPath", ".tamsork\\docs\\plan.md"},
                                            {"entityType", "file"},
                                            {"color", "lime"},
                                            {"description", " Why "}});
  // The marker is found by notebook and path, so the id sent with an update has no effect on an
  // existing row.
  EXPECT_EQ(updated["id"], id);
  EXPECT_EQ(updated["createdAt"], created["createdAt"]);
  // Backslashes and the leading .tamsork are normalised away: ".tamsork\docs\plan.md" becomes
  // docs/plan.md, the path already stored, and the reply gives it in full again.
  EXPECT_EQ(updated["entityPath"], notebook_dir() + "/docs/plan.md");
  // An upsert replaces the whole record, so leaving out the label clears "Ready" rather than
  // keeping it.
  EXPECT_EQ(updated["label"], nullptr);
  EXPECT_EQ(updated["description"], "Why");

  // Moves the first marker back in time. Both could otherwise be created in the same instant, and
  // the newest-first order checked below would be left to chance.
  exec("UPDATE markers SET created_at = 100");
  Json root = h_.ok("db_upsert_marker", {{"id", "m-root"},
                                         {"projectId", "nb"},
                                         {"entityPath", notebook_dir()},
                                         {"entityType", "folder"},
                                         {"color", "red"}});
  // The notebook's own folder can carry a marker too, and its path comes back without a trailing
  // slash.
  EXPECT_EQ(root["entityPath"], notebook_dir());
  Json listed = h_.ok("db_get_markers_for_project", {{"projectId", "nb"}});
  ASSERT_TRUE(listed.is_array());
  EXPECT_EQ(ids_of(listed), (Strings{"m-root", id}));
  EXPECT_EQ(listed[0], root);
  EXPECT_EQ(keys_of(listed[1]), kMarkerKeys);
  // A known notebook without markers answers an empty array; an unknown one is an error, as the
  // last test shows.
  EXPECT_EQ(h_.ok("db_get_markers_for_project", {{"projectId", "other"}}), Json::array());

  // The trailing slash is ignored, so this removes the row stored as docs/plan.md.
  EXPECT_EQ(h_.ok("db_delete_marker_by_path",
                  {{"projectId", "nb"}, {"entityPath", notebook_dir() + "/docs/plan.md/"}}),
            nullptr);
  EXPECT_EQ(h_.ok("db_delete_marker_by_path", {{"projectId", "nb"}, {"entityPath", "none.md"}}),
            nullptr);
  // Deleting something that isn't there answers null like a real delete, so the tables are read
  // afterwards to see what was removed.
  EXPECT_EQ(h_.ok("db_delete_marker", {{"id", "ghost"}}), nullptr);
  EXPECT_EQ(rows("SELECT id FROM markers"), Strings{"m-root"});
  EXPECT_EQ(h_.ok("db_delete_marker", {{"id", "m-root"}}), nullptr);
  EXPECT_TRUE(rows("SELECT id FROM markers").empty());
}

// Clips are found by id, not by path, so an upsert with a known id can also carry a clip into
// another notebook.
TEST_F(MarkerClipCommandsTest, ClipCommandsAnswerWithTheClipRecord) {
  Json created =
      h_.ok("db_upsert_clip",
            {{"id", "c1"}, {"projectId", "nb"}, {"name", " Greeting "}, {"content", "  Hello\n"}});
  EXPECT_EQ(keys_of(created), kClipKeys);
  EXPECT_EQ(created["id"], "c1");
  EXPECT_EQ(created["projectId"], "nb");
  EXPECT_EQ(created["name"], "Greeting");
  EXPECT_EQ(created["description"], nullptr);
  // The content keeps its leading spaces and final newline, unlike the name, which is trimmed.
  EXPECT_EQ(created["content"], "  Hello\n");
  EXPECT_EQ(created["createdAt"], created["updatedAt"]);

  // Puts both times at 100, so that the next upsert must keep one of them and raise the other.
  // With the real times, a quick second call might show no difference.
  exec("UPDATE clips SET created_at = 100, updated_at = 100");
  Json moved = h_.ok("db_upsert_clip", {{"id", "c1"},
                                        {"projectId", "other"},
                                        {"name", "Renamed"},
                                        {"description", " said "},
                                        {"content", "Bye"}});
  // The clip changed notebooks under the same id; its creation time stays with it.
  EXPECT_EQ(moved["projectId"], "other");
  EXPECT_EQ(moved["createdAt"], 100);
  EXPECT_GT(moved["updatedAt"].get<std::int64_t>(), 100);
  EXPECT_EQ(moved["description"], "said");

  Json fresh = h_.ok("db_upsert_clip", {{"id", " "},
                                        {"projectId", "other"},
                                        {"name", "n"},
                                        {"description", nullptr},
                                        {"content", "c"}});
  // A blank id counts as none, and the clip gets a new one instead of being stored under a space.
  EXPECT_NE(fresh["id"], " ");
  // Makes c1 the older of the two by its update time, so the list must begin with the fresh clip.
  exec("UPDATE clips SET updated_at = 50 WHERE id = 'c1'");
  Json listed = h_.ok("db_get_clips_for_project", {{"projectId", "other"}});
  EXPECT_EQ(ids_of(listed), (Strings{fresh["id"], "c1"}));
  EXPECT_EQ(listed[0], fresh);
  // The move left nothing behind in the first notebook.
  EXPECT_EQ(h_.ok("db_get_clips_for_project", {{"projectId", "nb"}}), Json::array());

  EXPECT_EQ(h_.ok("db_delete_clip", {{"id", "ghost"}}), nullptr);
  EXPECT_EQ(h_.ok("db_delete_clip", {{"id", "c1"}}), nullptr);
  EXPECT_EQ(rows("SELECT id FROM clips"), Strings{fresh["id"]});
}

// Each case pins the complete error text and, where a call breaks two rules, which of them is
// reported.
TEST_F(MarkerClipCommandsTest, FailuresCarryTheCommandsPrefixAndChangeNothing) {
  // Marker m1 and clip c1 give the cases something to collide with or overwrite, so a refused call
  // that did write would show in the snapshot.
  exec(
      "INSERT INTO markers (id, project_id, entity_path, entity_type, color, created_at) "
      "VALUES ('m1', 'nb', 'a.md', 'file', 'red', 1);"
      "INSERT INTO clips (id, project_id, name, content, created_at, updated_at) "
      "VALUES ('c1', 'nb', 'n', 'c', 1, 1)");
  const Json marker{{"id", ""},
                    {"projectId", "nb"},
                    {"entityPath", "b.md"},
                    {"entityType", "file"},
                    {"color", "red"}};
  // Takes the arguments by value, so the shared marker stays as it is and calls can be nested to
  // spoil two keys at once.
  auto with = [](Json args, const std::string& key, Json value) {
    args[key] = std::move(value);
    return args;
  };
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Cases with two faults fix the order of the checks. For markers the entity type comes before
  // the color and the color before the notebook: " Dir " with "grey" reports the type, in its
  // normalised form "dir". For clips the empty name is reported before the unknown notebook. The
  // upsert with id m1 has a new path, b.md, so it is an insert and runs into the existing id
  // instead of updating that row.
  const std::vector<Case> cases = {
      {"db_get_markers_for_project",
       {{"projectId", "ghost"}},
       "Failed to get markers: Custom Error: Notebook not found: ghost"},
      {"db_upsert_marker", with(marker, "projectId", "ghost"),
       "Failed to upsert marker: Custom Error: Notebook not found: ghost"},
      {"db_upsert_marker", with(with(marker, "projectId", "ghost"), "color", "grey"),
       "Failed to upsert marker: Custom Error: Invalid marker color: grey"},
      {"db_upsert_marker", with(marker, "color", ""),
       "Failed to upsert marker: Custom Error: Invalid marker color: "},
      {"db_upsert_marker", with(with(marker, "entityType", " Dir "), "color", "grey"),
       "Failed to upsert marker: Custom Error: Invalid marker entity type: dir"},
      {"db_upsert_marker", with(marker, "id", "m1"),
       "Failed to upsert marker: Execution Error: UNIQUE constraint failed: markers.id"},
      {"db_delete_marker_by_path",
       {{"projectId", "ghost"}, {"entityPath", "a.md"}},
       "Failed to delete marker by path: Custom Error: Notebook not found: ghost"},
      {"db_get_clips_for_project",
       {{"projectId", "ghost"}},
       "Failed to get clips: Custom Error: Notebook not found for clip: ghost"},
      {"db_upsert_clip",
       {{"id", "c1"}, {"projectId", "ghost"}, {"name", " "}, {"content", "c"}},
       "Failed to upsert clip: Custom Error: Clip name cannot be empty"},
      {"db_upsert_clip",
       {{"id", "c1"}, {"projectId", "nb"}, {"name", "n"}, {"content", "\n "}},
       "Failed to upsert clip: Custom Error: Clip content cannot be empty"},
      {"db_upsert_clip",
       {{"id", "c1"}, {"projectId", "ghost"}, {"name", "n"}, {"content", "c"}},
       "Failed to upsert clip: Custom Error: Notebook not found for clip: ghost"},
      // Arguments are refused in their declared order before the database is reached.
      {"db_upsert_marker",
       {{"projectId", "nb"}, {"entityPath", "b.md"}},
       "invalid args `id` for command `db_upsert_marker`: command db_upsert_marker missing "
       "required key id"},
      {"db_upsert_marker", with(marker, "label", 3),
       "invalid args `label` for command `db_upsert_marker`: invalid type: integer `3`, "
       "expected a string"},
      {"db_upsert_marker", with(marker, "entityPath", nullptr),
       "invalid args `entityPath` for command `db_upsert_marker`: invalid type: null, expected "
       "a string"},
      {"db_delete_marker", Json::object(),
       "invalid args `id` for command `db_delete_marker`: command db_delete_marker missing "
       "required key id"},
      {"db_delete_marker_by_path",
       {{"projectId", "nb"}},
       "invalid args `entityPath` for command `db_delete_marker_by_path`: command "
       "db_delete_marker_by_path missing required key entityPath"},
      {"db_upsert_clip",
       {{"id", "c1"}, {"projectId", "nb"}, {"name", "n"}, {"description", false}},
       "invalid args `description` for command `db_upsert_clip`: invalid type: boolean "
       "`false`, expected a string"},
      {"db_upsert_clip",
       {{"id", "c1"}, {"projectId", "nb"}, {"name", "n"}},
       "invalid args `content` for command `db_upsert_clip`: command db_upsert_clip missing "
       "required key content"},
      {"db_delete_clip",
       {{"id", 1}},
       "invalid args `id` for command `db_delete_clip`: invalid type: integer `1`, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // Taken anew for each case, so a call that changes something is blamed on its own case and not
    // on the ones after it.
    const Strings before = everything();
    EXPECT_EQ(h_.error(c.command, c.args), c.error);
    EXPECT_EQ(everything(), before);
  }
}

}  // namespace
}  // namespace tamsork::commands
