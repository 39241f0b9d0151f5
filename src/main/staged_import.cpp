#include "main/staged_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "base/app_log.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;
namespace workspace = tamsork_db::workspace;

std::string os_error(int code) {
  if (code == EFBIG) {
    return "the file is larger than this system allows (os error " + std::to_string(EFBIG) + ")";
  }
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string text_of(const fs::path& path) { return tamsork_db::utf8::lossy(path.string()); }

// Copies `from` to a new file beside `to` and renames it over `to`; the old file stays
// untouched until the rename. The temporary is named as the transfer's partial files are, so
// what a start killed here leaves is swept like theirs. Returns the error text, or an empty
// text on success.
std::string copy_into_place(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return os_error(errno);
  const fs::path temporary = to.parent_path() / ("." + to.filename().string() + "." +
                                                 std::to_string(::getpid()) + "-import.partial");
  int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    int code = errno;
    ::close(in);
    return os_error(code);
  }
  std::string error;
  char buffer[1 << 16];
  while (error.empty()) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = os_error(errno);
      break;
    }
    for (ssize_t done = 0; done < n && error.empty();) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) error = os_error(errno);
      if (w > 0) done += w;
    }
  }
  if (error.empty() && ::fsync(out) != 0) error = os_error(errno);
  ::close(in);
  if (::close(out) != 0 && error.empty()) error = os_error(errno);
  if (error.empty() && ::rename(temporary.c_str(), to.c_str()) != 0) error = os_error(errno);
  if (!error.empty()) ::unlink(temporary.c_str());
  return error;
}

void remove_side_files(const fs::path& database) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path side = database;
    side += suffix;
    ::unlink(side.c_str());  // a side file that cannot be removed is passed over
  }
}

// The report the page shows after this start: the staging's, with what became of its file.
class ImportReport {
 public:
  ImportReport(const fs::path& data_folder, const fs::path& staged)
      : path_(data_folder / std::string(workspace::kImportReportName)) {
    std::string cause;
    if (auto text = system::read_utf8_file(path_.string(), cause)) {
      if (auto staging = workspace::parse_import_report(*text)) report_ = *staging;
    }
    if (report_.imported_at == 0) {
      // Staged without a report of its own (or one that cannot be read): the file's time.
      struct stat info {};
      if (::lstat(staged.c_str(), &info) == 0) {
        report_.imported_at =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
      }
    }
  }

  void write(std::string_view outcome, std::string detail, const fs::path& file) {
    report_.outcome = std::string(outcome);
    report_.detail = std::move(detail);
    report_.file = file.empty() ? std::string() : text_of(file);
    if (int error = system::replace_file_contents(path_.string(),
                                                  workspace::import_report_text(report_), 0600)) {
      app_log::warn(app_log::kWorkspaceTransfer,
                    "Failed to write the import report " + text_of(path_) + ": " + os_error(error));
    }
  }

  void set_backup(std::string path) { report_.backup_path = std::move(path); }

 private:
  fs::path path_;
  workspace::WorkspaceImportReport report_;
};

// Moves a staged entry that is no workspace out of the way, so it is neither applied nor
// checked again at every start; the person is told where it lies.
void set_aside(const fs::path& staged, const std::string& reason, std::string_view label,
               ImportReport& report) {
  fs::path aside = staged;
  aside += "." + std::string(label) + "-" + std::to_string(std::time(nullptr));
  if (::rename(staged.c_str(), aside.c_str()) == 0) {
    app_log::warn(app_log::kWorkspaceTransfer,
                  "Staged workspace import set aside (keeping current workspace): " + reason +
                      "; it was moved aside to " + aside.string());
    report.write(workspace::kImportSetAside, reason, aside);
    return;
  }
  const std::string error = os_error(errno);
  app_log::warn(app_log::kWorkspaceTransfer,
                "Staged workspace import not applied (keeping current workspace): " + reason +
                    "; it could not be moved aside (" + error + ")");
  report.write(workspace::kImportNotApplied, reason + "; it could not be moved aside: " + error,
               staged);
}

void not_applied(const fs::path& staged, const std::string& cause, ImportReport& report) {
  app_log::warn(app_log::kWorkspaceTransfer,
                "Failed to apply staged workspace import (keeping current workspace; it stays "
                "staged): " +
                    cause);
  report.write(workspace::kImportNotApplied, cause, staged);
}

// The import is in place; the staged file must not be applied again at the next start (the
// workspace records which file it took, so even one left here is not).
void remove_applied(const fs::path& staged, const std::string& identity) {
  const int error = workspace::remove_applied_staged_file(staged, identity);
  if (error == 0) {
    app_log::info(app_log::kWorkspaceTransfer, "Workspace import applied");
    return;
  }
  fs::path aside = staged;
  aside += ".applied-" + std::to_string(std::time(nullptr));
  if (::rename(staged.c_str(), aside.c_str()) == 0) {
    app_log::warn(app_log::kWorkspaceTransfer,
                  "Workspace import applied, but the staged file could not be removed (" +
                      os_error(error) + "); it was moved aside to " + aside.string());
  } else {
    app_log::warn(app_log::kWorkspaceTransfer,
                  "Workspace import applied, but the staged file could not be removed or moved "
                  "aside (" +
                      os_error(error) + "); the workspace knows it as applied");
  }
}

// A workspace SQLite cannot write (damaged) can take no write either, from any program: it is
// backed up as its bytes and the staged file takes its place, with its permission bits.
void replace_damaged_workspace(const fs::path& data_folder, const fs::path& staged,
                               const fs::path& database, const std::string& damage,
                               ImportReport& report) {
  app_log::warn(app_log::kWorkspaceTransfer,
                "The workspace is damaged (" + damage + "); the import replaces its file");
  struct stat current {};
  const bool had = ::lstat(database.c_str(), &current) == 0;
  if (had) {
    try {
      report.set_backup(workspace::backup_database_file(database, data_folder / "backups"));
    } catch (const workspace::TransferError& e) {
      not_applied(staged, std::string("the current workspace could not be backed up: ") + e.what(),
                  report);
      return;
    }
    (void)::chmod(staged.c_str(), current.st_mode & 07777);
  }
  // The old database's side files go before the new file takes its name: a log left beside
  // the new file would be read into it. The backup has what they held.
  remove_side_files(database);
  if (::rename(staged.c_str(), database.c_str()) == 0) {
    app_log::info(app_log::kWorkspaceTransfer, "Workspace import applied");
    report.write(workspace::kImportApplied, {}, {});
    return;
  }
  std::string error = copy_into_place(staged, database);
  if (!error.empty()) {
    not_applied(staged, error, report);
    return;
  }
  if (had) (void)::chmod(database.c_str(), current.st_mode & 07777);
  report.write(workspace::kImportApplied, {}, {});
  if (::unlink(staged.c_str()) == 0) {
    app_log::info(app_log::kWorkspaceTransfer, "Workspace import applied");
    return;
  }
  const std::string remove_error = os_error(errno);
  fs::path aside = staged;
  aside += ".applied-" + std::to_string(std::time(nullptr));
  if (::rename(staged.c_str(), aside.c_str()) == 0) {
    app_log::warn(app_log::kWorkspaceTransfer,
                  "Workspace import applied, but the staged file could not be removed (" +
                      remove_error + "); it was moved aside to " + aside.string());
  } else {
    app_log::warn(app_log::kWorkspaceTransfer,
                  "Workspace import applied, but the staged file could not be removed or moved "
                  "aside (" +
                      remove_error + "); it will be applied again at the next start");
  }
}

}  // namespace

void apply_staged_workspace_import(const fs::path& data_folder) {
  workspace::sweep_dead_stagings(data_folder);
  const fs::path staged = data_folder / std::string(workspace::kStagedImportName);
  const fs::path database = data_folder / "tamsork.db";
  struct stat info {};
  if (::lstat(staged.c_str(), &info) != 0) return;

  app_log::info(app_log::kWorkspaceTransfer,
                "Applying staged workspace import from " + staged.string());
  ImportReport report(data_folder, staged);

  remove_side_files(staged);  // never part of a staged file: staging writes none
  // Written into the live database through SQLite, under the write lock that every program
  // honours, after a backup taken under the same lock; only a workspace this build reads (the
  // check a staging makes, again, on the file that is copied: anything may have been put here).
  using Outcome = workspace::StagedImportResult::Outcome;
  const workspace::StagedImportResult result =
      workspace::import_staged_workspace(staged, database, data_folder / "backups");
  remove_side_files(staged);  // whatever its read-only opening made beside it
  switch (result.outcome) {
    case Outcome::set_aside:
      set_aside(staged, result.check.reason, result.check.label, report);
      return;
    case Outcome::not_applied:
      // Not damage: a read or a lock that may succeed at the next start. The file stays staged.
      not_applied(staged,
                  result.check.verdict == workspace::StagedFileVerdict::unreadable
                      ? "it could not be read: " + result.error
                      : result.error,
                  report);
      return;
    case Outcome::workspace_damaged:
      replace_damaged_workspace(data_folder, staged, database, result.error, report);
      return;
    case Outcome::already_applied:
      app_log::info(app_log::kWorkspaceTransfer,
                    "The staged workspace import was applied at an earlier start");
      report.write(workspace::kImportApplied, {}, {});
      remove_applied(staged, result.identity);
      return;
    case Outcome::applied:
      if (!result.backup_path.empty()) report.set_backup(result.backup_path);
      report.write(workspace::kImportApplied, {}, {});
      remove_applied(staged, result.identity);
      return;
  }
}

}  // namespace tamsork
