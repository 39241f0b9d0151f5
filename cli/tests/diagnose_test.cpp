// `tamsork diagnose`: the support report of numbers only. Its texts, the file block of a fresh,
// an old, a damaged and a missing database, the backups beside the database, the paths it shows,
// the machine probes, and that looking never changes or creates a file.

#include <fcntl.h>
#include <grp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnose/database_file.hpp"
#include "diagnose/report.hpp"
#include "diagnose/system_probe.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/process.hpp"
#include "tamsork_system/testing/unprivileged.hpp"
#include "test_support.hpp"

namespace tamsork::cli::diagnose {
namespace {

namespace fs = std::filesystem;
using tamsork_db::Connection;
using tamsork_db::OpenMode;
using tamsork_db::testing::build_database_from_script;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The tool as the cases run again as `nobody` can start it.
const char* const kToolInReach = system::testing::reachable_program(TAMSORK_BIN);

// Whole reports are compared with ==, so these two lines must match the tool's output byte for
// byte. The version here is the one that stamp 7000 stands for in the VersionStamps cases.
constexpr const char* kHeader =
    "Tamsork diagnose (numbers only: no titles or text)\n"
    "App: 0.7.0\n";

// Answers of the machine probes, with every question recorded in order.
class FakeProbe final : public SystemProbe {
 public:
  // Empty by default, and machine_line then falls back to the architecture of the build.
  // plain_mac_line relies on that fallback.
  std::optional<std::string> kernel_machine;
  // plain_mac_line spells out this same system name, so the two have to be changed together.
  std::optional<std::string> release = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
  // Lets TheMachineLine check that each question is put exactly once and that the kernel is asked
  // before the release file.
  std::vector<std::string> asked;

  std::optional<std::string> machine() override {
    asked.push_back("machine");
    return kernel_machine;
  }
  std::optional<std::string> os_release() override {
    asked.push_back("os-release");
    return release;
  }
};

// The machine line of a FakeProbe that knows only the system's name.
std::string plain_mac_line() {
  // The architecture comes from the build rather than from a literal, so the expected line holds
  // on arm64 and x86_64 alike.
  return std::string("Mac: Debian GNU/Linux 12 (bookworm), ") + build_architecture() + "\n";
}

// An empty `db` stands for a run without --db, where the path is worked out from HOME. The fake
// probe keeps the host's own name and kernel out of the expected text.
std::string report_for(const std::optional<std::string>& db) {
  FakeProbe probe;
  return diagnose_report(db, probe);
}

std::string read_file(const fs::path& path) {
  // A file that can't be opened yields an empty string, the same as an empty file, so a caller
  // that cares must check existence itself.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  // The stream is flushed and closed on return. Cases that call set_modified afterwards depend on
  // this, because a later flush would give the file the current time again.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Sets the entry's own modification time (a link itself, not its target).
void set_modified(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  // utimensat takes the access time first and the modification time second; both get the same
  // value here.
  const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                             {static_cast<time_t>(seconds), nanoseconds}};
  // A fatal assertion in a helper leaves just the helper: the test is marked failed but its body
  // runs on. It also requires the helper to return void.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Sets the time zone for one test; the C library reads TZ again on entry and on exit.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone) {
    // The value is copied before setenv runs, since the pointer from getenv may no longer be valid
    // once the variable is changed.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed again instead of being set to "".
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Not copyable, because a second object would put the old zone back a second time, possibly in
  // the middle of a later test.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Changes the working folder for one test.
class ScopedCwd {
 public:
  // The old folder is recorded in the initialiser, before the body moves away from it. A folder
  // that does not exist makes current_path throw.
  explicit ScopedCwd(const fs::path& folder) : old_(fs::current_path()) {
    fs::current_path(folder);
  }
  // Goes back before the temporary folder is deleted, provided the object is declared after the
  // TempDir that owns the folder. In the fixture cases that holds, as members outlive the test
  // body.
  ~ScopedCwd() { fs::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

// A current database with a known number of rows in each counted table.
void make_fresh_database(const fs::path& path) {
  // Creates the missing parents first, so a case can name a path such as .tamsork/tamsork.db
  // inside an empty home folder.
  fs::create_directories(path.parent_path());
  auto db = tamsork_db::init_database_at(path);
  // Gives 1 notebook, 2 contexts, 1 context note, 3 general notes, 1 group and 2 memberships, and
  // leaves both task tables empty. Several cases spell these counts out, so a row added here
  // changes their expected text. Names that begin with "Private" let the cases check that no title
  // gets into a report.
  db.execute(
      "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at)"
      " VALUES ('p1', 'Private notebook', '/home/ana/p', '.tamsork', 1, 1);"
      "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)"
      " VALUES ('c1', 'p1', 'Private context', 'active', 1, 1),"
      "        ('c2', 'p1', 'Other context', 'active', 1, 1);"
      "INSERT INTO session_context_notes (id, context_id, title, created_at, updated_at)"
      " VALUES ('n1', 'c1', 'Private note', 1, 1);"
      "INSERT INTO project_notes (id, project_id, title, created_at, updated_at)"
      " VALUES ('g1', 'p1', 'General', 1, 1), ('g2', 'p1', 'General 2', 1, 1),"
      "        ('g3', 'p1', 'General 3', 1, 1);"
      "INSERT INTO context_groups (id, project_id, name, created_at, updated_at)"
      " VALUES ('G1', 'p1', 'Private group', 1, 1);"
      "INSERT INTO context_group_members (id, group_id, context_id, created_at, updated_at)"
      " VALUES ('m1', 'G1', 'c1', 1, 1), ('m2', 'G1', 'c2', 1, 1);");
}

// A database whose index no longer matches its rows: four integrity problems.
void make_damaged_database(const fs::path& path) {
  auto db = Connection::open(path, OpenMode::read_write_create);
  // The index is built over column a, then its stored definition is changed to column b while its
  // entries stay as they are. Row 3 holds (3, 3) and still matches; rows 1, 2, 4 and 5 do not,
  // which gives the four problems. No version is stamped, so user_version stays 0.
  db.execute(
      "CREATE TABLE projects (id TEXT);"
      "INSERT INTO projects VALUES ('1'), ('2');"
      "CREATE TABLE t (a, b);"
      "CREATE INDEX i ON t(a);"
      "INSERT INTO t VALUES (1, 5), (2, 4), (3, 3), (4, 2), (5, 1);"
      "PRAGMA writable_schema = ON;"
      "UPDATE sqlite_master SET sql = 'CREATE INDEX i ON t(b)' WHERE name = 'i';");
}

// A database whose stored schema cannot be parsed: only the version stamp can be read.
void make_broken_schema_database(const fs::path& path) {
  auto db = Connection::open(path, OpenMode::read_write_create);
  // user_version lives in the file header and can be read without the schema. The added row holds
  // an unfinished CREATE TABLE, so statements that need the schema fail when a new connection
  // tries to parse it.
  db.execute(
      "CREATE TABLE projects (id TEXT);"
      "PRAGMA user_version = 7000;"
      "PRAGMA writable_schema = ON;"
      "INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql)"
      " VALUES ('table', 'bad', 'bad', 0, 'CREATE TABLE bad (');");
}

// The expected size goes through size_text itself, so these cases check that the size is shown,
// while its rounding is pinned separately by the Sizes case. A missing path makes file_size throw.
std::string size_of(const fs::path& path) { return size_text(fs::file_size(path)); }

// Every entry below `folder` with its bytes and modification time.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // The map is sorted by path, so two snapshots compare equal whatever order the directory lists
  // its entries in. A new or a vanished entry changes the set of keys.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    // Nanoseconds are kept so that a rewrite within the same second still shows. Subfolders carry
    // their time too, which changes when an entry is made or removed inside them.
    std::string state =
        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " ";
    // Other kinds of entry contribute their time alone: a folder has no bytes to read, and opening
    // a named pipe would block.
    if (entry.is_regular_file()) state += read_file(entry.path());
    out[entry.path().string()] = state;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Texts of the file block.

TEST(DiagnoseTextsTest, Sizes) {
  // The unit is picked from the byte count before rounding, so 1048575 stays in KB and rounds up
  // to "1024 KB". KB are whole numbers and MB have one decimal. 2560 / 1024 = 2.5 goes to 2, 3584
  // / 1024 = 3.5 goes to 4, and 1310720 bytes are exactly 1.25 MB, shown as 1.2. There is no
  // larger unit than MB.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},           {1023, "1023 B"},
      {1024, "1 KB"},       {1536, "2 KB"},  // an exact half goes to the even neighbour
      {2560, "2 KB"},       {3584, "4 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"},
      {1310720, "1.2 MB"},  {1415577, "1.3 MB"},  // 1.3499994…
      {1415578, "1.4 MB"},  {5ull * 1024 * 1024 * 1024, "5120.0 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(DiagnoseTextsTest, VersionStamps) {
  // A stamp is major * 1000000 + minor * 1000 + patch, so 5002 reads as 0.5.2 and 1002003 as
  // 1.2.3. Zero and negative stamps are unknown. The major part has no upper limit, and the last
  // stamp needs more than 32 bits.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "unknown"},     {-5, "unknown"}, {7000, "0.7.0"}, {1002003, "1.2.3"},
      {1000000, "1.0.0"}, {5002, "0.5.2"}, {1, "0.0.1"},    {12345678901, "12345.678.901"},
  };
  for (const auto& [stamp, text] : cases) EXPECT_EQ(version_text(stamp), text) << stamp;
}

TEST(DiagnoseTextsTest, IntegrityVerdicts) {
  using Texts = std::vector<std::string>;
  // The verdict is "ok" for exactly one result spelled in lower case. Anything else is counted in
  // full but quoted up to three results: "a" to "e" give a count of 5 and the texts a, b and c. An
  // empty list counts as 0 problems, not as ok.
  const std::vector<std::pair<Texts, std::string>> cases = {
      {{"ok"}, "ok"},
      {{"OK"}, "1 problem(s): OK"},
      {{"ok", "ok"}, "2 problem(s): ok; ok"},
      {{"page 3 is never used"}, "1 problem(s): page 3 is never used"},
      {{"a", "b", "c", "d", "e"}, "5 problem(s): a; b; c"},
      {{}, "0 problem(s): "},
  };
  for (const auto& [results, text] : cases) EXPECT_EQ(integrity_text(results), text) << text;
}

// ---------------------------------------------------------------------------------------------
// The block of one file.

TEST(DatabaseFileBlockTest, AFreshDatabase) {
  TempDir dir;
  const fs::path db = dir / "tamsork.db";
  make_fresh_database(db);
  // Shared by both expectations below, which differ in the indent in front of it. A table that
  // exists but is empty is shown as 0.
  const std::string rows =
      "Rows: notebooks 1, contexts 2, context notes 1, context tasks 0, general notes 3, "
      "general tasks 0, groups 1, group memberships 2\n";
  // The arguments are the path, the indent put before every line, and whether the schema line is
  // wanted.
  const std::string block = diagnose_database_file(db.string(), "  ", true);
  // Compared whole, not by substring, so an extra line, a changed order or a stray title in the
  // block fails the case.
  EXPECT_EQ(block, "  Size: " + size_of(db) +
                       "\n"
                       "  Version stamp: 0.7.0\n"
                       "  Integrity: ok\n"
                       "  Schema: has every table and column 0.7.0 reads\n"
                       "  " +
                       rows);
  // As a backup: another indent and no schema line, nothing else differs.
  EXPECT_EQ(diagnose_database_file(db.string(), "    ", false), "    Size: " + size_of(db) +
                                                                    "\n"
                                                                    "    Version stamp: 0.7.0\n"
                                                                    "    Integrity: ok\n"
                                                                    "    " +
                                                                    rows);
  // make_fresh_database puts "Private" in the names of the notebook, a context, a note and the
  // group, so a hit here would mean that text from the rows got out.
  EXPECT_THAT(block, Not(HasSubstr("Private")));
}

TEST(DatabaseFileBlockTest, AnOldDatabaseIsDescribedAsItIs) {
  TempDir dir;
  const fs::path db = dir / "old.db";
  // The script builds the file with its own stamp, 5002, and its own set of tables. The block has
  // to report those, not the state after a migration.
  build_database_from_script(db, fs::path(TAMSORK_CLI_FIXTURES_DIR) / "diagnose_old.sql");
  const std::string block = diagnose_database_file(db.string(), "  ", true);
  // A table that is absent is listed as "table x", a column missing from an existing table as
  // "table.column". The list is sorted by the name without the word "table", which is why
  // projects.context_view follows table project_tasks. Absent tables appear in the rows line as
  // "no table", not as 0.
  EXPECT_EQ(block,
            "  Size: " + size_of(db) +
                "\n"
                "  Version stamp: 0.5.2\n"
                "  Integrity: ok\n"
                "  Schema: missing what 0.7.0 reads: table agent_api_keys, table clips, "
                "table context_group_members, table context_groups, table fm_documents, "
                "table fm_properties, table global_group_members, table global_groups, "
                "table integration_preferences, table markers, table project_list_notes, "
                "table project_note_lists, table project_notes, table project_repos, "
                "table project_task_lists, table project_tasks, projects.context_view, "
                "projects.is_pinned, projects.notebook_root_name, projects.open_in_app, "
                "projects.selected_repo_id, table session_context_documents, "
                "table session_context_groups, table session_context_linked_folders, "
                "table session_context_list_notes, table session_context_note_lists, "
                "session_context_notes.note_type, session_context_notes.order_index, "
                "table session_context_task_lists, session_context_tasks.completed_at, "
                "session_context_tasks.description, session_context_tasks.linked_task_id, "
                "session_context_tasks.list_id, session_context_tasks.order_index, "
                "session_contexts.completed_at, session_contexts.group_id, "
                "session_contexts.is_welcome, session_contexts.kind, session_contexts.retro, "
                "session_contexts.tab_order, table user_profile\n"
                "  Rows: notebooks 2, contexts 3, context notes 1, context tasks 2, "
                "general notes no table, general tasks no table, groups no table, "
                "group memberships no table\n");
  // Leaving out the schema line does not change how the rows are counted: absent tables still say
  // "no table".
  EXPECT_EQ(diagnose_database_file(db.string(), "    ", false),
            "    Size: " + size_of(db) +
                "\n"
                "    Version stamp: 0.5.2\n"
                "    Integrity: ok\n"
                "    Rows: notebooks 2, contexts 3, context notes 1, context tasks 2, "
                "general notes no table, general tasks no table, groups no table, "
                "group memberships no table\n");
}

TEST(DatabaseFileBlockTest, DamagedFiles) {
  TempDir dir;
  make_damaged_database(dir / "index.db");
  // The count covers all four problems while the text stops after three, so row 5 is counted but
  // not named. The file holds the projects table but none of the other counted ones, hence "no
  // table" for the rest.
  EXPECT_EQ(diagnose_database_file((dir / "index.db").string(), "  ", false),
            "  Size: " + size_of(dir / "index.db") +
                "\n"
                "  Version stamp: unknown\n"
                "  Integrity: 4 problem(s): row 1 missing from index i; row 2 missing from "
                "index i; row 4 missing from index i\n"
                "  Rows: notebooks 2, contexts no table, context notes no table, "
                "context tasks no table, general notes no table, general tasks no table, "
                "groups no table, group memberships no table\n");

  // Without readable tables every table is counted anyway, and each count fails.
  make_broken_schema_database(dir / "schema.db");
  // The schema line is asked for here, to show that a failure in the integrity check does not end
  // the block and that the later steps each report their own failure.
  const std::string broken = diagnose_database_file((dir / "schema.db").string(), "  ", true);
  // Matched up to the start of SQLite's message, because the rest of its wording belongs to the
  // library.
  EXPECT_THAT(broken, StartsWith("  Size: " + size_of(dir / "schema.db") +
                                 "\n"
                                 "  Version stamp: 0.7.0\n"
                                 "  Integrity: can't be checked (malformed database schema"));
  // A count that fails is shown as "?", which is kept apart from "no table": with an unreadable
  // schema nobody can tell whether the table exists.
  EXPECT_THAT(broken, HasSubstr(")\n  Schema: can't be read\n"
                                "  Rows: notebooks ?, contexts ?, context notes ?, "
                                "context tasks ?, general notes ?, general tasks ?, groups ?, "
                                "group memberships ?\n"));

  // Not a database at all: the block ends at the first step that reads the file.
  write_file(dir / "text.db", "just some text, long enough to be more than a header........\n");
  std::string random(3000, '\0');
  // A fixed pattern instead of real randomness, so each run tests the same bytes. It begins 0,
  // 131, 11 and so cannot be taken for SQLite's header text.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 131 % 251);
  write_file(dir / "random.db", random);
  for (const char* name : {"text.db", "random.db"}) {
    // The schema line is requested, yet the failure line is the last one: no stamp, integrity,
    // schema or rows line follows it.
    const std::string block = diagnose_database_file((dir / name).string(), "  ", true);
    EXPECT_EQ(block,
              "  Size: " + size_of(dir / name) + "\n  Can't be read: file is not a database\n")
        << name;
  }
}

TEST(DatabaseFileBlockTest, FilesThatCannotBeOpened) {
  TempDir dir;
  // A path that does not exist: nothing is created in its place.
  const std::string missing = (dir / "gone.db").string();
  // The reason after the prefix comes from the open itself, so just the prefix is compared and the
  // number of lines is checked separately.
  const std::string block = diagnose_database_file(missing, "    ", false);
  EXPECT_THAT(block, StartsWith("    Size: 0 B\n    Can't be opened: "));
  // Two line breaks mean two lines, the size and the failure. A third would show that the block
  // went on after the failed open.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 2) << block;
  EXPECT_FALSE(fs::exists(missing));

  // A folder: no more than the size and one failure line.
  fs::create_directory(dir / "folder.db");
  // The size of a folder depends on the file system, so the lines are counted instead of compared.
  const std::string folder = diagnose_database_file((dir / "folder.db").string(), "  ", true);
  EXPECT_EQ(std::count(folder.begin(), folder.end(), '\n'), 2) << folder;
  EXPECT_THAT(folder, Not(HasSubstr("Integrity: ")));
}

TEST(DatabaseFileBlockTest, UriCharactersInAPathAreOrdinaryCharacters) {
  TempDir dir;
  // A URI reading would open "file:x" (or an in-memory database) instead.
  const fs::path folder = dir / "file:x?mode=memory#%20";
  fs::create_directories(folder);
  // In a URI the "?" would begin the parameters, the "#" would end the name and "%41" would turn
  // into "A", so each of them would lead to another file than this one.
  make_fresh_database(folder / "a?b#c%41.db");
  const std::string block = diagnose_database_file((folder / "a?b#c%41.db").string(), "  ", true);
  // Stamp and rows together prove that this very file was opened: an empty in-memory database
  // would have neither.
  EXPECT_THAT(block, HasSubstr("  Version stamp: 0.7.0\n"));
  EXPECT_THAT(block, HasSubstr("  Rows: notebooks 1, contexts 2,"));
}

TEST(DatabaseFileBlockTest, LookingChangesNothing) {
  TempDir dir;
  make_fresh_database(dir / "fresh.db");
  build_database_from_script(dir / "old.db",
                             fs::path(TAMSORK_CLI_FIXTURES_DIR) / "diagnose_old.sql");
  make_damaged_database(dir / "damaged.db");
  make_broken_schema_database(dir / "broken.db");
  // Taken after all four files are finished, so that any difference later comes from the looks
  // alone.
  const auto before = snapshot(dir.path());
  // The old file would be backed up and migrated by any usual opening.
  for (const char* name : {"fresh.db", "old.db", "damaged.db", "broken.db", "missing.db"}) {
    // The returned text is ignored; what counts is the state of the folder afterwards. missing.db
    // would turn up as a new key if a look created it.
    diagnose_database_file((dir / name).string(), "  ", true);
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The last writer died and left its log: the block counts what the log holds, and the file, its
// time and its side files stay as they were, for the database and for a backup alike.
TEST(DatabaseFileBlockTest, ADeadWritersLogIsCountedAndLeftAsItWas) {
  TempDir dir;
  const fs::path db = dir / "tamsork.db";
  make_fresh_database(db);
  // The second notebook exists in the log alone, not in the main file. A look that ignored the log
  // would therefore count 1 notebook instead of 2.
  tamsork_db::testing::write_and_die(
      db,
      "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at)"
      " VALUES ('p2', 'Logged', '/home/ana/q', '.tamsork', 1, 1)");
  const auto before = tamsork_db::testing::file_states(dir.path());
  // The private copies go to the temporary folder. One left by a look that died is removed by
  // the next look that copies; one a live look holds stays.
  TempDir temporary;
  // Set in this process, because the function is called directly here and not through the tool.
  ScopedEnv private_temporary("TMPDIR", temporary.path().string());
  // Both leftovers have the same form of name and content. The lock taken below on one of them is
  // the sole thing that tells a live look from a dead one.
  for (const char* left : {"tamsork-look-AbC123", "tamsork-look-busy1"}) {
    fs::create_directory(temporary / left);
    write_file(temporary / left / "look.db", "a copy");
  }
  // The folder itself is opened, since the lock sits on the folder and not on the copy inside it.
  const int busy = ::open((temporary / "tamsork-look-busy1").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(busy, 0);
  // A flock lock belongs to the open file description, not to the process. A look in this same
  // process that opens the folder anew therefore finds it taken, just as another process would.
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  for (bool with_schema : {true, false}) {
    // Run once as for the database and once as for a backup, since both ways must count the log
    // and leave the files alone.
    const std::string block = diagnose_database_file(db.string(), "  ", with_schema);
    EXPECT_THAT(block, HasSubstr("  Integrity: ok\n"));
    // One notebook comes from the main file and one from the log.
    EXPECT_THAT(block, HasSubstr("  Rows: notebooks 2, contexts 2,"));
    EXPECT_EQ(tamsork_db::testing::file_states(dir.path()), before);
  }
  ::close(busy);
  // The unlocked leftover is gone and so are the copies of the two looks themselves; the locked
  // folder remains. Releasing the lock beforehand makes no difference, as no further look runs.
  EXPECT_EQ(tamsork_db::testing::names_in(temporary.path()),
            std::vector<std::string>{"tamsork-look-busy1"});
}

// Another user's reports while the owner keeps writing and folding the log into the file, the
// owner's log and its index private: no lock of SQLite's keeps the owner out of a report's
// read. A report tells the file sound, or that it kept changing; never damaged.
TEST(DatabaseFileBlockTest, AnotherUsersLooksWhileTheOwnerWritesNeverTellDamage) {
  // The child gives up its rights with setuid and setgid, which takes root to begin with.
  if (::geteuid() != 0) GTEST_SKIP() << "a look as another user needs a run by root";
  // The number Linux systems customarily give to nobody; it serves as user and as group below.
  constexpr uid_t kNobody = 65534;
  constexpr int kLooks = 150;
  TempDir dir;
  TempDir temporary;
  // Set before the fork, so the child inherits it and puts its copies where it is allowed to
  // write.
  ScopedEnv private_temporary("TMPDIR", temporary.path().string());
  const fs::path db = dir / "tamsork.db";
  make_fresh_database(db);
  // Kept open to the end of the case, so the log and its index stay in place and in use while the
  // child looks.
  Connection owner = Connection::open(db, OpenMode::read_write);
  // Multiplying by 7919 scatters the titles, so neighbouring rows land far apart in the title
  // index: i = 1 gives 007919 and i = 13 gives 002944. A read that mixed old and new pages would
  // then show as an index that disagrees with its table. The checkpoint moves everything into the
  // main file and empties the log.
  owner.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO project_notes (id, project_id, title, created_at, updated_at) "
      "SELECT 'w' || i, 'p1', printf('%06d', (i * 7919) % 100003), 1, 1 FROM n;"
      "CREATE INDEX IF NOT EXISTS notes_by_title ON project_notes (title);"
      "PRAGMA wal_checkpoint(TRUNCATE);");
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec;
  // Nobody has to be able to enter the folder and reach the database by its path.
  fs::permissions(dir.path(), open);
  fs::permissions(temporary.path(), fs::perms::all);
  // Others may read the main file, but the side files are not touched here. That difference is
  // what the case is about.
  fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  for (const char* side : {"-wal", "-shm"}) {
    // Checks the premise: if others could read the log, the child would take a different path and
    // the case would prove nothing.
    ASSERT_EQ(fs::status(db.string() + side).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }

  // The child looks as nobody and sends back every block that is neither sound nor a refusal.
  int answers[2];
  // Made before the fork so both processes share it. Each then closes the end it does not use;
  // without the parent's close of the writing end its read loop would not see the end of the data.
  ASSERT_EQ(::pipe(answers), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Every way out of this branch is _exit. A normal return would run the rest of the test in the
  // child, and its TempDir destructors would delete folders the parent still uses. The child also
  // leaves `owner` alone, since a SQLite connection must not be carried across a fork.
  if (child == 0) {
    ::close(answers[0]);
    // Groups first, then the group id, the user id last: once the user id is given up, the process
    // may no longer change its groups. Status 122 tells the parent to skip the case instead of
    // failing it.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(122);
    }
    for (int look = 0; look < kLooks; ++look) {
      const std::string block = diagnose_database_file(db.string(), "  ", true);
      // The owner changes titles but adds and removes no rows, so these counts are right at any
      // moment of the run. Both parts must be present for a block to pass as sound.
      const bool sound = block.find("  Integrity: ok\n") != std::string::npos &&
                         block.find("  Rows: notebooks 1, contexts 2,") != std::string::npos;
      // While the owner's log holds rows, they cannot be read: the look says so.
      const bool refused =
          block.find(" changed while it was read, 5 times over") != std::string::npos ||
          block.find("-wal cannot be read (Permission denied) and may hold changes that ") !=
              std::string::npos;
      // Sends the whole block, so a failure in the parent prints what the child saw and not just
      // that something was wrong.
      if (!sound && !refused) (void)::write(answers[1], block.data(), block.size());
    }
    ::_exit(0);
  }
  ::close(answers[1]);
  std::atomic<bool> done{false};
  // Started after the fork on purpose: a fork copies just the calling thread, and locks held by
  // another one at that moment would stay locked in the child for good.
  std::thread writer([&] {
    for (int round = 0; !done.load(); ++round) {
      // Each round changes about one row in seven, some 286 of the 2003 notes, and a different
      // seventh than the round before. In round 8 the row with rowid 1 gets (31 + 8) % 100003, so
      // 000039.
      owner.execute("UPDATE project_notes SET title = printf('%06d', (rowid * 31 + " +
                    std::to_string(round) + ") % 100003) WHERE rowid % 7 = " +
                    std::to_string(round % 7));
      // Copies the log into the main file and cuts the log to nothing. This rewrites pages of the
      // very file the child may be reading.
      owner.execute("PRAGMA wal_checkpoint(TRUNCATE)");
      // A moment between writes, as between the owner's commands, when the log is empty.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::string told;
  char buffer[4096];
  // Ends when the child has exited and its end of the pipe is closed, so the writer is busy for as
  // long as there are looks.
  for (ssize_t got; (got = ::read(answers[0], buffer, sizeof buffer)) > 0;) told.append(buffer, got);
  done = true;
  // Joined before `owner` is used again below, so two threads do not work on the connection at
  // once.
  writer.join();
  ::close(answers[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 122) GTEST_SKIP() << "cannot drop to nobody";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // An empty string means that every look was sound or a refusal. Otherwise the failure message
  // shows the blocks themselves.
  EXPECT_EQ(told, "");
  // Confirms that the owner's database really is intact, so a report of damage could not have been
  // true.
  EXPECT_EQ(tamsork_db::testing::scalar(owner, "PRAGMA integrity_check"), "ok");
}

// ---------------------------------------------------------------------------------------------
// The machine.

TEST(MachineTest, TheMachineLine) {
  struct Case {
    std::optional<std::string> machine;
    std::optional<std::string> release;
    std::string line;
  };
  const std::string built = build_architecture();
  // A machine of the other common family than the build's: the tool runs emulated there.
  const std::string foreign = built == std::string("arm64") ? "x86_64" : "aarch64";
  // The kernel calls the 64-bit ARM machine aarch64 while the report says arm64, so the name fed
  // in and the name expected differ there. For x86_64 they are the same.
  const std::string foreign_name = built == std::string("arm64") ? "x86_64" : "arm64";
  // PRETTY_NAME wins; without it NAME is used, followed by VERSION if there is one. VERSION_ID
  // alone does not name a system, so that case reads the same as an absent release file. An absent
  // machine counts as the build's own and is not taken for emulation.
  const std::vector<Case> cases = {
      {std::nullopt, "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n",
       "Mac: Debian GNU/Linux 12 (bookworm), " + built + "\n"},
      {built, "NAME=\"Alpine Linux\"\nVERSION=\"3.19\"\n",
       "Mac: Alpine Linux 3.19, " + built + "\n"},
      {built, "NAME=Arch\n", "Mac: Arch, " + built + "\n"},
      {built, "VERSION_ID=12\n", "Mac: Linux (version unknown), " + built + "\n"},
      {built, std::nullopt, "Mac: Linux (version unknown), " + built + "\n"},
      {foreign, "PRETTY_NAME=Debian\n",
       "Mac: Debian, " + foreign_name + ", running under emulation\n"},
  };
  for (const Case& c : cases) {
    // A new probe for each case, so the recorded questions start out empty.
    FakeProbe probe;
    probe.kernel_machine = c.machine;
    probe.release = c.release;
    EXPECT_EQ(machine_line(probe), c.line);
    // Holds for every case: the second question is put even when the first has no answer, and
    // neither is repeated.
    EXPECT_EQ(probe.asked, (std::vector<std::string>{"machine", "os-release"}));
  }
}

TEST(MachineTest, ProgramAnswers) {
  // The answer is standard output as UTF-8, trimmed; standard error is not part of it.
  EXPECT_EQ(system::run_command_stdout("printf", {" \t 1\n\n"}), "1");
  // The doubled backslash leaves the line break for the shell's printf to make; it is then trimmed
  // off like any other blank at the end.
  EXPECT_EQ(system::run_command_stdout("sh", {"-c", "echo noise >&2; printf '14.2\\n'"}), "14.2");
  // Octal 351 is the single byte E9, which is not valid UTF-8 by itself. It comes back as the
  // replacement character U+FFFD, whose three bytes are EF BF BD.
  EXPECT_EQ(system::run_command_stdout("printf", {"caf\\351"}), "caf\xEF\xBF\xBD");
  // No answer: blank output, an unsuccessful exit, a program that is not there.
  EXPECT_EQ(system::run_command_stdout("printf", {" \n\t"}), std::nullopt);
  // The program does print something before it fails, so this shows that the exit status decides
  // and not the presence of output.
  EXPECT_EQ(system::run_command_stdout("sh", {"-c", "echo 1; exit 3"}), std::nullopt);
  // A program that can't be started is an empty result, not an exception, so a probe can treat it
  // like any other missing answer.
  EXPECT_EQ(system::run_command_stdout("tamsork-no-such-program", {}), std::nullopt);
  // Standard input is empty: a program reading it ends at once.
  EXPECT_EQ(system::run_command_stdout("cat", {}), std::nullopt);
}

TEST(MachineTest, TheLinuxProbe) {
  TempDir dir;
  write_file(dir / "os-release",
             "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
             "VERSION_ID=\"12\"\nID=debian\n");
  // The path is handed in, so the outcome does not depend on the release file of the machine that
  // runs the test.
  LinuxSystemProbe probe((dir / "os-release").string());
  // The test runs natively on the machine it was built for.
  EXPECT_EQ(machine_line(probe),
            std::string("Mac: Debian GNU/Linux 12 (bookworm), ") + build_architecture() + "\n");

  LinuxSystemProbe without_release((dir / "no-os-release").string());
  // A missing file has to differ from an empty text: it is passed on as "no answer", and the line
  // then falls back to the unknown version.
  EXPECT_EQ(without_release.os_release(), std::nullopt);
  EXPECT_EQ(machine_line(without_release),
            std::string("Mac: Linux (version unknown), ") + build_architecture() + "\n");
}

TEST(MachineTest, OsReleaseVersions) {
  // Double and single quotes are taken off, blanks inside them trimmed, and a value that ends up
  // empty counts as absent. The key must start the line and be followed at once by "=", so "
  // VERSION_ID", "VERSION_ID_LIKE" and "VERSION" do not match.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"VERSION_ID=\"12\"\n", "12"},
      {"VERSION_ID='22.04'", "22.04"},
      {"VERSION_ID=39\n", "39"},
      {"NAME=x\nVERSION_ID=\" 3.19 \"\nVERSION=\"3.19 (x)\"\n", "3.19"},
      {"VERSION_ID=\"\"\n", std::nullopt},
      {"VERSION=\"12 (bookworm)\"\n", std::nullopt},
      {" VERSION_ID=1\n", std::nullopt},
      {"VERSION_ID_LIKE=1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, version] : cases) {
    EXPECT_EQ(system::os_release_value(text, "VERSION_ID"), version) << text;
  }
}

// ---------------------------------------------------------------------------------------------
// Paths.

TEST(DiagnosePathsTest, DisplayPaths) {
  ScopedEnv home("HOME", "/home/ann");
  // The home folder is replaced where it is a whole leading part of the path, so /home/anna is
  // left alone. Extra slashes right after it are dropped, but the rest, such as "/./", stays as
  // typed. Bytes that are not UTF-8 are replaced inside and outside the home folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ann/.tamsork/tamsork.db", "~/.tamsork/tamsork.db"},
      {"/home/ann", "~/"},
      {"/home/ann/", "~/"},
      {"/home/ann//x/./y.db", "~/x/./y.db"},
      {"/home/anna/x.db", "/home/anna/x.db"},
      {"/home/an", "/home/an"},
      {"/home", "/home"},
      {"home/ann/x.db", "home/ann/x.db"},
      {".tamsork/tamsork.db", ".tamsork/tamsork.db"},
      {"/home/ann/caf\xE9.db", "~/caf\xEF\xBF\xBD.db"},
      {"/tmp/caf\xE9.db", "/tmp/caf\xEF\xBF\xBD.db"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(diagnose_display_path(path), shown) << path;

  // A slash at the end of HOME must neither prevent the match nor leave a second slash after the
  // "~". This object goes out of scope before `home`, so the values are put back in reverse order.
  ScopedEnv trailing("HOME", "/home/ann/");
  EXPECT_EQ(diagnose_display_path("/home/ann/x.db"), "~/x.db");
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv unset("HOME", value);
    // Without a usable HOME there is nothing to shorten. Taking the empty value as a prefix would
    // put a "~" before every absolute path.
    EXPECT_EQ(diagnose_display_path("/home/ann/x.db"), "/home/ann/x.db");
  }
}

TEST(DiagnosePathsTest, DatabasePathsAndTheirBackupsFolders) {
  {
    ScopedEnv home("HOME", "/home/ann");
    // Without a --db value the path is built from HOME and is absolute. The "~" form appears just
    // when a path is shown.
    EXPECT_EQ(diagnose_database_path(std::nullopt), "/home/ann/.tamsork/tamsork.db");
    EXPECT_EQ(diagnose_database_path("~/w/t.db"), "/home/ann/w/t.db");
    EXPECT_EQ(diagnose_database_path("~"), "/home/ann/");
    EXPECT_EQ(diagnose_database_path("rel/t.db"), "rel/t.db");
    // A "~" is expanded at the start of the path and nowhere else.
    EXPECT_EQ(diagnose_database_path("/abs/~/t.db"), "/abs/~/t.db");
  }
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    // An empty HOME is treated like an absent one. The result is relative to the working folder
    // and has no leading slash, which would point to the root of the file system instead.
    EXPECT_EQ(diagnose_database_path(std::nullopt), ".tamsork/tamsork.db");
  }

  // The last part of the path is replaced by "backups". Repeated and trailing slashes do not count
  // as parts, so "rel//t.db/" still has the last part t.db and the folder rel. A path without any
  // part gives plain "backups".
  const std::vector<std::pair<std::string, std::string>> folders = {
      {"/home/ann/.tamsork/tamsork.db", "/home/ann/.tamsork/backups"},
      {"/t.db", "/backups"},
      {"t.db", "backups"},
      {"rel/t.db", "rel/backups"},
      {"rel//t.db/", "rel/backups"},
      {"/", "backups"},
      {"", "backups"},
  };
  for (const auto& [database, folder] : folders) {
    EXPECT_EQ(backups_folder_of(database), folder) << database;
  }
}

// ---------------------------------------------------------------------------------------------
// Backups.

TEST(BackupFilesTest, WhatCountsAndInWhichOrder) {
  TempDir dir;
  const fs::path folder = dir / "backups";
  fs::create_directory(folder);
  struct Entry {
    std::string name;
    std::int64_t seconds;
    long nanoseconds;
  };
  // Listed on disk in whatever order; equal times to the nanosecond order the greater name first.
  const std::vector<Entry> entries = {
      {"b-same.db", 1700000000, 5}, {"a-old.db", 1600000000, 0},     {"c-new.db", 1800000000, 0},
      {"a-same.db", 1700000000, 5}, {"z-earlier.db", 1700000000, 4}, {"..db", 1500000000, 0},
  };
  for (const Entry& e : entries) write_file(folder / e.name, "x");
  // A folder is listed as well if its name fits, and so is the link below, whose target does not
  // exist. Telling what such an entry is falls to the block of that file.
  fs::create_directory(folder / "folder.db");
  fs::create_symlink(folder / "nowhere", folder / "link.db");
  // Each name misses the rule in its own way: nothing before the ending, capital letters, more
  // text after the ending, another ending, or no dot.
  for (const char* not_backup : {".db", "x.DB", "tamsork.db-wal", "notes.txt", "db", "x.db.bak"}) {
    write_file(folder / not_backup, "x");
  }
  // Done after everything is written, because writing a file would set its time to the present
  // again.
  for (const Entry& e : entries) set_modified(folder / e.name, e.seconds, e.nanoseconds);
  set_modified(folder / "folder.db", 1650000000, 0);
  set_modified(folder / "link.db", 1550000000, 0);

  std::vector<std::string> names;
  for (const BackupFile& backup : collect_backup_files(folder.string())) {
    names.push_back(backup.name);
    EXPECT_EQ(backup.path, (folder / backup.name).string());
  }
  // The link stands at 1550000000, its own time, between a-old.db at 1600000000 and "..db" at
  // 1500000000. Its target could not have supplied a time.
  EXPECT_EQ(names, (std::vector<std::string>{"c-new.db", "b-same.db", "a-same.db", "z-earlier.db",
                                             "folder.db", "a-old.db", "link.db", "..db"}));

  // A folder that is missing and a plain file in its place both mean "no backups" and raise no
  // error.
  EXPECT_TRUE(collect_backup_files((dir / "none").string()).empty());
  EXPECT_TRUE(collect_backup_files((folder / "a-old.db").string()).empty());
}

TEST(BackupFilesTest, LocalTimes) {
  {
    ScopedTimeZone utc("UTC");
    EXPECT_EQ(local_time_text({0, 0}), "1970-01-01 00:00");
    // Seconds and their fractions are cut off, not rounded: the moment is 22:13:20 plus almost a
    // second, and the text stays at 22:13.
    EXPECT_EQ(local_time_text({1700000000, 999999999}), "2023-11-14 22:13");
    // A time before 1970 is a negative number of seconds and must still give the minute before
    // midnight.
    EXPECT_EQ(local_time_text({-60, 0}), "1969-12-31 23:59");
  }
  ScopedTimeZone berlin("Europe/Berlin");
  // The same moment as in the UTC case, one hour later on the clock because November is winter
  // time. The July moment below is 04:26 in UTC and two hours later in Berlin, so the offset has
  // to be found for each date.
  EXPECT_EQ(local_time_text({1700000000, 0}), "2023-11-14 23:13");
  EXPECT_EQ(local_time_text({1690000000, 0}), "2023-07-22 06:26");
}

// ---------------------------------------------------------------------------------------------
// The whole report.

class DiagnoseReportTest : public ::testing::Test {
 protected:
  // Declared first because the next member reads its path. Members go in reverse order, so HOME is
  // put back before the folder it names is deleted.
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  // Saved times of backups are printed in local time, so the expected texts hold on any machine
  // with the zone fixed.
  ScopedTimeZone utc_{"UTC"};
};

TEST_F(DiagnoseReportTest, TheDefaultDatabaseWithoutBackups) {
  const fs::path db = home_ / ".tamsork" / "tamsork.db";
  make_fresh_database(db);
  // The file block is taken from diagnose_database_file, whose content the block cases pin down.
  // This case checks the rest: the order of the parts, the blank lines, the indent and the
  // shortened paths.
  EXPECT_EQ(report_for(std::nullopt), kHeader + plain_mac_line() +
                                          "\nDatabase: ~/.tamsork/tamsork.db\n" +
                                          diagnose_database_file(db.string(), "  ", true) +
                                          "\nBackups: ~/.tamsork/backups (0)\n  None\n");
}

TEST_F(DiagnoseReportTest, TheDatabaseAndItsBackupsNewestFirst) {
  const fs::path data = home_ / ".tamsork";
  make_fresh_database(data / "tamsork.db");
  fs::create_directory(data / "backups");
  build_database_from_script(data / "backups" / "tamsork-0.5.2.db",
                             fs::path(TAMSORK_CLI_FIXTURES_DIR) / "diagnose_old.sql");
  write_file(data / "backups" / "broken.db", "not a database at all, just text to be read......");
  // Its name ends in ".db-journal", so it is not a backup, and the count below stays at 2.
  write_file(data / "backups" / "tamsork.db-journal", "x");
  set_modified(data / "backups" / "tamsork-0.5.2.db", 1700000000, 0);
  // A hundred seconds after the other one, which moves 22:13:20 to 22:15:00. By name the order
  // would also be broken.db first, so the times in the expected text matter as much as the order.
  set_modified(data / "backups" / "broken.db", 1700000100, 0);

  // Taken with the four-space indent and without the schema line, the form in which a report shows
  // a backup.
  const std::string old_block =
      diagnose_database_file((data / "backups" / "tamsork-0.5.2.db").string(), "    ", false);
  EXPECT_EQ(report_for(std::nullopt),
            kHeader + plain_mac_line() + "\nDatabase: ~/.tamsork/tamsork.db\n" +
                diagnose_database_file((data / "tamsork.db").string(), "  ", true) +
                "\nBackups: ~/.tamsork/backups (2)\n"
                "  broken.db, saved 2023-11-14 22:15\n"
                "    Size: " +
                size_of(data / "backups" / "broken.db") +
                "\n"
                "    Can't be read: file is not a database\n"
                "  tamsork-0.5.2.db, saved 2023-11-14 22:13\n" +
                old_block);
  EXPECT_THAT(old_block, StartsWith("    Size: "));
  EXPECT_THAT(old_block, Not(HasSubstr("Schema: ")));
}

TEST_F(DiagnoseReportTest, AMissingDatabaseStillListsItsBackups) {
  TempDir elsewhere;
  fs::create_directory(elsewhere / "backups");
  make_fresh_database(elsewhere / "backups" / "a.db");
  // Time 0 prints as 1970-01-01 00:00 in the fixture's UTC zone, which gives the expected text a
  // fixed date.
  set_modified(elsewhere / "backups" / "a.db", 0, 0);
  // The home folder's own backups are not the ones beside --db.
  make_fresh_database(home_ / ".tamsork" / "backups" / "home.db");

  const std::string db = (elsewhere / "tamsork.db").string();
  // "Not found" takes the place of the database block and does not end the report. The path is
  // shown in full, since the folder is not inside HOME.
  EXPECT_EQ(report_for(db),
            kHeader + plain_mac_line() + "\nDatabase: " + db +
                "\n  Not found\n"
                "\nBackups: " +
                (elsewhere / "backups").string() +
                " (1)\n"
                "  a.db, saved 1970-01-01 00:00\n" +
                diagnose_database_file((elsewhere / "backups" / "a.db").string(), "    ", false));
}

TEST_F(DiagnoseReportTest, TildeAndRelativeDatabasePaths) {
  fs::create_directories(home_ / "work");
  make_fresh_database(home_ / "work" / "t.db");
  // The "~" is expanded to open the file and put back to show it; a size line right below the path
  // proves that the file was found.
  const std::string tilde = report_for("~/work/t.db");
  EXPECT_THAT(tilde, HasSubstr("\nDatabase: ~/work/t.db\n  Size: "));
  EXPECT_THAT(tilde, HasSubstr("\nBackups: ~/work/backups (0)\n  None\n"));

  // Relative to the working folder, and shown as typed.
  ScopedCwd cwd(home_ / "work");
  // The backups folder is derived from the path as given, so it is relative here too and shows as
  // "backups".
  const std::string relative = report_for("t.db");
  EXPECT_THAT(relative, HasSubstr("\nDatabase: t.db\n  Size: "));
  EXPECT_THAT(relative, HasSubstr("  Version stamp: 0.7.0\n"));
  EXPECT_THAT(relative, HasSubstr("\nBackups: backups (0)\n  None\n"));
}

TEST_F(DiagnoseReportTest, WithoutAHomeTheDefaultIsRelative) {
  // The database sits in a folder that is not the home, so it can be found just through the
  // working folder.
  fs::create_directories(home_ / "cwd" / ".tamsork" / "backups");
  make_fresh_database(home_ / "cwd" / ".tamsork" / "tamsork.db");
  ScopedCwd cwd(home_ / "cwd");
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    // Covers the fixture's HOME for one round of the loop and gives it back at the end of the
    // round.
    ScopedEnv home("HOME", value);
    const std::string report = report_for(std::nullopt);
    EXPECT_THAT(report, HasSubstr("\nDatabase: .tamsork/tamsork.db\n  Size: "));
    EXPECT_THAT(report, HasSubstr("  Version stamp: 0.7.0\n"));
    EXPECT_THAT(report, HasSubstr("\nBackups: .tamsork/backups (0)\n  None\n"));
  }
}

// ---------------------------------------------------------------------------------------------
// The built tool.

TEST(DiagnoseToolTest, PrintsTheReportAndExitsZero) {
  TempDir home;
  // The tool is started from this process and inherits HOME from it.
  ScopedEnv env("HOME", home.path().string());
  // The tool asks the real machine, so the expected line has to come from the real probe and not
  // from FakeProbe.
  LinuxSystemProbe probe;
  const std::string mac = machine_line(probe);

  // The general options are accepted but leave no trace: the output is plain although colour is
  // set to "always", and the notebook name and folder do not appear.
  auto missing =
      system::run_process(TAMSORK_BIN, {"--db", "/nowhere/tamsork.db", "--cwd", "/tmp",
                                        "--notebook", "N", "diagnose", "--color", "always"});
  // A missing database is a finding to report, not an error, so the status is 0 and standard error
  // stays empty.
  EXPECT_EQ(missing.exit_status, 0);
  EXPECT_EQ(missing.standard_error, "");
  EXPECT_EQ(missing.standard_output, kHeader + mac +
                                         "\nDatabase: /nowhere/tamsork.db\n  Not found\n"
                                         "\nBackups: /nowhere/backups (0)\n  None\n");

  // The default database: nothing is created when it is missing.
  auto nothing = system::run_process(TAMSORK_BIN, {"diagnose"});
  EXPECT_EQ(nothing.exit_status, 0);
  EXPECT_EQ(nothing.standard_output, kHeader + mac +
                                         "\nDatabase: ~/.tamsork/tamsork.db\n  Not found\n"
                                         "\nBackups: ~/.tamsork/backups (0)\n  None\n");
  // Not even the folder that would hold the database may appear.
  EXPECT_FALSE(fs::exists(home / ".tamsork"));
}

TEST(DiagnoseToolTest, AnOldDatabaseIsNeitherBackedUpNorMigrated) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  fs::create_directories(home / ".tamsork");
  build_database_from_script(home / ".tamsork" / "tamsork.db",
                             fs::path(TAMSORK_CLI_FIXTURES_DIR) / "diagnose_old.sql");
  // Taken before the tool runs. A migration would change the file's bytes, and a backup would add
  // an entry.
  const auto before = snapshot(home.path());

  auto result = system::run_process(TAMSORK_BIN, {"diagnose"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_THAT(result.standard_output, HasSubstr("\nDatabase: ~/.tamsork/tamsork.db\n  Size: "));
  EXPECT_THAT(result.standard_output, HasSubstr("  Version stamp: 0.5.2\n"));
  EXPECT_THAT(result.standard_output, HasSubstr("  Schema: missing what 0.7.0 reads: "));
  EXPECT_THAT(result.standard_output, HasSubstr("\nBackups: ~/.tamsork/backups (0)\n  None\n"));
  // Numbers only: no title of the notebooks, contexts, notes or tasks.
  EXPECT_THAT(result.standard_output, Not(HasSubstr("Private")));
  EXPECT_THAT(result.standard_output, Not(HasSubstr("Secret")));
  EXPECT_EQ(snapshot(home.path()), before);
}

// After any run of the tool its emptied log and the log's index stay beside the database; the
// report reads the file where it is then, and needs no room in the temporary folder.
TEST(DiagnoseToolTest, TheToolsKeptSideFilesNeedNoCopy) {
  TAMSORK_SKIP_AS_SUPERUSER("a read-only temporary folder does not bind root");
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  const fs::path db = home / ".tamsork" / "tamsork.db";
  make_fresh_database(db);
  // An ordinary reading command opens the database in the usual way and leaves the two side files
  // behind that this case needs.
  const auto listed = system::run_process(kToolInReach, {"list-notebooks"});
  ASSERT_EQ(listed.exit_status, 0) << listed.standard_error;
  // Checks the starting point: the log has to be there but empty. With rows in it the report would
  // have to take another way.
  ASSERT_EQ(fs::file_size(db.string() + "-wal"), 0u);
  ASSERT_TRUE(fs::exists(db.string() + "-shm"));
  const auto before = snapshot(home.path());

  TempDir temporary;
  // No entry can be created in this folder, so an attempt to make a copy would fail and show in
  // the report as a "Can't be" line.
  fs::permissions(temporary.path(), fs::perms::owner_read | fs::perms::owner_exec);
  system::ProcessOptions options;
  options.environment = {{"TMPDIR", temporary.path().string()}};
  const auto report = system::run_process(kToolInReach, {"diagnose"}, options);
  // Given back straight after the run and before any check, so the folder can be cleaned up
  // whatever the checks find.
  fs::permissions(temporary.path(), fs::perms::owner_all);

  EXPECT_EQ(report.exit_status, 0);
  EXPECT_THAT(report.standard_output, HasSubstr("\nDatabase: ~/.tamsork/tamsork.db\n  Size: "));
  EXPECT_THAT(report.standard_output, HasSubstr("  Integrity: ok\n"));
  EXPECT_THAT(report.standard_output, HasSubstr("  Rows: notebooks 1, contexts 2,"));
  EXPECT_THAT(report.standard_output, Not(HasSubstr("Can't be")));
  EXPECT_EQ(snapshot(home.path()), before);
  EXPECT_EQ(tamsork_db::testing::names_in(temporary.path()), std::vector<std::string>{});
}

// A copy left by a report that was killed outright goes at the next report, whether or not
// that one needs a copy of its own.
TEST(DiagnoseToolTest, ACopyLeftByAKilledReportGoesAtTheNextReport) {
  TempDir home;
  make_fresh_database(home / ".tamsork" / "tamsork.db");
  TempDir temporary;
  // Nobody holds a lock on this folder. That is also the state a killed process leaves behind,
  // since the kernel drops its locks when it ends.
  fs::create_directory(temporary / "tamsork-look-AbC123");
  write_file(temporary / "tamsork-look-AbC123" / "look.db", "a copy");
  system::ProcessOptions options;
  // Passed to the started process alone; the environment of the test itself stays unchanged.
  options.environment = {{"HOME", home.path().string()}, {"TMPDIR", temporary.path().string()}};

  const auto report = system::run_process(TAMSORK_BIN, {"diagnose"}, options);
  EXPECT_EQ(report.exit_status, 0);
  EXPECT_THAT(report.standard_output, HasSubstr("  Integrity: ok\n"));
  EXPECT_EQ(tamsork_db::testing::names_in(temporary.path()), std::vector<std::string>{});
}

// A report stopped by SIGTERM or SIGINT while it reads a private copy of a database (its last
// writer died with rows in the log) leaves no copy in the temporary folder.
TEST(DiagnoseToolTest, AStopSignalLeavesNoCopyBehind) {
  TempDir home;
  const fs::path db = home / ".tamsork" / "tamsork.db";
  make_fresh_database(db);
  // Enough logged rows that copying and checking them takes a while.
  tamsork_db::testing::write_and_die(
      db,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO project_notes (id, project_id, title, description, created_at, updated_at) "
      "SELECT 'big' || i, 'p1', 'x', hex(randomblob(1000)), 1, 1 FROM n");
  // Includes the log with its unfolded rows, so the last check also proves that no stopped report
  // emptied it or moved it into the database.
  const auto before = snapshot(home.path());

  for (const int stop : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop);
    // On a busy machine a report may come and go between two looks at the folder: it is
    // started again until one is caught with its copy.
    bool stopped = false;
    for (int attempt = 0; attempt < 5 && !stopped; ++attempt) {
      // New for each attempt, so that an entry found in it can come from this report and no other.
      TempDir temporary;
      system::ProcessOptions options;
      options.environment = {{"HOME", home.path().string()}, {"TMPDIR", temporary.path().string()}};
      system::Child child = system::Child::spawn(TAMSORK_BIN, {"diagnose"}, options);
      ASSERT_TRUE(child.started());
      system::ProcessResult result;
      bool ended = false;
      // A limit for the loop below, which would otherwise spin for good if the report hung before
      // making its copy.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // The copy's folder showing up is the sign that the report has begun copying; from then on a
      // signal hits it while there is something to clean up.
      while (!ended && tamsork_db::testing::names_in(temporary.path()).empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up)
            << "the report neither copied nor ended";
        // Serves as the pause between two looks at the folder, at most 200 microseconds, and also
        // notices a report that has already ended.
        ended = child.wait_until(std::chrono::steady_clock::now() + std::chrono::microseconds(200),
                                 true, result);
      }
      // The report was done before it could be caught, which proves nothing either way, so another
      // one is started.
      if (ended) continue;
      ASSERT_EQ(::kill(child.pid(), stop), 0);
      ASSERT_TRUE(child.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60),
                                   true, result));
      stopped = true;
      // The process must end by the signal itself and not with an ordinary exit status, so whoever
      // started it can still see that it was stopped.
      EXPECT_EQ(result.signal, stop) << result.standard_output << result.standard_error;
      EXPECT_EQ(tamsork_db::testing::names_in(temporary.path()), std::vector<std::string>{});
    }
    // Five misses in a row fail the case; without this check it would pass without having tested
    // anything.
    EXPECT_TRUE(stopped) << "no report was caught while it held a copy";
  }
  EXPECT_EQ(snapshot(home.path()), before);
}

// A named pipe or a folder where the database or one of its side files belongs is told at once,
// by the report and by a read; the time limit turns a program that waits on the pipe into a
// failure instead of a hung run.
TEST(DiagnoseToolTest, AFileThatIsNoRegularFileIsToldAtOnce) {
  struct Case {
    std::string unusual;  // the name made a named pipe, or a folder when it ends in '/'
    std::string told;
  };
  // The entry in place of the database is called "not a database file", the others "not a database
  // side file". The folder's name is told without the slash that marks it in the table.
  const std::vector<Case> cases = {
      {"tamsork.db", "tamsork.db is a named pipe, not a database file"},
      {"tamsork.db/", "tamsork.db is a folder, not a database file"},
      {"tamsork.db-wal", "tamsork.db-wal is a named pipe, not a database side file"},
      {"tamsork.db-journal", "tamsork.db-journal is a named pipe, not a database side file"},
      {"tamsork.db-shm", "tamsork.db-shm is a named pipe, not a database side file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unusual);
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    const fs::path data = home / ".tamsork";
    fs::create_directories(data / "backups");
    // For a side file a real database is made first, so that the side file is the one thing wrong.
    // Otherwise the place must stay free for the pipe or folder.
    if (c.unusual != "tamsork.db" && c.unusual != "tamsork.db/") {
      make_fresh_database(data / "tamsork.db");
    }
    if (c.unusual.ends_with('/')) {
      fs::create_directory(data / c.unusual);
    } else {
      ASSERT_EQ(::mkfifo((data / c.unusual).c_str(), 0600), 0);
    }
    // A backup that is a named pipe is told in its own block.
    ASSERT_EQ(::mkfifo((data / "backups" / "pre-migrate-pipe.db").c_str(), 0600), 0);
    system::ProcessOptions options;
    // Applies to each of the two runs below, and timed_out tells a run that was cut off from one
    // that ended by itself.
    options.time_limit = std::chrono::seconds(30);

    const auto report = system::run_process(TAMSORK_BIN, {"diagnose"}, options);
    EXPECT_FALSE(report.timed_out);
    // The report succeeds even if the database can't be opened, and it goes on to the backups,
    // where it meets the second pipe.
    EXPECT_EQ(report.exit_status, 0);
    EXPECT_THAT(report.standard_output,
                HasSubstr("\n  Can't be opened: " + (data / c.told).string() + "\n"));
    EXPECT_THAT(report.standard_output, HasSubstr("  pre-migrate-pipe.db, saved "));
    EXPECT_THAT(report.standard_output,
                HasSubstr("    Can't be opened: " + (data / "backups").string() +
                          "/pre-migrate-pipe.db is a named pipe, not a database file\n"));

    // The same state met by an ordinary command is an error: status 3, and the same words on
    // standard error behind a prefix.
    const auto read = system::run_process(TAMSORK_BIN, {"list-notebooks"}, options);
    EXPECT_FALSE(read.timed_out);
    EXPECT_EQ(read.exit_status, 3);
    EXPECT_EQ(read.standard_error,
              "tamsork: database error: Connection Error: " + (data / c.told).string() + "\n");
  }
}

}  // namespace
}  // namespace tamsork::cli::diagnose
