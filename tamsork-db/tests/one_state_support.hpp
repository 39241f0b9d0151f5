#pragma once

// For the cases that check that an answer is read from one committed state: another program
// that commits on cue, and a cue at the start of every statement this process runs, so that the
// other program's commit lands between two statements of one answer every time, not by luck.

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "tamsork_db/connection.hpp"

namespace tamsork_db::testing {

// Set on the thread of a CueWriter: its statements never give a cue, not even those of its
// opening.
inline thread_local bool writes_on_cue = false;

// Another program writing: a child process with a connection of its own that, each time
// commit() asks, commits `sql` in one write transaction and answers when it is done. The
// cases give it rows that come in pairs (two notes and two tasks each time), so that every
// committed state holds as many of the one as of the other. A process forked from this one
// after the writer was made may ask as well.
//
// The writer is a child process; in a test process whose other threads are running (a forked
// child could find a lock of theirs taken forever) it is a thread with a connection of its own.
class CueWriter {
 public:
  enum class Kind { process, thread };

  CueWriter(const std::filesystem::path& database, std::string sql, Kind kind = Kind::process) {
    if (::pipe(ask_) != 0 || ::pipe(told_) != 0) throw std::runtime_error("pipe failed");
    if (kind == Kind::thread) {
      thread_ = std::thread([this, database, sql] { serve(database, sql, ask_[0], told_[1]); });
      return;
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(ask_[1]);
      ::close(told_[0]);
      ::_exit(serve(database, sql, ask_[0], told_[1]));
    }
    ::close(ask_[0]);
    ::close(told_[1]);
  }
  CueWriter(const CueWriter&) = delete;
  CueWriter& operator=(const CueWriter&) = delete;

  ~CueWriter() {
    ::close(ask_[1]);
    if (thread_.joinable()) {
      thread_.join();
      ::close(ask_[0]);
      ::close(told_[1]);
    } else {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    ::close(told_[0]);
  }

  // Returns once the child has committed once more; throws when it could not.
  void commit() const {
    if (stopped_) throw std::runtime_error("the writer has stopped");
    char answer = 0;
    if (::write(ask_[1], "c", 1) != 1 || ::read(told_[0], &answer, 1) != 1 || answer != 'd') {
      stopped_ = true;
      throw std::runtime_error("the writer did not commit");
    }
  }

 private:
  static int serve(const std::filesystem::path& database, const std::string& sql, int ask,
                   int told) {
    writes_on_cue = true;
    try {
      auto connection = Connection::open(database, OpenMode::read_write);
      // The writer's own statements give no cue.
      sqlite3_trace_v2(connection.handle(), 0, nullptr, nullptr);
      for (char asked = 0; ::read(ask, &asked, 1) == 1;) {
        connection.execute("BEGIN IMMEDIATE");
        connection.execute(sql);
        connection.execute("COMMIT");
        if (::write(told, "d", 1) != 1) return 1;
      }
      return 0;
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "the writer stopped: %s\n", failure.what());
      (void)::write(told, "e", 1);
      return 1;
    }
  }

  pid_t pid_ = -1;
  std::thread thread_;
  mutable bool stopped_ = false;
  int ask_[2] = {-1, -1};
  int told_[2] = {-1, -1};
};

// While it lives, `before` runs at the start of every statement (a trigger's excepted) of
// every connection that this process opens meanwhile and of each connection given to watch().
// Only the process that made it, or one forked from it that called adopt_in_this_process(),
// runs it. What `before` throws is kept for failure() (it cannot pass through SQLite). One at a
// time.
class StatementCue {
 public:
  explicit StatementCue(std::function<void(std::string_view sql)> before) {
    before_ = std::move(before);
    owner_ = ::getpid();
    failure_.clear();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_open));
  }
  StatementCue(const StatementCue&) = delete;
  StatementCue& operator=(const StatementCue&) = delete;
  ~StatementCue() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&on_open));
    owner_ = -1;
    before_ = nullptr;
  }

  static void watch(Connection& connection) { on_open(connection.handle(), nullptr, nullptr); }
  static void adopt_in_this_process() { owner_ = ::getpid(); }
  // The first thing `before` threw; empty when it never threw.
  static const std::string& failure() { return failure_; }

 private:
  static int on_open(sqlite3* db, char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
    return SQLITE_OK;
  }

  static int on_statement(unsigned, void*, void* statement, void* text) {
    const std::string_view sql = text == nullptr ? "" : static_cast<const char*>(text);
    if (owner_ != ::getpid() || !before_ || running_ || writes_on_cue || sql.starts_with("--")) {
      return 0;
    }
    // Inside a write transaction (the opening's corrections, say) nobody else can commit, and
    // a write reads one state anyway.
    sqlite3* db = sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement));
    if (sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE) return 0;
    running_ = true;
    try {
      before_(sql);
    } catch (const std::exception& thrown) {
      if (failure_.empty()) failure_ = thrown.what();
    }
    running_ = false;
    return 0;
  }

  static inline std::function<void(std::string_view)> before_;
  static inline pid_t owner_ = -1;
  static inline thread_local bool running_ = false;
  static inline std::string failure_;
};

}  // namespace tamsork_db::testing
