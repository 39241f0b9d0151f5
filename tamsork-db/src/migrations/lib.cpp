#include "tamsork_db/lib.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tamsork_db/logging.hpp"
#include "tamsork_db/migration_backup.hpp"
#include "tamsork_db/migrations.hpp"
#include "tamsork_db/side_files.hpp"
#include "tamsork_db/wait_budget.hpp"
#include "tamsork_system/home.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Programs that share the file write through a write-ahead log, so their readers never
// block a writer and a writer waits only for the one writer before it. The mode stays in the
// file; a file that cannot take it (a read-only file, a file system without shared memory)
// keeps its mode and the opening goes on.
void use_write_ahead_log(Connection& connection) {
  if (sqlite3_db_readonly(connection.handle(), "main") != 0) return;
  try {
    auto statement = connection.prepare("PRAGMA journal_mode = WAL");
    const std::string mode = statement.step() ? statement.row().text("journal_mode") : "";
    if (mode != "wal") {
      logging::warn(logging::kDb, "The database stays in journal mode " + mode +
                                      "; other programs' readers can hold up its writers");
    }
  } catch (const Error& e) {
    logging::warn(logging::kDb,
                  "Could not switch the database to write-ahead logging: " + e.message());
  }
}

// True when this program may change the file at `path` through `connection`: it asked for
// writing, SQLite opened the file for writing, no look reads it in another user's stead (such a
// connection refuses writes itself), and this program may write the file and make its journal
// or log beside it. Decided once per opening, before anything that could write.
bool may_write_file(Connection& connection, const fs::path& path, OpenMode mode) {
  if (mode == OpenMode::read_only) return false;
  if (sqlite3_db_readonly(connection.handle(), "main") != 0) return false;
  {
    Statement query_only = connection.prepare("PRAGMA query_only");
    if (query_only.step() && query_only.row().int64("query_only") != 0) return false;
  }
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  return ::access(path.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// The opening of a program that may not write the file: it reads the file as it is or refuses
// it, and writes nothing, not even a transaction's lock.
void take_without_writing(Connection& connection, const fs::path& path, OutdatedFile outdated) {
  if (schema_is_current(connection)) return;
  // A later build's file is read as it is: what it lacks, this build cannot add either.
  if (read_user_version(connection) > CURRENT_SCHEMA_VERSION) return;
  const std::vector<std::string> lacking = unread_without_migrating(connection);
  if (lacking.empty() && outdated == OutdatedFile::read_as_it_is) {
    logging::info(logging::kDb,
                  "This program may not write the database; it reads it without migrating");
    return;
  }
  if (!lacking.empty()) {
    logging::warn(logging::kDb, "The database lacks what this build reads: " + joined(lacking));
  }
  throw Error(ErrorKind::connection,
              path.string() +
                  " was written by an earlier version: open it once with a program that may "
                  "write it");
}

}  // namespace

std::int64_t schema_version_from_text(std::string_view version) {
  std::int64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = version.find('.');
    std::string_view part = trim_ascii(version.substr(0, dot));
    std::int64_t value = 0;
    bool ok = !part.empty() && part.size() <= 9;
    for (char c : part) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    parts[i] = ok ? value : 0;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts[0] * 1'000'000 + parts[1] * 1'000 + parts[2];
}

fs::path home_directory() {
  if (auto home = tamsork::system::home::data_home().folder) return *home;
  throw Error::custom("Could not determine home directory");
}

fs::path data_directory() { return home_directory() / ".tamsork"; }

fs::path get_database_path() {
  fs::path folder = data_directory();
  std::error_code ec;
  (void)fs::symlink_status(folder, ec);
  if (ec) {
    std::error_code create_ec;
    fs::create_directories(folder, create_ec);
    if (create_ec) {
      throw Error::custom("Failed to create .tamsork directory: " + create_ec.message());
    }
  }
  return folder / "tamsork.db";
}

Connection init_database() {
  fs::path path;
  try {
    path = get_database_path();
  } catch (const Error& e) {
    throw Error::custom("Failed to get database path: " + e.message());
  }
  return init_database_at(path);
}

Connection init_database_at(const fs::path& database_path) {
  return open_workspace_database(database_path, OpenMode::read_write_create);
}

Connection open_workspace_database(const fs::path& database_path, OpenMode mode,
                                   OutdatedFile outdated) {
  logging::info(logging::kDb,
                "Connecting to database at: sqlite://" + database_path.string() + "?mode=rwc");
  Connection connection = Connection::open(database_path, mode);
  if (!may_write_file(connection, database_path, mode)) {
    {
      WaitBudget budget(connection, std::chrono::milliseconds(Connection::kBusyTimeoutMs));
      take_without_writing(connection, database_path, outdated);
    }
    logging::info(logging::kDb, "Database opened for reading only");
    return connection;
  }
  {
    // One deadline for the backup and the migration together: with a wait per statement, a
    // lock held by another program would cost a full wait for each.
    WaitBudget budget(connection, std::chrono::milliseconds(Connection::kBusyTimeoutMs));
    try {
      if (auto copy = backup_before_migration(connection, database_path, CURRENT_SCHEMA_VERSION)) {
        logging::info(logging::kDb, "Backed up the database before migrating: " + copy->string());
      }
    } catch (const BackupError& e) {
      // Migrating a damaged file could lose what is left of it; stop while it is untouched.
      if (e.damaged_file()) {
        throw Error::custom(
            "The database file is damaged; it was not backed up or migrated and was left as "
            "it was: " +
            std::string(e.what()));
      }
      logging::warn(logging::kDb,
                    std::string("Pre-migration backup failed, migrating anyway: ") + e.what());
    } catch (const std::exception& e) {
      logging::warn(logging::kDb,
                    std::string("Pre-migration backup failed, migrating anyway: ") + e.what());
    }

    logging::info(logging::kDb, "Running database migrations...");
    run_migrations(connection);
    stamp_schema_version(connection);
    use_write_ahead_log(connection);
    share_side_files_as_the_file(database_path);
  }
  logging::info(logging::kDb, "Database initialized successfully");
  return connection;
}

void stamp_schema_version(Connection& connection) {
  try {
    if (read_user_version(connection) < CURRENT_SCHEMA_VERSION) {
      connection.execute("PRAGMA user_version = " + std::to_string(CURRENT_SCHEMA_VERSION));
    }
  } catch (const std::exception& e) {
    logging::warn(logging::kDb,
                  std::string("Failed to record the database version stamp: ") + e.what());
  }
}

}  // namespace tamsork_db
