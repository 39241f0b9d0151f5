// The workspace transfer's commands as the page calls them, the relaunch request, and a staged
// import carried from one home to another and applied by the start-up step.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "fake_window_host.hpp"
#include "main/staged_import.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "test_support.hpp"
#include "updater/relaunch.hpp"

namespace tamsork::commands::testing {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Binary mode keeps the bytes of a database file unchanged, and the empty second iterator marks
// the end of the stream. A file that can't be opened gives an empty string.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The harness's database under a private HOME, with one notebook and a saved key.
class TransferCommandsTest : public DbCommandTest {
 protected:
  // The base class is built first, so the harness's database already exists when HOME changes;
  // only what the commands look up under HOME afterwards lands in this private folder. The home
  // subfolder is named here, not created.
  TransferCommandsTest() : home_env_("HOME", (home_.path() / "home").string()) {
    // The path '/nowhere' stands for a folder that does not exist, which the locations test relies
    // on. The key is a text that can be searched for in the bytes of an exported file.
    exec(
        "INSERT INTO projects (id, name, path, created_at, updated_at) "
        "VALUES ('p1', 'Alpha', '/nowhere', 1, 1);"
        "INSERT INTO agent_api_keys (agent_id, api_key, updated_at) "
        "VALUES ('codex', 'sk-secret-value', 'now');");
  }
  fs::path data_folder() const { return home_.path() / "home" / ".tamsork"; }

  // Declared before home_env_, because HOME is built from its path; destruction runs in reverse,
  // so the folder outlives the setting.
  TempDir home_;
  ScopedEnv home_env_;
};

TEST_F(TransferCommandsTest, ExportAndInspectReplyInTheirShapes) {
  const fs::path file = home_.path() / "out" / "workspace.db";
  Json exported = h_.ok("export_workspace", {{"destPath", file.string()}});
  // These names are not in alphabetical order, so the comparison also fixes the order in which the
  // page receives them.
  EXPECT_EQ(keys_of(exported),
            (std::vector<std::string>{"path", "bytes", "counts", "exportedAt", "secretsExcluded"}));
  EXPECT_EQ(exported["path"], file.string());
  EXPECT_EQ(exported["secretsExcluded"], true);
  EXPECT_EQ(exported["counts"].dump(), R"({"projects":1,"contexts":0,"notes":0,"tasks":0})");
  // The raw bytes are searched rather than the table, because SQLite can leave a deleted row's
  // text in free pages that a query would not show.
  EXPECT_EQ(bytes_of(file).find("sk-secret-value"), std::string::npos);

  Json kept = h_.ok("export_workspace", {{"destPath", file.string()}, {"includeSecrets", true}});
  EXPECT_EQ(kept["secretsExcluded"], false);
  // A null includeSecrets acts like a missing one and leaves the secrets out, while the text "yes"
  // is refused with an error that names the argument.
  EXPECT_EQ(h_.ok("export_workspace",
                  {{"destPath", file.string()}, {"includeSecrets", nullptr}})["secretsExcluded"],
            true);
  EXPECT_THAT(
      h_.error("export_workspace", {{"destPath", file.string()}, {"includeSecrets", "yes"}}),
      HasSubstr("includeSecrets"));

  Json info = h_.ok("inspect_workspace_file", {{"path", file.string()}});
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"path", "bytes", "counts", "schemaVersion",
                                                     "appVersion", "exportedAt", "sourceMachine",
                                                     "hasMeta", "targetIsPopulated"}));
  EXPECT_EQ(info["hasMeta"], true);
  EXPECT_EQ(info["targetIsPopulated"], true);
  EXPECT_EQ(h_.error("inspect_workspace_file", {{"path", "/no/such/file.db"}}),
            "File not found: /no/such/file.db");

  // The live database is refused as a destination, and left whole.
  const fs::path live = h_.dir() / "tamsork.db";
  EXPECT_THAT(h_.error("export_workspace", {{"destPath", live.string()}}),
              StartsWith("Refusing to export over the live workspace database: "));
  // Read after two exports without secrets, this also shows that leaving the keys out of the file
  // does not remove them from the workspace itself.
  EXPECT_EQ(sql("SELECT api_key FROM agent_api_keys"), "sk-secret-value");
}

TEST_F(TransferCommandsTest, BackupsStagingAndTheReport) {
  EXPECT_EQ(h_.ok("list_workspace_backups"), Json::array());
  Json backup = h_.ok("backup_workspace");
  ASSERT_TRUE(backup.is_string());
  Json listed = h_.ok("list_workspace_backups");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["path"], backup);
  EXPECT_EQ(keys_of(listed[0]), (std::vector<std::string>{"path", "bytes", "createdAt"}));

  const fs::path file = home_.path() / "export.db";
  h_.ok("export_workspace", {{"destPath", file.string()}});
  const Json counts = h_.ok("inspect_workspace_file", {{"path", file.string()}})["counts"];
  Json staged =
      h_.ok("stage_workspace_import", {{"path", file.string()}, {"confirmedCounts", counts}});
  EXPECT_EQ(keys_of(staged), (std::vector<std::string>{"backupPath", "counts"}));
  EXPECT_EQ(staged["counts"], counts);
  EXPECT_TRUE(fs::exists(data_folder() / "pending-import.db"));

  // Staging alone already leaves a report, without an outcome since nothing has been applied yet.
  // Taking it uses it up, so the second call gives null.
  Json report = h_.ok("take_last_import_report");
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"importedAt", "backupPath"}));
  EXPECT_EQ(report["backupPath"], staged["backupPath"]);
  EXPECT_TRUE(h_.ok("take_last_import_report").is_null());

  EXPECT_EQ(
      h_.error("stage_workspace_import", {{"path", (data_folder() / "pending-import.db").string()},
                                          {"confirmedCounts", counts}}),
      "Cannot stage the pending import itself: " + (data_folder() / "pending-import.db").string());
}

// The page sends back the counts the person confirmed; a file that holds others since is
// refused with what it holds now, and counts that are not counts are the argument's error.
TEST_F(TransferCommandsTest, StagingTakesOnlyTheConfirmedCounts) {
  const fs::path file = home_.path() / "export.db";
  h_.ok("export_workspace", {{"destPath", file.string()}});
  const Json looked = h_.ok("inspect_workspace_file", {{"path", file.string()}})["counts"];
  {
    // Changes the exported file after the look inside, from 1 notebook to 2. The block closes the
    // connection before staging reads the file.
    auto db = tamsork_db::Connection::open(file, tamsork_db::OpenMode::read_write);
    db.execute(
        "INSERT INTO projects (id, name, path, created_at, updated_at) "
        "VALUES ('p2', 'Beta', '/elsewhere', 1, 1)");
  }
  EXPECT_EQ(h_.error("stage_workspace_import",
                     {{"path", file.string()}, {"confirmedCounts", looked}}),
            "This file has changed since you looked inside it: it now holds 2 notebooks, 0 "
            "contexts, 0 notes, 0 tasks, not the 1 notebook, 0 contexts, 0 notes, 0 tasks you "
            "confirmed. Nothing was staged.");
  // The refusal leaves nothing behind, neither a staged copy nor the backup that a successful
  // staging reports.
  EXPECT_FALSE(fs::exists(data_folder() / "pending-import.db"));
  EXPECT_TRUE(h_.ok("list_workspace_backups").empty());

  struct Case {
    Json counts;
    const char* reason;
  };
  // Each reason is a part of the error text. Where projects is given it is 2, the true count by
  // now, so the shape alone is at fault. The array has the right numbers in the right order and is
  // still refused, because the counts must be named fields. The null stands for leaving the
  // argument out.
  const Case cases[] = {
      {Json(), "confirmedCounts"},
      {Json{{"projects", 2}, {"contexts", 0}, {"notes", 0}}, "missing field `tasks`"},
      {Json{{"projects", "2"}, {"contexts", 0}, {"notes", 0}, {"tasks", 0}}, "expected i64"},
      {Json::array({2, 0, 0, 0}), "WorkspaceCounts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counts.dump());
    Json args{{"path", file.string()}};
    if (!c.counts.is_null()) args["confirmedCounts"] = c.counts;
    EXPECT_THAT(h_.error("stage_workspace_import", args), HasSubstr(c.reason));
  }

  // Looking again is enough to go on: the same file passes once the counts sent are those it now
  // holds.
  const Json now = h_.ok("inspect_workspace_file", {{"path", file.string()}})["counts"];
  EXPECT_EQ(h_.ok("stage_workspace_import", {{"path", file.string()}, {"confirmedCounts", now}})
                ["counts"]["projects"],
            2);
}

TEST_F(TransferCommandsTest, LocationsRelocationAndEmptiness) {
  const fs::path project = home_.path() / "projects" / "alpha";
  fs::create_directories(project / ".tamsork" / "docs");
  std::ofstream(project / ".tamsork" / "docs" / "one.md") << "# one";
  h_.add_notebook("p2", project);

  Json locations = h_.ok("list_project_locations");
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_EQ(field_of(locations, "id"), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(locations[0]["folderExists"], false);
  // A missing folder gives null rather than 0, so the page can tell "unknown" from "no documents".
  EXPECT_TRUE(locations[0]["docCount"].is_null());
  EXPECT_EQ(locations[1]["notebookExists"], true);
  EXPECT_EQ(locations[1]["docCount"], 1);

  const fs::path moved = home_.path() / "moved";
  fs::create_directories(moved);
  // The new folder is empty, without a .tamsork folder of its own; it only has to exist, as the
  // refusal of /no/such/dir shows.
  EXPECT_TRUE(
      h_.ok("relocate_project", {{"projectId", "p1"}, {"newPath", moved.string()}}).is_null());
  EXPECT_EQ(sql("SELECT path FROM projects WHERE id = 'p1'"), moved.string());
  EXPECT_EQ(h_.error("relocate_project", {{"projectId", "nobody"}, {"newPath", moved.string()}}),
            "Failed to relocate project: no notebook has the id nobody");
  EXPECT_EQ(h_.error("relocate_project", {{"projectId", "p1"}, {"newPath", "/no/such/dir"}}),
            "Folder does not exist: /no/such/dir");

  EXPECT_EQ(h_.ok("is_workspace_empty"), false);
  // Only the notebooks are deleted. The fixture's saved key is still there, so a key alone does
  // not make a workspace count as populated.
  exec("DELETE FROM projects");
  EXPECT_EQ(h_.ok("is_workspace_empty"), true);
}

// A workspace exported in one home, staged in another, applied by the start-up step there;
// the report then names the backup of the workspace it replaced.
TEST(StagedImportAcrossHomesTest, ExportStageApplyAndReport) {
  TempDir first_home;
  TempDir second_home;
  const fs::path file = first_home / "carried.db";
  {
    ScopedEnv env("HOME", first_home.path().string());
    DbCommandHarness first;
    first.with_db([](tamsork_db::Connection& c) {
      c.execute(
          "INSERT INTO projects (id, name, path, created_at, updated_at) "
          "VALUES ('carried', 'Carried', '/elsewhere', 1, 1)");
    });
    first.ok("export_workspace", {{"destPath", file.string()}});
  }

  ScopedEnv env("HOME", second_home.path().string());
  const fs::path data = second_home / ".tamsork";
  fs::create_directories(data);
  std::string backup_path;
  {
    // The block ends the live connection before the start-up step runs, since that step replaces
    // the database file and must not do so under an open connection.
    auto live = tamsork_db::init_database_at(data / "tamsork.db");
    live.execute(
        "INSERT INTO projects (id, name, path, created_at, updated_at) "
        "VALUES ('local', 'Local', '/here', 1, 1)");
    const auto live_db = tamsork_db::workspace::live_database(live);
    backup_path = tamsork_db::workspace::stage_workspace_import(
                      file, live_db,
                      tamsork_db::workspace::read_workspace_file_info(file, live_db).counts)
                      .backup_path;
  }
  // A write-ahead log belongs to the database it was written for. Left beside the imported file it
  // would be paired with the wrong database, so applying has to remove it.
  std::ofstream(data / "tamsork.db-wal") << "a stale log";
  // Parsing the file directly leaves it in place; the take command would use it up before the
  // start-up step could add the outcome.
  const auto staging_report = tamsork_db::workspace::parse_import_report(
      bytes_of(data / "last-import.json"));
  ASSERT_TRUE(staging_report.has_value());
  EXPECT_EQ(staging_report->outcome, std::nullopt);

  apply_staged_workspace_import(data);

  EXPECT_FALSE(fs::exists(data / "pending-import.db"));
  EXPECT_FALSE(fs::exists(data / "tamsork.db-wal"));
  EXPECT_TRUE(fs::exists(backup_path));
  DbCommandHarness second;
  Json report = second.ok("take_last_import_report");
  EXPECT_EQ(report["importedAt"], staging_report->imported_at);
  EXPECT_EQ(report["outcome"], "applied");
  EXPECT_TRUE(second.ok("take_last_import_report").is_null());
  {
    auto applied = tamsork_db::init_database_at(data / "tamsork.db");
    // The import replaces the workspace instead of merging into it: the notebook 'local' is gone
    // from here and found only in the backup.
    EXPECT_EQ(tamsork_db::testing::query(applied, "SELECT id FROM projects"),
              tamsork_db::testing::Rows{"carried"});
    // The start backed up the workspace the import replaced.
    auto backup = tamsork_db::Connection::open(report["backupPath"].get<std::string>(),
                                               tamsork_db::OpenMode::read_only);
    EXPECT_EQ(tamsork_db::testing::query(backup, "SELECT id FROM projects"),
              tamsork_db::testing::Rows{"local"});
  }
}

// ---- Relaunch ----

class RelaunchTest : public ::testing::Test {
 protected:
  // The request is a flag of the whole process, so one left set would reach the tests that follow.
  ~RelaunchTest() override { core::clear_relaunch_request(); }
};

TEST_F(RelaunchTest, CommandClosesEveryWindowMainLastAndNeverFails) {
  auto windows = std::make_shared<tamsork::testing::FakeWindowHost>();
  // The main window is created first but must be closed last, so closing in order of creation
  // would fail the test.
  for (const char* label : {"main", "project-a", "preview-b"}) {
    ASSERT_FALSE(windows->create_window({label, "/", label, 100, 100}));
  }
  windows->log.clear();
  DbCommandHarness h(Services{.windows = windows});

  EXPECT_FALSE(core::relaunch_requested());
  h.call("relaunch_for_workspace_import");
  EXPECT_TRUE(core::relaunch_requested());
  ASSERT_EQ(windows->log.size(), 3u);
  EXPECT_EQ(windows->log.back(), "close main");
  EXPECT_TRUE(windows->window_labels().empty());
}

TEST_F(RelaunchTest, RequestWithoutAMainWindowStillMarksTheProcess) {
  tamsork::testing::FakeWindowHost windows;
  ASSERT_FALSE(windows.create_window({"project-a", "/", "a", 100, 100}));
  core::request_relaunch(windows);
  EXPECT_TRUE(core::relaunch_requested());
  EXPECT_EQ(windows.log.back(), "close project-a");
  core::clear_relaunch_request();
  EXPECT_FALSE(core::relaunch_requested());
}

// The re-execution runs this very program again with the arguments it is given: a child asks
// the test binary to list one test, and that list is what comes out.
TEST_F(RelaunchTest, ExecSelfRunsTheSameProgramWithTheGivenArguments) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    // This name is no path to a program, so the child can only succeed if exec_self finds the
    // running binary by other means than argv[0]. The arrays are writable because argv holds plain
    // char pointers.
    char program[] = "relaunched";
    char list[] = "--gtest_list_tests";
    char filter[] = "--gtest_filter=RelaunchTest.ExecSelf*";
    char* argv[] = {program, list, filter, nullptr};
    // A successful exec does not return. After a failed one, _exit ends the child at once, without
    // running the test program's own exit handlers a second time.
    core::exec_self(argv);
    ::_exit(99);  // reached only when the exec failed
  }
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  // Reads to the end before waiting: a child blocked on a full pipe would never exit. The end
  // arrives only because the parent has closed its own copy of the write side; otherwise this loop
  // would hang.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(output, HasSubstr("RelaunchTest."));
  // The listing prints the suite's name on one line and its tests indented below, so the two parts
  // are looked for separately.
  EXPECT_THAT(output, HasSubstr("ExecSelfRunsTheSameProgramWithTheGivenArguments"));
}

}  // namespace
}  // namespace tamsork::commands::testing
