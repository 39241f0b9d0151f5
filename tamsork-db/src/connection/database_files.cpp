#include "database_files.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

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

SqliteFile::SqliteFile(const std::filesystem::path& path) : name_(path.native()) {
  configure_library();
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) {
    error_ = ENOSYS;
    return;
  }
  auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  if (file == nullptr) {
    error_ = ENOMEM;
    return;
  }
  std::memset(file, 0, static_cast<std::size_t>(vfs->szOsFile));
  errno = 0;
  int out_flags = 0;
  const int rc = vfs->xOpen(vfs, name_.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB,
                            &out_flags);
  if (rc != SQLITE_OK) {
    // The system's error number of the failed open; SQLite's own code says less.
    error_ = errno != 0 ? errno : EIO;
    // A failed open leaves nothing to close, unless the layer says it does.
    if (file->pMethods != nullptr) file->pMethods->xClose(file);
    sqlite3_free(file);
    return;
  }
  file_ = file;
}

SqliteFile::~SqliteFile() {
  if (file_ == nullptr) return;
  if (locked_) file_->pMethods->xUnlock(file_, SQLITE_LOCK_NONE);
  file_->pMethods->xClose(file_);
  sqlite3_free(file_);
}

namespace {

// The first 20 bytes of a database file: its magic text, then the versions SQLite reads and
// writes it with, 2 for a file in write-ahead-log mode.
using Header = unsigned char[20];

bool says_wal_mode(const Header& header) {
  static constexpr char kMagic[] = "SQLite format 3";
  return std::equal(std::begin(kMagic), std::end(kMagic), header) && header[18] == 2 &&
         header[19] == 2;
}

}  // namespace

bool SqliteFile::read(void* buffer, int bytes, std::int64_t offset) {
  // A short read is SQLITE_IOERR_SHORT_READ, the rest of the buffer zeroed.
  return file_ != nullptr && file_->pMethods->xRead(file_, buffer, bytes, offset) == SQLITE_OK;
}

bool SqliteFile::in_wal_mode() {
  Header header = {};
  return read(header, sizeof header, 0) && says_wal_mode(header);
}

bool descriptor_in_wal_mode(int fd) {
  Header header = {};
  return ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
         says_wal_mode(header);
}

bool SqliteFile::hold_shared_lock() {
  if (file_ == nullptr) return false;
  if (!locked_) locked_ = file_->pMethods->xLock(file_, SQLITE_LOCK_SHARED) == SQLITE_OK;
  return locked_;
}

int kept_descriptor(const std::filesystem::path& path) {
  // Never closed: the same file is asked again by later looks, and a descriptor closed would
  // drop the locks of this process's connections on it. Few files are looked at per run.
  static std::mutex mutex;
  static auto* kept = new std::map<std::pair<dev_t, ino_t>, int>;
  std::lock_guard<std::mutex> lock(mutex);
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) refuse(path.native(), status.st_mode, false);
    if (auto it = kept->find({status.st_dev, status.st_ino}); it != kept->end()) return it->second;
  }
  // O_NONBLOCK: a file that became a named pipe since its status was asked must not hold the
  // program; the status of the open file then refuses it. No connection of this process can
  // hold what is no regular file, so that descriptor may close again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // A descriptor whose file cannot be told stays open too: it may be a database file.
  if (::fstat(fd, &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    refuse(path.native(), status.st_mode, false);
  }
  // Another name of a file kept already: this descriptor stays too, since closing it would
  // drop that file's locks.
  kept->emplace(std::make_pair(status.st_dev, status.st_ino), fd);
  return fd;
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
  // hold changes. A descriptor of its own: SQLite takes no lock on a rollback journal.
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
  // Asked in this order, a log that a writer's close removes meanwhile is never blamed: the
  // refusal needs a log that this reader was refused and that still holds frames afterwards.
  if (::access(log.c_str(), R_OK) == 0) return std::nullopt;
  const int cause = errno;
  if (cause == ENOENT || !log_holds_frames(path)) return std::nullopt;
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
