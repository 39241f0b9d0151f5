/*
 * Replaces the installed program, a file or a folder, with a downloaded release.
 * download_and_install leads the steps: it finds the program, downloads into a staging folder
 * beside it, verifies the signature, unpacks, reads the version marked inside the unpacked files,
 * flushes them and swaps them in. The order matters: the archive is opened only after its
 * signature has been verified, and the installed program stays untouched until the swap. Unpacking
 * checks names and links by their text first and the finished links on disk afterwards. Failures
 * leave as exceptions, and the staging folder's destructor then clears up.
 */
#include "updater/updater_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "tamsork_db/json_fields.hpp"
#include "tamsork_system/file_io.hpp"
#include "updater/updater_error.hpp"
#include "updater/updater_http.hpp"
#include "updater/updater_signature.hpp"

namespace tamsork::core {
namespace fs = std::filesystem;
namespace {

using Parts = std::vector<std::string>;

[[noreturn]] void refuse(const std::string& name, const std::string& reason) {
  throw UpdaterError("The update archive was refused: the entry \"" + name + "\" " + reason);
}

// Empty pieces between slashes are kept: "a//b" gives "a", "", "b", while "a/b/" gives just "a",
// "b". The callers drop the empty ones.
Parts split_path(std::string_view text) {
  Parts parts;
  while (!text.empty()) {
    const auto slash = text.find('/');
    parts.emplace_back(text.substr(0, slash));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return parts;
}

// Joins the first `count` parts; `count` must not exceed their number. The result is also the key
// under which unpacked links are remembered.
std::string join(const Parts& parts, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '/';
    text += parts[i];
  }
  return text;
}

// The entry's name as components below the staging folder, "." components dropped; empty for
// the staging folder itself. Refuses absolute names, "..", and names outside `top`.
Parts entry_parts(const std::string& name, const std::string& top) {
  if (name.empty()) refuse(name, "has no name");
  if (name.front() == '/') refuse(name, "has an absolute name");
  Parts parts;
  for (auto& part : split_path(name)) {
    // "./app//bin/x" and "app/bin/x" both become app, bin, x, so one place has one spelling when
    // names are compared later.
    if (part.empty() || part == ".") continue;
    if (part == "..") refuse(name, "names a parent folder");
    parts.push_back(std::move(part));
  }
  if (!parts.empty() && parts.front() != top) refuse(name, "is not part of " + top);
  return parts;
}

// Refuses a link target that, read from the link's folder, leads out of `top`.
void check_link_target(const std::string& name, const Parts& link, const std::string& target,
                       const std::string& top) {
  if (target.empty()) refuse(name, "is a link without a target");
  if (target.front() == '/') refuse(name, "is a link to an absolute path");
  // Starts from the link's folder, so `link` needs at least one part. For app/bin/run with target
  // "../lib/run" the list goes from app, bin to app and then to app, lib, run, which is accepted;
  // "../../other" empties it and ends as other, which is refused.
  Parts resolved(link.begin(), link.end() - 1);
  for (auto& part : split_path(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (resolved.empty()) refuse(name, "is a link that leads out of " + top);
      resolved.pop_back();
    } else {
      resolved.push_back(std::move(part));
    }
  }
  if (resolved.empty() || resolved.front() != top) {
    refuse(name, "is a link that leads out of " + top);
  }
}

// Refuses a path that passes through a link unpacked earlier.
void check_not_through_link(const std::string& name, const Parts& parts,
                            const std::set<std::string>& links) {
  // Tests the parents only: for app/lib/x these are app and app/lib. The full name is left out, so
  // an entry may bear the name of an earlier link itself.
  for (std::size_t n = 1; n < parts.size(); ++n) {
    if (links.count(join(parts, n)) != 0) refuse(name, "lies behind the link " + join(parts, n));
  }
}

// Frees the handle on the way out by exception too, which is how refuse and unpack_failed leave.
struct ArchiveReader {
  archive* handle = archive_read_new();
  ~ArchiveReader() { archive_read_free(handle); }
};
struct ArchiveWriter {
  archive* handle = archive_write_disk_new();
  ~ArchiveWriter() { archive_write_free(handle); }
};

std::string archive_text(archive* handle) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? text : "unknown error";
}

[[noreturn]] void unpack_failed(archive* handle) {
  throw UpdaterError("Failed to unpack the update: " + archive_text(handle));
}

void copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return;
    // libarchive's codes fall with severity: a warning is -20, a failed operation -25, a fatal
    // error -30. Comparing with ARCHIVE_WARN lets warnings pass and stops at the other two.
    if (r < ARCHIVE_WARN) unpack_failed(reader);
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      unpack_failed(writer);
    }
  }
}

// After unpacking, every link is followed for real: links that each stay inside by their
// text can still lead out together.
void check_links_resolve_inside(const fs::path& root) {
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) throw UpdaterError("Failed to check the unpacked update: " + ec.message());
  if (!fs::is_directory(fs::symlink_status(base))) return;
  for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    // The iterator does not step into linked folders by default, so a link can neither lead the
    // walk outside nor send it round in a circle.
    if (!it->is_symlink(ec)) continue;
    const fs::path link = it->path();
    // weakly_canonical also accepts a target that does not exist. With base /s/unpacked/app, a
    // target of /s/unpacked/lib becomes "../lib" and is refused; a link to the folder itself
    // becomes "." and passes.
    fs::path resolved = fs::weakly_canonical(link.parent_path() / fs::read_symlink(link, ec), ec);
    const fs::path inside = resolved.lexically_relative(base);
    if (ec || inside.empty() || *inside.begin() == "..") {
      throw UpdaterError("The update archive was refused: the link \"" +
                         link.lexically_relative(base.parent_path()).string() + "\" leads out of " +
                         base.filename().string());
    }
  }
  if (ec) throw UpdaterError("Failed to check the unpacked update: " + ec.message());
}

// A folder beside the installed program that holds the download and the unpacked update, and
// is removed with whatever is left in it.
class StagingFolder {
 public:
  // Placed beside the program so that the swap can be a rename within one file system. For
  // /opt/app the name is /opt/.app.update- plus six characters, which mkdtemp writes into
  // `pattern`. If this throws, the destructor does not run, and no folder was made.
  explicit StagingFolder(const fs::path& program) {
    std::string pattern =
        (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw UpdaterError("Failed to create the staging folder beside " + program.string() + ": " +
                         system::os_error_cause(errno));
    }
    path_ = pattern;
  }
  ~StagingFolder() {
    // With an error code a failed removal is passed over; an exception leaving the destructor
    // would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void emit(const std::shared_ptr<shell::EventSink>& events, const char* name,
          const tamsork_db::JsonObject& payload) noexcept {
  if (!events) return;
  try {
    events->emit(name, payload.dump());
  } catch (...) {
    // The page's news of the install; a failure to deliver it does not stop the install.
  }
}

void download_to(const UpdaterConfig& config, const std::string& url, const fs::path& file,
                 std::chrono::milliseconds time_limit,
                 const std::shared_ptr<shell::EventSink>& events) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw UpdaterError("Failed to create the download file: " + system::os_error_cause(errno));
  }
  const DownloadProgress progress = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    tamsork_db::JsonObject payload = tamsork_db::JsonObject::object();
    // The length of this chunk alone, so a listener has to add them up: chunks of 16384 and 4096
    // complete a contentLength of 20480. The total is null when the server announced none.
    payload["chunkLength"] = chunk;
    payload["contentLength"] = total ? tamsork_db::JsonObject(*total) : nullptr;
    emit(events, kUpdateProgressEvent, payload);
  };
  // The client does not own `fd`, so it is closed here before the exception goes on.
  try {
    UpdaterHttpClient(time_limit, updater_protocols(config)).download(url, fd, progress);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) {
    throw UpdaterError("Failed to write the downloaded update: " + system::os_error_cause(errno));
  }
}

// Puts `replacement` where `program` is. A file is renamed over the old one; a folder is
// exchanged with the old one in one step, so `replacement` then holds the old folder.
void swap_in(const fs::path& replacement, const fs::path& program, bool folder) {
  if (!folder) {
    if (::rename(replacement.c_str(), program.c_str()) != 0) {
      throw UpdaterError("Failed to put the update in place: " + system::os_error_cause(errno));
    }
    return;
  }
  if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, program.c_str(), RENAME_EXCHANGE) == 0) {
    return;
  }
  // These three can mean that the exchange itself is not available here, so plain renames are
  // tried; another error ends the install with the old folder still in place.
  if (errno != EINVAL && errno != ENOSYS && errno != EXDEV) {
    throw UpdaterError("Failed to put the update in place: " + system::os_error_cause(errno));
  }
  // A file system without exchange: move the old folder aside, the new one in, and the old
  // one back should the second step fail.
  const fs::path previous = replacement.parent_path() / ".previous";
  // The old folder has to go first, because rename does not replace a folder that still holds
  // files. It lands inside the staging folder and is deleted with it after a successful swap.
  if (::rename(program.c_str(), previous.c_str()) != 0) {
    throw UpdaterError("Failed to put the update in place: " + system::os_error_cause(errno));
  }
  if (::rename(replacement.c_str(), program.c_str()) != 0) {
    // Saved because the rename that puts the old folder back may overwrite errno.
    const int error = errno;
    ::rename(previous.c_str(), program.c_str());
    throw UpdaterError("Failed to put the update in place: " + system::os_error_cause(error));
  }
}

// The unpacked files reach the disk before they replace the program.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace

fs::path installed_program_path(const UpdaterConfig& config) {
  std::error_code ec;
  // Links are resolved so that the swap replaces the real program and not a link to it, and so
  // that staging happens in the program's real folder. The second canonical call runs only when
  // the first step worked, which keeps that step's error.
  fs::path path = config.installed_program ? fs::canonical(*config.installed_program, ec)
                                           : fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !config.installed_program) path = fs::canonical(path, ec);
  if (ec) throw UpdaterError("Failed to find the installed program: " + ec.message());
  return path;
}

void unpack_update_archive(const fs::path& archive, const fs::path& into, const std::string& top,
                           bool top_is_folder) {
  ArchiveReader reader;
  ArchiveWriter writer;
  archive_read_support_filter_all(reader.handle);
  archive_read_support_format_tar(reader.handle);
  archive_read_support_format_zip(reader.handle);
  // The names are checked above; these refuse writing through links and ".." once more.
  archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                    ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                    ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(reader.handle, archive.c_str(), 1 << 16) != ARCHIVE_OK) {
    unpack_failed(reader.handle);
  }
  std::error_code ec;
  // create_directory returns false without an error when the folder exists. That is refused too:
  // `links` knows only what this call unpacks, so links already lying there would go unnoticed.
  if (!fs::create_directory(into, ec) || ec) {
    throw UpdaterError("Failed to create the folder for the unpacked update: " +
                       (ec ? ec.message() : "it exists"));
  }
  std::set<std::string> links;
  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.handle, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) unpack_failed(reader.handle);
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    const Parts parts = entry_parts(name, top);
    if (parts.empty()) continue;  // the archive's own "./"
    check_not_through_link(name, parts, links);

    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    const bool is_top = parts.size() == 1;
    // entry_parts has made sure that the first part is `top`, so a single part is the program
    // itself. When the program is a file, no name below it is accepted.
    if (is_top) {
      const bool matches =
          hardlink == nullptr && (top_is_folder ? type == AE_IFDIR : type == AE_IFREG);
      if (!matches)
        refuse(name, std::string("is not the program's ") + (top_is_folder ? "folder" : "file"));
    } else if (!top_is_folder) {
      refuse(name, "is not part of the program file " + top);
    }
    if (hardlink != nullptr) {
      const Parts target = entry_parts(hardlink, top);
      // One part is `top` itself and none is the staging folder; a hard link has to name something
      // below `top`.
      if (target.size() < 2) refuse(name, "is a hard link that leads out of " + top);
      check_not_through_link(name, target, links);
      if (links.count(join(target, target.size())) != 0) refuse(name, "is a hard link to a link");
      archive_entry_set_hardlink(entry, (into / join(target, target.size())).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      check_link_target(name, parts, target != nullptr ? target : "", top);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      refuse(name, "is neither a file, a folder nor a link");
    }

    // Rebuilt from the checked parts, so the path written is the path that was checked, and it
    // lies below `into` instead of the working directory.
    archive_entry_set_pathname(entry, (into / join(parts, parts.size())).c_str());
    // Keeps the ordinary rights and drops the set-user-id, set-group-id and sticky bits: 04755
    // becomes 0755.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer.handle, entry) < ARCHIVE_WARN) unpack_failed(writer.handle);
    if (archive_entry_size(entry) > 0) copy_data(reader.handle, writer.handle);
    if (archive_write_finish_entry(writer.handle) < ARCHIVE_WARN) unpack_failed(writer.handle);
    // Recorded so that later entries are checked against it. Hard links are left out, as their
    // target was shown above not to be a recorded link.
    if (type == AE_IFLNK && hardlink == nullptr) links.insert(join(parts, parts.size()));
  }
  // The writer leaves folder times and some rights until close, so a failure can still appear
  // here; the destructor would not report it.
  if (archive_write_close(writer.handle) < ARCHIVE_WARN) unpack_failed(writer.handle);

  // An archive with no entries, or with just "./", ends the loop normally and is caught here.
  const auto status = fs::symlink_status(into / top, ec);
  const bool present =
      !ec && (top_is_folder ? fs::is_directory(status) : fs::is_regular_file(status));
  if (!present) {
    throw UpdaterError("The update archive does not hold the program " + top + " as a " +
                       (top_is_folder ? "folder" : "file"));
  }
  check_links_resolve_inside(into / top);
}

namespace {

// This build's own mark. Kept by the linker although nothing reads it: it is there for the
// updater of an older build to find.
[[gnu::used, gnu::retain]] constexpr auto kOwnMark = [] {
  // One byte longer than prefix and version. It stays zero, and as zero is no version character,
  // scan_marks sees the version end there, whatever the linker places next.
  std::array<char, kReleaseMarkPrefix.size() + tamsork_db::kReleaseVersion.size() + 1> mark{};
  std::size_t at = 0;
  for (char c : kReleaseMarkPrefix) mark[at++] = c;
  for (char c : tamsork_db::kReleaseVersion) mark[at++] = c;
  return mark;
}();

constexpr std::size_t kLongestVersion = 64;

// Decides where scan_marks ends a version, so a character missing here would cut it short: without
// '-', 2.0.0-rc1 would be read as 2.0.0.
bool version_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '.' || c == '-' || c == '+';
}

// Keeps in `lowest` the lowest valid version marked in `file`. Reads in blocks that overlap by
// a whole mark, so a mark across two blocks is found once.
void scan_marks(const fs::path& file, std::optional<std::string>& lowest) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw UpdaterError("Failed to read the update " + file.string() + ": " +
                                 std::generic_category().message(errno));
  // The most bytes a mark of accepted length can take. A mark that starts before the window's size
  // minus `keep` has its whole version and at least one byte after it in the window, so its end is
  // certain; a later one waits for the next block.
  const std::size_t keep = kReleaseMarkPrefix.size() + kLongestVersion;
  std::string window;
  std::vector<char> block(1 << 20);
  bool more = true;
  while (more) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw UpdaterError("Failed to read the update " + file.string() + ": " +
                         std::generic_category().message(error));
    }
    // The end of the file gives one more pass with `more` false, which reads the marks in the tail
    // held back so far. A file no longer than `keep` has its marks read only in that pass.
    more = got > 0;
    window.append(block.data(), static_cast<std::size_t>(got));
    // A mark is read only once its version has ended, or at the end of the file.
    const std::size_t limit = more && window.size() > keep ? window.size() - keep : 0;
    std::size_t at = 0;
    while ((at = window.find(kReleaseMarkPrefix, at)) != std::string::npos &&
           (!more || at < limit)) {
      std::size_t end = at + kReleaseMarkPrefix.size();
      while (end < window.size() && version_character(window[end])) ++end;
      const std::string version = window.substr(at + kReleaseMarkPrefix.size(),
                                                end - at - kReleaseMarkPrefix.size());
      at = end;
      if (version.empty() || version.size() > kLongestVersion) continue;
      try {
        if (!lowest || compare_versions(version, *lowest) < 0) lowest = version;
      } catch (const UpdaterError&) {
        // Text that only looks like a mark.
      }
    }
    if (more) window.erase(0, limit);
  }
  ::close(fd);
}

}  // namespace

std::string release_mark(std::string_view version) {
  return std::string(kReleaseMarkPrefix) + std::string(version);
}

std::optional<std::string> marked_release_version(const fs::path& program) {
  std::optional<std::string> lowest;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(program, ec))) {
    scan_marks(program, lowest);
    return lowest;
  }
  for (auto it = fs::recursive_directory_iterator(program, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped; a file they lead to inside the folder is scanned under its own name. The
    // lowest mark counts for the whole folder: 2.4.0 in one file and 2.3.0 in another give 2.3.0.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) scan_marks(it->path(), lowest);
  }
  if (ec) throw UpdaterError("Failed to read the update " + program.string() + ": " + ec.message());
  return lowest;
}

void download_and_install(const UpdaterConfig& config, const UpdateCheck& check,
                          std::chrono::milliseconds time_limit,
                          const std::shared_ptr<shell::EventSink>& events) {
  const fs::path program = installed_program_path(config);
  std::error_code ec;
  const auto status = fs::symlink_status(program, ec);
  const bool folder = fs::is_directory(status);
  if (ec || (!folder && !fs::is_regular_file(status))) {
    throw UpdaterError("The installed program " + program.string() +
                       " is neither a file nor a folder");
  }
  if (check.platform.signature.empty()) {
    throw UpdaterError("The update " + check.version +
                       " carries no signature; it was not installed");
  }
  const UpdatePublicKey key = parse_update_public_key(config.public_key);
  const UpdateSignature signature = parse_update_signature(check.platform.signature);

  StagingFolder staging(program);
  const fs::path download = staging.path() / "download";
  download_to(config, check.platform.url, download, time_limit, events);
  if (!verify_update_file(download, signature, key)) {
    fs::remove(download, ec);
    throw UpdaterError("The signature of the downloaded update " + check.version +
                       " is not valid; the download was deleted");
  }
  tamsork_db::JsonObject status_payload = tamsork_db::JsonObject::object();
  status_payload["status"] = "DOWNLOADED";
  emit(events, kUpdateStatusEvent, status_payload);

  const fs::path unpacked = staging.path() / "unpacked";
  unpack_update_archive(download, unpacked, program.filename().string(), folder);
  // The archive is not needed after unpacking; should this removal fail, the staging folder's
  // destructor tries again.
  fs::remove(download, ec);
  // The release document's number is not signed: an older signed archive offered under a
  // higher number would otherwise install a downgrade.
  const auto own = marked_release_version(unpacked / program.filename());
  if (!own) {
    throw UpdaterError("The update " + check.version +
                       " does not say which version it holds; it was not installed");
  }
  // Equal is refused as well: while 2.3.0 runs, an archive marked 2.3.0 or 2.2.0 stops here, even
  // if the release document says 2.4.0.
  if (compare_versions(*own, config.current_version) <= 0) {
    throw UpdaterError("The update " + check.version + " holds version " + *own +
                       ", which is not newer than the running version " +
                       config.current_version + "; it was not installed");
  }
  // Has to come before the swap, or a power failure could leave the program's name on files whose
  // contents had not reached the disk.
  sync_folder(unpacked);
  // The last step, so no later failure has to undo it. An exchanged old folder now lies in the
  // staging folder and is deleted with it on return.
  swap_in(unpacked / program.filename(), program, folder);
}

}  // namespace tamsork::core
