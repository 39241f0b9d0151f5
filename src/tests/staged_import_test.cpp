// The start's step that puts a staged workspace import in place of the database: what it
// applies, what it sets aside or leaves staged, the backup it takes first, the report it leaves
// for the page, and the leftovers of killed stagings it sweeps.

#include "main/staged_import.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_log_capture.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "tamsork_system/testing/hang_guard.hpp"
#include "tamsork_system/testing/unprivileged.hpp"
#include "test_support.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;
namespace workspace = tamsork_db::workspace;
using tamsork_db::testing::read_file;
using tamsork_db::testing::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A workspace database of this build whose one notebook is `notebook`.
void make_workspace(const fs::path& path, const std::string& notebook) {
  auto db = tamsork_db::testing::migrated_database_at(path);
  db.prepare(
        "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES (?, ?, '/x', 1, 1)")
      .bind_all(notebook, notebook)
      .run();
  db.execute("PRAGMA journal_mode = DELETE");  // as staging leaves its copy
}

// The notebooks of the workspace at `path`.
std::string notebooks_of(const fs::path& path) {
  auto db = tamsork_db::Connection::open(path, tamsork_db::OpenMode::read_only);
  return tamsork_db::testing::scalar(db, "SELECT group_concat(id) FROM projects");
}

// The names in the data folder that begin with "pending-import.db".
std::vector<std::string> staged_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& name : tamsork_db::testing::names_in(folder)) {
    if (name.starts_with("pending-import.db")) names.push_back(name);
  }
  return names;
}

// What the page is handed after the start.
workspace::WorkspaceImportReport report_in(const fs::path& folder) {
  auto report = workspace::parse_import_report(read_file(folder / "last-import.json"));
  EXPECT_TRUE(report.has_value()) << read_file(folder / "last-import.json");
  return report.value_or(workspace::WorkspaceImportReport{});
}

// A data folder holding a workspace with notebook "current", its log, and a staging's report.
class StagedImportTest : public ::testing::Test {
 protected:
  StagedImportTest() {
    make_workspace(database(), "current");
    std::ofstream(dir_ / "tamsork.db-wal");  // an empty log, as a closed database may leave
    std::ofstream(dir_ / "last-import.json") << R"({"importedAt":7,"backupPath":"/b/staging.db"})";
  }
  fs::path data() const { return dir_.path(); }
  fs::path database() const { return dir_ / "tamsork.db"; }
  fs::path staged() const { return dir_ / "pending-import.db"; }

  TempDir dir_;
};

TEST_F(StagedImportTest, AWorkspaceIsPutInPlaceAfterABackupOfTheOneItReplaces) {
  make_workspace(staged(), "imported");
  AppLogCapture log;
  apply_staged_workspace_import(data());

  EXPECT_EQ(notebooks_of(database()), "imported");
  EXPECT_FALSE(fs::exists(staged()));
  const auto backups = tamsork_db::testing::names_in(dir_ / "backups");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(notebooks_of(dir_ / "backups" / backups[0]), "current");

  const auto report = report_in(data());
  EXPECT_EQ(report.outcome, std::string(workspace::kImportApplied));
  EXPECT_EQ(report.imported_at, 7);
  EXPECT_EQ(report.backup_path, (dir_ / "backups" / backups[0]).string());
  EXPECT_EQ(log.lines().front(), "info Applying staged workspace import from " + staged().string());
  EXPECT_EQ(log.lines().back(), "info Workspace import applied");
}

// A workspace SQLite cannot read is backed up as its bytes before the import replaces it:
// importing is the way out of a damaged workspace.
TEST_F(StagedImportTest, ADamagedWorkspaceIsBackedUpAsItsBytesBeforeItIsReplaced) {
  std::ofstream(database(), std::ios::trunc) << "not a database, and longer than its header";
  make_workspace(staged(), "imported");
  apply_staged_workspace_import(data());

  EXPECT_EQ(notebooks_of(database()), "imported");
  const auto report = report_in(data());
  EXPECT_EQ(report.outcome, std::string(workspace::kImportApplied));
  EXPECT_EQ(read_file(report.backup_path), "not a database, and longer than its header");
  EXPECT_THAT(report.backup_path, StartsWith((dir_ / "backups" / "tamsork-").string()));
}

// Anything at the staged name that is no workspace this build reads never replaces the
// workspace: it goes aside, no backup is taken for it, and the report tells where it lies.
TEST_F(StagedImportTest, WhatIsNoWorkspaceIsSetAsideAndTold) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* label;   // of the name it is set aside under
    const char* reason;  // in the report and the log
  };
  const Case cases[] = {
      {"an empty file", [](const fs::path& p) { std::ofstream{p}; }, "not-a-workspace",
       "it is not a Tamsork workspace (no projects table)"},
      {"a database of one table",
       [](const fs::path& p) {
         tamsork_db::Connection::open(p, tamsork_db::OpenMode::read_write_create)
             .execute("CREATE TABLE what (name TEXT); INSERT INTO what VALUES ('new')");
       },
       "not-a-workspace", "it is not a Tamsork workspace (no projects table)"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inner"); },
       "not-a-workspace", "it is not a file"},
      {"a newer format",
       [](const fs::path& p) {
         make_workspace(p, "future");
         tamsork_db::Connection::open(p, tamsork_db::OpenMode::read_write)
             .execute(
                 "CREATE TABLE workspace_meta (id INTEGER PRIMARY KEY, schema_version INTEGER,"
                 " app_version TEXT, exported_at INTEGER, source_machine TEXT, counts TEXT);"
                 "INSERT INTO workspace_meta VALUES (1, 99, '9.0.0', 1, 'm', '{}')");
       },
       "newer-format",
       "it was exported by a newer version of Tamsork (format v99, this build reads v1)"},
      {"a newer schema stamp, without export metadata",
       [](const fs::path& p) {
         make_workspace(p, "future");
         tamsork_db::Connection::open(p, tamsork_db::OpenMode::read_write)
             .execute("PRAGMA user_version = 8000000");
       },
       "newer-format",
       "it was written by a newer version of Tamsork (schema 8.0.0, this build reads up to "
       "0.7.0)"},
      {"a newer schema stamp, with export metadata of this format",
       [](const fs::path& p) {
         make_workspace(p, "future");
         tamsork_db::Connection::open(p, tamsork_db::OpenMode::read_write)
             .execute(
                 "CREATE TABLE workspace_meta (id INTEGER PRIMARY KEY, schema_version INTEGER,"
                 " app_version TEXT, exported_at INTEGER, source_machine TEXT, counts TEXT);"
                 "INSERT INTO workspace_meta VALUES (1, 1, '8.0.0', 1, 'm', '{}');"
                 "PRAGMA user_version = 8000000");
       },
       "newer-format",
       "it was written by a newer version of Tamsork (schema 8.0.0, this build reads up to "
       "0.7.0)"},
      {"text",
       [](const fs::path& p) { std::ofstream(p) << "not a database, and longer than its header"; },
       "damaged", "it is damaged: "},
      {"garbage among its pages",
       [](const fs::path& p) {
         make_workspace(p, "new");
         tamsork_db::Connection::open(p, tamsork_db::OpenMode::read_write)
             .execute(
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                 "INSERT INTO projects (id, name, path, created_at, updated_at) "
                 "SELECT hex(randomblob(16)), hex(randomblob(2000)), '/x', 1, 1 FROM n");
         std::fstream out(p, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(3 * 4096);
         out << std::string(4 * 4096, '\x5a');
       },
       "damaged", "it is damaged: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_workspace(dir / "tamsork.db", "current");
    std::ofstream(dir / "tamsork.db-wal");
    c.make(dir / "pending-import.db");
    const std::string current = read_file(dir / "tamsork.db");
    AppLogCapture log;
    apply_staged_workspace_import(dir.path());

    EXPECT_EQ(read_file(dir / "tamsork.db"), current);
    EXPECT_TRUE(fs::exists(dir / "tamsork.db-wal"));
    EXPECT_FALSE(fs::exists(dir / "backups"));
    const auto aside = staged_names(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_THAT(aside[0], StartsWith(std::string("pending-import.db.") + c.label + "-"));

    const auto report = report_in(dir.path());
    EXPECT_EQ(report.outcome, std::string(workspace::kImportSetAside));
    EXPECT_THAT(report.detail, StartsWith(c.reason));
    EXPECT_EQ(report.file, (dir / aside[0]).string());
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_THAT(log.lines()[1], HasSubstr("(keeping current workspace): " + std::string(c.reason)));
    EXPECT_THAT(log.lines()[1], EndsWith("moved aside to " + (dir / aside[0]).string()));
  }
}

// Only damage sets the staged file aside: one that could not be read this time stays staged
// for the next start, and the person is told so.
TEST_F(StagedImportTest, AFileThatCannotBeReadStaysStagedAndIsTold) {
  TAMSORK_SKIP_AS_SUPERUSER("the staged file is kept from its reader by its permissions");
  make_workspace(staged(), "imported");
  fs::permissions(staged(), fs::perms::none);
  const std::string current = read_file(database());
  AppLogCapture log;
  apply_staged_workspace_import(data());
  fs::permissions(staged(), fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(read_file(database()), current);
  EXPECT_EQ(staged_names(data()), std::vector<std::string>{"pending-import.db"});
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
  const auto report = report_in(data());
  EXPECT_EQ(report.outcome, std::string(workspace::kImportNotApplied));
  EXPECT_THAT(report.detail, StartsWith("it could not be read: "));
  // The cause named, not SQLite's "unable to open database file".
  EXPECT_THAT(report.detail, HasSubstr("no permission to read it (Permission denied"));
  EXPECT_EQ(report.file, staged().string());
  EXPECT_THAT(log.lines().back(),
              StartsWith("warning Failed to apply staged workspace import (keeping current "
                         "workspace; it stays staged): it could not be read: "));

  // Readable at the next start, it is applied then.
  apply_staged_workspace_import(data());
  EXPECT_EQ(notebooks_of(database()), "imported");
  EXPECT_EQ(report_in(data()).outcome, std::string(workspace::kImportApplied));
}

// What stands in the start's way for the moment (another program reading the workspace, SQLite
// out of memory) is no damage either: nothing changes, the file stays staged and the person is
// told why; the next start applies it.
TEST_F(StagedImportTest, WhatFailsForTheMomentLeavesTheImportStaged) {
  struct Case {
    const char* title;
    // Sets the moment up; what it returns holds it until the start has run.
    std::function<std::shared_ptr<void>()> hold;
    const char* told;
  };
  const std::vector<Case> cases = {
      {"another program holds the write lock past the wait for it",
       [&]() -> std::shared_ptr<void> {
         auto writer = std::make_shared<tamsork_db::Connection>(
             tamsork_db::Connection::open(database(), tamsork_db::OpenMode::read_write));
         writer->execute("PRAGMA journal_mode = WAL");
         writer->execute("BEGIN IMMEDIATE");
         writer->execute("UPDATE projects SET updated_at = 2");
         return writer;  // rolled back when it closes
       },
       "database is locked"},
      {"SQLite runs out of memory",
       []() -> std::shared_ptr<void> {
         const sqlite3_int64 before = sqlite3_hard_heap_limit64(-1);
         sqlite3_hard_heap_limit64(sqlite3_memory_used() + 1024);
         return std::shared_ptr<void>(nullptr,
                                      [before](void*) { sqlite3_hard_heap_limit64(before); });
       },
       "out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    for (const char* suffix : {"", "-wal", "-shm"})
      fs::remove(dir_ / ("tamsork.db" + std::string(suffix)));
    make_workspace(database(), "current");
    make_workspace(staged(), "imported");
    fs::remove_all(dir_ / "backups");
    {
      AppLogCapture log;
      auto held = c.hold();
      apply_staged_workspace_import(data());
      held.reset();
      EXPECT_EQ(notebooks_of(database()), "current");
      EXPECT_EQ(staged_names(data()), std::vector<std::string>{"pending-import.db"});
      const auto report = report_in(data());
      EXPECT_EQ(report.outcome, std::string(workspace::kImportNotApplied));
      EXPECT_THAT(report.detail, HasSubstr(c.told));
      EXPECT_EQ(report.file, staged().string());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_THAT(log.lines().back(), HasSubstr("it stays staged"));
    }
    apply_staged_workspace_import(data());
    EXPECT_EQ(notebooks_of(database()), "imported");
    EXPECT_EQ(report_in(data()).outcome, std::string(workspace::kImportApplied));
  }
}

TEST_F(StagedImportTest, NothingStagedChangesNothing) {
  std::ofstream(dir_ / "tamsork.db-wal") << "wal";
  const std::string current = read_file(database());
  const std::string report = read_file(dir_ / "last-import.json");
  AppLogCapture log;
  apply_staged_workspace_import(data());
  apply_staged_workspace_import(dir_ / "missing-folder");
  EXPECT_EQ(read_file(database()), current);
  EXPECT_EQ(read_file(dir_ / "tamsork.db-wal"), "wal");
  EXPECT_EQ(read_file(dir_ / "last-import.json"), report);
  EXPECT_TRUE(log.lines().empty());
}

// What killed stagings left, in the data folder and the backups folder, goes at the next start,
// whatever process number its name carries; a live run's files, which it holds locked, stay.
TEST_F(StagedImportTest, LeftoversOfDeadStagingsAreSweptAndALiveRunsStay) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);  // reaped: its number names no process now
  const std::string gone = std::to_string(dead);
  const std::string alive = std::to_string(::getpid());
  fs::create_directories(dir_ / "backups");
  std::vector<fs::path> dead_files = {
      dir_ / (".pending-import.db." + gone + "-0.partial"),
      dir_ / (".pending-import.db." + gone + "-0.partial-journal"),
      dir_ / (".tamsork.db." + gone + "-import.partial"),
      dir_ / "backups" / (".tamsork-20250101-000000.db." + gone + "-1.partial"),
  };
  // A number that names a live process (pid 1, this one) on a file nobody locks: a run that
  // died and whose number was given again; only the lock tells.
  dead_files.push_back(dir_ / ".pending-import.db.1-6.partial");
  dead_files.push_back(dir_ / "backups" / (".tamsork-20250101-000000.db." + alive + "-7.partial"));
  const std::vector<fs::path> live_runs = {
      dir_ / (".pending-import.db." + alive + "-3.partial"),
      dir_ / "backups" / (".tamsork-20250101-000000.db." + alive + "-4.partial"),
  };
  std::vector<fs::path> kept_files = {
      dir_ / ".pending-import.db.partial",  // no owner in its name: not ours to judge
      dir_ / "backups" / "tamsork-20250101-000000.db",
  };
  kept_files.insert(kept_files.end(), live_runs.begin(), live_runs.end());
  for (const auto& path : dead_files) std::ofstream(path) << "left";
  for (const auto& path : kept_files) std::ofstream(path) << "kept";
  std::vector<int> live_locks;  // a live run holds its partial file's lock
  for (const auto& path : live_runs) {
    live_locks.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(live_locks.back(), 0);
    ASSERT_EQ(::flock(live_locks.back(), LOCK_EX), 0);
  }
  // A number that names no process here, on a file whose lock a run still holds (a run that
  // another process table counts, such as a tool in a container sharing the home folder).
  const fs::path locked = dir_ / (".pending-import.db." + gone + "-5.partial");
  std::ofstream(locked) << "held";
  const int held = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  apply_staged_workspace_import(data());
  ::close(held);
  for (int fd : live_locks) ::close(fd);
  EXPECT_TRUE(fs::exists(locked));
  for (const auto& path : dead_files) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept_files) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(StagedImportTest, AFailedCopyKeepsTheCurrentWorkspaceWhole) {
  make_workspace(staged(), "imported");
  // The database's name taken by a folder: the staged file can be neither renamed onto it nor
  // copied over it.
  fs::remove(database());
  fs::create_directories(database() / "inner");
  AppLogCapture log;
  apply_staged_workspace_import(data());
  EXPECT_TRUE(fs::exists(database() / "inner"));
  EXPECT_EQ(staged_names(data()), std::vector<std::string>{"pending-import.db"});
  const auto report = report_in(data());
  EXPECT_EQ(report.outcome, std::string(workspace::kImportNotApplied));
  EXPECT_EQ(report.file, staged().string());
  for (const auto& name : tamsork_db::testing::names_in(data())) {
    EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
  }
}

// The workspace file is written into, never replaced: a workspace shared with other users keeps
// its permission bits, and its journal mode stays.
TEST_F(StagedImportTest, TheWorkspaceKeepsItsPermissionBitsAndJournalMode) {
  {
    auto db = tamsork_db::Connection::open(database(), tamsork_db::OpenMode::read_write);
    db.execute("PRAGMA journal_mode = WAL");
  }
  fs::permissions(database(), fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
  struct stat before {};
  ASSERT_EQ(::stat(database().c_str(), &before), 0);
  make_workspace(staged(), "imported");
  apply_staged_workspace_import(data());

  EXPECT_EQ(notebooks_of(database()), "imported");
  EXPECT_EQ(report_in(data()).outcome, std::string(workspace::kImportApplied));
  struct stat after {};
  ASSERT_EQ(::stat(database().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(after.st_ino, before.st_ino);
  auto db = tamsork_db::Connection::open(database(), tamsork_db::OpenMode::read_only);
  EXPECT_EQ(tamsork_db::testing::scalar(db, "PRAGMA journal_mode"), "wal");
}

// A start stopped after the import committed and before the staged file went finds, at the
// next start, that the workspace took that very file: what was written since stays.
TEST_F(StagedImportTest, AFileAlreadyAppliedIsNotAppliedAgain) {
  make_workspace(staged(), "imported");
  // The import committed; the start stops before it deals with the staged file.
  const auto first = workspace::import_staged_workspace(staged(), database(), dir_ / "backups");
  ASSERT_EQ(first.outcome, workspace::StagedImportResult::Outcome::applied) << first.error;
  ASSERT_EQ(notebooks_of(database()), "imported");
  {
    auto db = tamsork_db::Connection::open(database(), tamsork_db::OpenMode::read_write);
    db.execute(
        "INSERT INTO projects (id, name, path, created_at, updated_at) "
        "VALUES ('later', 'later', '/y', 1, 1)");
  }
  apply_staged_workspace_import(data());

  EXPECT_EQ(notebooks_of(database()), "imported,later");
  EXPECT_TRUE(staged_names(data()).empty());
  EXPECT_EQ(report_in(data()).outcome, std::string(workspace::kImportApplied));
}

// ---- The start's import beside programs that write the workspace ----

// The lines of a file; an unfinished last line is left out.
std::vector<std::string> finished_lines(const fs::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Waits until `done`, at most the hang guard.
bool await_progress(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + system::testing::kHangGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// A workspace with notebook `notebook` (a real folder) and its context "Work".
void make_writable_workspace(const fs::path& path, const fs::path& folder,
                             const std::string& notebook) {
  fs::create_directories(folder / ".tamsork");
  auto db = tamsork_db::testing::migrated_database_at(path);
  db.prepare(
        "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at) "
        "VALUES ('nb', 'nb', ?, '.tamsork', 1, 1)")
      .bind_all(folder.string())
      .run();
  db.execute(
      "INSERT INTO session_contexts (id, project_id, name, status, tab_order, created_at,"
      " updated_at) VALUES ('c1', 'nb', 'Work', 'active', 0, 1, 1)");
  db.prepare(
        "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES (?, ?, '/x', 1, 1)")
      .bind_all(notebook, notebook)
      .run();
}

// The titles of the context's tasks in the workspace at `path`.
std::set<std::string> task_titles(const fs::path& path) {
  auto db = tamsork_db::Connection::open(path, tamsork_db::OpenMode::read_only);
  std::set<std::string> titles;
  auto statement = db.prepare("SELECT title FROM session_context_tasks");
  while (statement.step()) titles.insert(statement.row().text("title"));
  return titles;
}

// Two agents run the tool in loops and a program keeps the workspace open and commits in a
// loop while the start applies a staged import: every write answered as done lands in the
// backup of the workspace it replaced or in the imported workspace, and the program that kept
// the file open goes on writing the workspace, not a file that stopped being it.
TEST(StagedImportBesideWritersTest, EveryWriteAnsweredAsDoneIsKept) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  make_writable_workspace(database, dir / "project", "current");
  {
    auto db = tamsork_db::Connection::open(database, tamsork_db::OpenMode::read_write);
    db.execute("PRAGMA journal_mode = WAL");
  }
  make_writable_workspace(dir / "pending-import.db", dir / "project", "imported");
  {
    auto db = tamsork_db::Connection::open(dir / "pending-import.db",
                                           tamsork_db::OpenMode::read_write);
    db.execute("PRAGMA journal_mode = DELETE");
  }
  const fs::path stop = dir / "stop";

  // Each agent appends the title of every task the tool said it added.
  const auto start_agent = [&](int agent) {
    const std::string script =
        "n=0; while [ ! -e \"$STOP\" ]; do"
        "  if \"$TOOL\" --db \"$DB\" --notebook nb add-task Work --title \"a$AGENT-$n\""
        "      >/dev/null 2>>\"$OUT.err\"; then echo \"a$AGENT-$n\" >> \"$OUT\"; fi;"
        "  n=$((n + 1));"
        "done";
    const std::vector<std::string> env_texts = {
        "TOOL=" + std::string(TAMSORK_CLI_BIN),
        "DB=" + database.string(),
        "AGENT=" + std::to_string(agent),
        "OUT=" + (dir / ("agent-" + std::to_string(agent))).string(),
        "STOP=" + stop.string(),
        "HOME=" + dir.path().string(),
        "PATH=/usr/bin:/bin",
        "ASAN_OPTIONS=detect_leaks=0",
    };
    std::vector<char*> env;
    for (const auto& text : env_texts) env.push_back(const_cast<char*>(text.c_str()));
    env.push_back(nullptr);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv),
                      env.data()) != 0) {
      return pid_t{-1};
    }
    return pid;
  };
  std::vector<pid_t> agents;
  for (int agent = 0; agent < 2; ++agent) {
    agents.push_back(start_agent(agent));
    ASSERT_GT(agents.back(), 0);
  }

  // The program that keeps its connection open and commits in a loop, in a process of its own
  // as another program is: each commit answered as done is recorded.
  const fs::path held_log = dir / "held";
  const pid_t held = ::fork();
  if (held == 0) {
    int code = 0;
    try {
      auto db = tamsork_db::Connection::open(database, tamsork_db::OpenMode::read_write);
      std::ofstream log(held_log);
      for (int n = 0; !fs::exists(stop); ++n) {
        const std::string title = "held-" + std::to_string(n);
        try {
          db.prepare(
                "INSERT INTO session_context_tasks (id, context_id, title, created_at, "
                "updated_at) VALUES (?, 'c1', ?, 1, 1)")
              .bind_all(title, title)
              .run();
        } catch (const tamsork_db::Error& e) {
          // A write that waited for the import longer than the busy timeout says so and is not
          // done; anything else is a fault.
          if (e.message() != "database is locked") throw;
          continue;
        }
        log << title << "\n" << std::flush;
      }
    } catch (const std::exception& e) {
      std::ofstream(held_log.string() + ".err") << e.what();
      code = 1;
    }
    ::_exit(code);
  }
  ASSERT_GT(held, 0);
  const auto held_count = [&] { return finished_lines(held_log).size(); };
  const auto held_failure = [&] { return fs::exists(held_log.string() + ".err"); };
  const auto agent_count = [&](int agent) {
    return finished_lines(dir / ("agent-" + std::to_string(agent))).size();
  };
  const auto all_past = [&](std::size_t held_at, std::size_t a0, std::size_t a1) {
    return await_progress([&] {
      return (held_count() >= held_at && agent_count(0) >= a0 && agent_count(1) >= a1) ||
             held_failure();
    });
  };

  // Everyone writes before, during and after the import.
  const bool started = all_past(3, 2, 2);
  apply_staged_workspace_import(dir.path());
  const bool went_on = all_past(held_count() + 3, agent_count(0) + 2, agent_count(1) + 2);
  std::ofstream{stop};
  for (pid_t writer : {agents[0], agents[1], held}) {
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  }
  ASSERT_TRUE(started && went_on) << "the writers stopped writing";
  ASSERT_FALSE(held_failure()) << read_file(held_log.string() + ".err");
  const std::vector<std::string> held_done = finished_lines(held_log);
  ASSERT_FALSE(held_done.empty());

  const auto report = report_in(dir.path());
  ASSERT_EQ(report.outcome, std::string(workspace::kImportApplied)) << report.detail;
  {
    auto db = tamsork_db::Connection::open(database, tamsork_db::OpenMode::read_only);
    EXPECT_EQ(tamsork_db::testing::scalar(
                  db, "SELECT group_concat(id) FROM (SELECT id FROM projects ORDER BY id)"),
              "imported,nb");
  }
  const std::set<std::string> backed_up = task_titles(report.backup_path);
  const std::set<std::string> imported = task_titles(database);
  std::vector<std::string> done = held_done;
  for (int agent = 0; agent < 2; ++agent) {
    for (const auto& title : finished_lines(dir / ("agent-" + std::to_string(agent)))) {
      done.push_back(title);
    }
  }
  std::vector<std::string> lost;
  for (const auto& title : done) {
    if (!backed_up.contains(title) && !imported.contains(title)) lost.push_back(title);
  }
  EXPECT_EQ(lost, std::vector<std::string>{}) << done.size() << " writes answered as done";
  // The writes after the import are in the workspace, the kept connection's among them.
  EXPECT_TRUE(imported.contains(held_done.back()));
}

}  // namespace
}  // namespace tamsork
