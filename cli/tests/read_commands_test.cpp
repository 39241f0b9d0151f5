// The read commands end to end: the built tool runs against a workspace made in a temporary
// folder (the database at $HOME/.tamsork/tamsork.db, built from fixtures/reads_workspace.sql,
// and the notebook folders on disk) and its output and exit status are compared with the
// transcripts in fixtures/reads_*.tesh, written as in transcript_test.cpp:
//
//   $ tamsork notes 'Login rework'     the command line; $ROOT and $HOME stand for the folders
//   > a line of standard output
//   2> a line of standard error
//   ? 2                                the exit status; 0 when left out

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_error.hpp"
#include "read/view_commands.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/migration_backup.hpp"
#include "tamsork_system/process.hpp"
#include "test_support.hpp"
#include "tool_fixture.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::ScopedEnv;

// A workspace in a fresh folder: $ROOT holds the notebooks, $ROOT/home is HOME.
class ReadWorkspace : public testing::ToolWorkspace {
 protected:
  // The folders and files the fixture's notebooks link to.
  void build_folders() {
    touch("atlas/.tamsork/docs/context/brief.md");
    touch("atlas/.tamsork/docs/context/Notes.md");
    touch("atlas/.tamsork/docs/.drafts/wip.md");
    touch("atlas/.tamsork/docs/readme.md");
    fs::create_directories(root_ / "atlas/.tamsork/docs/plan");
    touch("atlas/src/main.md");
    touch("beta/sessions/2024-01-01-kickoff.md");
    fs::create_directories(home_ / "code/api/.git");
    fs::create_directories(home_ / "code/api/vendor");
    fs::create_directories(home_ / "site");
    fs::create_directories(home_ / "docs-repo");
    fs::create_directory_symlink(home_ / "code/api", root_ / "shortcut");
  }

  // Runs every case of a transcript with HOME and TZ set.
  void check_transcript(const std::string& name, const std::string& tz = "UTC0") {
    ScopedEnv zone("TZ", tz);
    ToolWorkspace::check_transcript(name);
  }
};

class FixtureWorkspace : public ReadWorkspace {
 protected:
  FixtureWorkspace() {
    build_database("reads_workspace.sql");
    build_folders();
  }
};

TEST_F(FixtureWorkspace, NotebooksAndContexts) { check_transcript("reads_contexts.tesh"); }
TEST_F(FixtureWorkspace, NotesAndTasks) { check_transcript("reads_notes_tasks.tesh"); }
TEST_F(FixtureWorkspace, DoneDatesOfGeneralTasksAreLocalDates) {
  check_transcript("reads_local_dates.tesh", "JST-9");
}
TEST_F(FixtureWorkspace, ContextMaps) { check_transcript("reads_context_map.tesh"); }
TEST_F(FixtureWorkspace, DocumentsOfAContext) { check_transcript("reads_docs.tesh"); }
TEST_F(FixtureWorkspace, ReposAndGroups) { check_transcript("reads_repos_groups.tesh"); }
TEST_F(FixtureWorkspace, ResolutionAndTheLinkedRepository) {
  check_transcript("reads_resolution.tesh");
}

TEST_F(FixtureWorkspace, AColumnThatCannotBeReadIsADatabaseError) {
  {
    auto db = tamsork_db::Connection::open(database(), tamsork_db::OpenMode::read_write);
    db.execute("UPDATE project_tasks SET completed_at = 'yesterday' WHERE id = 'gt-done-old'");
  }
  auto result = run({"general-tasks", "--notebook", "Atlas", "--status", "completed"});
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_TRUE(result.standard_error.starts_with(
      "tamsork: database error: Custom Error: Reading completed_at: "))
      << result.standard_error;
}

TEST_F(FixtureWorkspace, ANotebookWithoutReposSaysWhereToLinkThem) {
  {
    auto db = tamsork_db::Connection::open(database(), tamsork_db::OpenMode::read_write);
    db.execute("DELETE FROM project_repos WHERE project_id = 'nb-beta'");
  }
  auto result = run({"repos", "--notebook", "Beta"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_output,
            "Beta links no repos yet. Link them in the app: Settings \u203A Repos.\n");
}

TEST_F(FixtureWorkspace, NamesAreLookedForInTheNamedNotebookOrInEveryNotebook) {
  apply_sql("reads_narrowing.sql");
  check_transcript("reads_narrowing.tesh");
}

TEST_F(FixtureWorkspace, AGroupDeletedAfterItWasResolvedIsReportedAsMissing) {
  ScopedEnv home("HOME", home_.string());
  workspace::ToolDatabase database = workspace::open_tool_database(Global{});
  const workspace::NotebookIndex index =
      workspace::load_notebook_names(database, workspace::NameKind::groups);
  const auto match = workspace::resolve_group(index.notebooks, std::string("Research"),
                                              std::string("Atlas"), std::nullopt);
  database.connection.execute("DELETE FROM context_groups WHERE id = 'grp-research'");
  try {
    read::reread_group(database, match, " Research ");
    FAIL() << "the group is gone";
  } catch (const CliError& error) {
    EXPECT_EQ(error.kind, CliError::Kind::Message);
    EXPECT_EQ(error.message,
              "No group named \"Research\" in the Atlas notebook. Use an exact name or id.\n"
              "In Atlas:\n- Release");
  }
}

// In write-ahead-log mode a run that closes the file last keeps the log's side files, the log
// emptied, instead of removing them: a read makes no side file only to remove it again (the app
// watches "-wal" and would take each read for a write). Runs still see what another program
// committed while it holds the file open.
TEST_F(FixtureWorkspace, RunsKeepTheSideFilesOfTheLogEmptied) {
  const fs::path wal = database().string() + "-wal";
  const fs::path shm = database().string() + "-shm";
  ASSERT_FALSE(fs::exists(wal));
  auto inode = [](const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  ASSERT_EQ(run({"list-notebooks"}).exit_status, 0);
  ASSERT_TRUE(fs::exists(wal));
  ASSERT_TRUE(fs::exists(shm));
  const auto wal_inode = inode(wal);
  const auto shm_inode = inode(shm);
  const std::vector<std::vector<std::string>> runs = {
      {"add-task", "Login rework", "--title", "Kept", "--notebook", "Atlas"},
      {"tasks", "Login rework", "--notebook", "Atlas"},
      {"list-notebooks"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front());
    const auto result = run(args);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(inode(wal), wal_inode);
    EXPECT_EQ(inode(shm), shm_inode);
    EXPECT_EQ(fs::file_size(wal), 0u);
  }
  EXPECT_NE(run({"tasks", "Login rework", "--notebook", "Atlas"}).standard_output.find("Kept"),
            std::string::npos);

  auto app = tamsork_db::open_workspace_database(database(), tamsork_db::OpenMode::read_write);
  app.execute("UPDATE projects SET name = 'Atlas two' WHERE id = 'nb-atlas'");
  EXPECT_NE(run({"list-notebooks"}).standard_output.find("Atlas two"), std::string::npos);
  app.execute("UPDATE projects SET name = 'Atlas three' WHERE id = 'nb-atlas'");
  EXPECT_NE(run({"list-notebooks"}).standard_output.find("Atlas three"), std::string::npos);
}

class EmptyWorkspace : public ReadWorkspace {};

TEST_F(EmptyWorkspace, OpeningTheDatabase) {
  // The default database is missing: reported, and nothing is created.
  fs::remove_all(home_ / ".tamsork");
  ScopedEnv home("HOME", home_.string());
  auto missing = system::run_process(TAMSORK_BIN, {"list-notebooks"});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.standard_error,
            "tamsork: Tamsork database not found: " + home_.string() + "/.tamsork/tamsork.db\n");
  EXPECT_FALSE(fs::exists(home_ / ".tamsork"));

  // --db with "~" opens under HOME; a folder there is no database.
  fs::create_directories(home_ / "folder.db");
  auto folder = system::run_process(TAMSORK_BIN, {"--db", "~/folder.db", "list-notebooks"});
  EXPECT_EQ(folder.exit_status, 3);
  EXPECT_TRUE(folder.standard_error.starts_with("tamsork: database error: "))
      << folder.standard_error;
  EXPECT_EQ(folder.standard_output, "");

  // An empty file passes the existence test and gets the whole schema, without a backup.
  std::ofstream(home_ / "empty.db").close();
  auto fresh = system::run_process(TAMSORK_BIN, {"--db", "~/empty.db", "list-notebooks"});
  EXPECT_EQ(fresh.exit_status, 0);
  EXPECT_EQ(fresh.standard_output, "");
  EXPECT_EQ(fresh.standard_error, "");
  auto db = tamsork_db::Connection::open(home_ / "empty.db", tamsork_db::OpenMode::read_only);
  EXPECT_EQ(tamsork_db::read_user_version(db), tamsork_db::CURRENT_SCHEMA_VERSION);
  EXPECT_FALSE(fs::exists(home_ / "backups"));
}

TEST_F(EmptyWorkspace, AnOlderDatabaseIsBackedUpOnceAndUpgraded) {
  {
    auto db = tamsork_db::init_database_at(database());
    db.execute(
        "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'Old', '/o',"
        " 1, 1); PRAGMA user_version = 6000;");
  }
  const fs::path backups = home_ / ".tamsork" / "backups";
  ScopedEnv home("HOME", home_.string());
  auto first = system::run_process(TAMSORK_BIN, {"list-notebooks"});
  EXPECT_EQ(first.standard_output, "Old /o\n");
  EXPECT_EQ(first.standard_error, "");
  ASSERT_TRUE(fs::exists(backups));
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(backups)) {
    copies.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].starts_with("pre-migrate-0.6.0-to-0.7.0-")) << copies[0];

  auto second = system::run_process(TAMSORK_BIN, {"list-notebooks"});
  EXPECT_EQ(second.standard_output, "Old /o\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 1);
  auto db = tamsork_db::Connection::open(database(), tamsork_db::OpenMode::read_only);
  EXPECT_EQ(tamsork_db::read_user_version(db), tamsork_db::CURRENT_SCHEMA_VERSION);
}

TEST_F(EmptyWorkspace, ABackupThatCannotBeWrittenDoesNotStopTheRead) {
  {
    auto db = tamsork_db::init_database_at(database());
    db.execute(
        "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'Old', '/o',"
        " 1, 1); PRAGMA user_version = 6000;");
  }
  // A file where the backups folder would go.
  std::ofstream(home_ / ".tamsork" / "backups").close();
  auto result = run({"list-notebooks"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_output, "Old /o\n");
  EXPECT_EQ(result.standard_error, "");
}

TEST_F(EmptyWorkspace, WithoutHomeTheDefaultDatabaseIsRelative) {
  ScopedEnv home("HOME", std::nullopt);
  auto result = system::run_process(
      "sh", {"-c", "cd \"$1\" && exec \"$0\" list-notebooks", TAMSORK_BIN, root_.string()});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.standard_error, "tamsork: Tamsork database not found: .tamsork/tamsork.db\n");
}

TEST_F(EmptyWorkspace, NothingRegistered) {
  build_database("reads_empty.sql");
  check_transcript("reads_empty.tesh");
}

}  // namespace
}  // namespace tamsork::cli
