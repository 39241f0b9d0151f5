#include "tamsork_db/connection.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "database_files.hpp"
#include "tamsork_db/logging.hpp"
#include "tamsork_db/untouched_view.hpp"
#include "tamsork_db/wait_budget.hpp"
#include "tamsork_system/quirks.hpp"

namespace tamsork_db {
namespace detail {

// The compiled statements a connection keeps for their texts' next prepare, the one given back
// last at the end. Used by one thread at a time, as its connection is.
struct StatementCache {
  // More than the distinct texts of the largest command; a text used once more rarely than
  // this many others is compiled again.
  static constexpr std::size_t kCapacity = 64;

  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  std::vector<Entry> idle;
  // Set when the connection closes: statements given back afterwards are finalized.
  bool closed = false;

  // A kept statement for `sql`, no longer kept, or nullptr.
  sqlite3_stmt* take(std::string_view sql) noexcept {
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
      if (it->sql == sql) {
        sqlite3_stmt* stmt = it->stmt;
        idle.erase(std::next(it).base());
        return stmt;
      }
    }
    return nullptr;
  }

  // Resets `stmt` so it holds no read of the database and no bound values, then keeps it, or
  // finalizes it once the connection has closed.
  void give_back(std::string sql, sqlite3_stmt* stmt) noexcept {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (closed) {
      sqlite3_finalize(stmt);
      return;
    }
    try {
      if (idle.size() >= kCapacity) {
        sqlite3_finalize(idle.front().stmt);
        idle.erase(idle.begin());
      }
      idle.push_back(Entry{std::move(sql), stmt});
    } catch (...) {
      // Out of memory: the statement is only compiled again next time.
      sqlite3_finalize(stmt);
    }
  }

  void close() noexcept {
    closed = true;
    for (const Entry& entry : idle) sqlite3_finalize(entry.stmt);
    idle.clear();
  }
};

// Settings of the whole library, made once before its first connection. A savepoint keeps the
// old text of each page it changes; past 64 KiB SQLite moves that record into a file, where
// it stays for the rest of the transaction, and then each later savepoint writes its pages to
// disk: a batch's ten thousand savepoints under the write lock spent a quarter of their time
// writing it. Up to 4 MiB stays in memory now. SQLite refuses the setting once it is going
// (a program that opened a file through SQLite directly first): that only costs time, and the
// log says so once.
void configure_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    const int rc = sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 4 << 20);
    if (rc != SQLITE_OK) {
      // SQLITE_MISUSE: SQLite takes settings only before it is set going.
      const std::string why = rc == SQLITE_MISUSE
                                  ? "SQLite was set going before this program made its settings"
                                  : std::string("SQLite refused the setting: ") + sqlite3_errstr(rc);
      logging::warn(logging::kDb, why +
                                      "; savepoint records past 64 KiB are written to disk "
                                      "instead of kept in memory up to 4 MiB, which slows large "
                                      "batches");
    }
  });
}

}  // namespace detail

namespace {

// True for the texts a connection keeps compiled: queries and changes of rows, and the
// savepoints a batch opens and releases for each operation. Other statements (PRAGMA, schema
// changes, the outer transaction's) run rarely, and some, such as a PRAGMA, are worked out when
// compiled and would answer from that moment.
bool kept_compiled(std::string_view sql) {
  std::size_t start = 0;
  while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start])) != 0) {
    ++start;
  }
  std::size_t end = start;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end])) != 0) ++end;
  std::string word(sql.substr(start, end - start));
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == "SELECT" || word == "INSERT" || word == "UPDATE" || word == "DELETE" ||
         word == "REPLACE" || word == "WITH" || word == "SAVEPOINT" || word == "RELEASE";
}

// Creates a missing database file with owner-only permissions before SQLite opens it;
// SQLite itself would create it readable by everyone. The file is made under a name of its own
// and moved into place without replacing anything: its descriptor, closed here, is then never
// one of a file that another connection of this process may have opened meanwhile, whose locks
// the close would drop.
void create_private_file(const std::filesystem::path& path) {
  // A symbolic link whose target is missing: SQLite would create the target with its own
  // permissions, so the target is created here instead.
  std::filesystem::path target = path;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) {
      if (errno != ENOENT) return;
      break;
    }
    if (!S_ISLNK(status.st_mode) || links == 40) return;  // there already, or a loop
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) return;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string made = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(made.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return;
  ::close(fd);
  // Any failure (another program made the file meanwhile, a folder that refuses new names)
  // is left to SQLite's own open, which reports it in its words.
  if (!tamsork::system::quirks::rename_no_replace(made, target)) ::unlink(made.c_str());
}

// The wait state of each open connection, by its handle: the handle moves with the
// Connection, and the busy handler holds the state's address, which never changes.
struct BusyWait {
  // Set by a budget or a command's deadline: every wait ends there.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Without a deadline, the start of the current statement's wait.
  std::chrono::steady_clock::time_point started;

  // SQLite's callback: nonzero to try again, 0 to give up with SQLITE_BUSY. Throws nothing.
  static int on_busy(void* self, int attempt) noexcept {
    auto* wait = static_cast<BusyWait*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) wait->started = now;
    const auto deadline = wait->deadline.value_or(
        wait->started + std::chrono::milliseconds(Connection::kBusyTimeoutMs));
    if (now >= deadline) return 0;
    // Short naps, so a writer takes the lock soon after another lets it go, even among many;
    // shorter the nearer its deadline.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    const auto nap = busy_nap(attempt, left);
    std::this_thread::sleep_for(std::min(nap, left));
    return 1;
  }
};

std::mutex waits_mutex;
std::map<sqlite3*, std::unique_ptr<BusyWait>>& waits() {
  static auto* all = new std::map<sqlite3*, std::unique_ptr<BusyWait>>;
  return *all;
}

void start_waiting(sqlite3* db) {
  auto wait = std::make_unique<BusyWait>();
  sqlite3_busy_handler(db, &BusyWait::on_busy, wait.get());
  std::lock_guard<std::mutex> lock(waits_mutex);
  waits()[db] = std::move(wait);
}

// The state leaves the table before the handle is closed: a connection opened afterwards may
// be given the same address.
void close_connection(sqlite3* db) {
  if (db == nullptr) return;
  std::unique_ptr<BusyWait> wait;
  {
    std::lock_guard<std::mutex> lock(waits_mutex);
    if (auto it = waits().find(db); it != waits().end()) {
      wait = std::move(it->second);
      waits().erase(it);
    }
  }
  sqlite3_close_v2(db);
}

BusyWait& wait_of(Connection& connection) {
  std::lock_guard<std::mutex> lock(waits_mutex);
  return *waits().at(connection.handle());
}

// How SQLite is asked to open a file, and whether the connection must refuse writes itself.
struct OpenRequest {
  std::string name;
  int flags = 0;
  bool query_only = false;
};

// True when this program may write the file at `path` and make files beside it.
bool may_write_beside(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  return ::access(path.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

// A reader of a file in write-ahead-log mode needs the "-wal" and "-shm" side files. SQLite
// makes them for a read-only connection but cannot remove them at its close, so a reading
// program would leave them behind. Where this program may write the file, a reader opens it
// for writing and refuses writes itself, and its close cleans up like any other.
OpenRequest open_request(const std::filesystem::path& path, OpenMode mode, bool in_wal_mode) {
  OpenRequest request{tamsork::system::quirks::sqlite_plain_file_name(path), SQLITE_OPEN_NOMUTEX};
  switch (mode) {
    case OpenMode::read_write_create:
      request.flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::read_write:
      request.flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::read_only:
      request.flags |= SQLITE_OPEN_READONLY;
      break;
  }
  if (in_wal_mode && mode == OpenMode::read_only) {
    request.flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE;
    request.query_only = true;
  }
  return request;
}

}  // namespace

void set_wait_deadline(Connection& connection,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  wait_of(connection).deadline = deadline;
}

std::optional<std::chrono::steady_clock::time_point> wait_deadline(Connection& connection) {
  return wait_of(connection).deadline;
}

Connection Connection::open(const std::filesystem::path& path, OpenMode mode) {
  // Before anything opens the file: SQLite's own open would wait forever on a named pipe.
  detail::refuse_unusual_files(path);
  if (mode == OpenMode::read_write_create) create_private_file(path);
  // Through SQLite's own file layer: a descriptor of this call's own, closed again, would drop
  // the locks that this process's other connections hold on the file.
  const bool in_wal_mode = detail::SqliteFile(path).in_wal_mode();
  if (in_wal_mode && !may_write_beside(path)) {
    // Another user's file, or one in a folder this program may not write: SQLite's locks can be
    // had only through side files its owner made readable, and a read without them, while the
    // owner writes, could mix pages of two moments. A look reads under those locks or from a
    // checked private copy, or says why it cannot.
    Connection connection = UntouchedView::open_connection(path);
    connection.execute("PRAGMA query_only = ON");
    return connection;
  }
  const OpenRequest request = open_request(path, mode, in_wal_mode);
  return open_as(request.name, request.flags, request.query_only);
}

Connection Connection::open_as(const std::string& name, int flags, bool query_only) {
  detail::configure_library();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw Error(ErrorKind::connection, message, rc);
  }
  sqlite3_extended_result_codes(db, 1);
  Connection connection(db);
  start_waiting(db);
  try {
    connection.execute("PRAGMA foreign_keys = ON");
    if (query_only) connection.execute("PRAGMA query_only = ON");
  } catch (const Error& e) {
    throw Error(ErrorKind::connection, e.message(), e.sqlite_code());
  }
  return connection;
}

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<detail::StatementCache>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      look_(std::move(other.look_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (cache_) cache_->close();
    close_connection(db_);
    look_.reset();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    look_ = std::move(other.look_);
  }
  return *this;
}

// The kept statements are finalized first, so the handle closes at once; the look, a member,
// goes after the handle has closed.
Connection::~Connection() {
  if (cache_) cache_->close();
  close_connection(db_);
}

void Connection::execute(std::string_view sql) {
  // sqlite3_exec needs a terminated string; the statements of a text run one after another.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string what = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw Error(ErrorKind::execution, what, rc);
  }
}

Statement Connection::prepare(std::string_view sql) {
  const bool keep = cache_ != nullptr && kept_compiled(sql);
  sqlite3_stmt* stmt = keep ? cache_->take(sql) : nullptr;
  if (stmt == nullptr) {
    // A schema change after a kept statement was compiled makes SQLite compile it again at
    // its next step, as it does for any prepared statement.
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      throw Error(ErrorKind::query, sqlite3_errmsg(db_), rc);
    }
  }
  Statement statement(db_, stmt);
  if (keep && stmt != nullptr) {
    statement.cache_ = cache_;
    statement.key_ = std::string(sql);
  }
  return statement;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string Connection::last_error_message() const { return sqlite3_errmsg(db_); }

const char* sql_type_name(int sqlite_type) noexcept {
  switch (sqlite_type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

// Row ---------------------------------------------------------------------------------------

int Row::index_of(std::string_view column) const {
  int count = sqlite3_column_count(stmt_);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    if (name != nullptr && column == name) return i;
  }
  throw Error(ErrorKind::type, "no column found for name: " + std::string(column));
}

bool Row::is_null(std::string_view column) const {
  return sqlite3_column_type(stmt_, index_of(column)) == SQLITE_NULL;
}

namespace {

[[noreturn]] void mismatch(std::string_view column, const char* wanted, int type) {
  throw Error(ErrorKind::type, "mismatched types; column \"" + std::string(column) + "\" holds " +
                                   sql_type_name(type) + ", not " + wanted);
}

}  // namespace

std::string Row::text(std::string_view column) const {
  int i = index_of(column);
  int type = sqlite3_column_type(stmt_, i);
  if (type != SQLITE_TEXT) mismatch(column, "TEXT", type);
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::optional<std::string> Row::opt_text(std::string_view column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t Row::int64(std::string_view column) const {
  int i = index_of(column);
  int type = sqlite3_column_type(stmt_, i);
  if (type != SQLITE_INTEGER) mismatch(column, "INTEGER", type);
  return sqlite3_column_int64(stmt_, i);
}

std::optional<std::int64_t> Row::opt_int64(std::string_view column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::int32_t Row::int32(std::string_view column) const {
  std::int64_t value = int64(column);
  if (value < INT32_MIN || value > INT32_MAX) {
    throw Error(ErrorKind::type,
                "value of column \"" + std::string(column) + "\" does not fit a 32-bit integer");
  }
  return static_cast<std::int32_t>(value);
}

double Row::real(std::string_view column) const {
  int i = index_of(column);
  int type = sqlite3_column_type(stmt_, i);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) mismatch(column, "REAL", type);
  return sqlite3_column_double(stmt_, i);
}

// Statement ---------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      key_(std::move(other.key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    key_ = std::move(other.key_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (cache_ && stmt != nullptr) {
    cache_->give_back(std::move(key_), stmt);
  } else {
    sqlite3_finalize(stmt);
  }
  cache_.reset();
}
void Statement::fail(int rc) const {
  ErrorKind kind = sqlite3_stmt_readonly(stmt_) ? ErrorKind::query : ErrorKind::execution;
  throw Error(kind, sqlite3_errmsg(db_), rc);
}

Statement& Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  int rc =
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(rc);
}

std::int64_t Statement::run() {
  while (step()) {
  }
  return sqlite3_changes64(db_);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// Transaction -------------------------------------------------------------------------------

namespace {

// One name serves every level: savepoints nest last-in first-out, and RELEASE or ROLLBACK TO
// a name acts on the innermost savepoint of that name.
constexpr const char* kSavepoint = "tamsork_nested";

void run_quietly(Connection& connection, const std::string& sql) {
  char* message = nullptr;
  sqlite3_exec(connection.handle(), sql.c_str(), nullptr, nullptr, &message);
  sqlite3_free(message);
}

// Opens or releases a savepoint through the connection's kept statements: a batch does so for
// each of its operations. Failures are changes that failed, as execute() reports them.
void run_savepoint_statement(Connection& connection, const std::string& sql) {
  try {
    connection.prepare(sql).run();
  } catch (const Error& e) {
    throw Error(ErrorKind::execution, e.message(), e.sqlite_code());
  }
}

}  // namespace

Transaction::Transaction(Connection& connection)
    : connection_(connection), nested_(connection.in_transaction()) {
  if (nested_) {
    run_savepoint_statement(connection_, std::string("SAVEPOINT ") + kSavepoint);
  } else {
    connection_.execute("BEGIN IMMEDIATE");
  }
}

Transaction::~Transaction() {
  // An error inside may already have ended the whole transaction; then there is nothing left
  // to undo at this level.
  if (!open_ || !connection_.in_transaction()) return;
  if (nested_) {
    run_quietly(connection_, std::string("ROLLBACK TO ") + kSavepoint);
    run_quietly(connection_, std::string("RELEASE ") + kSavepoint);
  } else {
    run_quietly(connection_, "ROLLBACK");
  }
}

void Transaction::commit() {
  if (nested_ && !connection_.in_transaction()) {
    // The caller's transaction was rolled back under this savepoint (SQLite does that on
    // some errors); claiming success would hide the loss of its writes.
    throw Error(ErrorKind::execution, "cannot commit - the enclosing transaction has ended");
  }
  if (nested_) {
    run_savepoint_statement(connection_, std::string("RELEASE ") + kSavepoint);
  } else {
    connection_.execute("COMMIT");
  }
  open_ = false;
}

}  // namespace tamsork_db
