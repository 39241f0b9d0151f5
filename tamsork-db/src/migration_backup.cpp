/*
 * Copies a database that is about to be migrated into a "backups" folder beside it, then deletes
 * the oldest such copies. backup_before_migration drives the work: it reads the table count and
 * the stored version, turns the stored and current versions into a file name prefix, and writes a
 * copy when no listed file starts with that prefix. The file names thus record which upgrades
 * already have a copy, so labelling, listing and pruning must agree on their form.
 */
#include "tamsork_db/migration_backup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "tamsork_db/logging.hpp"
#include "tamsork_db/sql_literal.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "pre-migrate-";
// Begins with kPrefix too, so a test for kPrefix alone also matches these names; pruning has to
// exclude them explicitly.
constexpr std::string_view kDevPrefix = "pre-migrate-dev-";

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
  // of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
  return buffer;
}

// Writes the copy into a file this call creates with owner-only permissions (the database
// holds secrets), and removes a partly written copy so that it cannot block later backups.
void vacuum_into(Connection& connection, const fs::path& copy) {
  // O_EXCL fails on an existing name, so the cleanup below can delete only a file made here.
  // VACUUM INTO accepts an existing file as long as it is empty.
  int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw BackupError("Failed to back up database: " + std::string(std::strerror(errno)));
  }
  ::close(fd);
  try {
    // SQLite refuses VACUUM inside a transaction, so the connection must have none open.
    connection.execute("VACUUM INTO '" + quote_sql_literal(copy.string()) + "'");
  } catch (const Error& e) {
    std::error_code ec;
    fs::remove(copy, ec);
    throw BackupError("Failed to back up database: " + e.message());
  }
}

}  // namespace

// Gives 0 both when there is no row and when the column cannot be read as an integer; a failing
// prepare or step throws BackupError.
std::int64_t query_integer(Connection& connection, std::string_view sql, std::string_view column) {
  try {
    Statement statement = connection.prepare(sql);
    if (!statement.step()) return 0;
    Row row = statement.row();
    try {
      return row.int64(column);
    } catch (const Error&) {
      return 0;
    }
  } catch (const Error& e) {
    throw BackupError(e.message());
  }
}

std::int64_t read_user_version(Connection& connection) {
  return query_integer(connection, "PRAGMA user_version", "user_version");
}

std::string format_schema_version(std::int64_t version) {
  if (version <= 0) return "unknown";
  // Three decimal digits per part: 1'002'003 gives 1, 1002 % 1000 = 2 and 3, so "1.2.3".
  return std::to_string(version / 1'000'000) + "." + std::to_string((version / 1'000) % 1'000) +
         "." + std::to_string(version % 1'000);
}

std::optional<std::string> backup_label(std::int64_t stored, std::int64_t current) {
  if (stored >= current) return std::nullopt;
  // The closing dash ends the version, so a label for 1.3.1 does not match a copy made for 1.3.10.
  return std::string(kPrefix) + format_schema_version(stored) + "-to-" +
         format_schema_version(current) + "-";
}

std::vector<BackupFile> list_backups(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    throw BackupError("Failed to read backups: " + std::string(std::strerror(errno)));
  }
  std::vector<BackupFile> files;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view raw = entry->d_name;
    // The size test comes first because size() - 3 would wrap around on a shorter name and make
    // substr throw.
    if (raw.size() < 3 || raw.substr(raw.size() - 3) != ".db") continue;
    BackupFile file{utf8::lossy(raw), 0, 0};
    struct stat info {};
    // Uses the raw bytes, as the lossy name may differ from the one on disk. If stat fails the
    // times stay 0, which pruning sorts as very old.
    if (::stat((folder / std::string(raw)).c_str(), &info) == 0) {
      file.mtime_seconds = info.st_mtim.tv_sec;
      file.mtime_nanos = info.st_mtim.tv_nsec;
    }
    files.push_back(std::move(file));
  }
  ::closedir(dir);
  return files;
}

void prune_backups(const fs::path& folder) {
  std::vector<BackupFile> copies;
  for (auto& file : list_backups(folder)) {
    if (starts_with(file.name, kPrefix) && !starts_with(file.name, kDevPrefix)) {
      copies.push_back(std::move(file));
    }
  }
  std::sort(copies.begin(), copies.end(), [](const BackupFile& a, const BackupFile& b) {
    // Newest first, with the name deciding between equal times.
    if (a.mtime_seconds != b.mtime_seconds) return a.mtime_seconds > b.mtime_seconds;
    if (a.mtime_nanos != b.mtime_nanos) return a.mtime_nanos > b.mtime_nanos;
    return a.name > b.name;
  });
  for (std::size_t i = kPreMigrationBackupsKept; i < copies.size(); ++i) {
    fs::path path = folder / copies[i].name;
    std::error_code ec;
    // remove returns false without an error when the file is already gone, so only real deletions
    // are logged; a failed one is passed over.
    if (fs::remove(path, ec) && !ec) {
      logging::info(logging::kMigrationBackup, "Pruned old pre-migration backup " + path.string());
    }
  }
}

std::optional<fs::path> backup_before_migration(Connection& connection,
                                                const fs::path& database_path,
                                                std::int64_t current_version) {
  std::int64_t tables = query_integer(
      connection, "SELECT COUNT(*) AS count FROM sqlite_master WHERE type = 'table'", "count");
  if (tables == 0) return std::nullopt;

  std::int64_t stored = read_user_version(connection);
  auto label = backup_label(stored, current_version);
  if (!label) return std::nullopt;

  fs::path folder = database_path.parent_path() / "backups";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw BackupError("Failed to create backups directory: " + ec.message());

  for (const auto& file : list_backups(folder)) {
    // A repeated attempt at the same upgrade stops here and keeps the earlier copy.
    if (starts_with(file.name, *label)) return std::nullopt;
  }

  fs::path copy = folder / (*label + local_timestamp() + ".db");
  vacuum_into(connection, copy);
  // Runs after the copy succeeded: if vacuum_into throws, no older backup is lost.
  prune_backups(folder);
  return copy;
}

}  // namespace tamsork_db
