/*
 * Exports the live database into a single workspace file and examines such a file before its
 * content is used. For an export the data goes through a copy beside the destination: the copy is
 * scrubbed, counted and stamped, then synced and renamed over the destination, while the live
 * database is only read. An inspection opens the file through an UntouchedView, requires a
 * projects table, reads the row counts and the stamp, and may hand the open view on to its caller.
 * Both sides share the counting functions and the single row of workspace_meta, which the export
 * writes and the inspection reads.
 */
#include "tamsork_db/workspace_transfer.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "tamsork_db/lib.hpp"
#include "tamsork_db/logging.hpp"
#include "tamsork_db/sql_literal.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/untouched_view.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/process.hpp"
#include "workspace_files.hpp"

namespace tamsork_db::workspace {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// A stamp field of the wrong type reads as absent, so it costs that field only and not the whole
// inspection. readable_integer follows the same rule.
std::optional<std::string> readable_text(const Row& row, std::string_view column) {
  try {
    return row.opt_text(column);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::type) return std::nullopt;
    throw;
  }
}

std::optional<std::int64_t> readable_integer(const Row& row, std::string_view column) {
  try {
    return row.opt_int64(column);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::type) return std::nullopt;
    throw;
  }
}

// True when `destination` names the live database file or one of its side files, whether
// spelled the same way or reached through links or another spelling.
bool names_live_database(const fs::path& destination, const fs::path& live_path) {
  if (live_path.empty()) return false;  // an in-memory database has no file to overwrite
  const fs::path target = resolved(destination);
  const fs::path live = resolved(live_path);
  // SQLite keeps its log, shared memory and rollback journal beside the database under these
  // suffixes, and overwriting one of them can damage the database as surely as overwriting the
  // file itself. With a live file /data/a.db, a destination of /data/a.db-wal is refused at the
  // second round.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path side = live;
    side += suffix;
    if (target == side || same_file(destination, side)) return true;
  }
  return false;
}

// Returns an empty path when SQLite has no file name for the main database, as with one held in
// memory. The name is copied inside the callback because its memory belongs to the connection.
fs::path live_database_path(const LiveDatabase& live) {
  fs::path path;
  live([&](Connection& c) {
    const char* name = sqlite3_db_filename(c.handle(), "main");
    if (name != nullptr && *name != '\0') path = name;
  });
  return path;
}

}  // namespace

// The returned function holds a reference, so `connection` must outlive it. The work runs at once,
// on the caller's thread.
LiveDatabase live_database(Connection& connection) {
  return [&connection](const std::function<void(Connection&)>& work) { work(connection); };
}

JsonObject serialize_counts(const WorkspaceCounts& counts) {
  JsonObject object = JsonObject::object();
  object["projects"] = counts.projects;
  object["contexts"] = counts.contexts;
  object["notes"] = counts.notes;
  object["tasks"] = counts.tasks;
  return object;
}

// Only real tables count; a view of the same name does not. The count functions and the scrubbing
// ask here first, so that a database lacking a table is handled and does not fail on an SQL error.
bool workspace_table_exists(Connection& connection, std::string_view table) {
  try {
    Statement statement = connection.prepare(
        "SELECT COUNT(*) AS c FROM sqlite_master WHERE type = 'table' AND name = ?");
    statement.bind(1, table);
    return first_integer_or_zero(statement, "c") > 0;
  } catch (const Error& e) {
    throw TransferError("Failed to inspect schema: " + sql_cause(e));
  }
}

// A table name cannot be bound as a parameter, so it is joined into the SQL text and must be a
// fixed name from the code. A missing table counts as 0 rows, which lets files with fewer tables
// be counted too.
std::int64_t count_table_rows(Connection& connection, std::string_view table) {
  if (!workspace_table_exists(connection, table)) return 0;
  try {
    Statement statement = connection.prepare("SELECT COUNT(*) AS c FROM " + std::string(table));
    return first_integer_or_zero(statement, "c");
  } catch (const Error& e) {
    throw TransferError("Failed to count " + std::string(table) + ": " + sql_cause(e));
  }
}

// Notes and tasks are sums over two tables each: 3 rows in session_context_notes and 4 in
// project_notes give notes = 7. The tables are counted by separate queries, so they agree with one
// another only if the caller holds a transaction or nobody else is writing.
WorkspaceCounts count_workspace_rows(Connection& connection) {
  WorkspaceCounts counts;
  counts.projects = count_table_rows(connection, "projects");
  counts.contexts = count_table_rows(connection, "session_contexts");
  counts.notes = count_table_rows(connection, "session_context_notes");
  counts.notes += count_table_rows(connection, "project_notes");
  counts.tasks = count_table_rows(connection, "session_context_tasks");
  counts.tasks += count_table_rows(connection, "project_tasks");
  return counts;
}

// A file that cannot be examined reports 0, so a size of 0 does not prove that the file is empty.
std::uint64_t file_size_or_zero(const fs::path& path) {
  auto info = stat_of(path);
  return info ? static_cast<std::uint64_t>(info->st_size) : 0;
}

// Asks the `hostname` program, with a limit of five seconds so that a hanging call cannot hold up
// an export for long. Its output ends in a line break, hence the trimming. A program that did not
// start, invalid UTF-8 and an empty name all give "unknown", so there is always a text for the NOT
// NULL column source_machine.
std::string source_machine_name() {
  tamsork::system::ProcessOptions options;
  options.time_limit = std::chrono::seconds(5);
  auto result = tamsork::system::run_process("hostname", {}, options);
  if (!result.started || !utf8::is_valid(result.standard_output)) return "unknown";
  std::string name = tamsork_notebook::text::trimmed(result.standard_output);
  return name.empty() ? "unknown" : name;
}

// ---- Export ----

JsonObject serialize_export_result(const WorkspaceExportResult& result) {
  JsonObject object = JsonObject::object();
  object["path"] = result.path;
  object["bytes"] = result.bytes;
  object["counts"] = serialize_counts(result.counts);
  object["exportedAt"] = result.exported_at;
  object["secretsExcluded"] = result.secrets_excluded;
  return object;
}

namespace {

// Steps 5 to 13 of the export, on the copy's own connection: scrubbing, counting, stamping.
// Cleared values are overwritten in place (secure_delete) and the file is compacted at the
// end, so no cleared key or identity survives in free pages.
void scrub_and_stamp(const fs::path& copy_path, bool include_secrets, WorkspaceExportResult& out) {
  // Opened inside a lambda so that the failure can be reworded while the connection still lives to
  // the end of the function. secure_delete is a setting of the connection, so it has to be
  // switched on here, before the first row is cleared.
  Connection copy = [&] {
    try {
      Connection c = Connection::open(copy_path, OpenMode::read_write);
      c.execute("PRAGMA secure_delete = ON");
      return c;
    } catch (const Error& e) {
      throw TransferError("Failed to open workspace snapshot: " + sql_cause(e));
    }
  }();

  // Becomes true only after the delete has run. It stays false when secrets were asked for, and
  // also when the database has no agent_api_keys table.
  out.secrets_excluded = false;
  if (!include_secrets && workspace_table_exists(copy, "agent_api_keys")) {
    try {
      copy.execute("DELETE FROM agent_api_keys");
    } catch (const Error& e) {
      throw TransferError("Failed to scrub saved API keys: " + sql_cause(e));
    }
    out.secrets_excluded = true;
  }

  if (workspace_table_exists(copy, "user_profile")) {
    std::int64_t has_install_id = 0;
    try {
      // An UPDATE that names a missing column fails as a whole, so the column is looked up first;
      // a user_profile without install_id is left unchanged.
      Statement statement = copy.prepare(
          "SELECT COUNT(*) AS count FROM pragma_table_info('user_profile') "
          "WHERE name = 'install_id'");
      has_install_id = first_integer_or_zero(statement, "count");
    } catch (const Error& e) {
      throw TransferError("Failed to inspect user_profile: " + sql_cause(e));
    }
    if (has_install_id > 0) {
      try {
        // This does not depend on `include_secrets`: the identity fields are cleared even in an
        // export that keeps the API keys.
        copy.execute(
            "UPDATE user_profile SET install_id = NULL, supabase_user_id = NULL, email = NULL, "
            "last_activity_ping = NULL");
      } catch (const Error& e) {
        throw TransferError("Failed to scrub install identity: " + sql_cause(e));
      }
    }
  }

  // Counted on the copy and not on the live database, so the numbers describe what the file holds
  // even if the live database has been written to since.
  out.counts = count_workspace_rows(copy);
  out.exported_at = time::now_unix_millis();
  std::string counts_text;
  try {
    counts_text = serialize_counts(out.counts).dump();
  } catch (const std::exception&) {
    // The counts in the stamp are informative, so failing to serialize them does not end the
    // export. "{}" still satisfies the NOT NULL column.
    counts_text = "{}";
  }

  try {
    // The CHECK allows no id but 1, so the table can hold one stamp at most. The live database may
    // already carry this table, and its copy then has it too, hence IF NOT EXISTS.
    copy.execute(
        "CREATE TABLE IF NOT EXISTS workspace_meta ("
        "id INTEGER PRIMARY KEY CHECK (id = 1), "
        "schema_version INTEGER NOT NULL, "
        "app_version TEXT NOT NULL, "
        "exported_at INTEGER NOT NULL, "
        "source_machine TEXT NOT NULL, "
        "counts TEXT NOT NULL)");
  } catch (const Error& e) {
    throw TransferError("Failed to create workspace metadata: " + sql_cause(e));
  }

  const std::string machine = source_machine_name();
  try {
    // OR REPLACE overwrites a stamp that came along with the copied database, which would
    // otherwise collide on id 1. The values are bound by position and must keep the order of the
    // column list.
    copy.prepare(
            "INSERT OR REPLACE INTO workspace_meta "
            "(id, schema_version, app_version, exported_at, source_machine, counts) "
            "VALUES (1, ?, ?, ?, ?, ?)")
        .bind_all(static_cast<std::int64_t>(kWorkspaceFileFormat), std::string(kReleaseVersion),
                  out.exported_at, machine, counts_text)
        .run();
  } catch (const Error& e) {
    throw TransferError("Failed to stamp workspace metadata: " + sql_cause(e));
  }

  try {
    // Has to come after all other writes, as rows deleted or replaced later would leave free space
    // again. SQLite refuses VACUUM inside a transaction, so the statements above must not be
    // wrapped in one that is still open here.
    copy.execute("VACUUM");
  } catch (const Error& e) {
    throw TransferError("Failed to compact workspace snapshot: " + sql_cause(e));
  }
}

}  // namespace

// Until the final rename nothing touches an existing file at `destination`; all the work happens
// on the partial file beside it. `live` is used only to learn the database's path and to take the
// snapshot, so the slower scrubbing does not hold the live connection.
WorkspaceExportResult write_workspace_snapshot(const LiveDatabase& live,
                                               const fs::path& destination, bool include_secrets) {
  const std::string destination_text = path_text(destination);
  // Tested before any folder or file is created. The rename at the end would otherwise put the
  // scrubbed copy in the place of the database in use.
  if (names_live_database(destination, live_database_path(live))) {
    throw TransferError("Refusing to export over the live workspace database: " + destination_text);
  }

  // 1. The destination folder.
  const fs::path parent = destination.parent_path();
  // A bare file name has an empty parent path and means the current folder, so there is nothing to
  // create.
  if (!parent.empty() && !stat_of(parent)) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw TransferError("Failed to create destination directory: " + os_cause(ec.value()));
  }

  // 2. A folder at the destination cannot be replaced by a file; an existing file is replaced
  // only by the rename at the end, so a failed export leaves it as it was.
  struct stat existing {};
  // lstat looks at the entry itself and not at what a link points to. A link to a folder passes,
  // because a rename replaces the link and does not follow it.
  if (::lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    throw TransferError("Failed to overwrite existing file: " + os_cause(EISDIR));
  }

  // 3. The snapshot, into a new file beside the destination.
  PartialFile copy(destination, "Failed to snapshot workspace");
  try {
    live([&](Connection& c) {
      // VACUUM INTO writes one consistent copy, including committed changes that are still in the
      // write-ahead log, which copying the file alone would miss. It accepts only a target that is
      // missing or empty. The path stands inside an SQL string, so a quote in it must be escaped:
      // it's.db has to appear as 'it''s.db'.
      c.execute("VACUUM INTO '" + quote_sql_literal(copy.path().string()) + "'");
    });
  } catch (const Error& e) {
    throw TransferError("Failed to snapshot workspace: " + sql_cause(e));
  }
  logging::info(kLogTarget, "Workspace snapshot written to " + destination_text);

  WorkspaceExportResult result;
  // The connection opened in here is closed again on return, so SQLite has finished with the copy
  // before it is synced and renamed.
  scrub_and_stamp(copy.path(), include_secrets, result);

  // The content must be on disk before the name changes. In the other order a crash could leave
  // the destination's name on an incomplete file, with the earlier file already gone.
  if (int error = copy.sync()) {
    throw TransferError("Failed to snapshot workspace: " + os_cause(error));
  }
  if (int error = copy.rename_into_place()) {
    throw TransferError("Failed to overwrite existing file: " + os_cause(error));
  }

  result.path = destination_text;
  // Measured after the rename, so it is the size of the scrubbed and compacted file and not that
  // of the first snapshot.
  result.bytes = file_size_or_zero(destination);
  return result;
}

// ---- Inspection ----

JsonObject serialize_file_info(const WorkspaceFileInfo& info) {
  JsonObject object = JsonObject::object();
  object["path"] = info.path;
  object["bytes"] = info.bytes;
  object["counts"] = serialize_counts(info.counts);
  object["schemaVersion"] = info.schema_version ? JsonObject(*info.schema_version) : JsonObject();
  object["appVersion"] = info.app_version ? JsonObject(*info.app_version) : JsonObject();
  object["exportedAt"] = info.exported_at ? JsonObject(*info.exported_at) : JsonObject();
  object["sourceMachine"] = info.source_machine ? JsonObject(*info.source_machine) : JsonObject();
  object["hasMeta"] = info.has_meta;
  object["targetIsPopulated"] = info.target_is_populated;
  return object;
}

// For callers that need the description only: the kept view sits in a local variable, so the file
// is closed again when this returns.
WorkspaceFileInfo read_workspace_file_info(const fs::path& path, const LiveDatabase& live) {
  std::optional<UntouchedView> closed_at_return;
  return read_workspace_file_info_keeping(path, live, closed_at_return);
}

// The projects table decides whether a file is a workspace. The stamp is optional: without the
// table or its row, `has_meta` is not set here and the version, date and machine stay unset, but
// the counts are still filled in.
void detail::describe_workspace(Connection& file, WorkspaceFileInfo& info) {
  if (!workspace_table_exists(file, "projects")) {
    throw TransferError("This file is not a Tamsork workspace (no projects table).");
  }
  info.counts = count_workspace_rows(file);
  if (workspace_table_exists(file, "workspace_meta")) {
    try {
      Statement statement = file.prepare(
          "SELECT schema_version, app_version, exported_at, source_machine "
          "FROM workspace_meta WHERE id = 1");
      if (statement.step()) {
        const Row row = statement.row();
        info.has_meta = true;
        auto version = readable_integer(row, "schema_version");
        // The range is checked before narrowing because the cast would wrap: 4294967297 would come
        // out as format 1.
        if (version && *version >= INT32_MIN && *version <= INT32_MAX) {
          info.schema_version = static_cast<std::int32_t>(*version);
        }
        info.app_version = readable_text(row, "app_version");
        info.exported_at = readable_integer(row, "exported_at");
        info.source_machine = readable_text(row, "source_machine");
      }
    } catch (const Error& e) {
      throw TransferError("Failed to read workspace metadata: " + sql_cause(e));
    }
  }
}

// A file passes if its version is equal to or lower than this build's, or if it states none, as
// with a database that was never stamped.
void detail::refuse_newer_format(const WorkspaceFileInfo& info) {
  if (info.schema_version && *info.schema_version > kWorkspaceFileFormat) {
    throw TransferError("This workspace was exported by a newer version of Tamsork (format v" +
                        std::to_string(*info.schema_version) + ", this build reads v" +
                        std::to_string(kWorkspaceFileFormat) + "). Update Tamsork and try again.");
  }
}

// On success `kept` holds the open view, so a caller can go on to copy exactly what was checked
// here. When the check throws, nothing has been put into `kept` by this function.
WorkspaceFileInfo detail::read_workspace_file_info_keeping(const fs::path& path,
                                                           const LiveDatabase& live,
                                                           std::optional<UntouchedView>& kept) {
  const std::string text = path_text(path);
  if (!stat_of(path)) throw TransferError("File not found: " + text);

  WorkspaceFileInfo info;
  {
    // The file is looked at as it stands, with what a writer that died left in its log, and
    // left as it was. The live database itself is open in this process already.
    const bool live_file = same_file(path, live_database_path(live));
    std::optional<UntouchedView> view;
    try {
      // A failed copy of the log is reported in its own words, apart from the message that the
      // file is not readable, so a sound file is not called broken for lack of a copy.
      view.emplace(UntouchedView::open(path, live_file));
    } catch (const LookCopyError& e) {
      // The file may be sound: what failed is the copy that reading its log needs.
      throw TransferError(e.message());
    } catch (const Error& e) {
      throw TransferError("Not a readable SQLite file: " + sql_cause(e));
    }
    Connection& file = view->connection();
    // One read for the whole check, and for the copy a staging takes from the kept view: a
    // program that holds the file may write meanwhile.
    try {
      // A plain BEGIN in SQLite takes no read snapshot yet; the first query in describe_workspace
      // does. From then on the counts and the stamp come from the same state. The transaction is
      // left open on purpose and travels with a kept view.
      file.execute("BEGIN");
    } catch (const Error& e) {
      throw TransferError("Not a readable SQLite file: " + sql_cause(e));
    }
    describe_workspace(file, info);
    info.path = text;
    info.bytes = file_size_or_zero(path);

    // This asks the live database and not the file: it tells whether there are projects already on
    // the receiving side.
    live([&](Connection& c) { info.target_is_populated = count_table_rows(c, "projects") > 0; });

    // A format that is too new is not kept, so its view closes at the end of this block, before
    // refuse_newer_format throws. `file` refers into the view and must not be used after the move.
    if (!info.schema_version || *info.schema_version <= kWorkspaceFileFormat) {
      kept.emplace(std::move(*view));
    }
  }  // the file's connection is closed here unless it is kept, whichever way the check ends

  refuse_newer_format(info);
  return info;
}

}  // namespace tamsork_db::workspace
