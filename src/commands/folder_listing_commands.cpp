/*
 * Answers three commands about folders on disk: the entries of one folder, the subfolders that may
 * be projects, and the text and source files below a notebook folder. Each command body takes a
 * path from the arguments, runs a function that reads the disk into plain structs, and hands these
 * to a serializer that builds the JSON array. The reading functions go through a directory with
 * next_entry and keep one UnlistableNames per directory, logged when the reading of that directory
 * ends. A folder that can't be opened ends the listing and the scan with a CommandError, whereas
 * the walk passes over it, even when it is the project folder itself.
 */
#include "commands/folder_listing_commands.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/app_log.hpp"
#include "base/file_system.hpp"
#include "commands/command_rows.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_notebook/unlistable_names.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::commands {
namespace {

using system::join_path_text;
using system::os_error_cause;
namespace utf8 = system::utf8;

// Listings --------------------------------------------------------------------------------

struct DirCloser {
  // Runs when a Listing goes out of scope, by a throw or an early return as well. unique_ptr
  // doesn't call it for null, so a failed opendir needs no care here.
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Listing = std::unique_ptr<DIR, DirCloser>;

// The next entry other than "." and ".."; nullptr at the end. A failed read ends the listing
// with what was read so far: readdir cannot step past an entry it failed to read.
const dirent* next_entry(DIR* dir) {
  for (;;) {
    // The entry lies in storage of the stream and lasts only until the next read or the close, so
    // callers copy what they keep before they ask for another.
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return nullptr;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return entry;
  }
}

// For the texts sent to the page; the functions below open and stat files by the path as it was
// before this change.
std::string with_forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool byte_less(std::string_view a, std::string_view b) {
  // char_traits<char> compares as unsigned char, so this is UTF-8 byte order.
  return a.compare(b) < 0;
}

// Sorts `items` stably by the key each one gives, the keys computed once.
template <typename T, typename Key>
void stable_sort_by_key(std::vector<T>& items, const std::function<Key(const T&)>& key_of,
                        const std::function<bool(const Key&, const Key&)>& less) {
  // Sorts pairs of key and old position, then moves the items out in that order. Each position
  // occurs once, so no item is moved from twice. The position takes no part in the comparison:
  // items with equal keys keep their order because the sort is stable.
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(key_of(items[i]), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(items[index]));
  items = std::move(sorted);
}

// Directory listing -------------------------------------------------------------------------

struct DirectoryEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
};

// Takes the type from the directory entry and asks the file system only when the entry has none,
// as on file systems that report DT_UNKNOWN. A link isn't followed either way, so a link to a
// folder counts as no folder, and so does an entry whose stat fails.
bool entry_is_folder(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info {};
  if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(info.st_mode);
}

std::vector<DirectoryEntry> list_directory(const std::string& path) {
  Listing dir(::opendir(path.c_str()));
  // errno is read at once, since a later library call may overwrite it.
  if (!dir) throw CommandError(os_error_cause(errno));
  std::vector<DirectoryEntry> entries;
  tamsork_notebook::UnlistableNames skipped(path);
  while (const dirent* entry = next_entry(dir.get())) {
    if (!skipped.listable(entry->d_name)) continue;
    entries.push_back({entry->d_name, with_forward_slashes(join_path_text(path, entry->d_name)),
                       entry_is_folder(dir.get(), *entry)});
  }
  skipped.log(app_log::kCommands);
  // Folders first, then names by their bytes, so capitals come before small letters: folders "b"
  // and "A" with files "a" and "Z" give A, b, Z, a.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DirectoryEntry& a, const DirectoryEntry& b) {
                     if (a.is_dir != b.is_dir) return a.is_dir;
                     return byte_less(a.name, b.name);
                   });
  return entries;
}

Json serialize_directory_entries(const std::vector<DirectoryEntry>& entries) {
  Json out = Json::array();
  for (const auto& entry : entries) {
    Json item = Json::object();
    tamsork_db::json_field_string(item, "name", entry.name);
    tamsork_db::json_field_string(item, "path", entry.path);
    // This key is `is_dir`, while the other two serializers send `isRoot` and `relativePath`; the
    // page reads the keys as spelled here.
    tamsork_db::json_field_bool(item, "is_dir", entry.is_dir);
    out.push_back(std::move(item));
  }
  return out;
}

// Project folder scan -----------------------------------------------------------------------

struct ProjectMarker {
  // Looked up directly inside the folder, by exact name; a file and a folder of that name count
  // alike.
  std::string_view entry;
  std::string_view label;
};

// The order here is the order of the labels in a candidate. Two entries may share a label, as the
// Python and Java ones do. The 15 has to follow the number of rows: with fewer rows the code still
// compiles and the array ends in empty markers.
constexpr std::array<ProjectMarker, 15> kProjectMarkers{{
    {".git", "Git"},
    {".tamsork", "Tamsork"},
    {"package.json", "Node"},
    {"Cargo.toml", "Rust"},
    {"pyproject.toml", "Python"},
    {"requirements.txt", "Python"},
    {"go.mod", "Go"},
    {"Gemfile", "Ruby"},
    {"pom.xml", "Java"},
    {"build.gradle", "Java"},
    {"composer.json", "PHP"},
    {"pubspec.yaml", "Dart"},
    {"Package.swift", "Swift"},
    {"deno.json", "Deno"},
    {".obsidian", "Obsidian"},
}};

// Matched with case. Names that start with a dot need no place here, because skipped_by_scan
// refuses them by their first character.
constexpr std::array<std::string_view, 6> kSkippedScanNames{
    "dist", "venv", "build", "target", "__pycache__", "node_modules"};

// Counts the subfolders kept, not the entries read. The sort comes after the cut, so in a larger
// folder the order of the directory decides which 500 are kept.
constexpr std::size_t kMaxSubfolderCandidates = 500;

struct ProjectFolderCandidate {
  std::string name;
  std::string path;
  // Labels without repeats, in the order of kProjectMarkers; empty for a folder that shows no
  // marker.
  std::vector<std::string> markers;
  bool is_root = false;
};

// Asked about subfolders only, so a folder named "build" can still be scanned when it is the one
// asked for.
bool skipped_by_scan(std::string_view name) {
  return name.starts_with('.') || std::find(kSkippedScanNames.begin(), kSkippedScanNames.end(),
                                            name) != kSkippedScanNames.end();
}

ProjectFolderCandidate detect_project_type(const std::string& folder, bool is_root) {
  ProjectFolderCandidate candidate;
  const std::optional<std::string> name = last_name(folder);
  // The name and path sent out are made valid UTF-8, but the marker lookups below use `folder`
  // unchanged, since the altered text might name no file.
  candidate.name = utf8::lossy(name ? *name : folder);
  candidate.path = with_forward_slashes(utf8::lossy(folder));
  for (const auto& marker : kProjectMarkers) {
    if (!exists_following_links(join_path_text(folder, marker.entry))) continue;
    const std::string label(marker.label);
    // A folder with .git, pyproject.toml and requirements.txt gets "Git" and "Python", the second
    // Python entry being dropped here.
    if (std::find(candidate.markers.begin(), candidate.markers.end(), label) ==
        candidate.markers.end()) {
      candidate.markers.push_back(label);
    }
  }
  candidate.is_root = is_root;
  return candidate;
}

// Lists the direct subfolders with their markers, and the folder itself ahead of them when it has
// a marker. Links to folders are followed here, unlike in list_directory.
std::vector<ProjectFolderCandidate> scan_project_folders(const std::string& path) {
  // Comes before opendir so that a file gets this message and not the cause that the system gives
  // for a failed open.
  if (!is_folder_following_links(path)) throw CommandError("Not a folder: " + path);
  Listing dir(::opendir(path.c_str()));
  if (!dir) throw CommandError(os_error_cause(errno));

  std::vector<ProjectFolderCandidate> subfolders;
  tamsork_notebook::UnlistableNames skipped(path);
  while (subfolders.size() < kMaxSubfolderCandidates) {
    const dirent* entry = next_entry(dir.get());
    if (entry == nullptr) break;
    // The name test needs no call to the file system, so it goes before the folder test.
    if (skipped_by_scan(utf8::lossy(entry->d_name))) continue;
    const std::string entry_path = join_path_text(path, entry->d_name);
    // The folder test stands first, so `skipped` is asked only about folders that would otherwise
    // become candidates.
    if (!is_folder_following_links(entry_path) || !skipped.listable(entry->d_name)) continue;
    subfolders.push_back(detect_project_type(entry_path, false));
  }
  // The candidates hold their own copies of the names, so the stream can be closed before the
  // sorting and the lookups for the root.
  dir.reset();
  skipped.log(app_log::kCommands);

  // Folders with any marker first, then by name without regard to case.
  struct Key {
    bool unmarked;
    std::string lower_name;
  };
  stable_sort_by_key<ProjectFolderCandidate, Key>(
      subfolders,
      [](const ProjectFolderCandidate& c) {
        return Key{c.markers.empty(), tamsork_notebook::text::to_lower(c.name)};
      },
      [](const Key& a, const Key& b) {
        // When just one of the two is unmarked, `a` goes first exactly if that one is `b`.
        if (a.unmarked != b.unmarked) return b.unmarked;
        return byte_less(a.lower_name, b.lower_name);
      });

  // The root stays out of the sort and the limit: with a marker it leads the result, which can
  // then hold 501 candidates. Without one it is left out, while unmarked subfolders stay in.
  ProjectFolderCandidate root = detect_project_type(path, true);
  if (root.markers.empty()) return subfolders;
  std::vector<ProjectFolderCandidate> result;
  result.reserve(subfolders.size() + 1);
  result.push_back(std::move(root));
  std::move(subfolders.begin(), subfolders.end(), std::back_inserter(result));
  return result;
}

Json serialize_project_folder_candidates(const std::vector<ProjectFolderCandidate>& candidates) {
  Json out = Json::array();
  for (const auto& candidate : candidates) {
    Json item = Json::object();
    tamsork_db::json_field_string(item, "name", candidate.name);
    tamsork_db::json_field_string(item, "path", candidate.path);
    tamsork_db::json_field_strings(item, "markers", candidate.markers);
    tamsork_db::json_field_bool(item, "isRoot", candidate.is_root);
    out.push_back(std::move(item));
  }
  return out;
}

// Project context files ---------------------------------------------------------------------

using NameSet = std::unordered_set<std::string_view>;

// The walk looks names up after ascii_lower, so entries in this set and the two file sets below
// must be in lower case; one with a capital would never match. The views point at string literals,
// which outlive the set.
const NameSet& skipped_context_folders() {
  static const NameSet names{".git",     "node_modules", "dist",   "build",       "target",
                             "coverage", ".next",        ".nuxt",  ".svelte-kit", ".turbo",
                             ".idea",    ".vscode",      ".cache", ".output",     "vendor"};
  return names;
}

// Wins over the accepted sets: package-lock.json has the accepted extension "json" and would be
// listed without its entry here.
const NameSet& skipped_context_files() {
  static const NameSet names{"package-lock.json", "yarn.lock", "pnpm-lock.yaml", "bun.lockb",
                             ".ds_store"};
  return names;
}

// Written without the dot, as extension_of returns them.
const NameSet& accepted_extensions() {
  static const NameSet names{
      "ts",  "tsx", "js",  "jsx",  "mjs",  "cjs",     "json",  "yaml", "yml",    "toml", "md",
      "mdx", "txt", "rst", "css",  "scss", "sass",    "less",  "html", "xml",    "svg",  "rs",
      "go",  "py",  "rb",  "php",  "java", "kt",      "swift", "c",    "h",      "cpp",  "hpp",
      "cs",  "sh",  "zsh", "bash", "sql",  "graphql", "gql",   "vue",  "svelte", "astro"};
  return names;
}

// Whole names for files that their extension doesn't let in: "license" and ".env" have none, and
// ".env.local" has "local", which isn't accepted.
const NameSet& accepted_file_names() {
  static const NameSet names{"dockerfile", "makefile",    "justfile",      "procfile",
                             ".env",       ".env.local",  ".env.example",  ".gitignore",
                             ".npmrc",     ".prettierrc", ".editorconfig", "license",
                             "readme"};
  return names;
}

// 262144 bytes; a file of exactly this size is still listed.
constexpr std::uintmax_t kMaxContextFileSize = 256 * 1024;
// For the whole walk, not for each folder.
constexpr std::size_t kMaxContextFiles = 50'000;

// Changes only A to Z and leaves other bytes alone, so UTF-8 sequences stay whole. That is enough
// for the lookups, whose names are plain ASCII.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text after the last "." of a name that has a "." other than its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  // "a.test.ts" gives "ts", ".env" gives none, and "a." gives an empty text, which is no accepted
  // extension. The result is a view into `name`, which has to outlive it.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Lower ranks are walked first: "src" is 0, "docs" 1, ".tamsork" 2 and ".github" 3. The test for
// ".tamsork" has to come before the one for a leading dot, which would give it 3.
int folder_sort_rank(std::string_view name) {
  static const NameSet source_like{"src",   "app",     "lib",     "apps",     "libs",
                                   "pages", "package", "modules", "packages", "components"};
  if (name == ".tamsork") return 2;
  const std::string lower = ascii_lower(name);
  if (source_like.contains(lower)) return 0;
  if (lower.starts_with('.')) return 3;
  return 1;
}

struct ContextFolder {
  std::string path;           // as walked: the project path joined with the names
  std::string relative_path;  // below the project folder, "" for the project folder itself
  std::string name;           // the folder's own name
  // Device and inode come from a stat that follows links, so for a link they identify the folder
  // it leads to.
  dev_t device = 0;
  ino_t inode = 0;
};

// Orders the subfolders of one folder before they are queued. The final list is sorted by path, so
// this order shows in two ways only: which files fit under kMaxContextFiles, and which path a
// folder gets when links make it reachable by several.
bool compare_context_files(const ContextFolder& a, const ContextFolder& b) {
  const int rank_a = folder_sort_rank(a.name);
  const int rank_b = folder_sort_rank(b.name);
  if (rank_a != rank_b) return rank_a < rank_b;
  return byte_less(ascii_lower(a.name), ascii_lower(b.name));
}

struct ProjectContextFile {
  std::string name;
  std::string path;
  std::string relative_path;
};

// Both parts are needed, because inode numbers are unique only within one device.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
  std::size_t operator()(const FolderId& id) const {
    // Only spreads the values over the buckets; folders whose hashes collide are still told apart
    // by operator==.
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id.inode) * 1'000'003u ^
                                      static_cast<std::uint64_t>(id.device));
  }
};

// Walks the project breadth first. Links to folders are followed; each folder (by device and
// inode) is walked once, under the first path the walk meets it at, so a link back to an
// ancestor or to a folder already walked leads nowhere.
std::vector<ProjectContextFile> walk_context_files(const std::string& project_path,
                                                   const struct stat& project_info) {
  std::vector<ProjectContextFile> files;
  std::unordered_set<FolderId, FolderIdHash> walked;
  std::deque<ContextFolder> queue;
  // Starts with the identity of the project folder, so a link back to it is recognised like a link
  // to any walked folder.
  queue.push_back({project_path, "", "", project_info.st_dev, project_info.st_ino});

  while (!queue.empty()) {
    const ContextFolder folder = std::move(queue.front());
    queue.pop_front();
    // The test below asks only about folders already walked, so one reached by two links can be
    // queued twice; the second turn ends here.
    if (!walked.insert({folder.device, folder.inode}).second) continue;
    Listing dir(::opendir(folder.path.c_str()));
    // A subfolder that can't be read is left out and the walk goes on.
    if (!dir) continue;

    std::vector<ContextFolder> subfolders;
    tamsork_notebook::UnlistableNames skipped(folder.path);
    while (const dirent* entry = next_entry(dir.get())) {
      const std::string_view name = entry->d_name;
      const std::string path = join_path_text(folder.path, name);
      struct stat info {};
      // stat follows links, so a link that leads nowhere fails here and is dropped.
      if (::stat(path.c_str(), &info) != 0) continue;
      const std::string lower = ascii_lower(name);
      const std::string relative = join_path_text(folder.relative_path, name);

      if (S_ISDIR(info.st_mode)) {
        if (skipped_context_folders().contains(lower)) continue;
        if (walked.contains({info.st_dev, info.st_ino}) || !skipped.listable(name)) continue;
        subfolders.push_back({path, relative, std::string(name), info.st_dev, info.st_ino});
        continue;
      }
      // Lets regular files through and drops sockets, pipes and devices, also when a link leads to
      // them.
      if (!S_ISREG(info.st_mode) || skipped_context_files().contains(lower)) continue;
      // The view points into `lower`, which lives until the end of this turn.
      const std::optional<std::string_view> extension = extension_of(lower);
      const bool accepted = (extension && accepted_extensions().contains(*extension)) ||
                            accepted_file_names().contains(lower);
      if (!accepted || !skipped.listable(name)) continue;
      // lstat measures the entry itself: for a link, the limit applies to the length of the link's
      // text, not to the size of the file behind it.
      struct stat own {};
      if (::lstat(path.c_str(), &own) != 0) continue;
      if (static_cast<std::uintmax_t>(own.st_size) > kMaxContextFileSize) continue;

      files.push_back({std::string(name), utf8::lossy(path), with_forward_slashes(relative)});
      // Leaves in the middle of a folder, so what was skipped in it is logged here, as the line
      // after the loop isn't reached.
      if (files.size() >= kMaxContextFiles) {
        skipped.log(app_log::kCommands);
        return files;
      }
    }
    skipped.log(app_log::kCommands);
    std::stable_sort(subfolders.begin(), subfolders.end(), compare_context_files);
    std::move(subfolders.begin(), subfolders.end(), std::back_inserter(queue));
  }
  return files;
}

std::vector<ProjectContextFile> get_project_context_files(const std::string& project_path) {
  struct stat info {};
  // Follows a link given as the project folder; the same `info` then gives the walk its first
  // device and inode.
  if (::stat(project_path.c_str(), &info) != 0) {
    throw CommandError("Notebook folder does not exist: " + project_path);
  }
  if (!S_ISDIR(info.st_mode)) {
    throw CommandError("Notebook folder is not a directory: " + project_path);
  }
  std::vector<ProjectContextFile> files = walk_context_files(project_path, info);
  // Replaces the walk's order by the lower-case relative path, compared by bytes. Since "-" comes
  // before "/", "src-old/x.ts" stands ahead of "src/x.ts".
  stable_sort_by_key<ProjectContextFile, std::string>(
      files,
      [](const ProjectContextFile& f) { return tamsork_notebook::text::to_lower(f.relative_path); },
      [](const std::string& a, const std::string& b) { return byte_less(a, b); });
  return files;
}

Json serialize_context_files(const std::vector<ProjectContextFile>& files) {
  Json out = Json::array();
  for (const auto& file : files) {
    Json item = Json::object();
    tamsork_db::json_field_string(item, "name", file.name);
    tamsork_db::json_field_string(item, "path", file.path);
    tamsork_db::json_field_string(item, "relativePath", file.relative_path);
    out.push_back(std::move(item));
  }
  return out;
}

// The folder pickers' two commands answer on the main thread: each reads one folder's entries
// (the scan also looks for a few marker names in each subfolder, at most the limit above).
Json list_directory_body(CommandContext& ctx) {
  return serialize_directory_entries(list_directory(ctx.args.string("path")));
}

Json scan_project_folders_body(CommandContext& ctx) {
  return serialize_project_folder_candidates(scan_project_folders(ctx.args.string("path")));
}

// A large project takes a while to walk, so the walk runs on the blocking pool.
Json get_project_context_files_body(CommandContext& ctx) {
  return serialize_context_files(get_project_context_files(ctx.args.string("projectPath")));
}

}  // namespace

// The argument name in each row has to be the one its body asks `ctx.args` for, "path" or
// "projectPath"; the compiler can't tell when they differ.
std::vector<CommandRow> folder_listing_command_rows() {
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(main_thread_row("list_directory", {{"path", kString}}, {}, {}, list_directory_body));
  rows.push_back(main_thread_row("scan_project_folders", {{"path", kString}}, {}, {}, scan_project_folders_body));
  rows.push_back(blocking_row("get_project_context_files", {{"projectPath", kString}}, {}, {}, get_project_context_files_body));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
