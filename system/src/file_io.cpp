#include "tamsork_system/file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "tamsork_system/file_bounds.hpp"
#include "tamsork_system/unique_fd.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::system {
namespace {

constexpr std::string_view kReplacementPrefix = ".tamsork-";
constexpr std::string_view kReplacementSuffix = ".tmp";
// How long an empty temporary file of a replacement counts as just created.
constexpr std::time_t kFreshReplacementSeconds = 60;

bool write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

mode_t creation_mode() {
  // umask can only be read by setting it; no other thread of ours changes it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The file a rewrite replaces: a symbolic link is followed, so that it stays a link.
std::string write_target(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::atomic<void (*)(const std::string&)> replacement_synced_hook{nullptr};

int replace_with_mode(const std::string& path, std::string_view contents, mode_t mode,
                      const std::function<int()>* before_rename) {
  std::string temporary = folder_of(path) + "/" + std::string(kReplacementPrefix) + "XXXXXX" +
                          std::string(kReplacementSuffix);
  UniqueFd fd(
      ::mkostemps(temporary.data(), static_cast<int>(kReplacementSuffix.size()), O_CLOEXEC));
  if (fd.fd < 0) return errno;
  int error = 0;
  // Held until the rename, so a sweep for files left by a kill passes this one by.
  // fchmod, not the creation mode: mkostemps makes the file 0600.
  if (::flock(fd.fd, LOCK_EX) != 0 || !write_all(fd.fd, contents) || ::fchmod(fd.fd, mode) != 0 ||
      ::fsync(fd.fd) != 0) {
    error = errno;
  }
  if (error == 0) {
    if (const auto hook = replacement_synced_hook.load()) hook(path);
    // Last, after the slow sync: what it guards may have changed while the text went to disk.
    if (before_rename != nullptr && *before_rename) error = (*before_rename)();
  }
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) == 0) {
    (void)::close(fd.release());  // the contents were synced before the rename
    return 0;
  }
  if (error == 0) error = errno;
  ::unlink(temporary.c_str());
  return error;
}

mode_t mode_to_keep(const std::string& target) {
  struct stat info {};
  return ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : creation_mode();
}

}  // namespace

namespace testing {
void set_replacement_synced_hook(void (*hook)(const std::string& target)) {
  replacement_synced_hook.store(hook);
}
}  // namespace testing

std::string os_error_cause(int error) {
  return std::error_code(error, std::generic_category()).message() + " (os error " +
         std::to_string(error) + ")";
}

std::optional<std::string> read_utf8_file(const std::string& path, std::string& cause) {
  return read_utf8_file_within(path, cause, std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> read_utf8_file_within(const std::string& path, std::string& cause,
                                                 std::size_t limit) {
  // A NUL would end the path early and name another file.
  if (path.find('\0') != std::string::npos) {
    cause = os_error_cause(EINVAL);
    return std::nullopt;
  }
  // Opened without waiting, so that a pipe is refused below rather than waited on for ever.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) {
    cause = os_error_cause(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.fd, &info) != 0) {
    cause = os_error_cause(errno);
    return std::nullopt;
  }
  // A folder is left to read(), which gives the system's own "Is a directory"; pipes,
  // sockets and devices may never end.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    cause = os_error_cause(EINVAL);
    return std::nullopt;
  }
  const auto too_large = [&] {
    cause = "the file is larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  };
  std::string contents;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    if (static_cast<std::uint64_t>(info.st_size) > limit) return too_large();
    contents.reserve(static_cast<std::size_t>(info.st_size));
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd.fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      cause = os_error_cause(errno);
      return std::nullopt;
    }
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > limit - contents.size()) return too_large();
    contents.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (!utf8::is_valid(contents)) {
    cause = std::string(kNotUtf8Cause);
    return std::nullopt;
  }
  return contents;
}

int replace_file_contents(const std::string& path, std::string_view contents) {
  const std::string target = write_target(path);
  return replace_with_mode(target, contents, mode_to_keep(target), nullptr);
}

int replace_file_contents(const std::string& path, std::string_view contents, mode_t mode) {
  return replace_with_mode(path, contents, mode, nullptr);
}

int replace_file_contents(const std::string& path, std::string_view contents,
                          const std::function<int()>& before_rename) {
  const std::string target = write_target(path);
  return replace_with_mode(target, contents, mode_to_keep(target), &before_rename);
}

bool remove_stale_replacement_file(const std::string& path) {
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  if (name.size() != kReplacementPrefix.size() + 6 + kReplacementSuffix.size() ||
      !name.starts_with(kReplacementPrefix) || !name.ends_with(kReplacementSuffix)) {
    return false;
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.fd < 0) return false;
  if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat info {};
  if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // A writer holds its file from just after creating it: an empty file made moments ago may be
  // one whose writer is between the two, and is left for a later sweep.
  if (info.st_size == 0 && std::time(nullptr) - info.st_mtim.tv_sec < kFreshReplacementSeconds) {
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

bool remove_unless_held(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.fd < 0) return false;
  struct stat info {};
  if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::flock(fd.fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
}

}  // namespace tamsork::system
