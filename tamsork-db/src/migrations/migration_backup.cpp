#include "tamsork_db/migration_backup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "connection/database_files.hpp"
#include "tamsork_db/logging.hpp"
#include "tamsork_db/sql_literal.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_system/quirks.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "pre-migrate-";
constexpr std::string_view kDevPrefix = "pre-migrate-dev-";

// The system's text for an error number; strerror is not safe while other threads run.
std::string os_error_text(int number) { return std::generic_category().message(number); }

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  if (std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local) == 0) buffer[0] = '\0';
  return buffer;
}

BackupError backup_failure(const std::string& prefix, const Error& error) {
  return BackupError(prefix + error.message(), error.is_damaged_file());
}

void sync_path(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw BackupError("Failed to back up database: " + os_error_text(errno));
  int rc = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  if (rc != 0) throw BackupError("Failed to back up database: " + os_error_text(saved));
}

constexpr std::string_view kPartialSuffix = ".partial";

// The temporary files that copies of this process write now. SQLite holds locks on one while
// its copy runs, and a sweep's descriptor of it, closed again, would drop them: the sweep
// passes over these, and a copy enters its file here before SQLite opens it.
std::mutex partials_mutex;
std::set<std::string>& partials_of_this_process() {
  static auto* names = new std::set<std::string>;
  return *names;
}
// SQLite writes the copy through a journal beside it, named after it.
constexpr std::string_view kJournalSuffix = "-journal";

// Removes a temporary file that a killed copy left, and its journal, unless a copy under way
// holds it. The temporary file is opened, or made again when only its journal is left, so that
// no new copy takes its name while the journal goes.
void remove_abandoned_partial_copy(const fs::path& partial, std::vector<std::string>& removed) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // Held until the descriptor below is closed: no copy of this process starts on the file
  // meanwhile.
  const std::lock_guard<std::mutex> ours(partials_mutex);
  if (partials_of_this_process().contains(partial.string())) return;
  bool made_here = false;
  int fd = ::open(partial.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(partial.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    made_here = fd >= 0;
  }
  if (fd < 0) return;
  struct stat held {};
  struct stat named {};
  // Not ours when it is no regular file; and a sweep of another opening may have removed it
  // (and a new copy taken the name) before it was locked here.
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(partial.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
      held.st_dev == named.st_dev) {
    const std::string journal = partial.string() + std::string(kJournalSuffix);
    if (::unlink(journal.c_str()) == 0) removed.push_back(journal);
    if (::unlink(partial.c_str()) == 0 && !made_here) removed.push_back(partial.string());
  }
  ::close(fd);
}

// A copy under way holds an exclusive flock on its temporary file for as long as it writes
// (SQLite's own locks are of another kind and do not meet it). A temporary file that nobody
// holds, and the journal beside it, were left by a copy that was killed: they are removed, so
// a leftover of ours never stands in the way of the next copy nor stays for good.
void remove_stale_partial_copies(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;  // the listing after this reports the folder's failure
  std::set<std::string> partials;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with("." + std::string(kPrefix))) continue;
    if (name.ends_with(kJournalSuffix)) name.remove_suffix(kJournalSuffix.size());
    if (name.ends_with(kPartialSuffix)) partials.emplace(name);
  }
  ::closedir(dir);
  std::vector<std::string> removed;
  for (const auto& name : partials) remove_abandoned_partial_copy(folder / name, removed);
  for (const auto& path : removed) {
    logging::info(logging::kMigrationBackup, "Removed a partial copy left by a crash: " + path);
  }
}

// The temporary file of one copy: a fresh name beside the copy that no listing counts (it
// does not end in ".db"), owner-only (the database holds secrets), locked while it lives.
class PartialCopy {
 public:
  explicit PartialCopy(const fs::path& copy) {
    for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
      std::string name =
          (copy.parent_path() / ("." + copy.filename().string() + ".XXXXXX")).string() +
          std::string(kPartialSuffix);
      const int fd = ::mkostemps(name.data(), static_cast<int>(kPartialSuffix.size()), O_CLOEXEC);
      if (fd < 0) throw BackupError("Failed to back up database: " + os_error_text(errno));
      struct stat held {};
      struct stat named {};
      // A sweep of another opening may have removed the file before it was locked. Nothing
      // opened it through SQLite yet, so its descriptor may still close.
      const std::lock_guard<std::mutex> ours(partials_mutex);
      if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 &&
          ::stat(name.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev) {
        fd_ = fd;
        path_ = name;
        registered_ = name;
        partials_of_this_process().insert(registered_);
      } else {
        ::close(fd);
      }
    }
    if (fd_ < 0) throw BackupError("Failed to back up database: the temporary copy was taken");
  }
  // SQLite has let go of the file by now: the copy's statement ended.
  ~PartialCopy() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
    close();
  }
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;

  const fs::path& path() const { return path_; }
  // Makes what SQLite wrote through its own descriptor durable, through this one: the same
  // file, and no descriptor opened and closed again.
  void sync() {
    if (::fsync(fd_) != 0) throw BackupError("Failed to back up database: " + os_error_text(errno));
  }
  // Called once the file has its final name: nothing is left to remove. The descriptor closes
  // at once, before anything of this process can have found the file by that name.
  void renamed() {
    path_.clear();
    close();
  }

 private:
  void close() {
    if (fd_ < 0) return;
    {
      const std::lock_guard<std::mutex> ours(partials_mutex);
      partials_of_this_process().erase(registered_);
    }
    ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  fs::path path_;
  std::string registered_;
};

// Writes the copy under a temporary name, syncs it and renames it into place without
// replacing anything. A failure removes the temporary file.
void vacuum_into(Connection& connection, const fs::path& copy) {
  PartialCopy temporary(copy);
  try {
    connection.execute("VACUUM INTO '" + quote_sql_literal(temporary.path().string()) + "'");
  } catch (const Error& e) {
    throw backup_failure("Failed to back up database: ", e);
  }
  temporary.sync();
  if (!tamsork::system::quirks::rename_no_replace(temporary.path(), copy)) {
    throw BackupError("Failed to back up database: " + os_error_text(errno));
  }
  temporary.renamed();
  // The new name must survive a crash too.
  sync_path(copy.parent_path(), O_RDONLY | O_DIRECTORY);
}

}  // namespace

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
    throw backup_failure("", e);
  }
}

bool looks_like_database(const fs::path& path) {
  static constexpr char kHeader[] = "SQLite format 3";  // with its terminating NUL: 16 bytes
  // A named pipe in the folder must not hold the opening: never waited for, never read.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // Read through SQLite: a connection of this process may hold the copy (one restoring it), and
  // a descriptor of its own, closed again, would drop that connection's locks.
  detail::SqliteFile file(path);
  char buffer[sizeof kHeader] = {};
  return file.read(buffer, sizeof buffer, 0) && std::memcmp(buffer, kHeader, sizeof buffer) == 0;
}

std::int64_t read_user_version(Connection& connection) {
  return query_integer(connection, "PRAGMA user_version", "user_version");
}

std::string format_schema_version(std::int64_t version) {
  if (version <= 0) return "unknown";
  return std::to_string(version / 1'000'000) + "." + std::to_string((version / 1'000) % 1'000) +
         "." + std::to_string(version % 1'000);
}

std::optional<std::string> backup_label(std::int64_t stored, std::int64_t current) {
  if (stored >= current) return std::nullopt;
  return std::string(kPrefix) + format_schema_version(stored) + "-to-" +
         format_schema_version(current) + "-";
}

std::vector<BackupFile> list_backups(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    throw BackupError("Failed to read backups: " + os_error_text(errno));
  }
  std::vector<BackupFile> files;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view raw = entry->d_name;
    if (raw.size() < 3 || raw.substr(raw.size() - 3) != ".db") continue;
    BackupFile file{utf8::lossy(raw), 0, 0};
    struct stat info {};
    if (::stat((folder / std::string(raw)).c_str(), &info) == 0) {
      file.mtime_seconds = info.st_mtim.tv_sec;
      file.mtime_nanos = info.st_mtim.tv_nsec;
    }
    files.push_back(std::move(file));
  }
  ::closedir(dir);
  return files;
}

void prune_backups(const fs::path& folder, std::string_view keep) {
  std::vector<BackupFile> copies;
  for (auto& file : list_backups(folder)) {
    if (file.name.starts_with(kPrefix) && !file.name.starts_with(kDevPrefix)) {
      copies.push_back(std::move(file));
    }
  }
  std::sort(copies.begin(), copies.end(), [](const BackupFile& a, const BackupFile& b) {
    if (a.mtime_seconds != b.mtime_seconds) return a.mtime_seconds > b.mtime_seconds;
    if (a.mtime_nanos != b.mtime_nanos) return a.mtime_nanos > b.mtime_nanos;
    return a.name > b.name;
  });
  for (std::size_t i = kPreMigrationBackupsKept; i < copies.size(); ++i) {
    // A copy with a time ahead of the clock must not push out the one just made.
    if (!keep.empty() && copies[i].name == keep) continue;
    fs::path path = folder / copies[i].name;
    std::error_code ec;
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
  remove_stale_partial_copies(folder);

  for (const auto& file : list_backups(folder)) {
    // A file that is not a database (an empty one left by a crash of an older build) is no
    // backup, and must not stop every later one.
    if (file.name.starts_with(*label) && looks_like_database(folder / file.name)) {
      return std::nullopt;
    }
  }

  std::string name = *label + local_timestamp() + ".db";
  fs::path copy = folder / name;
  vacuum_into(connection, copy);
  prune_backups(folder, name);
  return copy;
}

}  // namespace tamsork_db
