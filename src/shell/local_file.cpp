#include "shell/local_file.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tamsork::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kSniffBytes = 4096;

std::string describe_errno(int error) { return std::generic_category().message(error); }

std::string content_type_of(const fs::path& path, int fd) {
  unsigned char head[kSniffBytes];
  ssize_t length = -1;
  do {
    length = ::pread(fd, head, sizeof head, 0);
  } while (length < 0 && errno == EINTR);
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), head,
                                     length > 0 ? static_cast<gsize>(length) : 0, &uncertain);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  std::string content_type = mime != nullptr ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return content_type;
}

}  // namespace

std::variant<LocalFile, std::string> open_local_file(const AssetScope& scope,
                                                     const fs::path& path) {
  if (!scope.is_allowed(path)) return std::string("not in the asset scope");
  // Looked at before opening: opening a FIFO waits for a writer, and opening a device may
  // act on it.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return describe_errno(errno);
  if (!S_ISREG(info.st_mode)) return std::string("not a regular file");

  // O_NONBLOCK in case the name was swapped for a FIFO since the look.
  system::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) return describe_errno(errno);
  if (::fstat(fd.fd, &info) != 0) return describe_errno(errno);
  if (!S_ISREG(info.st_mode)) return std::string("not a regular file");
  // The file opened is the one whose place is checked, whatever links changed meanwhile.
  std::error_code error;
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd.fd), error);
  if (error || !scope.is_allowed(opened)) return std::string("not in the asset scope");
  const int flags = ::fcntl(fd.fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return describe_errno(errno);

  LocalFile file;
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.content_type = content_type_of(path, fd.fd);
  file.fd = std::move(fd);
  return file;
}

}  // namespace tamsork::shell
