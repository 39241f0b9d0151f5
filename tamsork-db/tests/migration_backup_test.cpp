// The copy taken before an upgrade: when it is made, what it is called, what it holds, which
// older copies it pushes out, and that no failure of it stops the opening.

#include "tamsork_db/migration_backup.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/logging.hpp"
#include "tamsork_db/sql_literal.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using ::testing::StartsWith;
using testing::TempDir;
using testing::user_version;
using testing::warn_line;

// Pruning goes by modification time. Fixtures dated from this point, at most six hours later, are
// older than a copy that back_up makes now, so the new copy sorts as the newest.
constexpr std::int64_t kBaseTime = 1'700'000'000;  // well before any copy made by a test run

// Takes Unix time, but last_write_time wants a file_clock time, whose epoch may differ, so
// from_sys has to convert it. The nanoseconds are added before the conversion because some tests
// order files that differ only in that part.
void set_mtime(const fs::path& path, std::int64_t seconds, std::int64_t nanos = 0) {
  std::chrono::sys_time<std::chrono::nanoseconds> when{std::chrono::seconds(seconds) +
                                                       std::chrono::nanoseconds(nanos)};
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// The stream is a temporary and closes at the end of its statement, before the time is set. A
// stream still open would write its byte later and move the time to now. The single "x" is no
// SQLite header, so this suits tests where only names and times count.
void touch(const fs::path& path, std::int64_t seconds, std::int64_t nanos = 0) {
  std::ofstream(path) << "x";
  set_mtime(path, seconds, nanos);
}

// A file that reads as a database copy: it starts with SQLite's header.
void touch_copy(const fs::path& path, std::int64_t seconds) {
  // The explicit length of 16 keeps the zero byte that ends SQLite's header. Built from the bare
  // literal, the string would stop after 15 characters.
  std::ofstream(path, std::ios::binary) << std::string("SQLite format 3\0", 16) << "rest";
  set_mtime(path, seconds, 0);
}

// A set makes comparisons independent of the order in which the folder is read. Names starting
// with a dot are included, so a stray temporary file shows up in the tests that compare the whole
// folder.
std::set<std::string> name_set_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename());
  return out;
}

// Uses the layout of the time in a copy's name. The fields have fixed widths and run from year to
// second, so comparing two such strings as text compares the times.
std::string local_now() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// A database of an older release: one notes table with two rows and the given stamp.
void make_old_database(const fs::path& database, std::int64_t stamp) {
  auto connection = Connection::open(database, OpenMode::read_write_create);
  // The table matters even for a stamp of 0: with it the file counts as an old database of unknown
  // version and is copied, while a file with no tables and the same stamp is not.
  connection.execute(
      "CREATE TABLE old_notes (id TEXT PRIMARY KEY NOT NULL, body TEXT NOT NULL);"
      "INSERT INTO old_notes VALUES ('n1', 'first'), ('n2', 'second');");
  connection.execute("PRAGMA user_version = " + std::to_string(stamp));
}

// Calls backup_before_migration directly instead of going through init_database_at, which logs a
// failed backup and carries on. Here a BackupError reaches the caller, and an empty result means
// that no copy was due.
std::optional<fs::path> back_up(const fs::path& database) {
  auto connection = Connection::open(database, OpenMode::read_write);
  return backup_before_migration(connection, database, CURRENT_SCHEMA_VERSION);
}

// An empty result means the body ran without an error, so tests use EXPECT_FALSE on it to require
// success. Only BackupError is caught; another exception passes through and fails the test. The
// message is copied out because the exception object ends with the handler.
template <typename F>
std::optional<std::string> backup_error_of(F&& body) {
  try {
    body();
  } catch (const BackupError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Names

TEST(BackupLabelTest, ShowsBothVersionsOnlyForAnUpgrade) {
  struct Case {
    std::int64_t stored;
    std::int64_t current;
    std::optional<std::string> expected;
  };
  // A stamp packs three numbers as major * 1000000 + minor * 1000 + patch, so 6003 is 0.6.3 and
  // 1002003 is 1.2.3. Zero and negative stamps carry no version and give "unknown". An equal or
  // newer stamp gives no label at all, which is how later code knows that no copy is due.
  const std::vector<Case> cases = {
      {6003, 7000, "pre-migrate-0.6.3-to-0.7.0-"},
      {0, 7000, "pre-migrate-unknown-to-0.7.0-"},
      {-4, 7000, "pre-migrate-unknown-to-0.7.0-"},
      {1002003, 2000000, "pre-migrate-1.2.3-to-2.0.0-"},
      {7000, 7000, std::nullopt},
      {8000, 7000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup_label(c.stored, c.current), c.expected) << c.stored << " -> " << c.current;
  }
}

TEST(BackupLabelTest, FormatsVersionsAsThreeNumbers) {
  struct Case {
    std::int64_t version;
    const char* expected;
  };
  // Each group of three digits is printed without padding: 12345678 splits into 12, 345 and 678,
  // while 6003 splits into 0, 6 and 3 and not 0.006.003.
  for (const auto& c : std::vector<Case>{{7000, "0.7.0"},
                                         {6003, "0.6.3"},
                                         {1002003, "1.2.3"},
                                         {12345678, "12.345.678"},
                                         {0, "unknown"},
                                         {-7000, "unknown"}}) {
    EXPECT_EQ(format_schema_version(c.version), c.expected) << c.version;
  }
}

TEST(QuoteSqlLiteralTest, DoublesEverySingleQuoteAndNothingElse) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The result is the inside of a literal: the empty text stays empty, so the caller adds the
  // enclosing quotes. In the last case the double quotes, the semicolon, the dashes and the two
  // UTF-8 bytes pass unchanged, and only the final single quote is doubled.
  for (const auto& c : std::vector<Case>{{"", ""},
                                         {"plain/path.db", "plain/path.db"},
                                         {"'", "''"},
                                         {"it's", "it''s"},
                                         {"''", "''''"},
                                         {"a'b'c", "a''b''c"},
                                         {"\"q\" ; -- \xC3\xB6'", "\"q\" ; -- \xC3\xB6''"}}) {
    EXPECT_EQ(quote_sql_literal(c.text), c.expected) << c.text;
  }
}

// ---------------------------------------------------------------------------------------
// When a copy is made

TEST(BackupBeforeMigrationTest, EmptyFileNeedsNoCopy) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  { Connection::open(database, OpenMode::read_write_create); }

  EXPECT_EQ(back_up(database), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "backups"));
}

TEST(BackupBeforeMigrationTest, CurrentOrNewerFileNeedsNoCopy) {
  // Both files hold a table with rows, so it is the stamp alone that rules out a copy: 7000 equals
  // the current version and 8000 is above it.
  for (std::int64_t stored : {std::int64_t{7000}, std::int64_t{8000}}) {
    SCOPED_TRACE(stored);
    TempDir dir;
    const fs::path database = dir / "tamsork.db";
    make_old_database(database, stored);

    EXPECT_EQ(back_up(database), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "backups"));
  }
}

TEST(BackupBeforeMigrationTest, CopyIsNamedAfterBothVersionsAndTheLocalTime) {
  struct Case {
    std::int64_t stored;
    const char* label;
  };
  for (const auto& c : std::vector<Case>{{0, "pre-migrate-unknown-to-0.7.0-"},
                                         {6003, "pre-migrate-0.6.3-to-0.7.0-"}}) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    const fs::path database = dir / "tamsork.db";
    make_old_database(database, c.stored);

    // The clock can tick over while the copy is made, so the time in the name is checked against a
    // range. If the copy starts at 120000 and ends at 120001, either one is right.
    const std::string before = local_now();
    const auto copy = back_up(database);
    const std::string after = local_now();

    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->parent_path(), dir / "backups");
    // The match results keep iterators into this string, so it must be a named variable that
    // outlives them.
    const std::string name = copy->filename();
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(name, match, std::regex(std::string(c.label) + R"((\d{8}-\d{6})\.db)")))
        << name;
    EXPECT_GE(match[1].str(), before);
    EXPECT_LE(match[1].str(), after);
    EXPECT_EQ(name_set_in(dir / "backups"), std::set<std::string>{name});
  }
}

TEST(BackupBeforeMigrationTest, CopyIsAPrivateDatabaseWithTheOldRows) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  make_old_database(database, 6003);
  // Under this mask an ordinary new file would get mode 0644, so the 0600 below has to come from
  // the backup code and not from a strict mask in the tester's shell. The mask belongs to the
  // whole process and is put back before the first ASSERT, which may leave the function early.
  const mode_t old_umask = ::umask(022);
  const auto copy = back_up(database);
  ::umask(old_umask);
  ASSERT_TRUE(copy);

  struct stat info {};
  ASSERT_EQ(::stat(copy->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto connection = Connection::open(*copy, OpenMode::read_only);
  // The copy keeps the old stamp as well as the rows, so it still reads as a 0.6.3 database.
  EXPECT_EQ(user_version(connection), 6003);
  auto statement = connection.prepare("SELECT id, body FROM old_notes ORDER BY id");
  std::vector<std::string> rows;
  while (statement.step()) {
    rows.push_back(statement.row().text("id") + "=" + statement.row().text("body"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"n1=first", "n2=second"}));
}

TEST(BackupBeforeMigrationTest, OnlyACopyForTheSamePairOfVersionsPreventsANewOne) {
  struct Case {
    const char* existing;
    bool expect_copy;
  };
  const std::vector<Case> cases = {
      {"pre-migrate-0.6.3-to-0.7.0-20200101-000000.db", false},
      {"pre-migrate-0.6.2-to-0.7.0-20200101-000000.db", true},
      {"pre-migrate-dev-20200101-000000.db", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    TempDir dir;
    const fs::path database = dir / "tamsork.db";
    make_old_database(database, 6003);
    fs::create_directory(dir / "backups");
    // Each existing file gets a proper SQLite header, so the cases differ in the name alone. The
    // time in the name plays no part: the first case blocks a new copy although its stamp is years
    // old.
    touch_copy(dir / "backups" / c.existing, kBaseTime);

    const auto copy = back_up(database);

    EXPECT_EQ(copy.has_value(), c.expect_copy);
    EXPECT_TRUE(fs::exists(dir / "backups" / c.existing));
    EXPECT_EQ(name_set_in(dir / "backups").size(), c.expect_copy ? 2u : 1u);
  }
}

TEST(BackupBeforeMigrationTest, QuoteInThePathReachesTheRightFile) {
  TempDir dir;
  // Put into SQL as it stands, this path would end the string literal right after "it". The check
  // on the outer folder further down shows that nothing was written under a cut-off name.
  const fs::path folder = dir / "it's o'clock";
  fs::create_directory(folder);
  const fs::path database = folder / "tamsork.db";
  make_old_database(database, 6003);

  const auto copy = back_up(database);

  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->parent_path(), folder / "backups");
  EXPECT_TRUE(fs::is_regular_file(*copy));
  EXPECT_EQ(name_set_in(dir.path()), std::set<std::string>{"it's o'clock"});
  auto connection = Connection::open(*copy, OpenMode::read_only);
  auto statement = connection.prepare("SELECT COUNT(*) AS n FROM old_notes");
  ASSERT_TRUE(statement.step());
  EXPECT_EQ(statement.row().int64("n"), 2);
}

// ---------------------------------------------------------------------------------------
// Pruning

TEST(BackupBeforeMigrationTest, KeepsTheFourNewestPreMigrationCopies) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  const fs::path backups = dir / "backups";
  make_old_database(database, 6003);
  fs::create_directory(backups);
  // Six older copies, one hour apart; the 1st is the oldest.
  std::vector<std::string> older;
  for (int i = 1; i <= 6; ++i) {
    older.push_back("pre-migrate-0.0." + std::to_string(i) + "-to-0.0." + std::to_string(i + 1) +
                    "-20230101-00000" + std::to_string(i) + ".db");
    // File i is dated i hours after the base time. The label of each names a version pair other
    // than 0.6.3 to 0.7.0, so none of them stops the new copy from being made.
    touch(backups / older.back(), kBaseTime + i * 3600);
  }
  // Neither counted nor ever deleted, however old.
  const std::vector<std::string> untouchable = {
      "pre-migrate-dev-20200101-000000.db",
      "manual-20200101-000000.db",
      "pre-migrate-0.0.0-to-0.0.1-20200101-000000.db-journal",
      "pre-migrate-upper.DB",
  };
  // These are a day older than the base time, so they would be the first to go if pruning
  // considered them. They fall outside it for different reasons: the dev label, another prefix, an
  // ending after .db, and an upper-case extension.
  for (const auto& name : untouchable) touch(backups / name, kBaseTime - 86400);
  LogCapture log;

  const auto copy = back_up(database);

  ASSERT_TRUE(copy);
  std::set<std::string> expected(untouchable.begin(), untouchable.end());
  expected.insert(copy->filename());
  // With the new copy there are seven candidates for four places. The new one takes the first and
  // files 4, 5 and 6 the others, so indexes 0 to 2 are deleted.
  expected.insert(older.begin() + 3, older.end());
  EXPECT_EQ(name_set_in(backups), expected);
  // Comparing the whole list also fixes the order, newest of the deleted files first, and shows
  // that this logger said nothing else.
  EXPECT_EQ(log.messages(logging::kMigrationBackup),
            (std::vector<std::string>{
                "Pruned old pre-migration backup " + (backups / older[2]).string(),
                "Pruned old pre-migration backup " + (backups / older[1]).string(),
                "Pruned old pre-migration backup " + (backups / older[0]).string(),
            }));
}

TEST(PruneBackupsTest, OrdersByModificationTimeThenNameDescending) {
  struct File {
    const char* name;
    std::int64_t seconds;
    std::int64_t nanos;
  };
  struct Case {
    const char* title;
    std::vector<File> files;
    std::set<std::string> kept;
  };
  // Each case has one file too many. In the first, a and b tie on time and the lower name goes. In
  // the second, x is 500 nanoseconds newer than y and stays although y has the higher name. In the
  // third, counting the dev copy would also push out pre-migrate-4.db, so five files remain there.
  const std::vector<Case> cases = {
      {"equal times at the boundary: the higher name stays",
       {{"pre-migrate-1.db", 300, 0},
        {"pre-migrate-2.db", 200, 0},
        {"pre-migrate-3.db", 100, 0},
        {"pre-migrate-a.db", 0, 0},
        {"pre-migrate-b.db", 0, 0}},
       {"pre-migrate-1.db", "pre-migrate-2.db", "pre-migrate-3.db", "pre-migrate-b.db"}},
      {"nanoseconds count before names",
       {{"pre-migrate-1.db", 300, 0},
        {"pre-migrate-2.db", 200, 0},
        {"pre-migrate-3.db", 100, 0},
        {"pre-migrate-x.db", 0, 500},
        {"pre-migrate-y.db", 0, 0}},
       {"pre-migrate-1.db", "pre-migrate-2.db", "pre-migrate-3.db", "pre-migrate-x.db"}},
      {"a newer dev copy takes no place",
       {{"pre-migrate-dev-1.db", 900, 0},
        {"pre-migrate-1.db", 400, 0},
        {"pre-migrate-2.db", 300, 0},
        {"pre-migrate-3.db", 200, 0},
        {"pre-migrate-4.db", 100, 0},
        {"pre-migrate-5.db", 0, 0}},
       {"pre-migrate-dev-1.db", "pre-migrate-1.db", "pre-migrate-2.db", "pre-migrate-3.db",
        "pre-migrate-4.db"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    for (const auto& file : c.files) touch(dir / file.name, kBaseTime + file.seconds, file.nanos);

    prune_backups(dir.path());

    EXPECT_EQ(name_set_in(dir.path()), c.kept);
  }
}

TEST(ListBackupsTest, ListsDotDbEntriesWithTheirTimes) {
  TempDir dir;
  touch(dir / "b.db", kBaseTime, 250);
  // A folder stands in for a backup here to show that listing goes by the name's ending and does
  // not ask what kind of entry it is.
  fs::create_directory(dir / "a.db");
  set_mtime(dir / "a.db", kBaseTime + 7);
  for (const char* other : {"c.DB", "d.db-journal", "e.txt"}) touch(dir / other, kBaseTime);

  auto listed = list_backups(dir.path());

  // The test does not rely on the order of the listing, so it sorts by name before using indexes.
  std::sort(listed.begin(), listed.end(),
            [](const BackupFile& x, const BackupFile& y) { return x.name < y.name; });
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "a.db");
  EXPECT_EQ(listed[0].mtime_seconds, kBaseTime + 7);
  EXPECT_EQ(listed[1].name, "b.db");
  EXPECT_EQ(listed[1].mtime_seconds, kBaseTime);
  // The time is split into whole seconds and the remaining nanoseconds, so 250 appears here and
  // not in the seconds.
  EXPECT_EQ(listed[1].mtime_nanos, 250);
}

TEST(ListBackupsTest, MissingFolderIsAReadError) {
  TempDir dir;
  auto error = backup_error_of([&] { list_backups(dir / "missing"); });
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, StartsWith("Failed to read backups: "));
}

// ---------------------------------------------------------------------------------------
// Failures never stop the opening

TEST(BackupFailureTest, IsLoggedAndTheMigrationStillRuns) {
  struct Case {
    const char* title;
    // Runs before the database is opened and puts the obstacle where the backups folder belongs.
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    void (*prepare)(const fs::path& backups);
    const char* error_prefix;
  };
  const std::vector<Case> cases = {
      {"backups is a plain file",
       [](const fs::path& backups) { std::ofstream(backups) << "not a folder"; },
       "Failed to create backups directory: "},
      {"no file can be created in the backups folder",
       [](const fs::path& backups) {
         if (::geteuid() == 0) {
           // Permission bits do not stop root; procfs refuses new files to everyone.
           fs::create_directory_symlink("/proc/self/fdinfo", backups);
         } else {
           fs::create_directory(backups);
           // Read and execute without write lets the folder be listed and entered, so the attempt
           // gets as far as creating the file and fails there, which the expected prefix names.
           fs::permissions(backups, fs::perms::owner_read | fs::perms::owner_exec);
         }
       },
       "Failed to back up database: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const fs::path database = dir / "tamsork.db";
    make_old_database(database, 6003);
    c.prepare(dir / "backups");
    LogCapture log;

    auto connection = init_database_at(database);

    EXPECT_EQ(user_version(connection), 7000);
    const auto lines = log.lines();
    const std::string warning =
        warn_line("tamsork_db",
                  std::string("Pre-migration backup failed, migrating anyway: ") + c.error_prefix);
    // The warning ends in an error text that depends on the system, so only the start of the line
    // is compared; rfind with position 0 is a prefix test. The count must be exactly one.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(warning, 0) == 0; }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_THAT(log.messages(logging::kDb),
                ::testing::Contains("Database initialized successfully"));
  }
}

TEST(BackupFailureTest, AFailedCopyLeavesNoPartialFileBehind) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  {
    auto connection = Connection::open(database, OpenMode::read_write_create);
    // The 300 blobs of 1000 bytes make a file of about 300 KB, far above the 64 KiB limit set
    // below, so the copy is bound to hit the limit after it has begun.
    connection.execute(
        "CREATE TABLE blobs (b BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO blobs SELECT randomblob(1000) FROM n;"
        "PRAGMA user_version = 6003;");
  }
  const fs::path backups = dir / "backups";

  // A file size limit makes the copy fail part-way, as a full disk would.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. Ignored, it turns a write past the limit into an ordinary
  // error that the backup code can report, so this has to come before the limit is lowered.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered. A process without privileges may raise it again up to the hard
  // limit, but could never undo a lowered hard limit.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // No assertion on the result comes until the limit and the handler are restored, since an early
  // return would leave the limit in force for the tests that follow.
  auto error = backup_error_of([&] { back_up(database); });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(error);
  EXPECT_THAT(*error, StartsWith("Failed to back up database: "));
  // Finished copies begin with this prefix and temporary files with a dot, so the loop looks only
  // for a broken file under a finished name.
  for (const auto& name : name_set_in(backups)) {
    EXPECT_THAT(name, ::testing::Not(StartsWith("pre-migrate-"))) << "partial copy left";
  }

  // Nothing blocks the copy of the next opening.
  const auto copy = back_up(database);
  ASSERT_TRUE(copy);
  auto connection = Connection::open(*copy, OpenMode::read_only);
  auto statement = connection.prepare("SELECT COUNT(*) AS n FROM blobs");
  ASSERT_TRUE(statement.step());
  EXPECT_EQ(statement.row().int64("n"), 300);
}

// A kill before the copy was written leaves an empty temporary file under the name the next
// opening in the same second would use. The next opening removes such leftovers and makes
// its copy; a temporary file another opening is still writing is left alone.
TEST(BackupBeforeMigrationTest, PartialCopiesLeftByAKillGiveWayToANewCopy) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  make_old_database(database, 6003);
  const fs::path backups = dir / "backups";
  fs::create_directories(backups);
  const std::string label = *backup_label(6003, CURRENT_SCHEMA_VERSION);
  // The two names cover both forms a temporary file can have: with the time alone, and with six
  // more characters after .db.
  const fs::path leftovers[] = {
      backups / ("." + label + local_now() + ".db.partial"),
      backups / ("." + label + "20240101-000000.db.AbC123.partial"),
  };
  for (const auto& path : leftovers) std::ofstream(path).flush();
  const fs::path busy = backups / ("." + label + "20240101-000001.db.XyZ789.partial");
  std::ofstream(busy).flush();
  const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock is what tells a copy under way from a leftover. It has to be held until back_up
  // returns, or this file would be swept like the other two. A read-only descriptor is enough for
  // an exclusive flock.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The lock is on another open file description, as another program's would be.
  std::optional<fs::path> copy;
  EXPECT_FALSE(backup_error_of([&] { copy = back_up(database); }));
  ::close(held);

  ASSERT_TRUE(copy);
  // The leftovers are empty, so this would fail if one of them had merely been renamed to the
  // final name.
  EXPECT_TRUE(looks_like_database(*copy));
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(busy)) << "a copy under way lost its file";
  std::set<std::string> expected{copy->filename(), busy.filename()};
  EXPECT_EQ(name_set_in(backups), expected);
}

// A kill during the copy can also leave SQLite's journal of the temporary file, alone or with
// the file. The next opening due for a copy removes both, whether it makes a copy or finds one
// there, and nothing else: not a journal whose copy is still under way, not another name.
TEST(BackupBeforeMigrationTest, JournalsOfKilledCopiesAreRemovedByTheNextOpening) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  make_old_database(database, 6003);
  const fs::path backups = dir / "backups";
  fs::create_directories(backups);
  // A fixed time in the past keeps these names apart from the temporary file of the copy made
  // during the test.
  const std::string stem =
      "." + *backup_label(6003, CURRENT_SCHEMA_VERSION) + "20240101-000000.db.";
  const std::set<std::string> kept = {
      stem + "XyZ789.partial",  // a copy under way, and its journal
      stem + "XyZ789.partial-journal",
      "notes.partial-journal",
      ".other.db.AbC123.partial-journal",
      stem + "AbC123.partial-journal.txt",
  };
  const auto leave = [&](const std::vector<std::string>& names) {
    for (const auto& name : names) std::ofstream(backups / name) << "left";
  };
  // One journal has lost its file and one still has it beside it; neither is locked. Unlike the
  // empty leftovers of the previous test these have content, so being empty is not what gets a
  // file removed.
  leave(
      {stem + "AbC123.partial-journal", stem + "DeF456.partial", stem + "DeF456.partial-journal"});
  leave({kept.begin(), kept.end()});
  // Only the .partial file is locked. Its journal has no lock of its own and must survive because
  // the file it belongs to is in use.
  const int held = ::open((backups / (stem + "XyZ789.partial")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::optional<fs::path> copy;
  EXPECT_FALSE(backup_error_of([&] { copy = back_up(database); }));
  ASSERT_TRUE(copy);
  std::set<std::string> expected = kept;
  expected.insert(copy->filename());
  EXPECT_EQ(name_set_in(backups), expected);

  // The copy for these versions is there now: the next opening makes none, and still sweeps.
  leave({stem + "GhI012.partial-journal"});
  EXPECT_FALSE(back_up(database));
  // The same set as before means that the new journal is gone and the locked pair is still there,
  // which is why the lock is released only after this check.
  EXPECT_EQ(name_set_in(backups), expected);
  ::close(held);
}

TEST(BackupBeforeMigrationTest, OpeningLogsTheNewCopy) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  make_old_database(database, 6003);
  LogCapture log;

  { init_database_at(database); }

  const auto copies = name_set_in(dir / "backups");
  ASSERT_EQ(copies.size(), 1u);
  const auto db_lines = log.messages(logging::kDb);
  // Guards the two indexes below. Their order is the point: the copy is reported before the
  // migrations start.
  ASSERT_GE(db_lines.size(), 3u);
  EXPECT_EQ(db_lines[1], "Backed up the database before migrating: " +
                             (dir / "backups" / *copies.begin()).string());
  EXPECT_EQ(db_lines[2], "Running database migrations...");
  // The copy holds the file as it was before the upgrade.
  auto copy = Connection::open(dir / "backups" / *copies.begin(), OpenMode::read_only);
  // COUNT(*) yields a row even when nothing matches, so step succeeds and the answer is 0. The old
  // database was made with old_notes alone; a projects table in the copy would mean it was taken
  // too late.
  auto statement = copy.prepare(
      "SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name = 'projects'");
  ASSERT_TRUE(statement.step());
  EXPECT_EQ(statement.row().int64("n"), 0);
}

}  // namespace
}  // namespace tamsork_db
