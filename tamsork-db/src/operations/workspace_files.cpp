#include "workspace_files.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "tamsork_db/utf8.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork_db::workspace::detail {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return utf8::lossy(path.string()); }

std::string os_cause(int error) { return tamsork::system::os_error_cause(error); }

std::string sql_cause(const Error& error) { return error.message(); }

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool same_file(const fs::path& a, const fs::path& b) {
  auto first = stat_of(a);
  auto second = stat_of(b);
  return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

namespace {

std::atomic<unsigned> partial_counter{0};

}  // namespace

PartialFile::PartialFile(const fs::path& target, std::string_view failure_prefix) {
  std::error_code ec;
  target_ = fs::absolute(target, ec);
  if (ec) target_ = target;
  const std::string name = "." + target_.filename().string() + "." + std::to_string(::getpid()) +
                           "-" + std::to_string(partial_counter.fetch_add(1)) + ".partial";
  path_ = target_.parent_path() / name;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    throw TransferError(std::string(failure_prefix) + ": " + os_cause(errno));
  }
  // The creation mask could only take bits away; the mode is meant exactly.
  (void)::fchmod(fd_, 0600);
}

PartialFile::~PartialFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!placed_) ::unlink(path_.c_str());
}

int PartialFile::sync() {
  // SQLite wrote through its own descriptor; syncing ours flushes the same file.
  int error = 0;
  if (::fsync(fd_) != 0) error = errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  return error;
}

int PartialFile::rename_into_place() {
  if (::rename(path_.c_str(), target_.c_str()) != 0) return errno;
  placed_ = true;
  int folder = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)::fsync(folder);  // the rename is done; a folder that cannot sync changes nothing
    ::close(folder);
  }
  return 0;
}

void PartialFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!placed_) ::unlink(path_.c_str());
  placed_ = true;
}

int copy_file_contents(const fs::path& from, int to_fd) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int error = 0;
  char buffer[1 << 16];
  while (error == 0) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    for (ssize_t done = 0; done < n && error == 0;) {
      ssize_t written = ::write(to_fd, buffer + done, static_cast<std::size_t>(n - done));
      if (written < 0) {
        if (errno != EINTR) error = errno;
      } else {
        done += written;
      }
    }
  }
  ::close(in);
  return error;
}

void copy_database_into(Connection& source, const fs::path& destination) {
  Connection target = Connection::open(destination, OpenMode::read_write);
  sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
  if (backup == nullptr) {
    throw Error(ErrorKind::execution, target.last_error_message(),
                sqlite3_extended_errcode(target.handle()));
  }
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
    const int code = finished != SQLITE_OK ? finished : stepped;
    throw Error(ErrorKind::execution, sqlite3_errstr(code), code);
  }
}

std::int64_t first_integer_or_zero(Statement& statement, std::string_view column) {
  if (!statement.step()) return 0;
  try {
    return statement.row().int64(column);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::type) return 0;
    throw;
  }
}

}  // namespace tamsork_db::workspace::detail
