#pragma once

// Shared fixtures of the library's tests: temporary folders, environment overrides and a
// capture of the library's log events.

#include <gmock/gmock.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/testing/scoped_env.hpp"

namespace tamsork_db::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamsork-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

using tamsork::system::testing::ScopedEnv;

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

// The whole content of a file, as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The updated_at of the rows a case seeds: older than any time a write stamps.
inline constexpr std::int64_t kOld = 100;

// A value within [low, high], such as a time stamped while the case ran.
MATCHER_P2(IsBetween, low, high, "") { return arg >= low && arg <= high; }

// Writes `text` as the whole content of the file, making its folders first.
inline void write_file(const std::filesystem::path& path, const std::string& text = "x") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A small file that exists, with its folders.
inline void touch(const std::filesystem::path& path) { write_file(path); }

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
