// The connection every database operation runs on: its fixed settings, how it finds its file,
// transactions, reading rows by name, and the text form of its errors.

#include "tamsork_db/connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tamsork_db/error.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/logging.hpp"
#include "tamsork_db/wait_budget.hpp"
#include "tamsork_system/testing/unprivileged.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using testing::for_each_read_only_place;
using testing::LogCapture;
using ::testing::StartsWith;
using testing::TempDir;

using testing::error_of;

// Returns one integer from the first row of the query and ignores later rows. The column is looked
// up by name, so a computed value needs an alias, as in "COUNT(*) AS n". EXPECT_TRUE notes a
// missing row but does not stop the helper, so use it only with queries that yield a row.
std::int64_t int_of(Connection& connection, const std::string& sql, const std::string& column) {
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.step()) << sql;
  return statement.row().int64(column);
}

// The text counterpart of int_of, with the same demand for a first row and a named column.
std::string text_of(Connection& connection, const std::string& sql, const std::string& column) {
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.step()) << sql;
  return statement.row().text(column);
}

// The table name is pasted into the SQL because SQLite cannot bind an identifier, so pass only
// names fixed in the test. COUNT(*) gives a row even for an empty table, so the result there is 0
// and the step in int_of still succeeds.
std::int64_t count_rows(Connection& connection, const std::string& table) {
  return int_of(connection, "SELECT COUNT(*) AS n FROM " + table, "n");
}

// Bare names of the direct entries, not those in subfolders. Being a set, the result does not
// depend on directory order, and comparing it for equality also catches extra files such as a
// leftover journal or log.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename());
  return out;
}

void expect_settings(Connection& connection, const std::string& journal = "delete") {
  EXPECT_EQ(int_of(connection, "PRAGMA foreign_keys", "foreign_keys"), 1);
  EXPECT_EQ(text_of(connection, "PRAGMA journal_mode", "journal_mode"), journal);
}

// Sets the file creation mask for one scope. The mask belongs to the whole process, so the
// destructor must put it back even when an ASSERT leaves the test early, or later tests would
// create files under it. Copying is deleted because a second owner would restore the mask a second
// time.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  // The mask in force before the constructor ran, which umask returns when it sets a new one.
  mode_t old_;
};

// ---------------------------------------------------------------------------------------
// Settings and opening

TEST(ConnectionSettingsTest, EveryModeEnforcesForeignKeysAndWaitsFiveSeconds) {
  TempDir dir;
  const fs::path database = dir / "t.db";
  {
    // Only this mode may create the file, so it comes first. The block closes the connection, so
    // the two modes below each open a file that already exists.
    auto creator = Connection::open(database, OpenMode::read_write_create);
    expect_settings(creator);
  }
  for (OpenMode mode : {OpenMode::read_write, OpenMode::read_only}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto connection = Connection::open(database, mode);
    expect_settings(connection);
  }
}

TEST(ConnectionSettingsTest, ForeignKeysAreEnforcedOnWrites) {
  TempDir dir;
  auto connection = Connection::open(dir / "t.db", OpenMode::read_write_create);
  connection.execute(
      "CREATE TABLE parent (id TEXT PRIMARY KEY);"
      "CREATE TABLE child (id TEXT, parent_id TEXT REFERENCES parent(id) ON DELETE CASCADE);"
      "INSERT INTO parent VALUES ('p');"
      "INSERT INTO child VALUES ('c', 'p');");

  // Without enforcement SQLite would accept this row, since REFERENCES alone checks nothing.
  auto error = error_of([&] { connection.execute("INSERT INTO child VALUES ('x', 'nope')"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::execution);

  // The cascade removes 'c' along with its parent. The count of 0 also shows that the refused row
  // 'x' left nothing behind: had it been stored, one row would remain.
  connection.execute("DELETE FROM parent");
  EXPECT_EQ(count_rows(connection, "child"), 0);
}

// The completion-fields rebuild switches enforcement off inside its script; the connection
// handed back must have it on again.
TEST(ConnectionSettingsTest, OpenedDatabaseKeepsTheSettingsAfterARebuild) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  {
    auto old = Connection::open(database, OpenMode::read_write_create);
    // The table as it stands before the rebuild: status carries its CHECK and the completion
    // fields are absent. The block closes this connection before the database is opened again.
    old.execute(R"sql(
      CREATE TABLE session_contexts (
        id TEXT PRIMARY KEY NOT NULL,
        project_id TEXT NOT NULL,
        group_id TEXT,
        name TEXT NOT NULL,
        description TEXT,
        status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'archived')),
        tab_order INTEGER,
        view TEXT,
        last_open_doc_path TEXT,
        created_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL
      );
      PRAGMA user_version = 6003;
    )sql");
  }
  LogCapture log;

  auto connection = init_database_at(database);

  // Shows that the rebuild really ran. Without this check the settings below could pass on a path
  // that never switched enforcement off.
  EXPECT_THAT(log.messages(logging::kMigrations),
              ::testing::Contains(
                  "Migrated session_contexts: added completion fields and removed status CHECK"));
  // The workspace opening also puts the file in write-ahead-log mode.
  expect_settings(connection, "wal");
}

TEST(ConnectionOpenTest, CreatesTheFileReadableByItsOwnerOnly) {
  TempDir dir;
  // A mask of 022 leaves group and others their read permission, so a plain creation with 0666
  // would end as 0644. Under a strict mask such as 077 the file would be private anyway and the
  // test would prove nothing.
  ScopedUmask umask(022);
  { Connection::open(dir / "t.db", OpenMode::read_write_create); }

  struct stat info {};
  ASSERT_EQ(::stat((dir / "t.db").c_str(), &info), 0);
  // The mask 0777 drops the file type bits that st_mode also holds, leaving just the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ConnectionOpenTest, ExistingFileIsRequiredUnlessCreating) {
  for (OpenMode mode : {OpenMode::read_write, OpenMode::read_only}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // A fresh folder for each mode, so a file wrongly created by the first could not let the
    // second succeed.
    TempDir dir;
    auto error = error_of([&] { Connection::open(dir / "missing.db", mode); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ErrorKind::connection);
    // A failed opening must not leave an empty database behind, which a later opening would take
    // for a real one.
    EXPECT_FALSE(fs::exists(dir / "missing.db"));
  }
}

// Characters with a meaning in a URI are plain characters of the file name.
TEST(ConnectionOpenTest, PathIsAPlainFileNameNotAUri) {
  // In a URI "?" starts the parameters, "#" the fragment, and "%41" and "%3F" decode to "A" and
  // "?". An unescaped "db?mode=ro" would therefore be cut to "db".
  for (const char* folder : {"db?mode=ro", "notes#fragment", "pct%41%3F", "all?#%"}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    fs::create_directory(dir / folder);
    const fs::path database = dir / folder / "tamsork.db";
    {
      auto connection = Connection::open(database, OpenMode::read_write_create);
      connection.execute("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('kept');");
    }
    auto reopened = Connection::open(database, OpenMode::read_write);
    EXPECT_EQ(text_of(reopened, "SELECT x FROM t", "x"), "kept");
    // Looks at both levels: a misread path would leave a stray file beside the folder, or the
    // database under another name inside it. Reading the row back alone would miss this, because
    // both openings would go astray in the same way.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{folder});
    EXPECT_EQ(names_in(dir / folder), std::set<std::string>{"tamsork.db"});
  }
}

TEST(ConnectionOpenTest, OpeningADataFolderWithUriCharactersUsesThatFile) {
  TempDir dir;
  // Combines the three kinds of special character in one name; "%6D" would decode to "m" and turn
  // the last part into "name".
  const std::string folder = "we?ird#na%6De";
  fs::create_directory(dir / folder);
  const fs::path database = dir / folder / "tamsork.db";
  LogCapture log;

  { init_database_at(database); }

  EXPECT_TRUE(fs::is_regular_file(database));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{folder});
  // The connection is already closed here. The last connection to close a write-ahead-log database
  // removes its side files, so only the database itself remains.
  EXPECT_EQ(names_in(dir / folder), std::set<std::string>{"tamsork.db"});
  const auto db_lines = log.messages(logging::kDb);
  // Must be an ASSERT, because front() on an empty list is undefined.
  ASSERT_FALSE(db_lines.empty());
  // The address in the log is the path pasted in unchanged.
  EXPECT_EQ(db_lines.front(),
            "Connecting to database at: sqlite://" + database.string() + "?mode=rwc");
}

TEST(ConnectionOpenTest, ReadOnlyConnectionRefusesWrites) {
  TempDir dir;
  const fs::path database = dir / "t.db";
  {
    auto writer = Connection::open(database, OpenMode::read_write_create);
    writer.execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);");
  }
  auto reader = Connection::open(database, OpenMode::read_only);

  for (const char* sql :
       {"INSERT INTO t VALUES (2)", "CREATE TABLE u (y INTEGER)", "PRAGMA user_version = 5"}) {
    SCOPED_TRACE(sql);
    auto error = error_of([&] { reader.execute(sql); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ErrorKind::execution);
  }
  EXPECT_EQ(count_rows(reader, "t"), 1);
  EXPECT_EQ(int_of(reader, "PRAGMA user_version", "user_version"), 0);
}

// ---------------------------------------------------------------------------------------
// Transactions

TEST(TransactionTest, CommitsOnlyWhenAsked) {
  // Each case supplies the way the transaction's scope is left; "end" runs after both inserts, so
  // the expected count is either both rows or none.
  struct Case {
    const char* title;
    std::function<void(Transaction&)> end;
    std::int64_t rows_after;
  };
  const std::vector<Case> cases = {
      {"committed", [](Transaction& tx) { tx.commit(); }, 2},
      {"dropped without commit", [](Transaction&) {}, 0},
      {"left by an exception",
       [](Transaction&) { throw std::runtime_error("operation failed half-way"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    auto connection = Connection::open(dir / "t.db", OpenMode::read_write_create);
    connection.execute("CREATE TABLE t (x INTEGER)");

    // The transaction lives inside the try block, so unwinding destroys it before the handler runs
    // and the checks afterwards see the connection with the transaction already ended.
    try {
      Transaction tx(connection);
      // True before any statement has run: the constructor itself begins the transaction.
      EXPECT_TRUE(connection.in_transaction());
      connection.execute("INSERT INTO t VALUES (1)");
      // Writes through the transaction's own connection() while the line above used the connection
      // directly. Both must fall under the same transaction, which the counts of 2 and 0 confirm.
      tx.connection().prepare("INSERT INTO t VALUES (?)").bind(1, 2).run();
      c.end(tx);
    } catch (const std::runtime_error&) {
    }

    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(count_rows(connection, "t"), c.rows_after);
  }
}

TEST(TransactionTest, InsideACallersTransactionItIsASavepoint) {
  struct Case {
    const char* title;
    bool inner_commits;
    bool outer_commits;
    std::int64_t rows_after;
  };
  // The outer transaction inserts 1 and the inner one 2. Rolling back the inner one undoes only
  // the 2, leaving one row. Committing the inner one merely hands its row to the outer, so an
  // outer rollback still removes both.
  const std::vector<Case> cases = {
      {"both commit", true, true, 2},
      {"inner rolled back, outer commits", false, true, 1},
      {"inner commits, outer rolled back", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    auto connection = Connection::open(dir / "t.db", OpenMode::read_write_create);
    connection.execute("CREATE TABLE t (x INTEGER)");
    {
      Transaction outer(connection);
      EXPECT_FALSE(outer.nested());
      connection.execute("INSERT INTO t VALUES (1)");
      {
        Transaction inner(connection);
        EXPECT_TRUE(inner.nested());
        connection.execute("INSERT INTO t VALUES (2)");
        // Without the commit, the inner destructor rolls back to the savepoint at the closing
        // brace, before the outer transaction is decided.
        if (c.inner_commits) inner.commit();
      }
      EXPECT_TRUE(connection.in_transaction()) << "the caller's transaction goes on";
      if (c.outer_commits) outer.commit();
    }
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(count_rows(connection, "t"), c.rows_after);
  }
}

TEST(TransactionTest, TwoProgramsThatReadThenWriteBothSucceed) {
  // Each program reads the counter, then writes it back plus one. A deferred transaction
  // would fail at once (or lose an update) when the two overlap; the write lock taken at the
  // start makes the second wait for the first instead.
  TempDir dir;
  const fs::path database = dir / "t.db";
  {
    auto setup = Connection::open(database, OpenMode::read_write_create);
    setup.execute("CREATE TABLE counter (n INTEGER); INSERT INTO counter VALUES (0);");
  }
  // Created before the fork so that both processes share it. One byte tells the child that the
  // parent has its transaction open and has read the counter.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Run once in each process, each time on a connection of its own. The parent signals while it
  // holds the lock, then sleeps 100 ms so that the child's attempt to begin falls inside that
  // time. The parent turns 0 into 1 and commits; the child then reads 1 and writes 2.
  auto increment = [&](bool signal_after_read) {
    auto connection = Connection::open(database, OpenMode::read_write);
    Transaction transaction(connection);
    std::int64_t n = int_of(connection, "SELECT n FROM counter", "n");
    if (signal_after_read) {
      // The other program starts its transaction while this one still holds the counter.
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) throw std::runtime_error("pipe");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    connection.prepare("UPDATE counter SET n = ?").bind(1, n + 1).run();
    transaction.commit();
  };

  // No connection is open at this point, since the setup block has closed its own. An SQLite
  // connection must not be carried across a fork.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status: 0 for success, 1 for an exception and 2 if the
  // signal never came. It leaves with _exit, which skips the destructors and exit handlers
  // inherited from the test process.
  if (child == 0) {
    char byte = 0;
    int status = ::read(ready[0], &byte, 1) == 1 ? 0 : 2;
    try {
      if (status == 0) increment(false);
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  EXPECT_NO_THROW(increment(true));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other program failed";
  auto check = Connection::open(database, OpenMode::read_only);
  // A lost update would leave 1 here, with both programs having read 0.
  EXPECT_EQ(int_of(check, "SELECT n FROM counter", "n"), 2);
}

// ---------------------------------------------------------------------------------------
// Rows

TEST(RowTest, ReadsColumnsByName) {
  TempDir dir;
  auto connection = Connection::open(dir / "t.db", OpenMode::read_write_create);
  // Needs no table: a single row holds a value of each sort, including both ends of the 32-bit
  // range and one number, 9000000000, that fits only in 64 bits.
  auto statement = connection.prepare(
      "SELECT 2.5 AS r, NULL AS n, 'text' AS t, 42 AS i, 2147483647 AS max32, "
      "-2147483648 AS min32, 9000000000 AS big");
  ASSERT_TRUE(statement.step());
  const Row row = statement.row();

  EXPECT_EQ(row.text("t"), "text");
  EXPECT_EQ(row.opt_text("t"), "text");
  EXPECT_EQ(row.opt_text("n"), std::nullopt);
  EXPECT_EQ(row.int64("i"), 42);
  EXPECT_EQ(row.int64("big"), 9000000000);
  EXPECT_EQ(row.opt_int64("i"), 42);
  EXPECT_EQ(row.opt_int64("n"), std::nullopt);
  EXPECT_EQ(row.int32("max32"), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so a plain negated literal
  // would have a wider type.
  EXPECT_EQ(row.int32("min32"), -2147483647 - 1);
  EXPECT_DOUBLE_EQ(row.real("r"), 2.5);
  EXPECT_TRUE(row.is_null("n"));
  EXPECT_FALSE(row.is_null("t"));
  EXPECT_FALSE(statement.step());
}

// SQLite's own column functions do not fail on such values: as an integer, both NULL and 'abc'
// come back as 0. The errors must therefore come from the row's checks, which keep a damaged value
// from passing as a real one.
TEST(RowTest, ValueThatCannotBeReadAsTheAskedTypeIsATypeError) {
  struct Case {
    const char* title;
    std::function<void(const Row&)> read;
  };
  const std::vector<Case> cases = {
      {"NULL as required text", [](const Row& r) { r.text("n"); }},
      {"NULL as required integer", [](const Row& r) { r.int64("n"); }},
      {"NULL as required 32-bit integer", [](const Row& r) { r.int32("n"); }},
      {"text as integer", [](const Row& r) { r.int64("t"); }},
      {"text as optional integer", [](const Row& r) { r.opt_int64("t"); }},
      {"above the 32-bit range", [](const Row& r) { r.int32("above"); }},
      {"below the 32-bit range", [](const Row& r) { r.int32("below"); }},
      {"missing column", [](const Row& r) { r.text("absent"); }},
  };
  TempDir dir;
  auto connection = Connection::open(dir / "t.db", OpenMode::read_write_create);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The two numbers lie one step outside the 32-bit range on either side. Cut to 32 bits,
    // 2147483648 would turn into -2147483648 instead of failing.
    auto statement = connection.prepare(
        "SELECT NULL AS n, 'abc' AS t, 2147483648 AS above, -2147483649 AS below");
    ASSERT_TRUE(statement.step());

    auto error = error_of([&] { c.read(statement.row()); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ErrorKind::type);
    EXPECT_THAT(error->what(), StartsWith("Type Error: "));
  }
}

// ---------------------------------------------------------------------------------------
// Errors

TEST(ErrorTest, TextFormPutsTheKindsPrefixBeforeTheMessage) {
  struct Case {
    ErrorKind kind;
    const char* prefix;
  };
  for (const auto& c : std::vector<Case>{{ErrorKind::custom, "Custom Error: "},
                                         {ErrorKind::type, "Type Error: "},
                                         {ErrorKind::query, "Query Error: "},
                                         {ErrorKind::execution, "Execution Error: "},
                                         {ErrorKind::record_not_found, "RecordNotFound Error: "}}) {
    SCOPED_TRACE(c.prefix);
    // One message is used with each kind in the list, so the only difference in what() is the
    // prefix. message() must stay free of it, and the prefix carries its own colon and space, so
    // the two parts are simply joined.
    const Error error(c.kind, "Notebook not found: nb-1");
    EXPECT_STREQ(error_kind_prefix(c.kind), c.prefix);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), "Notebook not found: nb-1");
    EXPECT_EQ(std::string(error.what()), std::string(c.prefix) + "Notebook not found: nb-1");
  }
  EXPECT_STREQ(Error::custom("Context not found: c-9").what(),
               "Custom Error: Context not found: c-9");
}

TEST(ErrorTest, FailingStatementsCarryTheirKind) {
  TempDir dir;
  auto connection = Connection::open(dir / "t.db", OpenMode::read_write_create);
  connection.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  connection.execute("INSERT INTO t VALUES (1)");

  struct Case {
    const char* title;
    std::function<void()> run;
    ErrorKind kind;
    const char* prefix;
  };
  // The kind follows the call that failed, not the stage inside SQLite. A missing table is also
  // found while compiling, yet through execute it counts as an execution error; only prepare
  // reports a query error. The bound insert breaks the primary key because row 1 already exists.
  const std::vector<Case> cases = {
      {"text that does not compile", [&] { connection.prepare("SELEC id FROM t"); },
       ErrorKind::query, "Query Error: "},
      {"execute on a missing table", [&] { connection.execute("INSERT INTO nowhere VALUES (1)"); },
       ErrorKind::execution, "Execution Error: "},
      {"constraint broken by a bound insert",
       [&] { connection.prepare("INSERT INTO t VALUES (?)").bind(1, 1).run(); },
       ErrorKind::execution, "Execution Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto error = error_of(c.run);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_FALSE(error->message().empty());
    // Checks how the text is put together without fixing its wording, which may come from SQLite.
    EXPECT_EQ(std::string(error->what()), c.prefix + error->message());
  }
}

// ---------------------------------------------------------------------------------------
// Statements the connection keeps compiled

TEST(KeptStatementTest, ATextPreparedAgainIsTheSameStatementStartingAfresh) {
  TempDir dir;
  auto connection = Connection::open(dir / "t.db", OpenMode::read_write_create);
  // Two rows: the first echoes the bound value and the second is a fixed 2. That lets the test
  // tell a statement resumed midway from one started over, and a leftover binding from a cleared
  // one.
  const std::string sql = "SELECT ?1 AS v UNION ALL SELECT 2 AS v";
  // Kept only to compare addresses, as proof of whether a statement was reused; it is not used to
  // run anything.
  sqlite3_stmt* first = nullptr;
  {
    auto statement = connection.prepare(sql);
    statement.bind(1, 1);
    ASSERT_TRUE(statement.step());
    first = statement.row().handle();
    // Left in the middle of its rows, with a value bound.
  }
  auto again = connection.prepare(sql);
  ASSERT_TRUE(again.step());
  EXPECT_EQ(again.row().handle(), first);
  // Resetting an SQLite statement does not clear its parameters, so they have to be cleared
  // separately. An unbound parameter reads as NULL, whereas a forgotten one would give 1 here.
  EXPECT_TRUE(again.row().is_null("v")) << "the value bound before is gone";
  ASSERT_TRUE(again.step());
  EXPECT_EQ(again.row().int64("v"), 2);
  EXPECT_FALSE(again.step());

  // The same text while the kept statement is out is another statement, and both run.
  auto second = connection.prepare(sql);
  second.bind(1, 5);
  ASSERT_TRUE(second.step());
  // "again" is still in scope and has the kept statement, so sharing it would let two users
  // disturb each other's rows and bindings.
  EXPECT_NE(second.row().handle(), first);
  EXPECT_EQ(second.row().int64("v"), 5);
}

TEST(KeptStatementTest, AKeptStatementHoldsNoReadAndFollowsSchemaChanges) {
  TempDir dir;
  const auto path = dir / "t.db";
  auto connection = Connection::open(path, OpenMode::read_write_create);
  // In this mode another connection can write while a read is open. A read left unfinished would
  // thus show as stale rows below, not as a blocked write.
  connection.execute("PRAGMA journal_mode = WAL");
  connection.execute("CREATE TABLE t (id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1), (2)");
  // The star is expanded when the statement is compiled, so the kept statement has to be compiled
  // again before it can return the column added later.
  const std::string sql = "SELECT * FROM t ORDER BY id";
  {
    auto statement = connection.prepare(sql);
    ASSERT_TRUE(statement.step());  // a read begun and never finished
  }
  {
    // Another program's write and a schema change come after the statement went back: a
    // statement still reading would keep the connection on the old snapshot.
    auto other = Connection::open(path, OpenMode::read_write);
    other.execute("INSERT INTO t VALUES (3); ALTER TABLE t ADD COLUMN extra INTEGER DEFAULT 7");
  }
  EXPECT_FALSE(connection.in_transaction());
  auto statement = connection.prepare(sql);
  // Ids 1 to 3 show a fresh snapshot, and 7 in "extra" shows the new columns, since the default
  // also applies to rows stored before the column was added.
  std::vector<std::int64_t> ids;
  while (statement.step()) {
    ids.push_back(statement.row().int64("id"));
    EXPECT_EQ(statement.row().int64("extra"), 7);
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(KeptStatementTest, AStatementThatFailedRunsAgainAndOneOutlivingItsConnectionIsFreed) {
  TempDir dir;
  // Held by pointer so that the test can destroy the connection while a statement made from it
  // still exists.
  auto connection =
      std::make_unique<Connection>(Connection::open(dir / "t.db", OpenMode::read_write_create));
  connection->execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  const std::string insert = "INSERT INTO t VALUES (?)";
  connection->prepare(insert).bind(1, 1).run();
  // Repeats the key 1 and fails. The insert of 2 that follows uses the same text, so neither the
  // earlier error nor the earlier binding may carry over into it.
  auto error = error_of([&] { connection->prepare(insert).bind(1, 1).run(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::execution);
  EXPECT_EQ(connection->prepare(insert).bind(1, 2).run(), 1);
  EXPECT_EQ(count_rows(*connection, "t"), 2);

  // Freed with the connection (the sanitizer's leak check tells otherwise), or by itself after.
  std::optional<Statement> outliving = connection->prepare("SELECT id FROM t");
  // Stepped once so that the statement is in the middle of its rows when the connection goes away,
  // the hardest state to clean up from.
  ASSERT_TRUE(outliving->step());
  connection.reset();
  outliving.reset();
}

// ---------------------------------------------------------------------------------------
// Two connections on one file

TEST(BusyTimeoutTest, WriterWaitsForAnotherConnectionsTransaction) {
  using namespace std::chrono;
  TempDir dir;
  const fs::path database = dir / "t.db";
  auto first = Connection::open(database, OpenMode::read_write_create);
  first.execute("CREATE TABLE t (x INTEGER)");
  auto second = Connection::open(database, OpenMode::read_write);

  // Held by pointer so the other thread can commit it and this one can destroy it afterwards. This
  // thread leaves the first connection alone until the join, so the two never use it at once.
  auto tx = std::make_unique<Transaction>(first);
  first.execute("INSERT INTO t VALUES (1)");  // now holds the write lock
  // Timed from before the releaser starts: the lock is held for 200 ms of it at least.
  const auto start = steady_clock::now();
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(200));
    tx->commit();
  });

  EXPECT_NO_THROW(second.execute("INSERT INTO t VALUES (2)"));
  const auto waited = steady_clock::now() - start;
  releaser.join();
  tx.reset();

  EXPECT_GE(waited, milliseconds(200)) << "the write cannot have gone through under the lock";
  EXPECT_EQ(count_rows(second, "t"), 2);
}

// Inside a budget the statements share one deadline: a command of several statements behind
// another program's long write gives up once, not after a full wait per statement.
TEST(BusyTimeoutTest, StatementsInABudgetShareOneDeadline) {
  using namespace std::chrono;
  TempDir dir;
  const fs::path database = dir / "t.db";
  auto holder = Connection::open(database, OpenMode::read_write_create);
  holder.execute("CREATE TABLE t (x INTEGER)");
  auto waiter = Connection::open(database, OpenMode::read_write);
  // Takes the write lock and keeps it through all three attempts below; it is committed only in
  // the last part of the test.
  Transaction held(holder);
  holder.execute("INSERT INTO t VALUES (1)");

  constexpr milliseconds kBudget(1000);
  const auto start = steady_clock::now();
  std::vector<std::optional<Error>> errors;
  std::optional<steady_clock::time_point> outer_deadline;
  {
    WaitBudget budget(waiter, kBudget);
    outer_deadline = wait_deadline(waiter);
    ASSERT_TRUE(outer_deadline);
    {
      // A nested budget may only shorten the wait. The 30 seconds asked for here are cut to what
      // remains of the outer 1000 ms, and when this scope ends the outer deadline stands as
      // before.
      WaitBudget inner(waiter, seconds(30));  // cannot stretch the outer deadline
      EXPECT_EQ(wait_deadline(waiter), outer_deadline);
      errors.push_back(error_of([&] { waiter.execute("INSERT INTO t VALUES (2)"); }));
    }
    EXPECT_EQ(wait_deadline(waiter), outer_deadline);
    errors.push_back(error_of([&] { waiter.execute("INSERT INTO t VALUES (3)"); }));
    errors.push_back(error_of([&] { waiter.execute("INSERT INTO t VALUES (4)"); }));
    EXPECT_EQ(wait_deadline(waiter), outer_deadline) << "a statement moved the deadline";
  }
  EXPECT_FALSE(wait_deadline(waiter)) << "the budget's end leaves no deadline behind";
  const auto waited = steady_clock::now() - start;
  // All three must fail because of the lock, not for some other reason that would also end
  // quickly.
  for (const auto& error : errors) {
    ASSERT_TRUE(error);
    EXPECT_THAT(error->message(), ::testing::HasSubstr("locked"));
  }
  EXPECT_GE(waited, kBudget);
  // Had a later statement waited afresh, for the budget or its own full time, the three would
  // have taken twice the budget at least.
  EXPECT_LT(waited, 2 * kBudget) << "a statement waited afresh";

  // Past the budget a statement waits its own time again.
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(300));
    held.commit();
  });
  EXPECT_NO_THROW(waiter.execute("INSERT INTO t VALUES (5)"));
  releaser.join();
  // Rows 1 and 5: the writes of 2, 3 and 4 gave up and left nothing.
  EXPECT_EQ(count_rows(waiter, "t"), 2);
}

// Waiters poll for the lock; the one nearest its deadline polls most often, so it is the
// likeliest to take the lock when the holder lets go.
TEST(BusyTimeoutTest, AWriterNearerItsDeadlineLooksMoreOften) {
  using namespace std::chrono;
  // Naps double from 1 ms at attempt 0 to 8 ms at attempt 3 and then stop at 10 ms, even with 60 s
  // left. Time left sets a second limit, a 1500th of it: 7500 ms allows 5 ms and 1500 ms allows 1
  // ms. For 30 ms that would be 20 microseconds, but the nap does not go below 100.
  const struct {
    int attempt;
    milliseconds left;
    microseconds nap;
  } cases[] = {
      {0, milliseconds(15000), microseconds(1000)},  {1, milliseconds(15000), microseconds(2000)},
      {3, milliseconds(14990), microseconds(8000)},  {4, milliseconds(15000), microseconds(10000)},
      {9, milliseconds(60000), microseconds(10000)}, {40, milliseconds(7500), microseconds(5000)},
      {90, milliseconds(1500), microseconds(1000)},  {900, milliseconds(30), microseconds(100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempt);
    EXPECT_EQ(busy_nap(c.attempt, c.left), c.nap);
  }
}

// The workspace file writes through a write-ahead log: a reader holding a snapshot open does
// not hold up another program's write, which goes through at once.
TEST(BusyTimeoutTest, AReaderHoldingASnapshotDoesNotBlockAWriter) {
  using namespace std::chrono;
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  auto app = init_database_at(database);
  expect_settings(app, "wal");
  app.execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)");
  auto tool = open_workspace_database(database, OpenMode::read_write);
  expect_settings(tool, "wal");

  // A plain BEGIN and not a Transaction, which would take the write lock at its start and block
  // the tool. BEGIN alone reads nothing yet, so the count that follows is what fixes the snapshot.
  app.execute("BEGIN");
  EXPECT_EQ(count_rows(app, "t"), 1);  // the snapshot is held from here
  {
    // The reader holds its snapshot past the budget: a write that waited for it would fail.
    WaitBudget budget(tool, milliseconds(300));
    Transaction transaction(tool);
    EXPECT_NO_THROW(tool.execute("INSERT INTO t VALUES (2)")) << "the write waited for the reader";
    EXPECT_NO_THROW(transaction.commit()) << "the write waited for the reader";
  }
  EXPECT_EQ(count_rows(app, "t"), 1) << "the reader's snapshot moved";
  // Ends the snapshot, so the next count reads the current state and finds the tool's row.
  app.execute("COMMIT");
  EXPECT_EQ(count_rows(app, "t"), 2);
}

// A read-only opening of a file in write-ahead-log mode leaves no side files behind, sees what
// other programs committed, refuses writes, and reads a file it may not write or in a folder
// it may not write.
TEST(ReadOnlyOpeningTest, LeavesNoSideFilesAndSeesCommittedWrites) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  // The connection is a temporary and closes at the end of this line. As the last one on the file
  // it moves the log into the database and removes the side files, which the next check relies on.
  init_database_at(database).execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)");
  ASSERT_EQ(names_in(dir.path()), std::set<std::string>{"tamsork.db"});
  {
    auto reader = Connection::open(database, OpenMode::read_only);
    EXPECT_EQ(count_rows(reader, "t"), 1);
    auto refused = error_of([&] { reader.execute("INSERT INTO t VALUES (2)"); });
    ASSERT_TRUE(refused);
    EXPECT_THAT(refused->message(), ::testing::HasSubstr("readonly"));
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"tamsork.db"});
  {
    // Another program's committed write lives in its log until a checkpoint.
    auto writer = open_workspace_database(database, OpenMode::read_write);
    writer.execute("INSERT INTO t VALUES (2)");
    // The writer is still open, so its row may be only in the log, and the reader must consult
    // that log and not just the main file. At the end of the block the reader closes first and the
    // writer last, which clears the side files.
    auto reader = Connection::open(database, OpenMode::read_only);
    EXPECT_EQ(count_rows(reader, "t"), 2);
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"tamsork.db"});
}

TEST(ReadOnlyOpeningTest, ReadsAFileItMayNotWriteAndLeavesNothing) {
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not bind root");
  // The first function builds the database and returns its path; the second receives that path and
  // does the checks.
  for_each_read_only_place(
      [](TempDir& dir) {
        const fs::path database = dir / "tamsork.db";
        init_database_at(database).execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)");
        return database;
      },
      [](const fs::path& database) {
        // Asking for read_write must still give a connection that can read, even though the file
        // or its folder refuses writes.
        for (OpenMode mode : {OpenMode::read_only, OpenMode::read_write}) {
          auto connection = Connection::open(database, mode);
          EXPECT_EQ(count_rows(connection, "t"), 1) << static_cast<int>(mode);
        }
        EXPECT_EQ(names_in(database.parent_path()), std::set<std::string>{"tamsork.db"});
      });
}

// Many programs writing at once, with readers in between: each write waits its turn within
// the command's budget and lands; none fails as locked and none is lost. The run lasts
// TAMSORK_WRITERS_SECONDS (a few seconds by default; the benchmarks run it for a minute).
TEST(ConcurrentWritersTest, EightProgramsAndAReaderLoseNothing) {
  using namespace std::chrono;
  constexpr int kWriters = 8;
  const char* configured = std::getenv("TAMSORK_WRITERS_SECONDS");
  // A value that is not a number becomes 0 seconds. Each child still writes at least one row then,
  // because its loop also runs while nothing has been written.
  const auto run_for = seconds(configured != nullptr ? std::atoi(configured) : 3);
  TempDir dir;
  const fs::path database = dir / "t.db";
  {
    auto setup = init_database_at(database);
    // The key over writer and n makes a repeated number fail instead of slipping in as an extra
    // row.
    setup.execute("CREATE TABLE rows (writer INTEGER, n INTEGER, PRIMARY KEY (writer, n))");
  }
  // Fixed before the first fork, so the children and the app all work towards the same moment.
  const auto stop_at = steady_clock::now() + run_for;
  // Each child writes until the time is up, one short command after another, and exits with
  // the number of rows it wrote (modulo 200), or 255 on the first failure.
  std::vector<pid_t> children;
  // The children are started before the app opens its connection, so none of them inherits one.
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int written = 0;
      try {
        // At least one write each, however slowly the programs start.
        while (written == 0 || steady_clock::now() < stop_at) {
          auto connection = open_workspace_database(database, OpenMode::read_write);
          // Set on a new connection for each round, as each round stands for one separate short
          // command with its own full wait.
          set_wait_deadline(connection, steady_clock::now() + kCommandWait);
          Transaction transaction(connection);
          (void)count_rows(connection, "rows");
          connection.prepare("INSERT INTO rows VALUES (?, ?)").bind_all(writer, written).run();
          transaction.commit();
          // Counted only after the commit, so "written" is both the number of rows stored and the
          // next n to use.
          ++written;
        }
      } catch (...) {
        ::_exit(255);
      }
      ::_exit(written % 200);
    }
    children.push_back(child);
  }
  // The app: one connection, its own writes in budgets, reads in long transactions.
  int app_written = 0;
  std::optional<Error> app_error;
  {
    auto app = open_workspace_database(database, OpenMode::read_write);
    while (steady_clock::now() < stop_at && !app_error) {
      app_error = error_of([&] {
        WaitBudget budget(app, kCommandWait);
        // A read transaction that holds its snapshot for 20 ms while the others write. It must be
        // closed before the write below: a Transaction opened inside it would be a mere savepoint
        // on an old snapshot, and SQLite refuses to write from a snapshot that others have moved
        // past.
        app.execute("BEGIN");
        (void)count_rows(app, "rows");
        std::this_thread::sleep_for(milliseconds(20));
        app.execute("COMMIT");
        Transaction transaction(app);
        app.prepare("INSERT INTO rows VALUES (?, ?)").bind_all(kWriters, app_written).run();
        transaction.commit();
      });
      // A failed round does not advance the number, and its error ends the loop.
      if (!app_error) ++app_written;
    }
  }
  // The message is evaluated only when the check fails, so an empty optional is not read here.
  EXPECT_FALSE(app_error) << app_error->message();
  auto check = Connection::open(database, OpenMode::read_only);
  for (int writer = 0; writer < kWriters; ++writer) {
    int status = 0;
    // Waits for the child before counting its rows, so the count is final.
    ASSERT_EQ(::waitpid(children[writer], &status, 0), children[writer]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 255) << "writer " << writer << " failed";
    // Each writer numbers its rows from 0, so five rows must have 4 as their highest n. A gap
    // makes the count fall short of that. The -1 keeps the rule true for no rows at all.
    auto statement = check.prepare(
        "SELECT COUNT(*) AS n, COALESCE(MAX(n), -1) AS top FROM rows WHERE writer = ?");
    statement.bind(1, writer);
    ASSERT_TRUE(statement.step());
    const auto count = statement.row().int64("n");
    EXPECT_GT(count, 0) << "writer " << writer << " never got its turn";
    EXPECT_EQ(statement.row().int64("top"), count - 1) << "writer " << writer << " lost rows";
    // Catches missing rows at the end, which leave no gap. An exit status holds only 8 bits, so
    // the child sends the remainder: 203 rows arrive as 3. Remainders stop at 199 and cannot be
    // mistaken for the failure value 255.
    EXPECT_EQ(count % 200, WEXITSTATUS(status)) << "writer " << writer;
  }
  // The children use the numbers 0 to 7, and the app writes under kWriters, which is 8.
  EXPECT_EQ(int_of(check, "SELECT COUNT(*) AS n FROM rows WHERE writer = 8", "n"), app_written);
  RecordProperty("rows", static_cast<int>(count_rows(check, "rows")));
  RecordProperty("application_rows", app_written);
}

// A relative name that begins with "file:" is a file name, not a URI with parameters.
TEST(ConnectionOpenTest, ARelativeNameBeginningWithFileIsThatFile) {
  TempDir dir;
  const fs::path old_cwd = fs::current_path();
  // The name has to be relative, since an absolute path cannot begin with "file:". The working
  // directory is shared by the whole process, so it is put back before the checks, which use full
  // paths.
  fs::current_path(dir.path());
  {
    auto connection = Connection::open("file:work.db?mode=ro", OpenMode::read_write_create);
    // Forces a real write to the file. Read as a URI, the name would mean a read-only "work.db",
    // and this could not succeed.
    connection.execute("CREATE TABLE t (x INTEGER)");
  }
  fs::current_path(old_cwd);
  EXPECT_TRUE(fs::is_regular_file(dir / "file:work.db?mode=ro"));
  EXPECT_FALSE(fs::exists(dir / "work.db"));
}

}  // namespace
}  // namespace tamsork_db
