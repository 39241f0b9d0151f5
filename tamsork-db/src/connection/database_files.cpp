#include "database_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string_view>
#include <system_error>

#include "tamsork_db/error.hpp"

namespace tamsork_db::detail {
namespace {

std::string kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

[[noreturn]] void refuse(const std::string& path, mode_t mode, bool side_file) {
  throw Error(ErrorKind::connection, path + " is " + kind_of(mode) + ", not a database " +
                                         (side_file ? "side file" : "file"));
}

}  // namespace

void refuse_unusual_files(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    refuse(path.native(), status.st_mode, false);
  }
  for (const char* suffix : kSideFileSuffixes) {
    const std::string side = path.native() + suffix;
    if (::stat(side.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      refuse(side, status.st_mode, true);
    }
  }
}

ReadableFile::ReadableFile(const std::filesystem::path& path) {
  // O_NONBLOCK: a file that became a named pipe since its status was asked must not hold the
  // program; the status of the open file then refuses it.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    const int saved = errno;
    ::close(fd_);
    fd_ = -1;
    errno = saved;
    return;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    refuse(path.native(), status.st_mode, false);
  }
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadableFile::in_wal_mode() const {
  if (fd_ < 0) return false;
  unsigned char header[20] = {};
  const ssize_t got = ::pread(fd_, header, sizeof header, 0);
  static constexpr char kMagic[] = "SQLite format 3";
  return got == static_cast<ssize_t>(sizeof header) &&
         std::equal(std::begin(kMagic), std::end(kMagic), header) && header[18] == 2 &&
         header[19] == 2;
}

bool log_holds_frames(const std::filesystem::path& path) {
  // A log starts with a 32-byte header; its frames follow.
  constexpr off_t kLogHeaderBytes = 32;
  struct stat status {};
  return ::stat((path.native() + "-wal").c_str(), &status) == 0 &&
         status.st_size > kLogHeaderBytes;
}

bool side_files_hold_changes(const std::filesystem::path& path) {
  if (log_holds_frames(path)) return true;
  const std::string journal = path.native() + "-journal";
  struct stat status {};
  if (::stat(journal.c_str(), &status) != 0 || status.st_size == 0) return false;
  // A persisted journal is emptied by zeroing its header; one that cannot be read is taken to
  // hold changes.
  const int fd = ::open(journal.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  unsigned char header[8] = {};
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  return got != static_cast<ssize_t>(sizeof header) ||
         std::any_of(std::begin(header), std::end(header), [](unsigned char b) { return b != 0; });
}

bool side_files_readable(const std::filesystem::path& path) {
  for (const char* suffix : {"-wal", "-shm"}) {
    if (::access((path.native() + suffix).c_str(), R_OK) != 0) return false;
  }
  return true;
}

std::optional<std::string> unreadable_log_changes(const std::filesystem::path& path) {
  const std::string log = path.native() + "-wal";
  if (!log_holds_frames(path) || ::access(log.c_str(), R_OK) == 0) return std::nullopt;
  const int cause = errno;
  // Frames a checkpoint folded into the file stay in the log until a writer starts it afresh,
  // so they are changes the file may already hold.
  return log + " cannot be read (" + std::generic_category().message(cause) +
         ") and may hold changes that " + path.native() +
         " lacks: try again once the owner's programs have closed the file, or ask the owner "
         "to make the log readable as the file is";
}

namespace {

std::string file_uri(const std::filesystem::path& path, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path.native()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '.' || c == '_' || c == '-' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

}  // namespace

std::string read_only_index_uri(const std::filesystem::path& path) {
  return file_uri(path, "mode=ro&readonly_shm=1");
}

}  // namespace tamsork_db::detail
