// The start's import of a staged workspace, written into the live database through SQLite, and
// the lock that orders stagings and that import.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/lib.hpp"
#include "tamsork_db/logging.hpp"
#include "tamsork_db/migration_backup.hpp"
#include "tamsork_db/migrations.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "workspace_files.hpp"

namespace tamsork_db::workspace {

namespace fs = std::filesystem;
using namespace detail;

// ---- Ordering of stagings and the start ----

StagingLock::StagingLock(const fs::path& data_folder) {
  fd_ = ::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw TransferError("Failed to stage workspace: " + os_cause(errno));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    throw TransferError("Failed to stage workspace: " + os_cause(error));
  }
}

StagingLock::~StagingLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with its descriptor
}

// ---- The staged file's checks ----

StagedFileCheck detail::staged_read_failure(const Error& error, const fs::path& path) {
  const int primary = error.sqlite_code() & 0xff;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    return {StagedFileVerdict::set_aside, "it is damaged: " + sql_cause(error), kDamaged};
  }
  if (primary == SQLITE_CANTOPEN && ::access(path.c_str(), R_OK) != 0 &&
      (errno == EACCES || errno == EPERM)) {
    return {StagedFileVerdict::unreadable,
            "this user has no permission to read it (" + os_cause(errno) +
                "); make it readable, or remove it to cancel the import",
            {}};
  }
  return {StagedFileVerdict::unreadable, sql_cause(error), {}};
}

namespace {

std::string quoted_name(std::string_view name) {
  std::string text = "\"";
  for (char c : name) {
    text += c;
    if (c == '"') text += '"';
  }
  return text + "\"";
}

std::int64_t staged_integer(Connection& connection, const std::string& sql) {
  Statement statement = connection.prepare(sql);
  if (!statement.step()) return 0;
  sqlite3_stmt* row = statement.row().handle();
  return sqlite3_column_type(row, 0) == SQLITE_INTEGER ? sqlite3_column_int64(row, 0) : 0;
}

bool schema_has_table(Connection& connection, std::string_view schema, std::string_view table) {
  Statement statement = connection.prepare("SELECT COUNT(*) FROM " + quoted_name(schema) +
                                           ".sqlite_master WHERE type = 'table' AND name = ?");
  statement.bind(1, table);
  return statement.step() && sqlite3_column_int64(statement.row().handle(), 0) > 0;
}

}  // namespace

StagedFileCheck detail::check_staged_schema(Connection& connection, std::string_view schema) {
  const auto aside = [](std::string_view label, std::string reason) {
    return StagedFileCheck{StagedFileVerdict::set_aside, std::move(reason), label};
  };
  const std::string prefix = quoted_name(schema) + ".";
  try {
    if (auto problems = integrity_problems(connection, schema)) {
      return aside(kDamaged, "it is damaged: SQLite's integrity check found: " + *problems);
    }
    if (!schema_has_table(connection, schema, "projects")) {
      return aside(kNotAWorkspace, "it is not a Tamsork workspace (no projects table)");
    }
    if (schema_has_table(connection, schema, "workspace_meta")) {
      const std::int64_t format = staged_integer(
          connection, "SELECT schema_version FROM " + prefix + "workspace_meta WHERE id = 1");
      if (format > kWorkspaceFileFormat) {
        return aside(kNewerFormat, "it was exported by a newer version of Tamsork (format v" +
                                       std::to_string(format) + ", this build reads v" +
                                       std::to_string(kWorkspaceFileFormat) + ")");
      }
    }
    // The schema stamp, with or without an export's metadata: a newer release's tables may
    // mean what this build cannot know.
    const std::int64_t stamp = staged_integer(connection, "PRAGMA " + prefix + "user_version");
    if (stamp > CURRENT_SCHEMA_VERSION) {
      return aside(kNewerFormat, "it was written by a newer version of Tamsork (schema " +
                                     format_schema_version(stamp) + ", this build reads up to " +
                                     format_schema_version(CURRENT_SCHEMA_VERSION) + ")");
    }
  } catch (const Error& e) {
    const int primary = e.sqlite_code() & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
      return aside(kDamaged, "it is damaged: " + sql_cause(e));
    }
    return {StagedFileVerdict::unreadable, sql_cause(e), {}};
  }
  return {StagedFileVerdict::workspace, {}, {}};
}

// ---- The start's import ----

namespace {

constexpr std::string_view kStagedSchema = "staged";
constexpr std::string_view kAppliedMarkerPrefix = "workspace_import_applied:";

// Names one staged file: a new staging is a new file, so another file (or the same name
// written again) never has this identity.
std::optional<std::string> staged_identity(const fs::path& staged) {
  struct stat info {};
  if (::lstat(staged.c_str(), &info) != 0) return std::nullopt;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
         std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ctim.tv_sec) + "." +
         std::to_string(info.st_ctim.tv_nsec);
}

// The staged file for ATTACH, read-only where the library takes file names as URIs (the
// opening then cannot roll back or write anything of it).
std::string attach_name(const fs::path& staged) {
  std::error_code ec;
  fs::path absolute = fs::absolute(staged, ec);
  if (ec) absolute = staged;
  if (sqlite3_compileoption_used("USE_URI") == 0) return absolute.string();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : absolute.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?mode=ro";
}

bool is_damage(const Error& e) {
  const int primary = e.sqlite_code() & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The workspace is being changed inside the caller's transaction; the import's own failures
// are told with this.
class ImportFailure : public TransferError {
 public:
  using TransferError::TransferError;
};

// The last commit of the workspace, read by `reader` (which sees no write of the caller's open
// transaction), into a checked backup in `folder`.
std::string back_up_last_commit(Connection& reader, const fs::path& folder) {
  const bool folder_made = !stat_of(folder);
  if (folder_made) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw ImportFailure("Failed to create backups directory: " + os_cause(ec.value()));
  }
  const fs::path destination = backup_destination(folder);
  try {
    PartialFile copy(destination, "Failed to back up workspace");
    copy_database_into(reader, copy.path());
    {
      Connection written = Connection::open(copy.path(), OpenMode::read_only);
      if (auto problems = integrity_problems(written)) {
        throw ImportFailure("Failed to back up workspace: the backup is not whole: " + *problems);
      }
    }
    if (int error = copy.sync()) {
      throw ImportFailure("Failed to back up workspace: " + os_cause(error));
    }
    if (int error = copy.rename_into_place()) {
      throw ImportFailure("Failed to replace backup: " + os_cause(error));
    }
  } catch (...) {
    if (folder_made) ::rmdir(folder.c_str());  // only while empty
    throw;
  }
  logging::info(kLogTarget, "Workspace backed up to " + path_text(destination));
  return path_text(destination);
}

struct SchemaObject {
  std::string type;
  std::string name;
  std::string sql;
};

std::vector<SchemaObject> schema_objects(Connection& connection, std::string_view schema) {
  std::vector<SchemaObject> objects;
  Statement statement = connection.prepare(
      "SELECT type, name, sql FROM " + quoted_name(schema) +
      ".sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
  while (statement.step()) {
    sqlite3_stmt* row = statement.row().handle();
    const auto text = [&](int column) {
      const unsigned char* value = sqlite3_column_text(row, column);
      return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
    };
    objects.push_back({text(0), text(1), text(2)});
  }
  return objects;
}

// The columns a row copy writes: generated ones are computed again; the rowid of a table that
// has no column for it is kept too, since nothing says no row refers to it.
std::string copied_columns(Connection& connection, const std::string& table) {
  std::vector<std::string> columns;
  bool rowid_alias = false;
  bool rowid_named = false;
  int key_columns = 0;
  {
    Statement statement = connection.prepare(
        "SELECT name, type, pk, hidden FROM pragma_table_xinfo(?, 'staged')");
    statement.bind(1, table);
    while (statement.step()) {
      sqlite3_stmt* row = statement.row().handle();
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
      std::string type = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
      for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (sqlite3_column_int64(row, 2) > 0) {
        ++key_columns;
        rowid_alias = type == "INTEGER";
      }
      std::string lowered = name;
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lowered == "rowid" || lowered == "oid" || lowered == "_rowid_") rowid_named = true;
      if (sqlite3_column_int64(row, 3) == 0) columns.push_back(quoted_name(name));
    }
  }
  Statement without_rowid =
      connection.prepare("SELECT wr FROM pragma_table_list WHERE schema = 'staged' AND name = ?");
  without_rowid.bind(1, table);
  const bool has_rowid = without_rowid.step() &&
                         sqlite3_column_int64(without_rowid.row().handle(), 0) == 0;
  std::string list;
  if (has_rowid && !(key_columns == 1 && rowid_alias) && !rowid_named) list = "rowid";
  for (const std::string& column : columns) list += (list.empty() ? "" : ", ") + column;
  return list;
}

// Inside the caller's write transaction: main becomes what the staged file holds.
void replace_workspace_content(Connection& w, const std::string& identity) {
  const std::vector<SchemaObject> current = schema_objects(w, "main");
  for (const char* type : {"view", "trigger", "table"}) {
    for (const SchemaObject& object : current) {
      if (object.type != type) continue;
      const std::string kind = object.type == "view"      ? "VIEW"
                               : object.type == "trigger" ? "TRIGGER"
                                                          : "TABLE";
      w.execute("DROP " + kind + " IF EXISTS main." + quoted_name(object.name));
    }
  }
  if (schema_has_table(w, "main", "sqlite_sequence")) w.execute("DELETE FROM main.sqlite_sequence");

  const std::vector<SchemaObject> incoming = schema_objects(w, kStagedSchema);
  for (const SchemaObject& object : incoming) {
    if (object.type == "table" && !object.sql.empty()) w.execute(object.sql);
  }
  for (const SchemaObject& object : incoming) {
    if (object.type != "table" || object.sql.empty()) continue;
    const std::string columns = copied_columns(w, object.name);
    w.execute("INSERT INTO main." + quoted_name(object.name) + " (" + columns + ") SELECT " +
              columns + " FROM staged." + quoted_name(object.name));
  }
  // The copy counted the AUTOINCREMENT tables' rows anew; the staged file's counters may be
  // higher (rows deleted there), and must stay so.
  if (schema_has_table(w, kStagedSchema, "sqlite_sequence") &&
      schema_has_table(w, "main", "sqlite_sequence")) {
    w.execute(
        "DELETE FROM main.sqlite_sequence;"
        "INSERT INTO main.sqlite_sequence (name, seq) SELECT name, seq FROM "
        "staged.sqlite_sequence");
  }
  // After the rows: a trigger must not fire on the copy, and an index is built once.
  for (const char* type : {"index", "trigger", "view"}) {
    for (const SchemaObject& object : incoming) {
      if (object.type == type && !object.sql.empty()) w.execute(object.sql);
    }
  }
  for (const char* pragma : {"user_version", "application_id"}) {
    const std::int64_t value =
        staged_integer(w, "PRAGMA staged." + std::string(pragma));
    w.execute("PRAGMA main." + std::string(pragma) + " = " + std::to_string(value));
  }
  // The staged file's identity, committed with its content: a start that stops before it
  // removes the file finds it applied.
  w.execute(
      "CREATE TABLE IF NOT EXISTS main.migration_markers ("
      " name TEXT PRIMARY KEY NOT NULL, applied_at INTEGER NOT NULL)");
  Statement forget = w.prepare("DELETE FROM main.migration_markers WHERE substr(name, 1, ?) = ?");
  forget.bind(1, static_cast<std::int64_t>(kAppliedMarkerPrefix.size()))
      .bind(2, kAppliedMarkerPrefix)
      .run();
  w.prepare("INSERT INTO main.migration_markers (name, applied_at) VALUES (?, ?)")
      .bind_all(std::string(kAppliedMarkerPrefix) + identity, time::now_unix_seconds())
      .run();
}

bool marked_applied(Connection& w, const std::string& identity) {
  if (!schema_has_table(w, "main", "migration_markers")) return false;
  Statement statement = w.prepare("SELECT 1 FROM main.migration_markers WHERE name = ?");
  statement.bind(1, std::string(kAppliedMarkerPrefix) + identity);
  return statement.step();
}

void roll_back(Connection& w) {
  if (!w.in_transaction()) return;
  try {
    w.execute("ROLLBACK");
  } catch (const Error&) {
    // The connection closes next; an open transaction ends with it.
  }
}

}  // namespace

StagedImportResult import_staged_workspace(const fs::path& staged, const fs::path& database,
                                           const fs::path& backups_folder) {
  using Outcome = StagedImportResult::Outcome;
  StagedImportResult result;
  const auto fail = [&](Outcome outcome, std::string error) {
    result.outcome = outcome;
    result.error = std::move(error);
    return result;
  };
  const auto verdict = [&](StagedFileCheck check) {
    result.outcome =
        check.verdict == StagedFileVerdict::set_aside ? Outcome::set_aside : Outcome::not_applied;
    result.error = check.reason;
    result.check = std::move(check);
    return result;
  };

  struct stat info {};
  if (::lstat(staged.c_str(), &info) != 0) return fail(Outcome::not_applied, os_cause(errno));
  if (!S_ISREG(info.st_mode)) {
    return verdict({StagedFileVerdict::set_aside, "it is not a file", kNotAWorkspace});
  }
  const bool had_workspace = stat_of(database).has_value();

  // Both openings before either reads: an opening looks at the file's header with a descriptor
  // of its own, whose close would end the locks the other connection holds.
  std::optional<Connection> reader;
  std::optional<Connection> w;
  try {
    if (had_workspace) reader.emplace(Connection::open(database, OpenMode::read_only));
    w.emplace(Connection::open(database, OpenMode::read_write_create));
    // Read before the staged file joins: a workspace SQLite cannot read is told as such, not
    // as a fault of the staged file.
    w->execute("SELECT COUNT(*) FROM main.sqlite_master");
    // Dropping a table must not delete its rows one by one through the keys first.
    w->execute("PRAGMA foreign_keys = OFF");
  } catch (const Error& e) {
    if (is_damage(e)) return fail(Outcome::workspace_damaged, sql_cause(e));
    return fail(Outcome::not_applied, "the workspace could not be opened: " + sql_cause(e));
  }

  // The staged file, opened once: what is checked is what is copied. A new staging renames
  // its file over the name; the identity taken on both sides of the opening says whether the
  // file opened is the one named.
  std::optional<std::string> identity;
  for (int attempt = 0; attempt < 3 && !identity; ++attempt) {
    const std::optional<std::string> before = staged_identity(staged);
    try {
      w->prepare("ATTACH DATABASE ? AS staged").bind(1, attach_name(staged)).run();
    } catch (const Error& e) {
      return verdict(staged_read_failure(e, staged));
    }
    const std::optional<std::string> after = staged_identity(staged);
    if (before && before == after) {
      identity = before;
    } else {
      w->execute("DETACH DATABASE staged");
    }
  }
  if (!identity) {
    return fail(Outcome::not_applied, "it was replaced by another staging while it was read");
  }
  result.identity = *identity;

  // Checked outside the write lock: nobody writes the staged file, and this opening keeps it.
  const StagedFileCheck check = check_staged_schema(*w, kStagedSchema);
  if (check.verdict != StagedFileVerdict::workspace) return verdict(check);

  // From here no other program commits until this transaction ends.
  try {
    w->execute("BEGIN IMMEDIATE");
    if (marked_applied(*w, *identity)) {
      roll_back(*w);
      result.outcome = Outcome::already_applied;
      return result;
    }
  } catch (const Error& e) {
    roll_back(*w);
    if (is_damage(e)) return fail(Outcome::workspace_damaged, sql_cause(e));
    return fail(Outcome::not_applied, "the workspace could not be locked for the import: " +
                                          sql_cause(e, *w));
  }

  try {
    if (reader) {
      try {
        result.backup_path = back_up_last_commit(*reader, backups_folder);
      } catch (const Error& e) {
        if (is_damage(e)) throw;
        throw ImportFailure("the current workspace could not be backed up: Failed to back up "
                            "workspace: " +
                            sql_cause(e));
      } catch (const ImportFailure& e) {
        throw ImportFailure(std::string("the current workspace could not be backed up: ") +
                            e.what());
      } catch (const TransferError& e) {
        throw ImportFailure(std::string("the current workspace could not be backed up: ") +
                            e.what());
      }
      reader.reset();
    }
    replace_workspace_content(*w, *identity);
    w->execute("COMMIT");
  } catch (const ImportFailure& e) {
    roll_back(*w);
    if (!result.backup_path.empty()) ::unlink(result.backup_path.c_str());
    result.backup_path.clear();
    return fail(Outcome::not_applied, e.what());
  } catch (const Error& e) {
    roll_back(*w);
    if (!result.backup_path.empty()) ::unlink(result.backup_path.c_str());
    result.backup_path.clear();
    if (is_damage(e) && had_workspace) {
      return fail(Outcome::workspace_damaged, sql_cause(e));
    }
    return fail(Outcome::not_applied, sql_cause(e, *w));
  }
  result.outcome = Outcome::applied;
  logging::info(kLogTarget, "Staged workspace written into " + path_text(database));
  return result;
}

int remove_applied_staged_file(const fs::path& staged, const std::string& identity) {
  try {
    StagingLock lock(staged.parent_path());
    if (staged_identity(staged) != identity) return 0;  // a new staging took the name since
    if (::unlink(staged.c_str()) != 0) return errno;
    return 0;
  } catch (const TransferError&) {
    if (staged_identity(staged) != identity) return 0;
    return ::unlink(staged.c_str()) == 0 ? 0 : errno;
  }
}

}  // namespace tamsork_db::workspace
