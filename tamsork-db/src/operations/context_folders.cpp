#include "tamsork_db/context_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/unique_fd.hpp"

namespace tamsork_db {
namespace {

using tamsork::system::join_path_text;
using tamsork::system::UniqueFd;

// "<description> (os error <number>)".
std::string os_error_text(int code) {
  return std::error_code(code, std::generic_category()).message() + " (os error " +
         std::to_string(code) + ")";
}

// A path text the system would read as a shorter one.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool is_directory(const std::string& path) {
  struct stat info {};
  return !has_nul(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes `path` and its missing parents; an existing directory (links followed) is fine.
// 0, or the errno of the step that failed.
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
  return is_directory(path) ? 0 : error;
}

// True when the resolved `path` is `root` or lies below it (both already resolved).
bool resolved_within(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.substr(0, root.size()) == root &&
                          path[root.size()] == '/');
}

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Makes `segments` one inside the other, starting from `root` (made first with its parents).
// Each step is opened without following links, except a link that resolves to a folder inside
// `root`, so no folder is ever made outside it. nullopt on success, else the reason.
std::optional<std::string> make_folders_within(const std::string& root,
                                               const std::vector<std::string>& segments) {
  if (const int error = make_directories(root)) return os_error_text(error);
  const std::optional<std::string> real_root = real_path(root);
  if (!real_root) return os_error_text(errno);
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return os_error_text(errno);
  std::string current = root;
  for (const std::string& segment : segments) {
    if (has_nul(segment)) return os_error_text(EINVAL);
    current = join_path_text(current, segment);
    if (::mkdirat(folder.fd, segment.c_str(), 0777) != 0 && errno != EEXIST) {
      return os_error_text(errno);
    }
    struct stat info {};
    if (::fstatat(folder.fd, segment.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return os_error_text(errno);
    }
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    if (S_ISLNK(info.st_mode)) {
      const std::optional<std::string> target = real_path(current);
      // A dangling link stands where the folder should be, as a file would.
      if (!target) return os_error_text(EEXIST);
      if (!resolved_within(*target, *real_root)) {
        return "a symbolic link on the way leads out of the notebook";
      }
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

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The segments of a within-notebook folder text, "." dropped and ".." taking back the segment
// before it. Throws the custom error for a text that is absolute, names a drive or climbs
// above the notebook folder.
std::vector<std::string> segments_within_notebook(std::string_view text) {
  const bool names_drive = text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
  bool leaves = text.front() == '/' || names_drive || is_absolute_path_text(text);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (!leaves && start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) {
        leaves = true;
      } else {
        segments.pop_back();
      }
      continue;
    }
    segments.emplace_back(segment);
  }
  if (leaves) {
    throw Error::custom("The folder must stay inside the notebook: " + std::string(text));
  }
  return segments;
}

// A path-text choice trimmed of blanks and of trailing separators.
std::string_view trimmed_folder_text(std::string_view text) {
  text = tamsork_notebook::text::trim(text);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return text;
}

}  // namespace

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

JsonObject serialize_starting_folders_result(const StartingFoldersResult& result) {
  JsonObject object = JsonObject::object();
  json_field_strings(object, "created", result.created);
  json_field_strings(object, "existing", result.existing);
  json_field_strings(object, "warnings", result.warnings);
  return object;
}

JsonObject serialize_create_context_with_folder_result(
    const CreateContextWithFolderResult& result) {
  JsonObject object = JsonObject::object();
  json_field_value(object, "context", serialize_session_context(result.context));
  json_field_opt_string(object, "linkedFolder", result.linked_folder);
  json_field_strings(object, "startingFolders", result.starting_folders);
  json_field_strings(object, "warnings", result.warnings);
  return object;
}

std::string context_folder_slug(std::string_view name) {
  const std::string lowered = tamsork_notebook::text::to_lower(tamsork_notebook::text::trim(name));
  constexpr std::string_view kRightSingleQuote = "\xE2\x80\x99";
  std::string slug;
  bool separator_pending = false;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const char c = lowered[i];
    if (c == '\'') continue;
    if (lowered.compare(i, kRightSingleQuote.size(), kRightSingleQuote) == 0) {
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

CreateContextWithFolderResult create_context_with_home_folder(
    Connection& connection, std::string_view project_id, std::string_view name,
    const std::optional<std::string>& description, const std::optional<std::string>& kind,
    const HomeFolderChoice& home) {
  const std::string_view trimmed_name = tamsork_notebook::text::trim(name);
  if (trimmed_name.empty()) throw Error::custom("Context name cannot be empty");
  std::optional<std::string> trimmed_description;
  if (description) {
    const std::string_view trimmed = tamsork_notebook::text::trim(*description);
    if (!trimmed.empty()) trimmed_description = std::string(trimmed);
  }

  HomeFolderChoice::Kind choice = home.kind;
  const std::string_view folder_text = trimmed_folder_text(home.path);
  const bool has_path =
      choice == HomeFolderChoice::Kind::path || choice == HomeFolderChoice::Kind::within_notebook;
  if (has_path && folder_text.empty()) choice = HomeFolderChoice::Kind::none;
  // A folder that would leave the notebook is refused before anything is stored.
  std::vector<std::string> segments;
  if (choice == HomeFolderChoice::Kind::within_notebook) {
    segments = segments_within_notebook(folder_text);
  }

  const NotebookRef notebook = get_notebook(connection, project_id);
  const std::string notebook_folder = notebook_dir(notebook.path, notebook.notebook_root_name);

  CreateContextWithFolderResult result;
  result.context = create_context(connection, project_id, trimmed_name, trimmed_description, kind);

  std::string folder;
  bool scaffold = true;
  std::optional<std::string> creation_failure;
  switch (choice) {
    case HomeFolderChoice::Kind::none:
      return result;
    case HomeFolderChoice::Kind::notebook_root:
      folder = notebook_folder;
      scaffold = false;
      if (const int error = make_directories(folder)) creation_failure = os_error_text(error);
      break;
    case HomeFolderChoice::Kind::default_folder: {
      const std::string slug = context_folder_slug(trimmed_name);
      folder = join_path_text(notebook_folder, slug);
      creation_failure = make_folders_within(notebook_folder, {slug});
      break;
    }
    case HomeFolderChoice::Kind::path:
      folder = is_absolute_path_text(folder_text)
                   ? std::string(folder_text)
                   : join_path_segments(notebook_folder, folder_text);
      if (const int error = make_directories(folder)) creation_failure = os_error_text(error);
      break;
    case HomeFolderChoice::Kind::within_notebook:
      folder = notebook_folder;
      for (const std::string& segment : segments) folder = join_path_text(folder, segment);
      creation_failure = make_folders_within(notebook_folder, segments);
      break;
  }
  const std::string folder_text_shown = utf8::lossy(folder);
  if (creation_failure) {
    result.warnings.push_back("Could not create the folder " + folder_text_shown + ": " +
                              *creation_failure);
    return result;
  }

  if (scaffold) {
    StartingFoldersResult scaffolded = scaffold_starting_folders(folder, result.context.kind);
    result.starting_folders = std::move(scaffolded.created);
    result.starting_folders.insert(result.starting_folders.end(), scaffolded.existing.begin(),
                                   scaffolded.existing.end());
    result.warnings.insert(result.warnings.end(), scaffolded.warnings.begin(),
                           scaffolded.warnings.end());
  }

  try {
    // The member documents that a link answers are of no use here; only the link is made.
    record_folder_link(connection, result.context.id, folder_text_shown);
    result.linked_folder = folder_text_shown;
  } catch (const Error& error) {
    result.warnings.push_back("Could not link the folder " + folder_text_shown + ": " +
                              error.what());
  }
  return result;
}

}  // namespace tamsork_db
