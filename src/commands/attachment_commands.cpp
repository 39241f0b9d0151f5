#include "commands/attachment_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_system.hpp"
#include "commands/command_rows.hpp"
#include "tamsork_db/notebook_folder_resolution.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/unique_fd.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::commands {
namespace {

using system::join_path_text;
using system::os_error_cause;

constexpr std::string_view kAttachmentsFolder = ".attachments";
constexpr std::array<std::string_view, 8> kImageExtensions = {"png",  "jpg", "jpeg", "gif",
                                                              "webp", "svg", "bmp",  "tiff"};

// Base64 ------------------------------------------------------------------------------------

constexpr int kNotASymbol = -1;

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kNotASymbol;
}

std::string invalid_byte(std::size_t offset, unsigned char byte) {
  return "Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// Standard alphabet, canonical "=" padding, no white space, zero bits after the last byte.
// Reads left to right and names the first fault; a length that leaves a lone 6-bit symbol is
// named before any other fault except an invalid last byte. On failure `cause` says why.
std::optional<std::string> decode_base64(std::string_view text, std::string& cause) {
  const std::size_t n = text.size();
  if (n % 4 == 1) {
    const auto last = static_cast<unsigned char>(text[n - 1]);
    cause = last != '=' && symbol_value(last) == kNotASymbol
                ? invalid_byte(n - 1, last)
                : "Encoded text cannot have a 6-bit remainder.";
    return std::nullopt;
  }
  std::string out;
  out.reserve(n / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // Padding may only take the last one or two places of a group of four.
      if (i % 4 < 2) {
        cause = invalid_byte(padding > 0 ? first_padding : i, c);
        return std::nullopt;
      }
      if (padding == 0) first_padding = i;
      ++padding;
      continue;
    }
    if (padding > 0) {
      cause = invalid_byte(first_padding, '=');
      return std::nullopt;
    }
    const int value = symbol_value(c);
    if (value == kNotASymbol) {
      cause = invalid_byte(i, c);
      return std::nullopt;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  if (n % 4 != 0) {
    cause = "Invalid padding";
    return std::nullopt;
  }
  // Two or four bits of the last symbol are left over when the text ends in "=" or "==".
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
    const std::size_t offset = n - padding - 1;
    cause = "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[offset])) +
            ", offset " + std::to_string(offset) + ".";
    return std::nullopt;
  }
  return out;
}

// Names and paths ---------------------------------------------------------------------------

bool keeps_in_file_name(UChar32 c) {
  if (c == '-' || c == '.' || c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const std::int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Every character that is not a letter, a digit, "-", "." or "_" becomes one "_"; a byte that
// is not part of well-formed UTF-8 counts as one such character.
std::string sanitised_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && keeps_in_file_name(c)) {
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

// The extension as compared with the accepted ones: after the last ".", when the name has a
// "." that is not its first character.
bool is_accepted_image_name(const std::optional<std::string>& name) {
  if (!name) return false;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension =
      tamsork_notebook::text::to_lower(std::string_view(*name).substr(dot + 1));
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) !=
         kImageExtensions.end();
}

// Creates `path` and its missing parents with the default permissions of new folders; an
// existing folder (links followed) is fine. Returns 0 or the error number.
int create_folder_tree(const std::string& path) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    if (const auto parent = parent_folder(path)) {
      if (const int parent_error = create_folder_tree(parent->string()); parent_error != 0) {
        return parent_error;
      }
    }
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  return is_folder_following_links(path) ? 0 : error;
}

std::int64_t name_millis() {
  return std::max<std::int64_t>(0, tamsork_db::time::now_unix_millis());
}

// Where new attachments go: the attachments folder, made here, and the sanitised name.
struct AttachmentTarget {
  std::string folder;
  std::string name;
};

AttachmentTarget attachment_target(const std::string& notebook_folder, std::string_view name) {
  const std::string folder = join_path_text(notebook_folder, kAttachmentsFolder);
  if (const int error = create_folder_tree(folder); error != 0) {
    throw CommandError("Failed to create .attachments directory: " + os_error_cause(error));
  }
  return {folder, sanitised_name(name)};
}

// The new attachment's file, named by the clock (claim_attachment_file).
std::optional<std::string> claim_attachment_file_now(const AttachmentTarget& target, int& error) {
  return claim_attachment_file(target.folder, target.name, name_millis(), error);
}

// Copies the contents and permission bits of the regular file `from` to `to`, replacing what
// is there. Returns the cause of a failure. A part-written target may stay behind.
std::optional<std::string> copy_file(const std::string& from, const std::string& to) {
  // Non-blocking, so a FIFO given as the source is refused below instead of waiting forever.
  system::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return os_error_cause(errno);
  struct stat source {};
  if (::fstat(in.fd, &source) != 0) return os_error_cause(errno);
  if (S_ISDIR(source.st_mode)) return os_error_cause(EISDIR);
  // A device or socket has no end to copy to.
  if (!S_ISREG(source.st_mode)) return std::string("the source is not a regular file");
  const mode_t permissions = source.st_mode & 07777;
  system::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions));
  if (!out) return os_error_cause(errno);
  if (::fchmod(out.fd, permissions) != 0) return os_error_cause(errno);

  constexpr std::size_t kChunk = 1 << 17;
  auto buffer = std::make_unique<char[]>(kChunk);
  while (true) {
    const ssize_t got = ::read(in.fd, buffer.get(), kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error_cause(errno);
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put =
          ::write(out.fd, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return os_error_cause(errno);
      }
      done += put;
    }
  }
  if (::close(out.release()) != 0) return os_error_cause(errno);
  return std::nullopt;
}

// Command steps -----------------------------------------------------------------------------

// A failure to find the folder fails the command as "Failed to <action>: …".
std::string notebook_folder(CommandContext& ctx, std::string_view action) {
  const std::string& project_path = ctx.args.string("projectPath");
  return db_operation(ctx, action, [&](tamsork_db::Connection& connection) {
    return tamsork_db::resolve_notebook_dir(connection, project_path);
  });
}

// Allows the notebook folder, and its attachments folder on its own, in the asset protocol's
// scope. Never fails: a refusal (or a process without a web view) is a warning on standard
// error.
void allow_asset_scope(CommandContext& ctx, const std::string& notebook_folder) {
  const std::shared_ptr<shell::AssetScope>& scope = ctx.services.asset_scope;
  for (const std::string& folder :
       {notebook_folder, join_path_text(notebook_folder, kAttachmentsFolder)}) {
    std::string cause;
    if (scope == nullptr) {
      cause = "this process has no asset protocol";
    } else {
      try {
        scope->allow_folder(folder);
        continue;
      } catch (const std::exception& e) {
        cause = e.what();
      }
    }
    const std::string line =
        "Warning: failed to allow asset scope for " + folder + ": " + cause + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

Json save_image_attachment(CommandContext& ctx) {
  const std::string notebook = notebook_folder(ctx, "save image attachment");
  // The attachments folder is made before the data is looked at, and stays when it is bad.
  const AttachmentTarget target = attachment_target(notebook, ctx.args.string("filename"));
  std::string cause;
  const std::optional<std::string> bytes = decode_base64(ctx.args.string("data"), cause);
  if (!bytes) throw CommandError("Invalid base64 data: " + cause);
  int error = 0;
  const std::optional<std::string> path = claim_attachment_file_now(target, error);
  // Through a file beside it, so a failed write never leaves an image cut short.
  if (path) error = system::replace_file_contents(*path, *bytes);
  if (error != 0) {
    if (path) ::unlink(path->c_str());
    throw CommandError("Failed to write image: " + os_error_cause(error));
  }
  allow_asset_scope(ctx, notebook);
  return Json(system::utf8::lossy(*path));
}

Json copy_image_to_project(CommandContext& ctx) {
  const std::string notebook = notebook_folder(ctx, "copy image");
  const std::string& source = ctx.args.string("sourcePath");
  if (!exists_following_links(source)) {
    throw CommandError("Source file does not exist: " + source);
  }
  const std::optional<std::string> name = last_name(source);
  if (!is_accepted_image_name(name)) {
    throw CommandError("Not a supported image format: " + source);
  }
  const AttachmentTarget target =
      attachment_target(notebook, system::utf8::is_valid(*name) ? *name : std::string("image"));
  int error = 0;
  const std::optional<std::string> path = claim_attachment_file_now(target, error);
  if (!path) throw CommandError("Failed to copy image: " + os_error_cause(error));
  if (const auto cause = copy_file(source, *path)) {
    ::unlink(path->c_str());
    throw CommandError("Failed to copy image: " + *cause);
  }
  allow_asset_scope(ctx, notebook);
  return Json(system::utf8::lossy(*path));
}

Json sync_project_asset_scope(CommandContext& ctx) {
  const std::string notebook = notebook_folder(ctx, "sync project asset scope");
  allow_asset_scope(ctx, notebook);
  return Json(system::utf8::lossy(notebook));
}

}  // namespace

std::optional<std::string> claim_attachment_file(const std::string& folder, std::string_view name,
                                                 std::int64_t millis, int& error) {
  constexpr int kTries = 1000;
  for (int attempt = 0; attempt < kTries; ++attempt, ++millis) {
    std::string path = join_path_text(folder, std::to_string(millis) + "-" + std::string(name));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) break;
  }
  error = errno;
  return std::nullopt;
}

// The bodies write and copy files, so each runs whole on the blocking pool. The asset scope is
// not a declared service: widening it never fails a command, so a process without a web view
// still stores attachments.
std::vector<CommandRow> attachment_command_rows() {
  const std::vector<ArgSpec> image_data{
      {"projectPath", kString}, {"filename", kString}, {"data", kString}};
  const std::vector<ArgSpec> image_copy{{"projectPath", kString}, {"sourcePath", kString}};
  const std::vector<StateName> attachment_states{StateName::db};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(blocking_row("save_image_attachment", image_data, attachment_states, {}, save_image_attachment));
  rows.push_back(blocking_row("copy_image_to_project", image_copy, attachment_states, {}, copy_image_to_project));
  rows.push_back(blocking_row("sync_project_asset_scope", {{"projectPath", kString}}, attachment_states, {}, sync_project_asset_scope));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
