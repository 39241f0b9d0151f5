#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// A failure of the pre-migration backup; its text is the whole message (no kind prefix). It
// never stops an opening: the opener logs it and migrates anyway.
class BackupError : public std::runtime_error {
 public:
  explicit BackupError(const std::string& text, bool damaged_file = false)
      : std::runtime_error(text), damaged_file_(damaged_file) {}
  // True when SQLite found the database file damaged (or not a database) while copying it;
  // such a file must not be migrated.
  bool damaged_file() const noexcept { return damaged_file_; }

 private:
  bool damaged_file_;
};

// How many pre-migration copies stay after pruning.
inline constexpr std::size_t kPreMigrationBackupsKept = 4;

// One ".db" entry of the backups folder.
struct BackupFile {
  std::string name;            // invalid UTF-8 replaced by U+FFFD
  std::int64_t mtime_seconds;  // 0 when the time cannot be read
  std::int64_t mtime_nanos;
};

// Runs `sql` and reads `column` of the first row as an integer; no row or a value that is not
// an integer gives 0. Throws BackupError with the database's text when the query fails.
std::int64_t query_integer(Connection& connection, std::string_view sql, std::string_view column);

// PRAGMA user_version of the open file.
std::int64_t read_user_version(Connection& connection);

// "1.2.3" for a version above 0, "unknown" otherwise.
std::string format_schema_version(std::int64_t version);

// "pre-migrate-<stored>-to-<current>-" when stored < current, otherwise nullopt.
std::optional<std::string> backup_label(std::int64_t stored, std::int64_t current);

// The ".db" entries of `folder`. Throws BackupError "Failed to read backups: <cause>".
std::vector<BackupFile> list_backups(const std::filesystem::path& folder);

// Deletes all but the newest kPreMigrationBackupsKept pre-migration copies (names beginning
// "pre-migrate-" but not "pre-migrate-dev-"). The copy named `keep`, when given, is never
// deleted: it is the one the current opening has just made. Throws the listing's BackupError.
void prune_backups(const std::filesystem::path& folder, std::string_view keep = {});

// True when the file at `path` can be a copy of a database: it begins with SQLite's header.
// An empty file, or one cut short by a crash, is not.
bool looks_like_database(const std::filesystem::path& path);

// Copies the database into `<database folder>/backups` before an upgrade from an older
// schema version. Returns the copy's path, or nullopt when no copy is needed (empty file,
// version already current, a database copy for this pair of versions already there). The copy
// is written under a temporary name, synced and renamed into place, so a crash never leaves a
// partial file under a copy's name. Throws BackupError.
std::optional<std::filesystem::path> backup_before_migration(
    Connection& connection, const std::filesystem::path& database_path,
    std::int64_t current_version);

}  // namespace tamsork_db
