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
#include "tamsork_db/workspace_transfer.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Copies `from` to a new file beside `to` and renames it over `to`; the old file stays
// untouched until the rename. Returns the error text, or an empty text on success.
std::string copy_into_place(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return os_error(errno);
  fs::path temporary = to;
  temporary += ".import-" + std::to_string(::getpid()) + ".tmp";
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

// What SQLite's integrity check finds wrong in the staged file, or why it cannot be read at
// all; nothing when it is whole. The staged file is this program's own and nobody else has it
// open: whatever a read-only opening made beside it goes again.
void remove_staged_side_files(const fs::path& staged) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path side = staged;
    side += suffix;
    ::unlink(side.c_str());
  }
}

std::optional<std::string> damage_of(const fs::path& staged) {
  remove_staged_side_files(staged);  // never part of a staged file: staging writes none
  std::optional<std::string> problem;
  try {
    problem = tamsork_db::workspace::integrity_problems_of(staged);
  } catch (const tamsork_db::Error& e) {
    problem = e.message();
  }
  remove_staged_side_files(staged);
  return problem;
}

void remove_side_files(const fs::path& database) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path side = database;
    side += suffix;
    ::unlink(side.c_str());  // a side file that cannot be removed is passed over
  }
}

}  // namespace

void apply_staged_workspace_import(const fs::path& data_folder) {
  const fs::path staged = data_folder / "pending-import.db";
  const fs::path database = data_folder / "tamsork.db";
  struct stat info {};
  if (::stat(staged.c_str(), &info) != 0) return;

  app_log::info(app_log::kWorkspaceTransfer,
                "Applying staged workspace import from " + staged.string());
  if (S_ISREG(info.st_mode)) {
    if (auto problem = damage_of(staged)) {
      // The workspace stays as it is; the staged file goes aside, so it is neither applied nor
      // checked again at every start, and the report of its staging goes, since no import
      // happened.
      fs::path aside = staged;
      aside += ".damaged-" + std::to_string(std::time(nullptr));
      const bool moved = ::rename(staged.c_str(), aside.c_str()) == 0;
      ::unlink((data_folder / "last-import.json").c_str());
      app_log::warn(app_log::kWorkspaceTransfer,
                    "Staged workspace import is damaged (keeping current workspace): " + *problem +
                        (moved ? "; it was moved aside to " + aside.string() : ""));
      return;
    }
  }
  if (::rename(staged.c_str(), database.c_str()) == 0) {
    remove_side_files(database);
    app_log::info(app_log::kWorkspaceTransfer, "Workspace import applied");
    return;
  }
  std::string error = copy_into_place(staged, database);
  if (!error.empty()) {
    app_log::warn(app_log::kWorkspaceTransfer,
                  "Failed to apply staged workspace import (keeping current workspace): " + error);
    return;
  }
  remove_side_files(database);
  if (::unlink(staged.c_str()) == 0) {
    app_log::info(app_log::kWorkspaceTransfer, "Workspace import applied");
    return;
  }
  // The import is in place; the staged file must not be applied again at the next start.
  std::string remove_error = os_error(errno);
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

}  // namespace tamsork
