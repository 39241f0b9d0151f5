// The notebook registry commands and the legacy registry import, called as the page calls
// them, and the start-up import task's log lines.

#include "commands/project_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/app_log.hpp"
#include "command_harness.hpp"
#include "target_log_capture.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;
using testing::keys_of;

// Registers notebooks through the command but reads them back with plain SQL, so a test can tell
// what was stored from what was answered. The legacy import tests build on it too.
class ProjectCommandsTest : public testing::DbCommandTest {
 protected:
  Json create(Json args) { return h_.ok("db_create_project", std::move(args)); }
  // The name is pasted into the SELECT, so it may be an SQL expression as well as a column:
  // "is_pinned || git_connected" gives "00" when both flags are 0. A null value reads as the text
  // "NULL".
  std::string column(const std::string& id, const std::string& name) {
    return sql("SELECT " + name + " FROM projects WHERE id = '" + id + "'");
  }
};

TEST_F(ProjectCommandsTest, CreateStoresTheRowAndAnswersIt) {
  const Json created = create(
      {{"name", "Atlas"}, {"path", "/nowhere/atlas"}, {"description", ""}, {"tags", {"a", "b"}}});
  EXPECT_EQ(keys_of(created)[0], "id");
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(created["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(created["name"], "Atlas");
  EXPECT_EQ(created["path"], "/nowhere/atlas");
  const std::string id = created["id"];
  EXPECT_EQ(column(id, "description"), "");  // an empty description is kept on registration
  EXPECT_EQ(column(id, "tags"), R"(["a","b"])");
  EXPECT_EQ(column(id, "notebook_root_name"), ".");  // no .tamsork folder there
  // A new row carries the same time in both columns. A count of seconds would stay far below the
  // bound, so this also holds the unit to milliseconds.
  EXPECT_EQ(column(id, "created_at = updated_at AND created_at > 1600000000000"), "1");
  EXPECT_EQ(column(id, "is_pinned || git_connected"), "00");
  // The list must give the row in the same shape as the create command, since the two are compared
  // whole.
  EXPECT_EQ(h_.ok("db_get_projects")[0], created);

  // The same folder registers twice.
  const Json again =
      create({{"name", "Atlas"}, {"path", "/nowhere/atlas"}, {"tags", Json::array()}});
  EXPECT_NE(again["id"], created["id"]);
  // An empty tag list is stored as NULL, and so is a description that was left out, unlike the
  // empty description above.
  EXPECT_EQ(column(again["id"], "tags"), "NULL");
  EXPECT_EQ(column(again["id"], "description"), "NULL");
  EXPECT_EQ(h_.ok("db_get_projects").size(), 2u);
}

// However the folder was typed, a notebook over it is named, and the new row stores the folder
// in one spelling; older rows stored as typed still count.
TEST_F(ProjectCommandsTest, NotebooksOverAFolderAreNamedHoweverItIsWritten) {
  const fs::path atlas = h_.dir() / "atlas";
  fs::create_directories(atlas / ".tamsork" / "docs");
  fs::create_directories(h_.dir() / "atlas2" / ".tamsork");
  fs::create_symlink(atlas, h_.dir() / "via-link");
  const std::string dir = h_.dir().string();
  // The doubled and the trailing separator must both be gone from the answer and from the row.
  const Json first = create({{"name", "Atlas"}, {"path", dir + "//atlas/"}});
  EXPECT_EQ(first["path"], atlas.string());
  EXPECT_EQ(column(first["id"], "path"), atlas.string());
  h_.add_notebook("older", atlas.string() + "/");

  struct Case {
    std::string path;
    Json root;
    Strings named;
  };
  // What counts is whether the notebook folders overlap, not only whether the project folders are
  // equal: "." takes in all of atlas and so meets its .tamsork, while "other" lies beside it.
  // atlas2 begins with the same text as atlas but is another folder, so a plain prefix comparison
  // would fail the last row.
  const Case cases[] = {
      {atlas.string(), nullptr, {"Atlas", "older"}},
      {atlas.string() + "/", nullptr, {"Atlas", "older"}},
      {dir + "//atlas", nullptr, {"Atlas", "older"}},
      {dir + "/./atlas//", nullptr, {"Atlas", "older"}},
      {dir + "/via-link/", nullptr, {"Atlas", "older"}},
      {atlas.string(), ".", {"Atlas", "older"}},                 // holds their notebook folder
      {(atlas / ".tamsork" / "docs").string(), ".", {"Atlas", "older"}},  // lies in it
      {atlas.string(), "other", {}},
      {(h_.dir() / "atlas2").string(), nullptr, {}},
  };
  for (const Case& c : cases) {
    Json args = {{"path", c.path}};
    // A null root is sent by leaving the key out, as from a caller that names no notebook folder.
    if (!c.root.is_null()) args["notebookRootName"] = c.root;
    Strings named;
    for (const Json& n : h_.ok("db_get_notebooks_sharing_folder", args)) {
      named.push_back(n["name"].get<std::string>());
    }
    std::sort(named.begin(), named.end());  // notebooks never opened come in no fixed order
    EXPECT_EQ(named, c.named) << c.path << " " << c.root.dump();
  }
  // Leaving out "older" must still leave "Atlas", and the entry has to equal the create answer in
  // full.
  const Json except = h_.ok("db_get_notebooks_sharing_folder",
                            {{"path", atlas.string()}, {"exceptProjectId", "older"}});
  ASSERT_EQ(except.size(), 1u);
  EXPECT_EQ(except[0], first);

  // Registering again is the person's choice once told: a second row, stored as typed less its
  // spare separators, the link kept.
  const Json again = create({{"name", "Atlas 2"}, {"path", dir + "/via-link//"}});
  EXPECT_EQ(again["path"], dir + "/via-link");
  // The .tamsork folder is found through the link, though the link itself stays in the stored
  // path.
  EXPECT_EQ(again["notebookRootName"], ".tamsork");
}

TEST_F(ProjectCommandsTest, CreateDecidesTheNotebookFolderName) {
  const fs::path with = h_.dir() / "with";
  fs::create_directories(with / ".tamsork");
  const fs::path without = h_.dir() / "without";
  fs::create_directories(without);
  // A missing or blank name lets the disk decide: .tamsork where that folder exists, otherwise
  // ".". A name that is given wins after trimming, so " . " stores "." even in the folder that has
  // a .tamsork.
  struct Case {
    fs::path path;
    Json root;
    const char* stored;
  } cases[] = {
      {with, nullptr, ".tamsork"}, {without, nullptr, "."}, {with, "  ", ".tamsork"},
      {without, "", "."},          {with, " . ", "."},      {without, " notes ", "notes"},
  };
  for (const Case& c : cases) {
    const Json created =
        create({{"name", "n"}, {"path", c.path.string()}, {"notebookRootName", c.root}});
    EXPECT_EQ(created["notebookRootName"], c.stored) << c.root.dump();
  }

  // Empties the table so that the count at the end shows that the refused calls wrote nothing.
  exec("DELETE FROM projects");
  EXPECT_EQ(
      h_.error("db_create_project", {{"name", "n"}, {"path", "/p"}, {"notebookRootName", ".."}}),
      "Notebook folder name cannot be '.' or '..'");
  // Only a space inside the name is refused; the ones around " notes " above were trimmed away.
  EXPECT_EQ(h_.error("db_create_project",
                     {{"name", "n"}, {"path", "/p"}, {"notebookRootName", "my notes"}}),
            "Notebook folder name cannot contain spaces");
  EXPECT_EQ(sql("SELECT count(*) FROM projects"), "0");
}

TEST_F(ProjectCommandsTest, CreateRefusesAFileAsTheProjectFolder) {
  const fs::path folder = h_.dir() / "atlas";
  fs::create_directories(folder);
  const fs::path file = h_.dir() / "notes.txt";
  std::ofstream(file) << "not a folder";
  fs::create_symlink(file, h_.dir() / "to-file");
  fs::create_symlink(folder, h_.dir() / "to-folder");
  // A link is judged by what it points to, and a path that doesn't exist yet is accepted.
  struct Case {
    fs::path path;
    const char* error;  // none: registered
  } cases[] = {
      {file, "Notebook folder is not a directory: "},
      {h_.dir() / "to-file", "Notebook folder is not a directory: "},
      {folder, nullptr},
      {h_.dir() / "to-folder", nullptr},
      {h_.dir() / "not-yet", nullptr},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty table, so a count of 0 speaks for this case alone.
    exec("DELETE FROM projects");
    const Json args = {{"name", "n"}, {"path", c.path.string()}};
    if (c.error != nullptr) {
      // The message ends with the path as it was given, naming the link and not its target.
      EXPECT_EQ(h_.error("db_create_project", args), c.error + c.path.string());
      EXPECT_EQ(sql("SELECT count(*) FROM projects"), "0") << c.path;
    } else {
      EXPECT_EQ(create(args)["path"], c.path.string());
    }
  }
}

TEST_F(ProjectCommandsTest, CreateFailureCarriesThePrefix) {
  // The trigger makes SQLite itself refuse the insert, which gets past the command's own checks to
  // its database error path.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON projects BEGIN SELECT RAISE(ABORT, 'no'); END;");
  const std::string error = h_.error("db_create_project", {{"name", "n"}, {"path", "/p"}});
  // rfind with position 0 matches only at the start, so the rest of the message may vary.
  EXPECT_EQ(error.rfind("Failed to create notebook: Execution Error: ", 0), 0u) << error;
}

TEST_F(ProjectCommandsTest, UpdateWritesOnlyWhatIsGiven) {
  h_.add_notebook("nb", h_.dir() / "nb");
  // Sets known old values: the description must survive an update that doesn't mention it, and any
  // fresh time is greater than 5.
  exec("UPDATE projects SET description = 'keep', updated_at = 5 WHERE id = 'nb'");
  Json updated = h_.ok("db_update_project", {{"projectId", "nb"}, {"name", "Renamed"}});
  EXPECT_EQ(updated["name"], "Renamed");
  EXPECT_EQ(updated["description"], "keep");
  EXPECT_EQ(updated["createdAt"], 1);
  EXPECT_GT(updated["updatedAt"].get<std::int64_t>(), 5);

  // A null name counts as not given, while an empty description clears the column. That differs
  // from registration, which keeps an empty description as it is.
  updated =
      h_.ok("db_update_project", {{"projectId", "nb"}, {"description", ""}, {"name", nullptr}});
  EXPECT_EQ(updated["description"], nullptr);
  EXPECT_EQ(updated["name"], "Renamed");
  // An empty name is a value like any other here and replaces the old one.
  updated = h_.ok("db_update_project", {{"projectId", "nb"}, {"name", ""}, {"description", "d"}});
  EXPECT_EQ(updated["name"], "");
  EXPECT_EQ(updated["description"], "d");
  // In SQL, joining with NULL gives NULL, so "|d" also proves that the name is stored as an empty
  // string.
  EXPECT_EQ(column("nb", "name || '|' || description"), "|d");

  EXPECT_EQ(h_.error("db_update_project", {{"projectId", "ghost"}, {"name", "x"}}),
            "Notebook not found: ghost");
  // An unknown id was answered without a prefix; a failing statement on a row that exists gets
  // one.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON projects BEGIN SELECT RAISE(ABORT, 'no'); END;");
  const std::string error = h_.error("db_update_project", {{"projectId", "nb"}, {"name", "x"}});
  EXPECT_EQ(error.rfind("Failed to update notebook: Execution Error: ", 0), 0u) << error;
}

TEST_F(ProjectCommandsTest, PinSetsTheValueAndListsPinnedFirst) {
  h_.add_notebook("a", h_.dir() / "a");
  h_.add_notebook("b", h_.dir() / "b");
  // By last opening alone "a" comes first, so "b" can lead the later list only because of its pin.
  exec("UPDATE projects SET last_opened_at = CASE id WHEN 'a' THEN 20 ELSE 10 END");
  EXPECT_EQ(testing::field_of(h_.ok("db_get_projects"), "id"), (Strings{"a", "b"}));
  for (int i = 0; i < 2; ++i) {  // true twice stays pinned
    const Json pinned = h_.ok("db_toggle_project_pin", {{"projectId", "b"}, {"pinned", true}});
    EXPECT_EQ(pinned["isPinned"], true);
    EXPECT_GT(pinned["updatedAt"].get<std::int64_t>(), 1);
  }
  EXPECT_EQ(testing::field_of(h_.ok("db_get_projects"), "id"), (Strings{"b", "a"}));
  EXPECT_EQ(h_.ok("db_toggle_project_pin", {{"projectId", "b"}, {"pinned", false}})["isPinned"],
            false);
  EXPECT_EQ(h_.error("db_toggle_project_pin", {{"projectId", "ghost"}, {"pinned", true}}),
            "Failed to toggle notebook pin: Custom Error: Notebook not found");
}

TEST_F(ProjectCommandsTest, GetProjectsFailureCarriesThePrefix) {
  // With foreign keys on, SQLite deletes the rows before it drops a table, and rows that refer to
  // them could stop that.
  exec("PRAGMA foreign_keys = OFF; DROP TABLE projects;");
  const std::string error = h_.error("db_get_projects");
  EXPECT_EQ(error.rfind("Failed to get notebooks: Query Error: ", 0), 0u) << error;
}

// The legacy registry in a private home folder.
class LegacyImportCommandTest : public ProjectCommandsTest {
 protected:
  // Points HOME at the temporary folder and unsets USERPROFILE, so the registry of whoever runs
  // the tests is neither read nor changed.
  LegacyImportCommandTest()
      : home_env_("HOME", home_.path().string()), profile_env_("USERPROFILE", std::nullopt) {}
  // Writes the text unchecked and replaces an earlier registry, so a test can go from a valid file
  // to a broken one.
  void write_registry(const std::string& text) {
    fs::create_directories(home_.path() / ".tamsork");
    std::ofstream(home_.path() / ".tamsork" / "projectRegistry.json") << text;
  }

  // Must stay declared before home_env_: members are built in this order, and home_env_ takes its
  // value from this folder's path.
  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv profile_env_;
};

TEST_F(LegacyImportCommandTest, CommandAnswersTheResultOrTheFailure) {
  // A missing registry is an empty result, not a failure. Comparing the dumped text also fixes the
  // order of the keys.
  EXPECT_EQ(h_.ok("migrate_projects_to_database").dump(),
            R"({"projects_migrated":0,"errors":[],"backup_path":null})");

  write_registry(R"([{"id":"1","title":"One","description":"","path":"/one"}])");
  const Json result = h_.ok("migrate_projects_to_database");
  EXPECT_EQ(keys_of(result), (Strings{"projects_migrated", "errors", "backup_path"}));
  EXPECT_EQ(result["projects_migrated"], 1);
  EXPECT_EQ(result["backup_path"],
            (home_.path() / ".tamsork" / "projectRegistry.json.backup").string());
  // The registry can still be read after an import, so a second run finds project 1 again and
  // reports it as skipped without failing.
  EXPECT_EQ(h_.ok("migrate_projects_to_database")["errors"],
            Json::array({"Project 1 already exists, skipping"}));

  // An empty file, unlike a missing one, is a parse failure.
  write_registry("");
  EXPECT_EQ(h_.error("migrate_projects_to_database"),
            "Migration failed: Custom Error: Failed to parse registry: EOF while parsing a value "
            "at line 1 column 0");
  // Hides the fixture's HOME for the rest of the test. USERPROFILE is already unset, so neither
  // variable names a home folder.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(h_.error("migrate_projects_to_database"),
            "Migration failed: Custom Error: Could not find home directory");
}

TEST_F(LegacyImportCommandTest, StartUpTaskLogsOnlyImportsAndFailures) {
  tamsork::testing::TargetLogCapture log({"tamsork_app"});
  auto run = [&] { h_.with_db([](tamsork_db::Connection& c) { auto_migrate_projects_task(c); }); };

  run();  // no registry: nothing to say
  // Here the entries are arrays instead of objects, with their values in the order id, title,
  // description, path.
  write_registry(R"([["1","a","","/a"],["2","b","","/b"]])");
  run();
  run();  // everything known already: still nothing
  write_registry("not json");
  // Passes the database held by the command states directly, where the runs above go through
  // with_db.
  auto_migrate_projects_task(*h_.states().db);
  // Comparing the whole list shows the silent runs too: four runs leave two lines. The parser
  // takes the "n" of "not json" for the start of null and stops at the "o", hence column 2.
  EXPECT_EQ(log.lines(),
            (Strings{"info Auto-migrated 2 projects",
                     "warning Auto-migration failed: Custom Error: Failed to parse registry: "
                     "expected ident at line 1 column 2"}));
}

}  // namespace
}  // namespace tamsork::commands
