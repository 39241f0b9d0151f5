// SQLite's locks belong to the process and the file, and closing any descriptor of the file
// drops them all: what this program does beside a connection that reads (open the file again,
// look at it, copy it) must leave that connection's locks held, so that another program's
// write still waits for the read to end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/logging.hpp"
#include "tamsork_db/migration_backup.hpp"
#include "tamsork_db/untouched_view.hpp"
#include "tamsork_system/process.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using testing::scalar;
using testing::TempDir;

// SQLite's shared lock on a database file, and the byte of the log's index that every program
// with the index open holds.
constexpr off_t kSharedBytesStart = 0x40000000 + 2;
constexpr off_t kSharedBytes = 510;
constexpr off_t kIndexHeldByte = 128;

// Whether another process holds a lock on `length` bytes of `file` from `start`, as a child
// process (which holds none of this one's locks, and whose descriptors are its own) sees it.
bool another_process_sees_a_lock(const fs::path& file, off_t start, off_t length) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &probe) != 0) ::_exit(2);
    ::_exit(probe.l_type != F_UNLCK && probe.l_pid == ::getppid() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) throw std::runtime_error("the probe failed");
  return WEXITSTATUS(status) == 0;
}

// Another program's write, which waits for no lock: "written", or what SQLite refused.
std::string another_programs_write(const fs::path& database) {
  tamsork::system::ProcessOptions options;
  options.time_limit = std::chrono::minutes(2);  // a guard against a hang, never reached
  const auto run = tamsork::system::run_process(
      "sqlite3", {"-bail", "-cmd", ".timeout 0", database.string(),
                  "BEGIN EXCLUSIVE; INSERT INTO t (a) VALUES ('another'); COMMIT;"},
      options);
  if (!run.started) return "sqlite3 could not start";
  if (run.exit_status == 0) return "written";
  return run.standard_error.find("database is locked") != std::string::npos
             ? "refused: database is locked"
             : "failed: " + run.standard_error;
}

// What another program meets while this one's reader is inside its read: the file locked and,
// in write-ahead-log mode, the log's index held; in rollback mode its write refused.
std::string what_another_program_meets(const fs::path& database, bool log_mode) {
  std::string met = another_process_sees_a_lock(database, kSharedBytesStart, kSharedBytes)
                        ? "file locked"
                        : "file free";
  if (log_mode) {
    met += another_process_sees_a_lock(database.string() + "-shm", kIndexHeldByte, 1)
               ? ", index held"
               : ", index free";
  } else {
    met += ", write " + another_programs_write(database);
  }
  return met;
}

// A table with an index, its pages many, in the journal mode asked for.
void make_paged_database(const fs::path& database, const char* journal_mode) {
  auto owner = Connection::open(database, OpenMode::read_write_create);
  owner.execute(std::string("PRAGMA journal_mode = ") + journal_mode +
                ";"
                "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT);"
                "CREATE INDEX t_a ON t (a);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                " INSERT INTO t (a) SELECT printf('%08d-%s', (i * 7919) % 100003,"
                " hex(zeroblob(40))) FROM n;");
}

void begin_read(Connection& reader) {
  reader.execute("BEGIN");
  reader.execute("SELECT COUNT(*) FROM t");
}

TEST(HeldLocksTest, AReadersLocksStayWhileThisProgramOpensTheFileAgain) {
  enum class Beside { connection, look, closed_look };
  struct Case {
    const char* name;
    const char* journal_mode;
    Beside beside;
    const char* met;
  };
  const char* const kRollbackMet = "file locked, write refused: database is locked";
  const char* const kLogMet = "file locked, index held";
  for (const Case& c : {Case{"rollback, a second connection", "DELETE", Beside::connection,
                             kRollbackMet},
                        Case{"rollback, a look", "DELETE", Beside::look, kRollbackMet},
                        Case{"rollback, a look closed again", "DELETE", Beside::closed_look,
                             kRollbackMet},
                        Case{"log, a second connection", "WAL", Beside::connection, kLogMet},
                        Case{"log, a look", "WAL", Beside::look, kLogMet},
                        Case{"log, a look closed again", "WAL", Beside::closed_look, kLogMet}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path database = dir / "held.db";
    make_paged_database(database, c.journal_mode);
    const bool log_mode = std::string(c.journal_mode) == "WAL";
    auto reader = Connection::open(database, OpenMode::read_only);
    begin_read(reader);
    ASSERT_EQ(what_another_program_meets(database, log_mode), c.met) << "before";

    std::optional<Connection> second;
    std::optional<UntouchedView> look;
    switch (c.beside) {
      case Beside::connection:
        second.emplace(Connection::open(database, OpenMode::read_only));
        break;
      case Beside::look:
      case Beside::closed_look:
        look.emplace(UntouchedView::open(database));
        EXPECT_EQ(scalar(look->connection(), "SELECT COUNT(*) FROM t"), "2000");
        if (c.beside == Beside::closed_look) look.reset();
        break;
    }
    EXPECT_EQ(what_another_program_meets(database, log_mode), c.met);
    reader.execute("COMMIT");
  }
}

// A staging of a file in rollback mode: the look reads it, a second connection opens it while
// the look's read goes on, and SQLite copies it from that connection page by page. Another
// program's write in the middle of the copy waits, and the copy is the file as it was.
TEST(HeldLocksTest, AnotherProgramsWriteWaitsWhileACopyIsTaken) {
  TempDir dir;
  const fs::path source = dir / "source.db";
  make_paged_database(source, "DELETE");
  auto look = UntouchedView::open(source);
  ASSERT_TRUE(look.reads_file_alone());
  begin_read(look.connection());
  auto locked = Connection::open(source, OpenMode::read_only);
  begin_read(locked);

  auto target = Connection::open(dir / "copy.db", OpenMode::read_write_create);
  sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", locked.handle(), "main");
  ASSERT_NE(backup, nullptr);
  ASSERT_EQ(sqlite3_backup_step(backup, 1), SQLITE_OK);
  ASSERT_GT(sqlite3_backup_remaining(backup), 0);
  const std::string write = another_programs_write(source);
  EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  EXPECT_EQ(write, "refused: database is locked");
  EXPECT_EQ(scalar(target, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(scalar(target, "SELECT COUNT(*) FROM t"), "2000");
}

// The copy before a migration is skipped when one of the same versions is there already,
// which the migration asks by reading that file's header: a connection of this program that
// reads the earlier copy (one restoring it) keeps its lock meanwhile.
TEST(HeldLocksTest, AReadOfAnEarlierBackupKeepsItsLockWhileTheNextMigrationLooksAtIt) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  auto workspace = Connection::open(database, OpenMode::read_write_create);
  workspace.execute("CREATE TABLE t (a TEXT); PRAGMA user_version = 1000000");
  const auto label = backup_label(1'000'000, 2'000'000);
  ASSERT_TRUE(label);
  fs::create_directories(dir / "backups");
  const fs::path earlier = dir / "backups" / (*label + "20260101-000000.db");
  make_paged_database(earlier, "DELETE");
  auto restoring = Connection::open(earlier, OpenMode::read_only);
  begin_read(restoring);

  EXPECT_EQ(backup_before_migration(workspace, database, 2'000'000), std::nullopt);
  EXPECT_EQ(what_another_program_meets(earlier, false),
            "file locked, write refused: database is locked");
}

// The library's settings are made before SQLite's first use; a program that set SQLite going
// before (by opening a file through SQLite itself) has them refused, and the log says so once.
// Each order runs in a program of its own, since a program makes its settings once.
TEST(LibrarySettingsTest, DISABLED_OpensTwiceInAFreshProgram) {
  const char* order = std::getenv("TAMSORK_TEST_SQLITE_ORDER");
  ASSERT_NE(order, nullptr);
  testing::LogCapture log;
  if (std::string(order) == "set going first") {
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  }
  TempDir dir;
  for (int i = 0; i < 2; ++i) {
    auto connection = Connection::open(dir / "settings.db", OpenMode::read_write_create);
  }
  for (const std::string& message : log.messages(logging::kDb)) {
    std::printf("logged: %s\n", message.c_str());
  }
}

TEST(LibrarySettingsTest, ARefusedSettingIsLoggedOnce) {
  struct Case {
    const char* order;
    std::vector<std::string> logged;
  };
  for (const Case& c :
       {Case{"settings first", {}},
        Case{"set going first",
             {"SQLite was set going before this program made its settings; savepoint "
              "records past 64 KiB are written to disk instead of kept in memory up to 4 MiB, "
              "which slows large batches"}}}) {
    SCOPED_TRACE(c.order);
    tamsork::system::ProcessOptions options;
    // The whole program's one case, whichever shard of the cases this run is.
    options.environment = {{"TAMSORK_TEST_SQLITE_ORDER", std::string(c.order)},
                           {"GTEST_SHARD_INDEX", std::nullopt},
                           {"GTEST_TOTAL_SHARDS", std::nullopt}};
    options.time_limit = std::chrono::minutes(5);  // a guard against a hang, never reached
    const auto run = tamsork::system::run_process(
        fs::read_symlink("/proc/self/exe").string(),
        {"--gtest_also_run_disabled_tests",
         "--gtest_filter=LibrarySettingsTest.DISABLED_OpensTwiceInAFreshProgram"},
        options);
    ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    ASSERT_NE(run.standard_output.find("[  PASSED  ] 1 test"), std::string::npos)
        << run.standard_output;
    std::vector<std::string> logged;
    for (const std::string& line : testing::lines_of(run.standard_output)) {
      if (line.rfind("logged: ", 0) == 0) logged.push_back(line.substr(8));
    }
    EXPECT_EQ(logged, c.logged);
  }
}

}  // namespace
}  // namespace tamsork_db
