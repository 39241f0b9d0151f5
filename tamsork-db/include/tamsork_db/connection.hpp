#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tamsork_db/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tamsork_db {

// How a database file is opened.
enum class OpenMode {
  read_write_create,  // create the file when it is missing
  read_write,         // the file must exist
  read_only,
};

class Statement;
class UntouchedView;

namespace detail {
struct StatementCache;
}  // namespace detail

// "INTEGER", "REAL", "TEXT", "BLOB" or "NULL" for a value type of SQLite.
const char* sql_type_name(int sqlite_type) noexcept;

// One SQLite connection. Every connection enforces foreign keys and waits up to five seconds
// for a lock another process holds; no other pragma is set. The file is opened by its plain
// name, so "?", "#" and "%" in a path are ordinary characters.
class Connection {
 public:
  static constexpr int kBusyTimeoutMs = 5000;

  // Opens `path`. Throws Error(connection) with SQLite's text when the file cannot be opened,
  // and at once, without opening it, when the file or one of its side files is no regular
  // file (a named pipe would hold the program forever). A file this call creates gets mode
  // 0600: the database holds secrets. A file in write-ahead-log mode that this program may not
  // write (or not beside it) is read through a look (UntouchedView::open), which refuses
  // writes; its refusals are thrown as they are.
  static Connection open(const std::filesystem::path& path, OpenMode mode);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a text of one or more statements without parameters. Throws Error(execution).
  void execute(std::string_view sql);
  // Prepares one statement. Throws Error(query) when the text does not compile. A query or
  // change (SELECT, INSERT, UPDATE, DELETE, REPLACE, WITH), SAVEPOINT or RELEASE is compiled
  // once per connection: the statement goes back to the connection when it ends, reset with
  // its bindings cleared, and the next prepare of the same text takes it again. A batch
  // repeats the same few statements thousands of times while it holds the write lock, and
  // compiling them was most of that time.
  Statement prepare(std::string_view sql);

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // True while a transaction is open on this connection.
  bool in_transaction() const;
  // SQLite's text for the most recent failure.
  std::string last_error_message() const;

  sqlite3* handle() const noexcept { return db_; }

 private:
  friend class UntouchedView;
  explicit Connection(sqlite3* db);
  // Opens SQLite's `name` with SQLite's `flags` and this class's settings; `query_only` makes
  // the connection refuse writes itself.
  static Connection open_as(const std::string& name, int flags, bool query_only);
  sqlite3* db_ = nullptr;
  // Compiled statements waiting for their text to be prepared again; shared with the
  // statements out, which give themselves back while the connection lives.
  std::shared_ptr<detail::StatementCache> cache_;
  // The look this connection reads through, if any; released after the handle has closed.
  std::unique_ptr<UntouchedView> look_;
};

// A row of a running statement; columns are addressed by name, never by position, because
// columns added by ALTER TABLE stand in different places in old and new files.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  bool is_null(std::string_view column) const;
  // Each throws Error(type) when the column is missing or its value has another type; the
  // optional forms give nullopt for NULL.
  std::string text(std::string_view column) const;
  std::optional<std::string> opt_text(std::string_view column) const;
  std::int64_t int64(std::string_view column) const;
  std::optional<std::int64_t> opt_int64(std::string_view column) const;
  std::int32_t int32(std::string_view column) const;
  double real(std::string_view column) const;

  // The underlying statement, for readers with rules of their own.
  sqlite3_stmt* handle() const noexcept { return stmt_; }

 private:
  int index_of(std::string_view column) const;
  sqlite3_stmt* stmt_;
};

// A prepared statement. Errors of binding and stepping throw Error with kind query (the
// statement returns rows) or execution (it changes the database).
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds by 1-based index.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, std::nullopt_t);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }
  // Binds every argument in order, starting at index 1.
  template <typename... Args>
  Statement& bind_all(Args&&... args) {
    int index = 1;
    (bind(index++, std::forward<Args>(args)), ...);
    return *this;
  }

  // Advances to the next row; false when the statement is done.
  bool step();
  // The current row; valid after step() returned true.
  Row row() const { return Row(stmt_); }
  // Runs the statement to completion and returns the rows it changed.
  std::int64_t run();
  void reset();

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  [[noreturn]] void fail(int rc) const;
  // Finalizes the statement, or gives it back to the cache it came from.
  void release() noexcept;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // Set for a statement the connection keeps: where it goes back, under which text.
  std::shared_ptr<detail::StatementCache> cache_;
  std::string key_;
};

// A write transaction that commits only when commit() is called; the destructor rolls back an
// uncommitted one, so an error thrown inside leaves nothing of its statements behind.
//
// It begins with BEGIN IMMEDIATE, taking the write lock before the first read: a deferred
// transaction that reads and then writes fails at once with "database is locked" while another
// program writes, whatever the busy timeout. Begun on a connection that is already inside a
// transaction, it is a savepoint of that transaction instead, so an operation can run alone
// or as one part of a caller's larger write; its commit then lands with the caller's.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  void commit();
  Connection& connection() { return connection_; }
  // True when this transaction is a savepoint inside a caller's transaction.
  bool nested() const noexcept { return nested_; }

 private:
  Connection& connection_;
  bool nested_ = false;
  bool open_ = true;
};

// Runs `walk`, a sequence of writes that the user sees as separate statements, inside one
// Transaction: the rows land with one commit instead of one each, and no other writer comes
// between a step's check and its write. A walk stopped by a library error keeps what it wrote
// before it: that part is committed, then the error goes on.
template <typename Walk>
void run_keeping_written(Connection& connection, Walk&& walk) {
  Transaction transaction(connection);
  try {
    walk();
  } catch (const Error&) {
    try {
      transaction.commit();
    } catch (const Error&) {
      // The first error is the one to report; the rollback undoes the rest.
    }
    throw;
  }
  transaction.commit();
}

// From now on every wait of `connection` for another program's lock ends at `deadline`;
// nullopt goes back to five seconds per statement (see wait_budget.hpp).
void set_wait_deadline(Connection& connection,
                       std::optional<std::chrono::steady_clock::time_point> deadline);

// The deadline set_wait_deadline gave `connection`, if any.
std::optional<std::chrono::steady_clock::time_point> wait_deadline(Connection& connection);

}  // namespace tamsork_db
