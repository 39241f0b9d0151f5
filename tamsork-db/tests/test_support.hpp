#pragma once

// Shared fixtures of the library's tests: temporary folders, environment overrides and a
// capture of the library's log events.

#include <gmock/gmock.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/frontmatter_filters.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/testing/scoped_env.hpp"
#include "tamsork_system/testing/temp_files.hpp"

namespace tamsork_db::testing {

using tamsork::system::testing::read_file;
using tamsork::system::testing::ScopedEnv;
using tamsork::system::testing::TempDir;
using tamsork::system::testing::touch;
using tamsork::system::testing::write_file;

// A current workspace database at `path`, opened as the application opens it. It starts as a
// copy of one database migrated once per test program: a migration from nothing costs more
// than a second under the sanitizers, a copy a few milliseconds. The cases of migration itself
// call init_database_at on fresh files.
inline Connection migrated_database_at(const std::filesystem::path& path) {
  struct Template {
    Template() {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "tamsork-template-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      folder = pattern;
      (void)init_database_at(folder / "tamsork.db");
      // Closing the last connection folds SQLite's log into the file; a copy of the file alone
      // would lose rows if that ever changed.
      if (std::filesystem::exists(folder / "tamsork.db-wal")) {
        throw std::runtime_error("the template database kept its write-ahead log");
      }
    }
    ~Template() {
      // A forked child that exits normally must leave its parent's template alone.
      std::error_code ec;
      if (::getpid() == owner) std::filesystem::remove_all(folder, ec);
    }
    pid_t owner = ::getpid();
    std::filesystem::path folder;
  };
  static const Template made;
  std::filesystem::copy_file(made.folder / "tamsork.db", path);
  return init_database_at(path);
}

// Registers a logger for each of the library's targets that records "<level> <target>: <text>"
// lines, and drops them again when it goes out of scope.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100000)) {
    sink_->set_pattern("%l %n: %v");
    for (const char* target : kTargets) {
      spdlog::drop(target);
      auto logger = std::make_shared<spdlog::logger>(target, sink_);
      logger->set_level(spdlog::level::trace);
      spdlog::register_logger(logger);
    }
  }
  ~LogCapture() {
    for (const char* target : kTargets) spdlog::drop(target);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line so far, oldest first, e.g. "info tamsork_db::migrations: Clips table created…".
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // Only the message texts of one target, without line ends.
  std::vector<std::string> messages(std::string_view target) const {
    std::vector<std::string> out;
    for (auto line : lines()) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      auto colon = line.find(": ");
      auto space = line.find(' ');
      if (colon == std::string::npos || space == std::string::npos) continue;
      if (line.substr(space + 1, colon - space - 1) == target)
        out.push_back(line.substr(colon + 2));
    }
    return out;
  }

 private:
  static constexpr const char* kTargets[] = {"tamsork_db", "tamsork_db::migrations",
                                             "tamsork_db::migration_backup",
                                             "tamsork_db::context_operations"};
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A current workspace database in a temporary folder, with notebooks added on demand.
class WorkspaceDb {
 public:
  WorkspaceDb() : db_(migrated_database_at(dir_ / "tamsork.db")) {}

  Connection& db() { return db_; }
  const TempDir& dir() const { return dir_; }

  // A notebook row whose project folder is `folder` (a path below the temporary folder when
  // empty), with the notebook folder named `root_name`.
  std::string add_notebook(const std::string& id, std::string folder = {},
                           const std::string& root_name = ".tamsork") {
    if (folder.empty()) folder = (dir_ / id).string();
    auto insert = db_.prepare(
        "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, 1, 1)");
    insert.bind_all(id, id, folder, root_name).run();
    return folder;
  }

  // A context row of the notebook with the given status and tab order.
  void add_context(const std::string& id, const std::string& project_id,
                   const std::string& status = "active",
                   std::optional<std::int64_t> tab_order = std::nullopt) {
    auto insert = db_.prepare(
        "INSERT INTO session_contexts (id, project_id, name, status, tab_order, created_at,"
        " updated_at) VALUES (?, ?, ?, ?, ?, 1, 1)");
    insert.bind_all(id, project_id, id, status, tab_order).run();
  }

 private:
  TempDir dir_;
  Connection db_;
};

// Counts the statements a connection runs, as SQLite starts them.
class StatementCounter {
 public:
  explicit StatementCounter(Connection& db) : db_(db) {
    sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &StatementCounter::on_statement, this);
  }
  ~StatementCounter() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
  StatementCounter(const StatementCounter&) = delete;
  StatementCounter& operator=(const StatementCounter&) = delete;
  int count() const { return count_; }

 private:
  static int on_statement(unsigned, void* self, void*, void* sql) {
    // Trigger bodies are reported with a leading comment; they are not separate statements.
    const char* text = static_cast<const char*>(sql);
    if (text == nullptr || std::string_view(text).substr(0, 2) != "--") {
      ++static_cast<StatementCounter*>(self)->count_;
    }
    return 0;
  }
  Connection& db_;
  int count_ = 0;
};

// Another program that wants the write lock of `db`'s file from the moment `db` has started its
// first write: at the start of every later statement of `db` it tries once, without waiting,
// and keeps the lock from the first try that gets it until this goes. `db` waits for no lock
// meanwhile, so a statement of it that needs the lock then fails at once.
class LockTakenAfterFirstWrite {
 public:
  LockTakenAfterFirstWrite(Connection& db, const std::filesystem::path& path)
      : db_(db), other_(Connection::open(path, OpenMode::read_write)) {
    const auto now = std::chrono::steady_clock::now();
    set_wait_deadline(other_, now);
    set_wait_deadline(db_, now);
    sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &LockTakenAfterFirstWrite::on_statement,
                     this);
  }
  ~LockTakenAfterFirstWrite() {
    sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr);
    set_wait_deadline(db_, std::nullopt);
    if (taken_) sqlite3_exec(other_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  LockTakenAfterFirstWrite(const LockTakenAfterFirstWrite&) = delete;
  LockTakenAfterFirstWrite& operator=(const LockTakenAfterFirstWrite&) = delete;

  // How many times the other program tried, and whether it holds the lock.
  int tries() const { return tries_; }
  bool taken() const { return taken_; }

 private:
  static int on_statement(unsigned, void* self, void* statement, void* sql) {
    auto& me = *static_cast<LockTakenAfterFirstWrite*>(self);
    const char* text = static_cast<const char*>(sql);
    if (me.taken_ || (text != nullptr && std::string_view(text).starts_with("--"))) return 0;
    if (me.written_) {
      ++me.tries_;
      me.taken_ = sqlite3_exec(me.other_.handle(), "BEGIN IMMEDIATE", nullptr, nullptr,
                               nullptr) == SQLITE_OK;
    } else if (!sqlite3_stmt_readonly(static_cast<sqlite3_stmt*>(statement))) {
      me.written_ = true;  // SQLite calls this as the statement starts, before it writes
    }
    return 0;
  }
  Connection& db_;
  Connection other_;
  bool written_ = false;
  bool taken_ = false;
  int tries_ = 0;
};

// The updated_at of the rows a case seeds: older than any time a write stamps.
inline constexpr std::int64_t kOld = 100;

// A value within [low, high], such as a time stamped while the case ran.
MATCHER_P2(IsBetween, low, high, "") { return arg >= low && arg <= high; }

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The sorted names in `folder`; none when it is missing.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry of `folder` by name, with its modification time and, for a file, its size and a
// hash of its bytes (short enough to read in a failure).
inline std::map<std::string, std::string> file_states(const std::filesystem::path& folder) {
  std::map<std::string, std::string> states;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    std::string state =
        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " ";
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      state += std::to_string(bytes.size()) + " bytes, hash " +
               std::to_string(std::hash<std::string>{}(bytes));
    }
    states[entry.path().filename().string()] = state;
  }
  return states;
}

// Leaves what `sql` writes in the write-ahead log of the database at `path`, as a writer that
// died before any checkpoint leaves it: a child process writes and is killed with the file
// open, so its "-wal" and "-shm" stay beside the file.
inline void write_and_die(const std::filesystem::path& path, const std::string& sql) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    try {
      auto writer = Connection::open(path, OpenMode::read_write);
      writer.execute("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
      writer.execute(sql);
      ::kill(::getpid(), SIGKILL);  // with the connection open: no checkpoint, no clean-up
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the writer failed: %s\n", e.what());
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFSIGNALED(status) || !std::filesystem::exists(path.string() + "-wal")) {
    throw std::runtime_error("the writer did not die with its log as planned: status " +
                             std::to_string(status));
  }
}

// Another program that holds the database at `path` open, with what `sql` wrote committed in
// its write-ahead log and not yet folded into the file, for as long as this object lives.
class HeldWriter {
 public:
  HeldWriter(const std::filesystem::path& path, const std::string& sql) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe failed");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork failed");
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      char done = 0;
      try {
        auto writer = Connection::open(path, OpenMode::read_write);
        writer.execute("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
        writer.execute(sql);
        done = 1;
        (void)::write(ready[1], &done, 1);
        (void)::read(release_[0], &done, 1);  // until the parent lets go
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the writer failed: %s\n", e.what());
      }
      ::_exit(0);  // no checkpoint at the end either: the log stays as it was
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char done = 0;
    const bool wrote = ::read(ready[0], &done, 1) == 1 && done == 1;
    ::close(ready[0]);
    if (!wrote) {
      release();
      throw std::runtime_error("the holding writer did not write");
    }
  }
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;
  ~HeldWriter() { release(); }

 private:
  void release() {
    if (child_ <= 0) return;
    ::close(release_[1]);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
  }
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
};

// Another program that keeps writing the database at `path` until this object goes, as a tool
// run again and again does: each round opens the file, rewrites `sql` in one transaction in
// write-ahead-log mode and closes it again, which folds the log into the file.
class BusyWriter {
 public:
  BusyWriter(const std::filesystem::path& path, const std::string& sql) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(stop_) != 0) throw std::runtime_error("pipe failed");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork failed");
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(stop_[1]);
      int rounds = 0;
      try {
        for (;; ++rounds) {
          {
            auto writer = Connection::open(path, OpenMode::read_write);
            writer.execute("PRAGMA journal_mode = WAL");
            writer.execute("BEGIN IMMEDIATE");
            writer.execute(sql);
            writer.execute("COMMIT");
          }
          if (rounds == 0) {
            char done = 1;
            (void)::write(ready[1], &done, 1);
          }
          pollfd stop{stop_[0], POLLIN, 0};
          if (::poll(&stop, 1, 0) != 0) break;  // the parent let go
        }
      } catch (const std::exception& e) {
        // A round that found the file busy past the wait ends the writer; the parent's rounds
        // still ran beside the ones before.
        std::fprintf(stderr, "the busy writer stopped after %d rounds: %s\n", rounds, e.what());
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop_[0]);
    char done = 0;
    const bool wrote = ::read(ready[0], &done, 1) == 1 && done == 1;
    ::close(ready[0]);
    if (!wrote) {
      stop();
      throw std::runtime_error("the busy writer did not write");
    }
  }
  BusyWriter(const BusyWriter&) = delete;
  BusyWriter& operator=(const BusyWriter&) = delete;
  ~BusyWriter() { stop(); }

  void stop() {
    if (child_ <= 0) return;
    ::close(stop_[1]);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int stop_[2] = {-1, -1};
};

// The schema stamp of the open database.
inline std::int64_t user_version(Connection& connection) {
  auto statement = connection.prepare("PRAGMA user_version");
  EXPECT_TRUE(statement.step());
  return statement.row().int64("user_version");
}

// A warning line as LogCapture records it.
inline std::string warn_line(const std::string& target, const std::string& text) {
  auto level = spdlog::level::to_string_view(spdlog::level::warn);
  return std::string(level.data(), level.size()) + " " + target + ": " + text;
}

// One clause of a front-matter filter.
inline FrontmatterFilterClause clause(std::string key_path, std::string op,
                                      std::optional<JsonObject> value = std::nullopt) {
  return {std::move(key_path), std::move(op), std::move(value)};
}

// For a read-only file and then for a read-only folder: makes a folder, lets `make` put a
// database in it (returning its path), takes the write permissions away (the file's, then the
// folder's too), runs `check` on the file, and gives the folder its permissions back.
template <typename Make, typename Check>
void for_each_read_only_place(Make&& make, Check&& check) {
  namespace fs = std::filesystem;
  for (const bool lock_folder : {false, true}) {
    SCOPED_TRACE(lock_folder ? "read-only folder" : "read-only file");
    TempDir dir;
    const fs::path file = make(dir);
    fs::permissions(file, fs::perms::owner_read);
    if (lock_folder) fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    check(file);
    fs::permissions(dir.path(), fs::perms::owner_all);
  }
}

// Runs a SQL script file (a fixture) on a new database at `db_path`, without foreign-key
// enforcement, the way the releases that wrote such files ran.
inline void build_database_from_script(const std::filesystem::path& db_path,
                                       const std::filesystem::path& script) {
  std::ifstream in(script);
  if (!in) throw std::runtime_error("cannot read " + script.string());
  std::stringstream text;
  text << in.rdbuf();
  auto connection = Connection::open(db_path, OpenMode::read_write_create);
  connection.execute("PRAGMA foreign_keys = OFF;");
  connection.execute(text.str());
}

// Every row of `sql`, its columns joined with '|' and NULL written as "NULL". Raw SQLite calls
// keep these checks independent of the library's own row reading.
using Rows = std::vector<std::string>;
inline Rows query(Connection& db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot prepare `" + sql + "`: " + sqlite3_errmsg(db.handle()));
  }
  Rows rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += '|';
      const auto* text = sqlite3_column_text(stmt, i);
      row += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
    }
    rows.push_back(std::move(row));
  }
  std::string error = sqlite3_errmsg(db.handle());
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error("query `" + sql + "` failed: " + error);
  return rows;
}

// The one row of `sql`, as query() writes it.
inline std::string scalar(Connection& db, const std::string& sql) {
  auto rows = query(db, sql);
  if (rows.size() != 1) throw std::runtime_error("expected one row from `" + sql + "`");
  return rows.front();
}

// The database error `body` throws, if any.
template <typename F>
std::optional<Error> error_of(F&& body) {
  try {
    body();
  } catch (const Error& error) {
    return error;
  }
  return std::nullopt;
}

// The text of the database error `body` throws, or "no error".
template <typename F>
std::string error_text(F&& body) {
  auto error = error_of(std::forward<F>(body));
  return error ? std::string(error->what()) : "no error";
}

}  // namespace tamsork_db::testing
