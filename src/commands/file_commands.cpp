#include "commands/file_commands.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_system.hpp"
#include "commands/command_rows.hpp"
#include "platform/opener.hpp"
#include "tamsork_system/file_bounds.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::commands {
namespace {

using system::os_error_cause;

// The most a document opened by the page may hold: its text travels whole to the page.
constexpr std::size_t kReadFileLimit = 64u << 20;

Json read_file(const std::string& path) {
  if (!exists_following_links(path)) throw CommandError("File does not exist: " + path);
  std::string cause;
  std::optional<std::string> content = system::read_utf8_file_within(path, cause, kReadFileLimit);
  if (!content) throw CommandError("Failed to read file " + path + ": " + cause);
  return std::move(*content);
}

// What the page is told when the file it read has changed since: it then asks the person
// whether to overwrite, reload or keep editing. The page knows the refusal by this text.
constexpr std::string_view kChangedOnDisk = "The file changed on disk since it was read: ";

// SHA-256 of the file's bytes as 64 lower-case hex digits, streamed so a file of any size
// costs a buffer; none when the file is not there (or not readable: then its cause).
std::optional<std::string> file_sha256_hex(const std::string& path, int& error) {
  error = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  bool ok = digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) == 1;
  std::array<char, 1 << 16> buffer{};
  while (ok) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      ok = false;
      break;
    }
    if (got == 0) break;
    ok = EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(got)) == 1;
  }
  ::close(fd);
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (ok) ok = EVP_DigestFinal_ex(digest.get(), bytes, &length) == 1;
  if (!ok) {
    if (error == 0) error = EIO;
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[bytes[i] >> 4]);
    hex.push_back(kHex[bytes[i] & 0xF]);
  }
  return hex;
}

// The page's saves wait for one another here: a save's check of the disk and its write are one
// step, so no other save of this application lands between them.
std::mutex& document_save_lock() {
  static std::mutex lock;
  return lock;
}

// The page's own save of a document: replaced whole, so a failed write never leaves it cut
// short and two saves never mix their bytes. With `base_hash` (the SHA-256 of what the page
// read) the save is refused when the disk no longer holds that, so another program's change
// (an agent's line) is never overwritten without the person choosing it.
Json write_file(const std::string& path, const std::string& content,
                const std::optional<std::string>& base_hash) {
  std::lock_guard<std::mutex> held(document_save_lock());
  // Another program writes without this lock: the disk is compared once before the text is
  // written (a refusal then costs no write) and again after it is synced, just before the
  // rename, so a line an agent added while the text went to disk is not replaced either.
  int read_error = 0;
  bool changed = false;
  const std::function<int()> still_as_read = [&]() -> int {
    if (!base_hash) return 0;
    const std::optional<std::string> now = file_sha256_hex(path, read_error);
    if (!now && read_error != ENOENT) return read_error;
    read_error = 0;
    // A file gone since it was read has changed as well.
    changed = !now || *now != *base_hash;
    return changed ? ECANCELED : 0;
  };
  int error = still_as_read();
  if (error == 0) error = system::replace_file_contents(path, content, still_as_read);
  if (changed) throw CommandError(std::string(kChangedOnDisk) + path);
  if (read_error != 0) {
    throw CommandError("Failed to read file " + path + ": " + os_error_cause(read_error));
  }
  if (error != 0) {
    throw CommandError("Failed to write file " + path + ": " + os_error_cause(error));
  }
  return nullptr;
}

struct stat stat_or_fail(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw CommandError("Failed to stat file " + path + ": " + os_error_cause(errno));
  }
  return info;
}

Json get_file_mtime(const std::string& path) {
  const struct stat info = stat_or_fail(path);
  const std::int64_t seconds = info.st_mtim.tv_sec;
  const std::int64_t nanoseconds = info.st_mtim.tv_nsec;
  if (nanoseconds < 0 || nanoseconds > 999'999'999) {
    throw CommandError("Failed to read mtime for " + path + ": invalid timestamp");
  }
  // Linux keeps the nanoseconds non-negative, so any negative second lies before the epoch.
  if (seconds < 0) {
    throw CommandError("Invalid mtime for " + path + ": second time provided was later than self");
  }
  const double since_epoch =
      static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1'000'000'000.0;
  return since_epoch * 1000.0;
}

Json get_file_size(const std::string& path) {
  return static_cast<std::uint64_t>(stat_or_fail(path).st_size);
}

// Makes the folder and every missing one above it; 0 or the error number. A folder already
// there is success, anything else there is not.
int create_folder_tree(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error != ENOENT) return is_folder_following_links(path) ? 0 : error;
  const std::optional<std::filesystem::path> parent = parent_folder(path);
  if (!parent) return error;
  // An empty parent is the working folder, which is there.
  if (!parent->empty()) {
    if (const int parent_error = create_folder_tree(parent->string()); parent_error != 0) {
      return parent_error;
    }
  }
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  error = errno;
  return is_folder_following_links(path) ? 0 : error;
}

Json create_folder(const std::string& path, bool exclusive) {
  if (!exclusive) {
    if (const int error = create_folder_tree(path); error != 0) {
      throw CommandError("Failed to create folder: " + os_error_cause(error));
    }
    return nullptr;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return nullptr;
  const int error = errno;
  if (error == EEXIST) {
    const std::optional<std::string> name = last_name(path);
    throw CommandError("A folder named '" + (name ? system::utf8::lossy(*name) : path) +
                       "' already exists");
  }
  throw CommandError("Failed to create folder: " + os_error_cause(error));
}

void open_path_with_default_app(platform::Opener& opener, const std::string& path) {
  if (!exists_following_links(path)) throw CommandError("Path does not exist: " + path);
  // Absolute, so that a path beginning with "-" reaches the program as a path.
  const platform::LaunchResult result =
      opener.launch(platform::default_application_launch(system::absolute_path_text(path)));
  if (!result.started()) {
    throw CommandError("Failed to execute command: " + os_error_cause(result.start_error));
  }
  if (!result.succeeded()) throw CommandError("Failed to open path: " + path);
}

// Every body reads or writes the disk, so each runs whole on the blocking pool; opening a path
// also waits for the program it starts.

Json read_file_body(CommandContext& ctx) { return read_file(ctx.args.string("filePath")); }

Json write_file_body(CommandContext& ctx) {
  return write_file(ctx.args.string("filePath"), ctx.args.string("content"),
                    ctx.args.opt_string("baseHash"));
}

Json get_file_mtime_body(CommandContext& ctx) {
  return get_file_mtime(ctx.args.string("filePath"));
}

Json get_file_size_body(CommandContext& ctx) { return get_file_size(ctx.args.string("filePath")); }

Json path_exists_body(CommandContext& ctx) {
  return exists_following_links(ctx.args.string("path"));
}

Json create_folder_body(CommandContext& ctx) {
  return create_folder(ctx.args.string("path"), ctx.args.opt_boolean("exclusive").value_or(false));
}

Json open_path_with_default_app_body(CommandContext& ctx) {
  open_path_with_default_app(*ctx.services.opener, ctx.args.string("filePath"));
  return nullptr;
}

}  // namespace

std::vector<CommandRow> file_command_rows() {
  const std::vector<ArgSpec> file_path{{"filePath", kString}};
  const std::vector<ArgSpec> file_write{
      {"filePath", kString}, {"content", kString}, {"baseHash", kString, true}};
  const std::vector<ArgSpec> new_folder{{"path", kString}, {"exclusive", kBool, true}};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(blocking_row("read_file", file_path, {}, {}, read_file_body));
  rows.push_back(blocking_row("write_file", file_write, {}, {}, write_file_body));
  rows.push_back(blocking_row("get_file_mtime", file_path, {}, {}, get_file_mtime_body));
  rows.push_back(blocking_row("get_file_size", file_path, {}, {}, get_file_size_body));
  rows.push_back(blocking_row("path_exists", {{"path", kString}}, {}, {}, path_exists_body));
  rows.push_back(blocking_row("create_folder", new_folder, {}, {}, create_folder_body));
  rows.push_back(blocking_row("open_path_with_default_app", file_path, {}, {ServiceName::opener}, open_path_with_default_app_body));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
