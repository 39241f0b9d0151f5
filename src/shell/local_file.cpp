/*
 * Opens local files for a page and answers its file requests, with the path checked against an
 * AssetScope. open_regular_file is the shared core: it judges the name, opens it, then judges the
 * file it really got. open_local_file passes the open descriptor on with its size and content
 * type, while answer_page_file reads the content whole through read_page_file, or only looks the
 * path up for an existence request. Failures come back as the other alternative of a variant, and
 * each caller words them for its own audience. Nothing is kept between calls.
 */
#include "shell/local_file.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace tamsork::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kSniffBytes = 4096;

std::string describe_errno(int error) { return std::generic_category().message(error); }

// Reads with pread, which leaves the descriptor's offset at 0. A plain read would make whoever
// streams the file next miss its first bytes, up to 4096.
std::string content_type_of(const fs::path& path, int fd) {
  unsigned char head[kSniffBytes];
  ssize_t length = -1;
  do {
    length = ::pread(fd, head, sizeof head, 0);
  } while (length < 0 && errno == EINTR);
  gboolean uncertain = FALSE;
  // After a failed read, or for an empty file, the length passed is 0, so the guess has only the
  // name to go on.
  gchar* type = g_content_type_guess(path.c_str(), head,
                                     length > 0 ? static_cast<gsize>(length) : 0, &uncertain);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  std::string content_type = mime != nullptr ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return content_type;
}

struct OpenedFile {
  system::UniqueFd fd;  // blocking reads, offset 0
  std::uint64_t size = 0;
};

enum class Refusal { outside_scope, not_regular, system_error };

struct OpenFailure {
  Refusal refusal;
  int error = 0;  // errno, for system_error
};

// Opens a regular file whose place `scope` allows, by `in_scope` before opening and by
// is_allowed on the file actually opened, whatever links changed meanwhile.
std::variant<OpenedFile, OpenFailure> open_regular_file(
    const AssetScope& scope, const fs::path& path,
    bool (AssetScope::*in_scope)(const fs::path&) const) {
  // The caller picks this first test: `covers` for the file facility, `is_allowed` for
  // open_local_file. The test after opening is `is_allowed` for both.
  if (!(scope.*in_scope)(path)) return OpenFailure{Refusal::outside_scope};
  // Looked at before opening: opening a FIFO waits for a writer, and opening a device may
  // act on it.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return OpenFailure{Refusal::system_error, errno};
  if (!S_ISREG(info.st_mode)) return OpenFailure{Refusal::not_regular};

  // O_NONBLOCK in case the name was swapped for a FIFO since the look.
  system::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // errno is copied into the result before `fd` is destroyed, so closing the descriptor cannot
  // overwrite it.
  if (fd.fd < 0) return OpenFailure{Refusal::system_error, errno};
  // Asks the descriptor, not the name, so the type and the size returned below belong to the file
  // that was opened.
  if (::fstat(fd.fd, &info) != 0) return OpenFailure{Refusal::system_error, errno};
  if (!S_ISREG(info.st_mode)) return OpenFailure{Refusal::not_regular};
  std::error_code error;
  // The kernel's link for the descriptor gives the opened file's own path, with symbolic links
  // already followed. If it can't be read, the file counts as outside the scope.
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd.fd), error);
  if (error || !scope.is_allowed(opened)) return OpenFailure{Refusal::outside_scope};
  // Clears only O_NONBLOCK and keeps the other flags, since OpenedFile promises blocking reads.
  const int flags = ::fcntl(fd.fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return OpenFailure{Refusal::system_error, errno};
  }
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

PageFileAnswer failed(std::string text) { return PageFileAnswer{false, std::move(text)}; }

PageFileAnswer not_allowed(const std::string& path) { return failed("Path not allowed: " + path); }

// The whole file, or the error text; `limit` + 1 bytes at most are read, so a file that grows
// while it is read is still refused.
std::variant<std::string, PageFileAnswer> read_page_file(const AssetScope& scope,
                                                         const std::string& path) {
  auto opened = open_regular_file(scope, path, &AssetScope::covers);
  if (auto* failure = std::get_if<OpenFailure>(&opened)) {
    switch (failure->refusal) {
      case Refusal::outside_scope:
        return not_allowed(path);
      case Refusal::not_regular:
        return failed("Not a regular file: " + path);
      case Refusal::system_error:
        return failed("Failed to read " + path + ": " + describe_errno(failure->error));
    }
  }
  auto& file = std::get<OpenedFile>(opened);
  // Refuses by the reported size before any buffer of that size is allocated.
  if (file.size > kPageFileLimit) return failed("File too large: " + path);

  // The spare byte lets the end be seen without growing: a 10-byte file gets 11 bytes, the first
  // read can fill 10, and the next returns 0. It also keeps the buffer from being empty, which
  // doubling could never enlarge.
  std::string content(static_cast<std::size_t>(file.size) + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    // Full means the file outgrew its reported size. Reported as 10 bytes but now 30, it takes the
    // buffer from 11 to 22 to 44. A buffer filled at kPageFileLimit + 1 proves the file too large,
    // while one of exactly the limit still passes.
    if (length == content.size()) {
      if (content.size() > kPageFileLimit) return failed("File too large: " + path);
      content.resize(std::min<std::size_t>(content.size() * 2, kPageFileLimit + 1));
    }
    const ssize_t got = ::read(file.fd.fd, content.data() + length, content.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed("Failed to read " + path + ": " + describe_errno(errno));
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  content.resize(length);
  return content;
}

// GLib's check refuses NUL, which UTF-8 allows; it checks the text between runs of them.
bool is_valid_utf8(std::string_view text) {
  // "a\0\0b" is checked as "a", then "b". Cutting at NUL never splits a character, because no
  // multi-byte UTF-8 sequence contains a zero byte.
  for (;;) {
    const std::size_t nul = text.find('\0');
    const std::string_view part = text.substr(0, nul);
    if (!g_utf8_validate_len(part.data(), part.size(), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    const std::size_t next = text.find_first_not_of('\0', nul);
    if (next == std::string_view::npos) return true;
    text.remove_prefix(next);
  }
}

std::string base64(const std::string& bytes) {
  const std::unique_ptr<gchar, decltype(&g_free)> text(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
  return text.get();
}

}  // namespace

std::variant<LocalFile, std::string> open_local_file(const AssetScope& scope,
                                                     const fs::path& path) {
  auto opened = open_regular_file(scope, path, &AssetScope::is_allowed);
  if (auto* failure = std::get_if<OpenFailure>(&opened)) {
    switch (failure->refusal) {
      case Refusal::outside_scope:
        return std::string("not in the asset scope");
      case Refusal::not_regular:
        return std::string("not a regular file");
      case Refusal::system_error:
        return describe_errno(failure->error);
    }
  }
  auto& file = std::get<OpenedFile>(opened);
  LocalFile out;
  out.size = file.size;
  // Must come before the move below, which gives the descriptor away.
  out.content_type = content_type_of(path, file.fd.fd);
  out.fd = std::move(file.fd);
  return out;
}

std::optional<PageFileRequest> page_file_request(std::string_view name) {
  if (name == "readFile") return PageFileRequest::read_file;
  if (name == "readTextFile") return PageFileRequest::read_text_file;
  if (name == "exists") return PageFileRequest::exists;
  return std::nullopt;
}

PageFileAnswer answer_page_file(const AssetScope& scope, PageFileRequest request,
                                const std::string& path) {
  // A path with a NUL in it would name another file to the system than the one checked.
  if (path.find('\0') != std::string::npos || !scope.covers(path)) return not_allowed(path);

  // stat follows links and accepts any file type, so a folder exists too. ENOENT and ENOTDIR (a
  // parent that is not a folder) are a plain "false"; other errors, such as a denied search, leave
  // the question open and are reported as failures.
  if (request == PageFileRequest::exists) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return PageFileAnswer{true, true};
    if (errno == ENOENT || errno == ENOTDIR) return PageFileAnswer{true, false};
    return failed("Failed to read " + path + ": " + describe_errno(errno));
  }

  auto content = read_page_file(scope, path);
  if (auto* answer = std::get_if<PageFileAnswer>(&content)) return std::move(*answer);
  auto& bytes = std::get<std::string>(content);
  // Arbitrary bytes need Base64 because a JSON string holds only Unicode text.
  if (request == PageFileRequest::read_file) return PageFileAnswer{true, base64(bytes)};
  // nlohmann::json by default throws when it serialises a string that is not UTF-8, so such
  // content becomes an error answer here.
  if (!is_valid_utf8(bytes)) {
    return failed("File is not valid UTF-8: " + path);
  }
  return PageFileAnswer{true, std::move(bytes)};
}

}  // namespace tamsork::shell
