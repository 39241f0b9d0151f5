// The data folder, workspace backups, the staged import and its report.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>
#include <set>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <utility>
#include <vector>

#include "tamsork_db/logging.hpp"
#include "tamsork_db/sql_literal.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/home.hpp"
#include "workspace_files.hpp"

namespace tamsork_db::workspace {

namespace fs = std::filesystem;
using namespace detail;

fs::path app_home_dir() {
  auto home = tamsork::system::home::home_or_profile_as_set();
  if (!home) throw TransferError("Could not determine home directory");
  return fs::path(*home) / ".tamsork";
}

namespace {

// The folders of `folder`'s path that do not exist yet, outermost first.
std::vector<fs::path> missing_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path path = folder; !path.empty() && !stat_of(path); path = path.parent_path()) {
    missing.insert(missing.begin(), path);
    if (path == path.parent_path()) break;
  }
  return missing;
}

void make_backups_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw TransferError("Failed to create backups directory: " + os_cause(ec.value()));
}

// The folders a backup had to make, removed again (while empty) unless the backup is kept: a
// failed backup leaves no empty backups folder behind.
class FoldersOfThisBackup {
 public:
  explicit FoldersOfThisBackup(const fs::path& folder) : made_(missing_folders(folder)) {}
  FoldersOfThisBackup(const FoldersOfThisBackup&) = delete;
  FoldersOfThisBackup& operator=(const FoldersOfThisBackup&) = delete;
  ~FoldersOfThisBackup() {
    if (kept_) return;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
  }
  void keep() { kept_ = true; }

 private:
  std::vector<fs::path> made_;
  bool kept_ = false;
};

// A backup whose source SQLite finds damaged: only a copy of its bytes can be taken.
class DamagedSource : public TransferError {
 public:
  using TransferError::TransferError;
};

// backup_workspace_db into `folder`.
std::string backup_into(const LiveDatabase& live, const fs::path& folder) {
  FoldersOfThisBackup made(folder);
  if (!stat_of(folder)) make_backups_folder(folder);
  const fs::path destination = backup_destination(folder);
  const std::string destination_text = path_text(destination);
  {
    PartialFile copy(destination, "Failed to back up workspace");
    std::optional<Error> failure;
    std::string cause;
    try {
      live([&](Connection& c) {
        try {
          c.execute("VACUUM INTO '" + quote_sql_literal(copy.path().string()) + "'");
        } catch (const Error& e) {
          failure = e;
          cause = sql_cause(e, c);
        }
      });
    } catch (const Error& e) {
      failure = e;
      cause = sql_cause(e);
    }
    if (failure) {
      const int primary = failure->sqlite_code() & 0xff;
      if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        throw DamagedSource("Failed to back up workspace: " + cause);
      }
      throw TransferError("Failed to back up workspace: " + cause);
    }
    if (int error = copy.sync())
      throw TransferError("Failed to back up workspace: " + os_cause(error));
    // A backup of the same second is replaced by this one.
    if (int error = copy.rename_into_place()) {
      throw TransferError("Failed to replace backup: " + os_cause(error));
    }
  }
  made.keep();
  logging::info(kLogTarget, "Workspace backed up to " + destination_text);
  return destination_text;
}

// Copies the bytes of `from` into the partial file; 0 or the error number.
int copy_bytes(const fs::path& from, PartialFile& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return errno;
  int error = 0;
  std::vector<char> buffer(1 << 16);
  while (error == 0) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(to.fd(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) done += w;
    }
  }
  ::close(in);
  return error;
}

// The bytes of a database SQLite cannot read, with its log, as they are: the best backup there
// is of a damaged workspace.
std::string backup_bytes_into(const fs::path& database, const fs::path& folder) {
  FoldersOfThisBackup made(folder);
  if (!stat_of(folder)) make_backups_folder(folder);
  const fs::path destination = backup_destination(folder);
  const auto place = [](const fs::path& from, const fs::path& to) {
    PartialFile copy(to, "Failed to back up workspace");
    int error = copy_bytes(from, copy);
    if (error == 0) error = copy.sync();
    if (error != 0) throw TransferError("Failed to back up workspace: " + os_cause(error));
    if (int failed = copy.rename_into_place()) {
      throw TransferError("Failed to replace backup: " + os_cause(failed));
    }
  };
  const fs::path log = database.native() + "-wal";
  if (stat_of(log)) place(log, destination.native() + "-wal");
  place(database, destination);
  made.keep();
  const std::string destination_text = path_text(destination);
  logging::info(kLogTarget, "Workspace backed up to " + destination_text);
  return destination_text;
}

}  // namespace

fs::path detail::backup_destination(const fs::path& folder) {
  const std::string stamp = time::format_local(time::now_unix_seconds(), "%Y%m%d-%H%M%S");
  return folder / ("tamsork-" + stamp + ".db");
}

fs::path ensure_backups_dir() {
  const fs::path folder = app_home_dir() / "backups";
  if (!stat_of(folder)) make_backups_folder(folder);
  return folder;
}

std::string backup_workspace_db(const LiveDatabase& live) {
  return backup_into(live, app_home_dir() / "backups");
}

std::string backup_database_file(const fs::path& database, const fs::path& backups_folder) {
  try {
    std::optional<Connection> current;
    try {
      current.emplace(Connection::open(database, OpenMode::read_write));
    } catch (const Error& e) {
      const int primary = e.sqlite_code() & 0xff;
      if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) {
        throw TransferError("Failed to back up workspace: " + sql_cause(e));
      }
      throw DamagedSource("Failed to back up workspace: " + sql_cause(e));
    }
    std::string path = backup_into(live_database(*current), backups_folder);
    // The log is folded into the file and emptied, so that the caller may remove the side
    // files without losing a write; a program still reading or writing keeps it.
    try {
      Statement checkpoint = current->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
      if (first_integer_or_zero(checkpoint, "busy") != 0) {
        throw TransferError(
            "Failed to back up workspace: another program holds its log open (database is "
            "locked)");
      }
    } catch (const Error& e) {
      throw TransferError("Failed to back up workspace: " + sql_cause(e));
    }
    return path;
  } catch (const DamagedSource&) {
    return backup_bytes_into(database, backups_folder);
  }
}

namespace {

// The part of a file name after its last dot; none for a name whose only dot leads it.
bool has_db_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "db") == 0;
}

}  // namespace

std::vector<BackupEntry> list_workspace_backups() {
  const fs::path folder = ensure_backups_dir();
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) throw TransferError("Failed to read backups: " + os_cause(errno));
  std::vector<BackupEntry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;  // the end, or an entry that cannot be read
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !has_db_extension(name)) continue;
    const fs::path path = folder / name;
    BackupEntry item;
    item.path = path_text(path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
      item.bytes = static_cast<std::uint64_t>(info.st_size);
      if (info.st_mtim.tv_sec >= 0) {
        item.created_at =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
      }
    }
    entries.push_back(std::move(item));
  }
  ::closedir(listing);
  std::stable_sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) {
    return a.created_at > b.created_at;
  });
  return entries;
}

JsonObject serialize_backup_list(const std::vector<BackupEntry>& entries) {
  JsonObject array = JsonObject::array();
  for (const auto& entry : entries) {
    JsonObject object = JsonObject::object();
    object["path"] = entry.path;
    object["bytes"] = entry.bytes;
    object["createdAt"] = entry.created_at;
    array.push_back(std::move(object));
  }
  return array;
}

// ---- Staged import ----

namespace {

bool same_counts(const WorkspaceCounts& a, const WorkspaceCounts& b) {
  return a.projects == b.projects && a.contexts == b.contexts && a.notes == b.notes &&
         a.tasks == b.tasks;
}

// "1 notebook, 2 contexts, 0 notes, 5 tasks", as the import screen words them.
std::string counts_text(const WorkspaceCounts& counts) {
  const auto part = [](std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return part(counts.projects, "notebook", "notebooks") + ", " +
         part(counts.contexts, "context", "contexts") + ", " + part(counts.notes, "note", "notes") +
         ", " + part(counts.tasks, "task", "tasks");
}

// Checks the copy as it lies on disk before it may take the staged name: whole by SQLite's
// integrity check, a workspace of a format this build reads, holding what the person was shown
// and confirmed. Throws TransferError with the reason; gives the copy's counts.
WorkspaceCounts check_staged_copy(const fs::path& copy_path, const WorkspaceCounts& confirmed) {
  WorkspaceFileInfo copied;
  try {
    Connection copy = Connection::open(copy_path, OpenMode::read_only);
    if (auto problems = integrity_problems(copy)) {
      throw TransferError(
          "This file is damaged, so nothing was staged. SQLite's integrity check found: " +
          *problems);
    }
    describe_workspace(copy, copied);
  } catch (const Error& e) {
    throw TransferError("Failed to stage workspace: " + sql_cause(e));
  }
  refuse_newer_format(copied);
  if (!same_counts(copied.counts, confirmed)) {
    throw TransferError("This file has changed since you looked inside it: it now holds " +
                        counts_text(copied.counts) + ", not the " + counts_text(confirmed) +
                        " you confirmed. Nothing was staged.");
  }
  return copied.counts;
}

// A backup taken for a staging that then failed is removed again, with the backups folder
// when the backup made it: the staging leaves nothing. One that replaced a backup of the same
// second made before the staging began stays.
class BackupOfThisStaging {
 public:
  BackupOfThisStaging(std::string path, const std::set<std::string>& earlier, bool folder_made)
      : path_(std::move(path)),
        made_(stat_of(path_)),
        kept_(earlier.contains(path_)),
        folder_made_(folder_made) {}
  BackupOfThisStaging(const BackupOfThisStaging&) = delete;
  BackupOfThisStaging& operator=(const BackupOfThisStaging&) = delete;
  ~BackupOfThisStaging() {
    if (kept_) return;
    // Only this staging's own file: another staging's backup of the same second may have
    // taken the name since.
    const auto now = stat_of(path_);
    if (made_ && now && now->st_dev == made_->st_dev && now->st_ino == made_->st_ino) {
      ::unlink(path_.c_str());
    }
    if (folder_made_) ::rmdir(fs::path(path_).parent_path().c_str());  // only while empty
  }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  std::optional<struct stat> made_;
  bool kept_ = false;
  bool folder_made_ = false;
};

}  // namespace

JsonObject serialize_stage_result(const WorkspaceStageResult& result) {
  JsonObject object = JsonObject::object();
  object["backupPath"] = result.backup_path;
  object["counts"] = serialize_counts(result.counts);
  return object;
}

namespace {

// The keys the start adds once it has dealt with the staged file.
constexpr const char* kOutcomeKey = "outcome";
constexpr const char* kDetailKey = "detail";
constexpr const char* kFileKey = "file";

JsonObject report_object(const WorkspaceImportReport& report) {
  JsonObject object = JsonObject::object();
  object["importedAt"] = report.imported_at;
  object["backupPath"] = report.backup_path;
  if (report.outcome) {
    object[kOutcomeKey] = *report.outcome;
    object[kDetailKey] = report.detail;
    object[kFileKey] = report.file;
  }
  return object;
}

}  // namespace

std::string import_report_text(const WorkspaceImportReport& report) {
  return report_object(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<WorkspaceImportReport> parse_import_report(std::string_view text) {
  int imported_at_keys = 0;
  int backup_path_keys = 0;
  // Counts the report's own keys, so a repeated one is caught (the parser keeps the last).
  auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && value.is_string()) {
      const auto& key = value.get_ref<const std::string&>();
      if (key == "importedAt") ++imported_at_keys;
      if (key == "backupPath") ++backup_path_keys;
    }
    return true;
  };
  nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), count_keys, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  if (imported_at_keys != 1 || backup_path_keys != 1) return std::nullopt;
  const auto& imported_at = parsed.at("importedAt");
  const auto& backup_path = parsed.at("backupPath");
  if (!backup_path.is_string()) return std::nullopt;
  WorkspaceImportReport report;
  if (imported_at.is_number_integer() && !imported_at.is_number_unsigned()) {
    report.imported_at = imported_at.get<std::int64_t>();
  } else if (imported_at.is_number_unsigned() &&
             imported_at.get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    report.imported_at = static_cast<std::int64_t>(imported_at.get<std::uint64_t>());
  } else {
    return std::nullopt;
  }
  report.backup_path = backup_path.get<std::string>();
  if (parsed.contains(kOutcomeKey)) {
    const auto& outcome = parsed.at(kOutcomeKey);
    const auto detail = parsed.find(kDetailKey);
    const auto file = parsed.find(kFileKey);
    if (!outcome.is_string() || detail == parsed.end() || !detail->is_string() ||
        file == parsed.end() || !file->is_string()) {
      return std::nullopt;
    }
    report.outcome = outcome.get<std::string>();
    report.detail = detail->get<std::string>();
    report.file = file->get<std::string>();
  }
  return report;
}

JsonObject serialize_import_report(const std::optional<WorkspaceImportReport>& report) {
  if (!report) return JsonObject();
  return report_object(*report);
}

fs::path last_import_report_path() { return app_home_dir() / std::string(kImportReportName); }

namespace {

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

}  // namespace

WorkspaceStageResult stage_workspace_import(const fs::path& path, const LiveDatabase& live,
                                            const WorkspaceCounts& confirmed) {
  // The moment of confirmation, which orders stagings that run at once.
  timespec confirmed_at{};
  ::clock_gettime(CLOCK_REALTIME, &confirmed_at);

  // 1. The file must be a workspace of a format this build reads.
  std::optional<UntouchedView> view;
  read_workspace_file_info_keeping(path, live, view);

  // The staged file as its own source would be replaced while it is read: refused before
  // anything is written. Without a data folder nothing can be staged.
  const fs::path staged = app_home_dir() / std::string(kStagedImportName);
  sweep_dead_stagings(staged.parent_path());
  if (same_file(path, staged) || resolved(path) == resolved(staged)) {
    throw TransferError("Cannot stage the pending import itself: " + path_text(path));
  }

  // 2. The copy, made by SQLite inside one read of the file, under a temporary name beside the
  // staged one. A look at a file that nobody held took no lock; a program may start writing it
  // since, so the copy reads through an ordinary opening, whose lock or snapshot keeps that
  // program's writes out of it. Where such an opening cannot read the file (a log that would
  // have to be made where nothing may be written, a writer's leftovers that only a writer may
  // roll back), the look's own read is copied; the check below stands guard either way.
  if (!stat_of(staged.parent_path())) {
    std::error_code ec;
    fs::create_directories(staged.parent_path(), ec);
    if (ec) throw TransferError("Failed to stage workspace: " + os_cause(ec.value()));
  }
  PartialFile copy(staged, "Failed to stage workspace");
  try {
    // Declared after the look's view and gone before it: closing the view's file must not end
    // this connection's lock.
    std::optional<Connection> locked;
    if (view->reads_file_alone()) {
      try {
        locked.emplace(Connection::open(path, OpenMode::read_only));
        locked->execute("BEGIN");
        locked->execute("SELECT COUNT(*) FROM sqlite_master");
      } catch (const Error& e) {
        const int primary = e.sqlite_code() & 0xff;
        if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY) throw;
        locked.reset();
      }
    }
    copy_database_into(locked ? *locked : view->connection(), copy.path());
  } catch (const Error& e) {
    const int primary = e.sqlite_code() & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
      throw TransferError("This file is damaged, so nothing was staged. SQLite could not copy it: " +
                          sql_cause(e));
    }
    throw TransferError("Failed to stage workspace: " + sql_cause(e));
  }
  view.reset();

  // 3. The copy must be whole and hold what the person confirmed.
  const WorkspaceCounts counts = check_staged_copy(copy.path(), confirmed);

  // From here under the staging lock, in the order of confirmation: once a staging confirmed
  // later has put its file in place (stamped with that moment), this one stages nothing and
  // takes no backup (whose name might be that of the later one's, made in the same second).
  StagingLock lock(staged.parent_path());
  const auto placed = stat_of(staged);
  if (placed && earlier(confirmed_at, placed->st_mtim)) {
    throw TransferError(
        "Another import, confirmed after this one, was staged while this one was being "
        "prepared; that one will be applied, and this one was not staged.");
  }

  // 4. A backup of the workspace that the import will replace.
  std::set<std::string> earlier_backups;
  const bool backups_folder_made = !stat_of(app_home_dir() / "backups");
  if (!backups_folder_made) {
    for (const BackupEntry& entry : list_workspace_backups()) earlier_backups.insert(entry.path);
  }
  BackupOfThisStaging backup(backup_workspace_db(live), earlier_backups, backups_folder_made);

  // 5. The copy is made durable and takes the staged name: one rename replaces an earlier
  // staging, so at every moment one of the two is staged.
  const timespec stamp[2] = {confirmed_at, confirmed_at};
  if (::futimens(copy.fd(), stamp) != 0) {
    throw TransferError("Failed to stage workspace: " + os_cause(errno));
  }
  if (int error = copy.sync()) throw TransferError("Failed to stage workspace: " + os_cause(error));
  if (int error = copy.rename_into_place()) {
    if (error == EISDIR || error == ENOTEMPTY || error == EEXIST) {
      throw TransferError("Failed to clear previous staged import: " + os_cause(error));
    }
    throw TransferError("Failed to stage workspace: " + os_cause(error));
  }
  backup.keep();

  // 6. to 9. The report, matching the staged file; a report that cannot be written leaves the
  // import staged.
  const WorkspaceImportReport report{time::now_unix_millis(), backup.path()};
  const fs::path report_path = last_import_report_path();
  (void)tamsork::system::replace_file_contents(report_path.string(), import_report_text(report),
                                               0600);

  logging::info(kLogTarget, "Workspace import staged at " + path_text(staged));
  return {backup.path(), counts};
}

std::optional<WorkspaceImportReport> take_last_import_report() {
  const fs::path path = app_home_dir() / std::string(kImportReportName);
  if (!stat_of(path)) return std::nullopt;
  std::string cause;
  auto text = tamsork::system::read_utf8_file(path.string(), cause);
  if (!text) throw TransferError("Failed to read report: " + cause);
  (void)::unlink(path.c_str());  // handed over once, whether or not it can be read as a report
  return parse_import_report(*text);
}

StagedFileCheck check_staged_file(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return {StagedFileVerdict::unreadable, os_cause(errno), {}};
  }
  if (!S_ISREG(info.st_mode)) {
    return {StagedFileVerdict::set_aside, "it is not a file", kNotAWorkspace};
  }
  std::optional<Connection> file;
  try {
    file.emplace(Connection::open(path, OpenMode::read_only));
  } catch (const Error& e) {
    return staged_read_failure(e, path);
  }
  return check_staged_schema(*file, "main");
}

}  // namespace tamsork_db::workspace
