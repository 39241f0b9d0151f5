/*
 * Makes folders on disk and derives the names and paths for them. A path meant to lie within a
 * notebook is first reduced to its components below the root, which are then made one at a time,
 * each relative to the open descriptor of the folder before it, so that every link met on the way
 * can be checked against the resolved root. Functions that return an optional text give nullopt
 * for success and the reason for a failure. Folders made before a failure are left in place.
 */
#include "tamsork_notebook/notebook_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "tamsork_notebook/path_keys.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/unique_fd.hpp"

namespace tamsork_notebook {
namespace {

using tamsork::system::join_path_text;
using tamsork::system::UniqueFd;

constexpr std::string_view kLeadsOut = "a symbolic link on the way leads out of the notebook";

// The components of `path` below `root`, both taken as written; none when it does not lie
// there.
std::optional<std::vector<std::string>> components_below(const std::filesystem::path& root,
                                                         const std::filesystem::path& path) {
  // Normalizing keeps a trailing separator as an empty last name, so "/n/a/" is cut back to "/n/a"
  // before comparing; "/" alone stays. With root "/n", "/n/a/../b/" gives {"b"}, and "/n" itself
  // gives an empty list, which still counts as lying below.
  const auto normal = [](const std::filesystem::path& text) {
    std::filesystem::path normal = text.lexically_normal();
    return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
  };
  const std::filesystem::path relative = normal(path).lexically_relative(normal(root));
  if (relative.empty()) return std::nullopt;
  std::vector<std::string> components;
  for (const std::filesystem::path& part : relative) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    components.push_back(part.string());
  }
  return components;
}

// A path text the system would read as a shorter one.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool is_directory(const std::string& path) {
  struct stat info {};
  return !has_nul(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string os_error_text(int code) {
  return std::error_code(code, std::generic_category()).message() + " (os error " +
         std::to_string(code) + ")";
}

// Returns 0 or an errno value. The whole path is tried first and parents are made only on ENOENT:
// with just "a" present, "a/b/c" fails, "a/b" is made by the recursion, then "a/b/c" is tried
// again.
int make_directories(const std::string& path) {
  if (path.empty()) return 0;
  if (has_nul(path)) return EINVAL;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    std::string_view parent(path);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    const std::size_t slash = parent.find_last_of('/');
    if (slash == std::string_view::npos) return error;
    const int parent_error =
        make_directories(std::string(parent.substr(0, slash == 0 ? 1 : slash)));
    if (parent_error != 0) return parent_error;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  // Any failure counts as success when a directory, or a link to one, stands at the path, which
  // also covers another process making it in the meantime.
  return is_directory(path) ? 0 : error;
}

std::optional<std::string> make_folders_within(const std::string& root,
                                               const std::vector<std::string>& segments) {
  if (const int error = make_directories(root)) return os_error_text(error);
  const std::optional<std::string> real_root = canonical_path_text(root);
  if (!real_root) return os_error_text(errno);
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return os_error_text(errno);
  std::string current = root;
  for (const std::string& segment : segments) {
    if (has_nul(segment)) return os_error_text(EINVAL);
    current = join_path_text(current, segment);
    // An existing entry is accepted for now; the look at it that follows decides whether it is a
    // folder, a link or something in the way.
    if (::mkdirat(folder.fd, segment.c_str(), 0777) != 0 && errno != EEXIST) {
      return os_error_text(errno);
    }
    struct stat info {};
    if (::fstatat(folder.fd, segment.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return os_error_text(errno);
    }
    // For a plain folder, O_NOFOLLOW makes the open fail if a link has taken its place since it
    // was looked at. For a link that resolved inside the root the flag has to go, or the open
    // would refuse it.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    if (S_ISLNK(info.st_mode)) {
      const std::optional<std::string> target = canonical_path_text(current);
      // A dangling link stands where the folder should be, as a file would.
      if (!target) return os_error_text(EEXIST);
      if (!resolved_path_is_within(*target, *real_root)) return std::string(kLeadsOut);
      flags &= ~O_NOFOLLOW;
    } else if (!S_ISDIR(info.st_mode)) {
      return os_error_text(EEXIST);
    }
    UniqueFd next(::openat(folder.fd, segment.c_str(), flags));
    if (!next) return os_error_text(errno);
    folder = std::move(next);
  }
  return std::nullopt;
}

std::optional<std::string> make_folder_path_within(const std::string& root,
                                                   const std::string& path) {
  if (has_nul(root) || has_nul(path)) return os_error_text(EINVAL);
  std::optional<std::vector<std::string>> segments = components_below(root, path);
  if (!segments) {
    // Another spelling of a folder inside, through links that stay inside.
    std::error_code error;
    // weakly_canonical resolves the part that exists and keeps the rest, so the folder need not
    // exist yet. If "/link" points to "/n" and the root is "/n", "/link/a" becomes "/n/a" and
    // gives {"a"}.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    const std::optional<std::string> real_root = canonical_path_text(root);
    if (!error && real_root) segments = components_below(*real_root, resolved);
    // When resolving changed nothing, no link is involved and the path simply lies elsewhere, so
    // it gets a message of its own.
    if (!segments && !error && resolved == std::filesystem::path(path).lexically_normal()) {
      return std::string("the folder lies outside the notebook");
    }
  }
  if (!segments) return std::string(kLeadsOut);
  return make_folders_within(root, *segments);
}

// The lists are static, so the returned reference stays valid after the call. No kind, or one not
// named here, gives the empty list.
const std::vector<std::string>& starting_folder_names(const std::optional<std::string>& kind) {
  static const std::vector<std::string> kNone;
  static const std::vector<std::string> kBuild{"context", "plan", "review"};
  static const std::vector<std::string> kInvestigate{"context", "discovery", "conclusions"};
  static const std::vector<std::string> kSeries{"context", "sessions", "takeaways"};
  if (kind == "build") return kBuild;
  if (kind == "investigate") return kInvestigate;
  if (kind == "series") return kSeries;
  return kNone;
}

// A separator is only noted, and written as one "-" when the next letter or digit arrives, so none
// can lead, trail or double: "A & B!" gives "a-b". Apostrophes vanish without separating, so
// "Bob's" gives "bobs". A name with no ASCII letter or digit left gives "context".
std::string context_folder_slug(std::string_view name) {
  const std::string lowered = text::to_lower(text::trim(name));
  constexpr std::string_view kRightSingleQuote = "\xE2\x80\x99";
  std::string slug;
  bool separator_pending = false;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const char c = lowered[i];
    if (c == '\'') continue;
    if (lowered.compare(i, kRightSingleQuote.size(), kRightSingleQuote) == 0) {
      // The loop's own increment steps over the last of the three bytes.
      i += kRightSingleQuote.size() - 1;
      continue;
    }
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      if (separator_pending && !slug.empty()) slug.push_back('-');
      slug.push_back(c);
      separator_pending = false;
      continue;
    }
    // Every other character, each byte of a non-ASCII one included, separates words.
    separator_pending = true;
  }
  return slug.empty() ? "context" : slug;
}

// Empty segments are dropped, so a leading separator in the text does not restart at the root: "n"
// with "/a//b" gives the segments "a" and "b" below "n".
std::string join_path_segments(std::string_view base, std::string_view text) {
  std::string path(base);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view segment = text.substr(start, end - start);
    if (!segment.empty()) path = join_path_text(path, segment);
    start = end + 1;
  }
  return path;
}

StartingFoldersResult scaffold_starting_folders(const std::string& folder,
                                                const std::optional<std::string>& kind) {
  StartingFoldersResult result;
  for (const std::string& name : starting_folder_names(kind.value_or("custom"))) {
    const std::string path = join_path_text(folder, name);
    // Checked beforehand because make_directories also reports success for a folder that was
    // already there, which would then be listed as created. A failure adds a warning, and the
    // remaining names are still tried.
    if (is_directory(path)) {
      result.existing.push_back(name);
    } else if (const int error = make_directories(path); error != 0) {
      result.warnings.push_back("Could not create " + name + "/: " + os_error_text(error));
    } else {
      result.created.push_back(name);
    }
  }
  return result;
}

}  // namespace tamsork_notebook
