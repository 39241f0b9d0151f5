// A look at a database file while its owner keeps writing it: the look never reads pages of
// two moments together, whether it can take SQLite's locks (the same user) or not (another
// user, the owner's log and its index private), and a private copy that a writer changed while
// it was taken is taken again, or refused with the reason.

#include "tamsork_db/untouched_view.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/side_files.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using testing::scalar;
using testing::ScopedEnv;
using testing::TempDir;

constexpr uid_t kNobody = 65534;
constexpr int kRows = 3000;

// A table with an index whose entries lie far from their rows' order, so that a write moves
// pages of both; in write-ahead-log mode, with its log emptied.
void make_indexed_database(Connection& owner) {
  owner.execute(
      "PRAGMA journal_mode = WAL;"
      "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT);"
      "CREATE INDEX t_a ON t (a);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kRows) +
      ") INSERT INTO t SELECT i, printf('%08d-%s', (i * 7919) % 100003, hex(zeroblob(40)))"
      " FROM n;"
      "PRAGMA wal_checkpoint(TRUNCATE);");
}

// The owner's write, over its open connection or one it opens for the write as the tool does:
// a third of the rows change their indexed value, and a checkpoint folds the change into the
// file at once. A passive one: it never waits for the look.
void owner_writes(const fs::path& database, std::optional<Connection>& held) {
  std::optional<Connection> opened;
  if (!held) {
    opened.emplace(Connection::open(database, OpenMode::read_write));
    keep_side_files_at_close(*opened);
  }
  Connection& owner = held ? *held : *opened;
  owner.execute("UPDATE t SET a = a || 'xxxxxxxxxxxxxxxx' WHERE id % 3 = 0");
  owner.execute("PRAGMA wal_checkpoint(PASSIVE)");
}

// The pipes to the owner, who writes when asked, at the fifth call of the look's progress
// handler, deep inside its integrity check.
struct Moment {
  int calls = 0;
  int to_owner = -1;
  int from_owner = -1;
};

int write_at_the_fifth_call(void* context) noexcept {
  auto* moment = static_cast<Moment*>(context);
  if (++moment->calls != 5) return 0;
  char done = 'w';
  return ::write(moment->to_owner, &done, 1) == 1 && ::read(moment->from_owner, &done, 1) == 1 ? 0
                                                                                               : 1;
}

// What the look saw: the integrity verdict and how many rows carried the owner's write.
std::string look_at(const fs::path& database, Moment& moment) {
  try {
    auto view = UntouchedView::open(database);
    Connection& c = view.connection();
    // A cache smaller than the file, as a workspace larger than SQLite's cache has: the check
    // reads pages as it goes, some before the write and others after it.
    c.execute("PRAGMA cache_size = 1");
    const std::string rows = scalar(c, "SELECT COUNT(*) FROM t");
    sqlite3_progress_handler(c.handle(), 100, &write_at_the_fifth_call, &moment);
    std::string seen = rows + " rows, integrity";
    {
      auto statement = c.prepare("PRAGMA integrity_check");
      while (statement.step()) seen += " " + statement.row().text("integrity_check");
    }
    sqlite3_progress_handler(c.handle(), 0, nullptr, nullptr);
    return seen + ", written " + scalar(c, "SELECT COUNT(*) FROM t WHERE a LIKE '%x'");
  } catch (const Error& e) {
    return "refused: " + e.message();
  }
}

// Runs look_at in a child, as the user nobody when `as_another_user`; the parent, the owner,
// writes when the child asks. A process of its own: descriptors of the look, closed again in
// the owner's process, would drop the owner's locks. The child's answer follows an 'r'.
std::string look_in_a_child(const fs::path& database, std::optional<Connection>& owner,
                            bool as_another_user) {
  int to_owner[2];
  int from_owner[2];
  if (::pipe(to_owner) != 0 || ::pipe(from_owner) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(to_owner[0]);
    ::close(from_owner[1]);
    if (as_another_user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(122);
    }
    Moment moment;
    moment.to_owner = to_owner[1];
    moment.from_owner = from_owner[0];
    const std::string seen = "r" + look_at(database, moment);
    (void)::write(to_owner[1], seen.data(), seen.size());
    ::_exit(0);
  }
  ::close(to_owner[1]);
  ::close(from_owner[0]);
  std::string answer;
  char c = 0;
  while (::read(to_owner[0], &c, 1) == 1) {
    if (answer.empty() && c == 'w') {
      owner_writes(database, owner);
      (void)::write(from_owner[1], &c, 1);
      continue;
    }
    answer += c;
  }
  ::close(to_owner[0]);
  ::close(from_owner[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 122) return "cannot drop to another user";
  return answer.empty() ? "the look ended without an answer" : answer.substr(1);
}

TEST(LookWhileTheOwnerWritesTest, NeverSeesPagesOfBeforeAndAfterTogether) {
  struct Case {
    const char* name;
    bool another_user;
    bool owner_holds_it_open;  // else the owner's write starts after the look has begun
  };
  for (const Case& c : {Case{"the same user, the owner idle", false, false},
                        Case{"the same user, the owner holding it open", false, true},
                        Case{"another user, the owner idle", true, false},
                        Case{"another user, the owner holding it open", true, true}}) {
    SCOPED_TRACE(c.name);
    if (c.another_user && ::geteuid() != 0) {
      GTEST_SKIP() << "a look as another user needs a run by root";
    }
    TempDir dir;
    TempDir temporary;
    ScopedEnv private_temporary("TMPDIR", temporary.path().string());
    const fs::path database = dir / "look.db";
    std::optional<Connection> owner(Connection::open(database, OpenMode::read_write_create));
    keep_side_files_at_close(*owner);
    make_indexed_database(*owner);
    if (!c.owner_holds_it_open) owner.reset();
    // The log and its index stay, emptied, private as the file was then.
    ASSERT_EQ(fs::file_size(database.string() + "-wal"), 0u);
    for (const char* side : {"-wal", "-shm"}) {
      ASSERT_EQ(fs::status(database.string() + side).permissions(),
                fs::perms::owner_read | fs::perms::owner_write);
    }
    if (c.another_user) {
      const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
      fs::permissions(dir.path(), open);
      fs::permissions(temporary.path(), fs::perms::all);
      fs::permissions(database,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    }
    const std::string seen = look_in_a_child(database, owner, c.another_user);
    if (seen == "cannot drop to another user") GTEST_SKIP() << seen;

    // The look saw the file before the write or after it, whole; never a mix of the two.
    const std::string before = std::to_string(kRows) + " rows, integrity ok, written 0";
    const std::string after =
        std::to_string(kRows) + " rows, integrity ok, written " + std::to_string(kRows / 3);
    EXPECT_TRUE(seen == before || seen == after) << seen;
    auto check = Connection::open(database, OpenMode::read_write);
    EXPECT_EQ(scalar(check, "SELECT COUNT(*) FROM t WHERE a LIKE '%x'"), std::to_string(kRows / 3));
    EXPECT_EQ(testing::names_in(temporary.path()), std::vector<std::string>{});
  }
}

// Another user may read the owner's log, which holds rows, but not its index: the look reads
// the rows from the log, whether the owner still holds the file open or died with it.
TEST(LookWhileTheOwnerWritesTest, ALogReadableWithoutItsIndexIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "side files of another user need a run by root";
  for (const bool owner_alive : {true, false}) {
    SCOPED_TRACE(owner_alive ? "the owner holds it open" : "the owner died");
    TempDir dir;
    TempDir temporary;
    ScopedEnv private_temporary("TMPDIR", temporary.path().string());
    const fs::path database = dir / "look.db";
    {
      auto owner = Connection::open(database, OpenMode::read_write_create);
      owner.execute(
          "PRAGMA journal_mode = WAL; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('1')");
    }
    const std::string logged = "INSERT INTO t VALUES ('logged')";
    std::optional<testing::HeldWriter> held;
    if (owner_alive) {
      held.emplace(database, logged);
    } else {
      testing::write_and_die(database, logged);
    }
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(temporary.path(), fs::perms::all);
    const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    fs::permissions(database, readable);
    fs::permissions(database.string() + "-wal", readable);
    ASSERT_EQ(fs::status(database.string() + "-shm").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(answer[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(122);
      }
      std::string seen;
      // Whatever fails, the child answers and ends here: it must never go on with the cases.
      try {
        auto view = UntouchedView::open(database);
        seen = scalar(view.connection(), "SELECT group_concat(a, ' ') FROM t");
      } catch (const Error& e) {
        seen = "refused: " + e.message();
      } catch (const std::exception& e) {
        seen = std::string("failed: ") + e.what();
      }
      (void)::write(answer[1], seen.data(), seen.size());
      ::_exit(0);
    }
    ::close(answer[1]);
    std::string seen;
    char buffer[512];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 122) GTEST_SKIP() << "cannot drop to nobody";
    EXPECT_EQ(seen, "1 logged");
    EXPECT_EQ(testing::names_in(temporary.path()), std::vector<std::string>{});
  }
}

// A file without its log and index (its last writer closed it) is read from a private copy,
// which a writer may change while it is taken: the change between the copy and its check makes
// the copy start again, and a writer that changes it every time is refused with the reason.
fs::path changed_file;
int change_on_attempts_up_to = 0;

void change_the_file(int attempt) {
  if (attempt > change_on_attempts_up_to) return;
  auto writer = Connection::open(changed_file, OpenMode::read_write);
  writer.execute("INSERT INTO t (a) VALUES ('attempt " + std::to_string(attempt) + "')");
}

TEST(LookWhileTheOwnerWritesTest, ACopyChangedWhileItIsTakenIsTakenAgainOrRefused) {
  struct Case {
    int changed_attempts;
    const char* seen;  // the rows the look counts, or the start of its refusal
  };
  for (const Case& c : {Case{0, "3000"}, Case{1, "3001"}, Case{4, "3004"},
                        Case{5,
                             " changed while it was read, 5 times over: its writer is busy;"
                             " try again"}}) {
    SCOPED_TRACE(c.changed_attempts);
    TempDir dir;
    TempDir temporary;
    ScopedEnv private_temporary("TMPDIR", temporary.path().string());
    changed_file = dir / "closed.db";
    {
      auto owner = Connection::open(changed_file, OpenMode::read_write_create);
      make_indexed_database(owner);
    }
    ASSERT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"closed.db"});
    change_on_attempts_up_to = c.changed_attempts;
    set_look_copy_pause(&change_the_file);
    std::string seen;
    try {
      auto view = UntouchedView::open(changed_file);
      seen = scalar(view.connection(), "SELECT COUNT(*) FROM t") + " " +
             scalar(view.connection(), "PRAGMA integrity_check");
    } catch (const LookCopyError& e) {
      seen = e.message();
    }
    set_look_copy_pause(nullptr);
    if (c.changed_attempts < 5) {
      EXPECT_EQ(seen, std::string(c.seen) + " ok");
    } else {
      EXPECT_EQ(seen, changed_file.string() + c.seen);
    }
    EXPECT_EQ(testing::names_in(temporary.path()), std::vector<std::string>{});
  }
}

// The look finds the owner's log and its index readable, and the owner, the file's last
// writer, closes it right then, before the look's first read: its close folds the log into the
// file and removes both, unless another program reads the file. The look reads the file all
// the same, with what the owner wrote, whether the owner is another program (whose close the
// look's lock keeps from removing them) or this one (which no lock of this program stops: the
// look starts over and reads the file without them).
std::optional<testing::HeldWriter> closing_program;
std::optional<Connection> closing_connection;

void close_the_writer(int look) {
  if (look != 1) return;
  closing_program.reset();
  closing_connection.reset();
}

TEST(LookWhileTheOwnerWritesTest, AWriterThatClosesBeforeTheLooksFirstReadIsReadAllTheSame) {
  for (const bool another_program : {true, false}) {
    SCOPED_TRACE(another_program ? "the writer is another program" : "the writer is this one");
    TempDir dir;
    TempDir temporary;
    ScopedEnv private_temporary("TMPDIR", temporary.path().string());
    const fs::path database = dir / "look.db";
    {
      auto owner = Connection::open(database, OpenMode::read_write_create);
      owner.execute(
          "PRAGMA journal_mode = WAL; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('1')");
    }
    const std::string logged = "INSERT INTO t VALUES ('logged')";
    if (another_program) {
      closing_program.emplace(database, logged);
    } else {
      closing_connection.emplace(Connection::open(database, OpenMode::read_write));
      // With its log folded into the file: a log with frames beside a file that no other
      // program holds is read from a copy from the start.
      closing_connection->execute(logged + "; PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ASSERT_TRUE(fs::exists(database.string() + "-wal"));
    ASSERT_TRUE(fs::exists(database.string() + "-shm"));

    set_look_open_pause(&close_the_writer);
    std::string seen;
    try {
      auto view = UntouchedView::open(database);
      seen = scalar(view.connection(), "SELECT group_concat(a, ' ') FROM t") + ", " +
             scalar(view.connection(), "PRAGMA integrity_check");
    } catch (const std::exception& e) {
      seen = std::string("refused: ") + e.what();
    }
    set_look_open_pause(nullptr);
    EXPECT_FALSE(closing_program || closing_connection) << "the look never reached its open";
    closing_program.reset();
    closing_connection.reset();
    EXPECT_EQ(seen, "1 logged, ok");
    EXPECT_EQ(testing::names_in(temporary.path()), std::vector<std::string>{});
  }
}

// The moments a writer's close or the owner's chmod meets a look that copies the file, and what
// the look then says: it takes the copy again and reads the file, or names the real cause,
// never a side file that is gone or SQLite's bare "unable to open database file".

// Another program opens the file that a writer died with and closes it as its last user: its
// close folds the log into the file and removes the log and its index.
fs::path folded_file;

void fold_and_close() {
  auto writer = Connection::open(folded_file, OpenMode::read_write);
  writer.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

void fold_before_the_log_is_copied(const char* suffix, int attempt) {
  if (attempt == 1 && std::string_view(suffix) == "-wal") fold_and_close();
}

void fold_before_the_copy_is_checked(int attempt) {
  if (attempt == 1) fold_and_close();
}

TEST(LookWhileTheOwnerWritesTest, ALogThatGoesWhileItIsCopiedIsReadFromTheFile) {
  struct Case {
    const char* name;
    bool before_the_log_is_copied;  // else after the copy, before it is checked
  };
  for (const Case& c : {Case{"before the log is copied", true},
                        Case{"after the copy, before it is checked", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir temporary;
    ScopedEnv private_temporary("TMPDIR", temporary.path().string());
    folded_file = dir / "look.db";
    {
      auto owner = Connection::open(folded_file, OpenMode::read_write_create);
      owner.execute(
          "PRAGMA journal_mode = WAL; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('1')");
    }
    // Its frames are in the file already, as after a checkpoint that did not start the log
    // afresh: removing the log changes nothing of the file.
    testing::write_and_die(folded_file,
                           "INSERT INTO t VALUES ('logged'); PRAGMA wal_checkpoint(PASSIVE)");
    if (c.before_the_log_is_copied) {
      set_look_side_file_pause(&fold_before_the_log_is_copied);
    } else {
      set_look_copy_pause(&fold_before_the_copy_is_checked);
    }
    std::string seen;
    try {
      auto view = UntouchedView::open(folded_file);
      seen = scalar(view.connection(), "SELECT group_concat(a, ' ') FROM t") + ", " +
             scalar(view.connection(), "PRAGMA integrity_check");
    } catch (const Error& e) {
      seen = "refused: " + e.message();
    } catch (const std::exception& e) {
      seen = std::string("failed: ") + e.what();
    }
    set_look_side_file_pause(nullptr);
    set_look_copy_pause(nullptr);
    EXPECT_EQ(seen, "1 logged, ok");
    EXPECT_FALSE(fs::exists(folded_file.string() + "-wal")) << "the moment never came";
    EXPECT_EQ(testing::names_in(temporary.path()), std::vector<std::string>{});
  }
}

// Another user's look finds the owner's log and its index readable, and the owner makes them
// private right then, before the look's first read, while a program of the owner's holds
// changes in the log.
int private_request = -1;
int private_reply = -1;

void ask_the_owner_to_make_side_files_private(int look) {
  if (look != 1) return;
  char asked = 'p';
  if (::write(private_request, &asked, 1) == 1) (void)::read(private_reply, &asked, 1);
}

TEST(LookWhileTheOwnerWritesTest, SideFilesMadePrivateBeforeTheLooksFirstReadAreNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "side files of another user need a run by root";
  struct Case {
    const char* name;
    std::vector<const char*> made_private;
    const char* seen;  // "@" stands for the database's path
  };
  for (const Case& c :
       {Case{"the log and its index", {"-wal", "-shm"},
             "refused: @-wal cannot be read (Permission denied) and may hold changes that @ "
             "lacks: try again once the owner's programs have closed the file, or ask the owner "
             "to make the log readable as the file is"},
        Case{"the index alone", {"-shm"}, "1 logged"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir temporary;
    ScopedEnv private_temporary("TMPDIR", temporary.path().string());
    const fs::path database = dir / "look.db";
    {
      auto owner = Connection::open(database, OpenMode::read_write_create);
      owner.execute(
          "PRAGMA journal_mode = WAL; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('1')");
    }
    testing::HeldWriter held(database, "INSERT INTO t VALUES ('logged')");
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(temporary.path(), fs::perms::all);
    const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::permissions(database.string() + suffix, readable);
    }

    int request[2];
    int reply[2];
    int answer[2];
    ASSERT_EQ(::pipe(request), 0);
    ASSERT_EQ(::pipe(reply), 0);
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(request[0]);
      ::close(reply[1]);
      ::close(answer[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(122);
      }
      private_request = request[1];
      private_reply = reply[0];
      set_look_open_pause(&ask_the_owner_to_make_side_files_private);
      std::string seen;
      // Whatever fails, the child answers and ends here: it must never go on with the cases.
      try {
        auto view = UntouchedView::open(database);
        seen = scalar(view.connection(), "SELECT group_concat(a, ' ') FROM t");
      } catch (const Error& e) {
        seen = "refused: " + e.message();
      } catch (const std::exception& e) {
        seen = std::string("failed: ") + e.what();
      }
      (void)::write(answer[1], seen.data(), seen.size());
      ::_exit(0);
    }
    ::close(request[1]);
    ::close(reply[0]);
    ::close(answer[1]);
    char asked = 0;
    const bool paused = ::read(request[0], &asked, 1) == 1;
    if (paused) {
      for (const char* suffix : c.made_private) {
        fs::permissions(database.string() + suffix,
                        fs::perms::owner_read | fs::perms::owner_write);
      }
      (void)::write(reply[1], &asked, 1);
    }
    std::string seen;
    char buffer[512];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    for (int fd : {request[0], reply[1], answer[0]}) ::close(fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 122) GTEST_SKIP() << "cannot drop to nobody";
    EXPECT_TRUE(paused) << "the look never reached its open";
    std::string expected = c.seen;
    for (std::size_t at; (at = expected.find('@')) != std::string::npos;) {
      expected.replace(at, 1, database.string());
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(testing::names_in(temporary.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tamsork_db
