// The programs a notebook can be opened with: the built-in list, its changes, the reset and
// the default, as the page calls them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

using testing::field_of;
using testing::keys_of;

using Ids = std::vector<std::string>;

// Changes the preferences through the commands, or through SQL where a test needs a state the
// commands would not produce, and checks the answered lists and the stored rows. Lists are ordered
// by sort order and then by id, and the expected sequences below follow from that. The commands
// first bring the table in line with the built-in entries, so tests that look at this repair read
// the table by SQL. One entry carries the default flag, which moves by its own command and
// survives updates and a reset.
class IntegrationPreferencesTest : public testing::DbCommandTest {
 protected:
  // The entry `id` of a list answer.
  static Json entry(const Json& list, const std::string& id) {
    // A missing id is reported as a test failure with the whole list, and an empty object is
    // returned. The callers then ask that object for a key with at(), which throws and ends the
    // test there.
    for (const Json& item : list) {
      if (item.at("id") == id) return item;
    }
    ADD_FAILURE() << "no entry " << id << " in " << list.dump();
    return Json::object();
  }
  // Returns all flagged ids rather than the first, so comparing with a single id proves both that
  // this entry is the default and that no other one is.
  static Ids defaults(const Json& list) {
    Ids ids;
    for (const Json& item : list) {
      if (item.at("isDefault").get<bool>()) ids.push_back(item.at("id"));
    }
    return ids;
  }
};

TEST_F(IntegrationPreferencesTest, NewWorkspaceListsTheFiveBuiltInEntries) {
  const Json list = h_.ok("get_integration_preferences");
  EXPECT_EQ(field_of(list, "id"), (Ids{"terminal", "cursor", "vscode", "antigravity", "codex"}));
  EXPECT_EQ(field_of(list, "label"), (Ids{"Terminal", "Cursor", "VSCode", "Antigravity", "Codex"}));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(keys_of(list[i]),
              (Ids{"id", "label", "enabled", "sortOrder", "isDefault", "updatedAt"}));
    EXPECT_EQ(list[i].at("enabled"), true);
    // Built-in sort orders run from 0 to 4 without gaps, so the index in the list is also the
    // expected value.
    EXPECT_EQ(list[i].at("sortOrder"), i);
  }
  EXPECT_EQ(defaults(list), Ids{"vscode"});
}

TEST_F(IntegrationPreferencesTest, EveryCommandDropsRetiredEntriesAndRestoresBuiltInOnes) {
  // Sets up four deviations at once: two retired entries, an extra one that is to be kept, a
  // missing built-in entry and a changed one.
  exec(
      "INSERT INTO integration_preferences (id, label, sort_order) VALUES ('zed', 'Zed', 5), "
      "('finder', 'Finder', 6), ('emacs', 'Emacs', 7);"
      "DELETE FROM integration_preferences WHERE id = 'codex';"
      "UPDATE integration_preferences SET label = 'Term', enabled = 0 WHERE id = 'terminal'");
  const Json updated = h_.ok("update_integration_preference",
                             {{"id", "emacs"}, {"enabled", true}, {"sortOrder", 8}});
  EXPECT_EQ(updated.at("label"), "Emacs");
  // Reads the table directly, because the list command would do the same repair and hide whether
  // the update had done it. The inner query sorts the ids so that they are joined in a fixed
  // order.
  EXPECT_EQ(sql("SELECT group_concat(id, ',') FROM (SELECT id FROM integration_preferences "
                "ORDER BY id)"),
            "antigravity,codex,cursor,emacs,terminal,vscode");
  // A restored entry comes back with its built-in values; an existing one keeps its own.
  const Json list = h_.ok("get_integration_preferences");
  EXPECT_EQ(entry(list, "codex").at("sortOrder"), 4);
  EXPECT_EQ(entry(list, "codex").at("enabled"), true);
  EXPECT_EQ(entry(list, "codex").at("isDefault"), false);
  EXPECT_EQ(entry(list, "terminal").at("label"), "Term");
  EXPECT_EQ(entry(list, "terminal").at("enabled"), false);
  EXPECT_EQ(field_of(list, "id").back(), "emacs");
}

TEST_F(IntegrationPreferencesTest, UpdateChangesOneEntryAndEqualOrdersFallBackToTheId) {
  // Sets a known old time on each row. Afterwards a value above 1 marks a row that the command
  // wrote, and exactly 1 marks one it left alone.
  exec("UPDATE integration_preferences SET updated_at = 1");
  const Json cursor = h_.ok("update_integration_preference",
                            {{"id", "cursor"}, {"enabled", false}, {"sortOrder", 9}});
  EXPECT_EQ(cursor.at("id"), "cursor");
  EXPECT_EQ(cursor.at("label"), "Cursor");
  EXPECT_EQ(cursor.at("enabled"), false);
  EXPECT_EQ(cursor.at("sortOrder"), 9);
  EXPECT_EQ(cursor.at("isDefault"), false);
  EXPECT_GT(cursor.at("updatedAt").get<std::int64_t>(), 1);
  Json list = h_.ok("get_integration_preferences");
  EXPECT_EQ(field_of(list, "id").back(), "cursor");
  EXPECT_EQ(entry(list, "vscode").at("updatedAt"), 1);

  // Gives "codex" the same order as "terminal", so the id decides and "codex" comes first. With
  // "vscode" at -1 the orders read -1, 0, 0, 3, 9, which is the sequence expected below.
  h_.ok("update_integration_preference", {{"id", "codex"}, {"enabled", true}, {"sortOrder", 0}});
  h_.ok("update_integration_preference", {{"id", "vscode"}, {"enabled", true}, {"sortOrder", -1}});
  list = h_.ok("get_integration_preferences");
  EXPECT_EQ(field_of(list, "id"), (Ids{"vscode", "codex", "terminal", "antigravity", "cursor"}));
  EXPECT_EQ(defaults(list), Ids{"vscode"});
}

TEST_F(IntegrationPreferencesTest, UpdateRefusesUnknownIdsAndBadArguments) {
  EXPECT_EQ(
      h_.error("update_integration_preference",
               {{"id", "nano"}, {"enabled", true}, {"sortOrder", 1}}),
      "Failed to update integration preference: Custom Error: Integration preference not found "
      "for id 'nano'");
  // An update does not create the entry it fails to find.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM integration_preferences WHERE id = 'nano'"), "0");

  // The first value is one above the largest 32-bit signed integer; the others are a fraction and
  // a number written as text. Searching backwards from position 0 can match just at the start, so
  // this tests the prefix and leaves the reason after it open.
  for (const Json& order : {Json(2147483648LL), Json(1.5), Json("1")}) {
    EXPECT_EQ(
        h_.error("update_integration_preference",
                 {{"id", "cursor"}, {"enabled", true}, {"sortOrder", order}})
            .rfind("invalid args `sortOrder` for command `update_integration_preference`: ", 0),
        0u)
        << order.dump();
  }
  // The lowest 32-bit signed value is still accepted and comes back unchanged.
  EXPECT_EQ(h_.ok("update_integration_preference",
                  {{"id", "cursor"}, {"enabled", true}, {"sortOrder", -2147483648LL}})
                .at("sortOrder"),
            -2147483648LL);
}

TEST_F(IntegrationPreferencesTest, ResetRestoresBuiltInValuesAndKeepsTheDefault) {
  // "emacs" is not built in and shares order 2 with the built-in value of "vscode". After the
  // reset the id breaks that tie, which puts "emacs" between "cursor" and "vscode".
  exec(
      "INSERT INTO integration_preferences (id, label, enabled, sort_order, updated_at) "
      "VALUES ('emacs', 'Emacs', 0, 2, 7)");
  h_.ok("update_integration_preference",
        {{"id", "terminal"}, {"enabled", false}, {"sortOrder", 8}});
  h_.ok("update_integration_preference", {{"id", "vscode"}, {"enabled", false}, {"sortOrder", 0}});
  exec("UPDATE integration_preferences SET label = 'Old Cursor' WHERE id = 'cursor'");
  // Moves the default away from "vscode", the one a new workspace starts with, so a reset that
  // also restored the default would be noticed.
  h_.ok("set_default_integration", {{"id", "codex"}});

  const Json list = h_.ok("reset_integration_preferences");
  EXPECT_EQ(field_of(list, "id"),
            (Ids{"terminal", "cursor", "emacs", "vscode", "antigravity", "codex"}));
  EXPECT_EQ(field_of(list, "label"),
            (Ids{"Terminal", "Cursor", "Emacs", "VSCode", "Antigravity", "Codex"}));
  for (const char* id : {"terminal", "cursor", "vscode", "antigravity", "codex"}) {
    EXPECT_EQ(entry(list, id).at("enabled"), true) << id;
  }
  EXPECT_EQ(entry(list, "emacs").at("enabled"), false);
  // The reset leaves an entry that is not built in untouched, down to its old time and its
  // disabled state.
  EXPECT_EQ(entry(list, "emacs").at("updatedAt"), 7);
  EXPECT_EQ(defaults(list), Ids{"codex"});
}

TEST_F(IntegrationPreferencesTest, SetDefaultMovesTheOneFlag) {
  exec("UPDATE integration_preferences SET updated_at = 1");
  Json list = h_.ok("set_default_integration", {{"id", "terminal"}});
  EXPECT_EQ(defaults(list), Ids{"terminal"});
  // Losing the flag does not count as an update of the entry: the former default keeps its old
  // time, and the new one gets a fresh time.
  EXPECT_EQ(entry(list, "vscode").at("updatedAt"), 1);
  EXPECT_GT(entry(list, "terminal").at("updatedAt").get<std::int64_t>(), 1);

  EXPECT_EQ(h_.error("set_default_integration", {{"id", "zed"}}),
            "Failed to set default integration: Custom Error: Integration preference not found "
            "for id 'zed'");
  // The refused call must not have cleared the flag before it found the id missing, so "terminal"
  // still holds it.
  EXPECT_EQ(sql("SELECT group_concat(id) FROM integration_preferences WHERE is_default = 1"),
            "terminal");

  // A hidden entry may be the default; it stays hidden.
  h_.ok("update_integration_preference",
        {{"id", "antigravity"}, {"enabled", false}, {"sortOrder", 3}});
  list = h_.ok("set_default_integration", {{"id", "antigravity"}});
  EXPECT_EQ(defaults(list), Ids{"antigravity"});
  EXPECT_EQ(entry(list, "antigravity").at("enabled"), false);
}

TEST_F(IntegrationPreferencesTest, AnUnreadableRowFailsEveryListAnswer) {
  // SQLite stores a blob as a blob even in a text column, so this label can no longer be decoded
  // as text.
  exec("UPDATE integration_preferences SET label = X'41' WHERE id = 'cursor'");
  const std::string cause =
      "Custom Error: Failed to parse integration label: Query Error: error occurred while "
      "decoding column \"label\": mismatched types; expected TEXT, stored BLOB";
  EXPECT_EQ(h_.error("get_integration_preferences"),
            "Failed to get integration preferences: " + cause);
  // "codex" itself is readable, but the answer is the whole list, so the bad label of "cursor"
  // makes this call fail as well, under its own prefix.
  EXPECT_EQ(h_.error("set_default_integration", {{"id", "codex"}}),
            "Failed to set default integration: " + cause);
  // The change itself was made before the list failed.
  EXPECT_EQ(sql("SELECT id FROM integration_preferences WHERE is_default = 1"), "codex");
}

}  // namespace
}  // namespace tamsork::commands
