#include "commands/artifact_commands.hpp"

// A notebook's documents as the page lists them: the artifact list (read through the content
// cache and mirrored into the front-matter index), its incremental form for the paths of a
// watcher event, the documents directly in one folder, and the notebook's whole file tree.
// The walks and reads of files run on the blocking pool; only the database steps run in the
// command's task.
//
// Folders are reached through symbolic links too. A walk remembers the folders on its current
// path by device and inode, and does not enter a link that leads back to one of them: such a
// link would otherwise repeat the tree below it under ever longer paths.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/app_log.hpp"
#include "base/file_system.hpp"
#include "commands/command_rows.hpp"
#include "notebooks/artifact_cache.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/frontmatter_index.hpp"
#include "tamsork_db/notebook_folder_resolution.hpp"
#include "tamsork_notebook/front_matter.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_notebook/unlistable_names.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
namespace yaml = tamsork_notebook::yaml;
namespace utf8 = system::utf8;

// File names ----------------------------------------------------------------------------------

// The text after the last "." of a file name, when the name has a "." that is not its first
// character (".env" has none; "a." has the empty one).
std::optional<std::string_view> extension_of(std::string_view name) {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The file name without its extension (a.b for a.b.md, .notes for .notes.md).
std::string_view stem_of(std::string_view name) {
  if (!extension_of(name)) return name;
  return name.substr(0, name.rfind('.'));
}

bool has_extension(std::string_view name, std::string_view wanted) {
  const std::optional<std::string_view> extension = extension_of(name);
  return extension && *extension == wanted;
}

// The stem of the last name of a path given as text; empty when the path has no file name
// or the stem is not UTF-8.
std::string stem_of_path(std::string_view path) {
  const std::optional<std::string> name = last_name(path);
  if (!name) return "";
  const std::string_view stem = stem_of(*name);
  return utf8::is_valid(stem) ? std::string(stem) : std::string();
}

// Folder listings -------------------------------------------------------------------------------

// A path given as text, never as a shorter one: a NUL byte makes it name nothing.
bool stat_path(const std::string& path, struct stat& info) {
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

// Which folders a walk is inside, so that a link back to one of them is not entered again.
struct FolderId {
  dev_t device;
  ino_t inode;
};
using OpenFolders = std::vector<FolderId>;

bool is_open(const OpenFolders& folders, const struct stat& info) {
  return std::any_of(folders.begin(), folders.end(), [&](const FolderId& f) {
    return f.device == info.st_dev && f.inode == info.st_ino;
  });
}

// One folder's entries in the order the system lists them, "." and ".." left out.
class FolderReader {
 public:
  explicit FolderReader(const std::string& path)
      : dir_(path.find('\0') == std::string::npos ? ::opendir(path.c_str()) : nullptr),
        open_error_(dir_ == nullptr ? (path.find('\0') == std::string::npos ? errno : EINVAL) : 0) {
  }
  ~FolderReader() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // 0 once the folder is open, else the error number of opening it.
  int open_error() const { return open_error_; }

  int fd() const { return ::dirfd(dir_); }

  // The next entry, with the type the listing gives (DT_UNKNOWN where the file system gives
  // none, so that most entries need no stat() of their own); null at the end, or with `error`
  // set when it could not be read.
  const dirent* next(int& error) {
    error = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        error = errno;
        return nullptr;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return entry;
    }
  }

  // The next entry's name; nothing at the end or on an error, as `next`.
  std::optional<std::string> next_name(int& error) {
    const dirent* entry = next(error);
    if (entry == nullptr) return std::nullopt;
    return std::string(entry->d_name);
  }

 private:
  DIR* dir_;
  int open_error_;
};

std::string cause_of(int error) { return system::os_error_cause(error); }

// Named files -----------------------------------------------------------------------------------

struct NamedFile {
  std::string name;
  std::string path;
  std::optional<std::string> content;
  std::optional<yaml::Value> front_matter;
};

// The front matter as the page receives it; a value that cannot be sent fails the reply.
Json page_front_matter(const yaml::Value& front_matter) {
  try {
    return yaml::to_page_json(front_matter);
  } catch (const yaml::YamlError& e) {
    throw CommandError(e.what());
  }
}

Json serialize_named_file(const std::vector<NamedFile>& files) {
  Json array = Json::array();
  for (const NamedFile& file : files) {
    Json object = Json::object();
    tamsork_db::json_field_string(object, "name", file.name);
    tamsork_db::json_field_string(object, "path", file.path);
    if (file.content) tamsork_db::json_field_string(object, "content", *file.content);
    if (file.front_matter) object["frontMatter"] = page_front_matter(*file.front_matter);
    array.push_back(std::move(object));
  }
  return array;
}

// One entry per document that was read; the text itself is not handed on.
std::vector<tamsork_notebook::FrontmatterDocumentEntry> artifacts_with_frontmatter(
    const std::vector<NamedFile>& files) {
  std::vector<tamsork_notebook::FrontmatterDocumentEntry> entries;
  for (const NamedFile& file : files) {
    if (file.content) entries.push_back({file.name, file.path, file.front_matter});
  }
  return entries;
}

// Brings the front-matter index in step; a failure is only logged, the listing stands.
void sync_index(CommandContext& ctx, const std::string& project_path,
                const std::vector<NamedFile>& files, const std::vector<std::string>& removed,
                bool full_sync) {
  const std::vector<tamsork_notebook::FrontmatterDocumentEntry> entries =
      artifacts_with_frontmatter(files);
  try {
    db_operation_own_errors(ctx, [&](Connection& c) {
      tamsork_db::sync_frontmatter_documents(c, project_path, entries, removed, full_sync);
    });
  } catch (const tamsork_db::Error& e) {
    app_log::warn(app_log::kCommands, std::string("Frontmatter indexing (") +
                                          (full_sync ? "full" : "incremental") +
                                          " sync) failed for " + project_path + ": " + e.what());
  }
}

// A failure to find the folder fails the command as "Failed to <action>: …".
std::string notebook_folder(CommandContext& ctx, std::string_view action,
                            const std::string& project_path) {
  return db_operation(ctx, action, [&](Connection& c) {
    return tamsork_db::resolve_notebook_dir(c, project_path);
  });
}

// The artifact list ---------------------------------------------------------------------------

void collect_markdown_in(const std::string& folder, std::vector<std::string>& paths,
                         OpenFolders& open) {
  FolderReader reader(folder);
  if (reader.open_error() != 0) {
    throw CommandError("Failed to read directory: " + cause_of(reader.open_error()));
  }
  tamsork_notebook::UnlistableNames skipped(folder);
  int error = 0;
  while (std::optional<std::string> name = reader.next_name(error)) {
    std::string path = system::join_path_text(folder, *name);
    struct stat info {};
    if (!stat_path(path, info)) continue;
    if (S_ISREG(info.st_mode)) {
      if (has_extension(*name, "md") && skipped.listable(*name)) paths.push_back(std::move(path));
    } else if (S_ISDIR(info.st_mode) && !is_open(open, info) && skipped.listable(*name)) {
      open.push_back({info.st_dev, info.st_ino});
      collect_markdown_in(path, paths, open);
      open.pop_back();
    }
  }
  if (error != 0) throw CommandError("Failed to read directory entry: " + cause_of(error));
  skipped.log(app_log::kCommands);
}

// Every Markdown document below `folder`, depth first in listing order; hidden names too. A
// name that is not UTF-8 cannot be sent to the page: that entry is left out, a folder with
// everything below it, and logged once per folder.
std::vector<std::string> collect_markdown_files(const std::string& folder) {
  std::vector<std::string> paths;
  struct stat info {};
  if (!stat_path(folder, info)) return paths;
  OpenFolders open{{info.st_dev, info.st_ino}};
  collect_markdown_in(folder, paths, open);
  return paths;
}

// A document read through the cache; a failure leaves only its name and path.
NamedFile read_document(ArtifactCache& cache, std::string name, const std::string& path,
                        std::string_view warning_prefix, std::string& error) {
  NamedFile file{std::move(name), path, std::nullopt, std::nullopt};
  file.content = cache.read_cached_file(path, error);
  if (!file.content) {
    app_log::warn(app_log::kCommands, std::string(warning_prefix) + path + ": " + error);
  } else {
    file.front_matter = tamsork_notebook::split_front_matter(*file.content);
  }
  return file;
}

// The documents of the notebook folder, read through the cache.
std::vector<NamedFile> read_notebook_artifacts(ArtifactCache& cache, const std::string& folder) {
  const std::vector<std::string> paths = collect_markdown_files(folder);
  std::vector<NamedFile> files;
  files.reserve(paths.size());
  for (const std::string& path : paths) {
    std::string error;
    files.push_back(read_document(cache, stem_of_path(path), path, "Failed to read file ", error));
  }
  return files;
}

Task<Json> get_project_artifacts(CommandContext& ctx) {
  const std::string& project_path = ctx.args.string("projectPath");
  auto walk = [cache = ctx.states.cache,
               folder = notebook_folder(ctx, "get project artifacts", project_path)] {
    return read_notebook_artifacts(*cache, folder);
  };
  const std::vector<NamedFile> files = co_await ctx.runtime.blocking(walk);
  sync_index(ctx, project_path, files, {}, true);
  co_return serialize_named_file(files);
}

struct ChangedArtifacts {
  std::vector<NamedFile> files;
  std::vector<std::string> removed;
};

ChangedArtifacts read_changed_artifacts(ArtifactCache& cache,
                                        const std::vector<std::string>& paths) {
  ChangedArtifacts changed;
  for (const std::string& path : paths) {
    struct stat info {};
    const bool exists = stat_path(path, info);
    cache.invalidate_cached_file(path);
    if (!exists) {
      app_log::debug(app_log::kCommands, "File deleted or moved: " + path);
      changed.removed.push_back(path);
      continue;
    }
    std::string error;
    NamedFile file =
        read_document(cache, stem_of_path(path), path, "Failed to read changed file ", error);
    if (file.content) {
      app_log::debug(app_log::kCommands,
                     "Re-read changed file: " + path + " (name: " + file.name + ")");
    }
    changed.files.push_back(std::move(file));
  }
  return changed;
}

Task<Json> get_changed_artifacts(CommandContext& ctx) {
  const std::string& project_path = ctx.args.string("projectPath");
  auto read = [cache = ctx.states.cache, paths = ctx.args.strings("changedPaths")] {
    return read_changed_artifacts(*cache, paths);
  };
  const ChangedArtifacts changed = co_await ctx.runtime.blocking(read);
  sync_index(ctx, project_path, changed.files, changed.removed, false);
  co_return serialize_named_file(changed.files);
}

// One folder's documents ----------------------------------------------------------------------

Json folder_markdown_files(const std::string& folder) {
  struct stat info {};
  if (!stat_path(folder, info) || !S_ISDIR(info.st_mode)) return Json::array();
  FolderReader reader(folder);
  if (reader.open_error() != 0) {
    throw CommandError("Failed to read folder: " + cause_of(reader.open_error()));
  }
  std::vector<NamedFile> files;
  tamsork_notebook::UnlistableNames skipped(folder);
  int error = 0;
  while (std::optional<std::string> name = reader.next_name(error)) {
    std::string path = system::join_path_text(folder, *name);
    struct stat entry {};
    if (!stat_path(path, entry) || !S_ISREG(entry.st_mode)) continue;
    if (!has_extension(*name, "md") && !has_extension(*name, "html") &&
        !has_extension(*name, "htm")) {
      continue;
    }
    if (!skipped.listable(*name)) continue;
    files.push_back({std::string(stem_of(*name)), std::move(path), std::nullopt, std::nullopt});
  }
  if (error != 0) throw CommandError("Failed to read directory entry: " + cause_of(error));
  skipped.log(app_log::kCommands);
  std::stable_sort(files.begin(), files.end(),
                   [](const NamedFile& a, const NamedFile& b) { return a.name < b.name; });
  return serialize_named_file(files);
}

Json get_folder_markdown_files(CommandContext& ctx) {
  return folder_markdown_files(ctx.args.string("folderPath"));
}

// The file tree -----------------------------------------------------------------------------
//
// The page shows each entry's name, opens it by its path, tells folders from files and marks
// maps; the tree sends only that. A document's front matter is read when the page asks for it,
// not with the tree: with it, the reply of a large notebook was twice as long or more, and the
// page bridge, the window's script engine and every worker that wrote it out paid for each
// byte while `ping` and the other calls waited.
//
// Several windows asking for the same notebook at once share one walk, and a window's newer
// request takes the place of its older one, whose walk stops unless another window still
// waits for it.

enum class ArtifactType { none, map, file };

ArtifactType artifact_type_of(const std::optional<std::string>& text) {
  if (!text) return ArtifactType::none;
  return *text == "map" ? ArtifactType::map : ArtifactType::file;
}

// A node of the tree while its folder is listed: the sort key beside the node as it is sent.
struct TreeEntry {
  std::string key;  // the name lower-cased in full
  bool is_folder = false;
  Json node;
};

// Siblings: folders first, then by name lower-cased in full, byte by byte; equal names keep
// the listing order (the sort is stable).
Json sorted_tree_nodes(std::vector<TreeEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return a.key < b.key;
  });
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(entries.size());
  for (TreeEntry& entry : entries) array.push_back(std::move(entry.node));
  return array;
}

// A file as the walks know it: by device and inode, so that a renamed document is not read
// again, and the key costs no text.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) * 0x9E3779B97F4A7C15u ^
                                      static_cast<std::uint64_t>(id.device));
  }
};

// What a tree walk learnt of a document it read: its size and time just before the read, and
// the artifact type the read gave.
struct KnownDocument {
  off_t size = 0;
  timespec modified{};
  ArtifactType artifact_type = ArtifactType::none;

  bool describes(const struct stat& info) const {
    return size == info.st_size && modified.tv_sec == info.st_mtim.tv_sec &&
           modified.tv_nsec == info.st_mtim.tv_nsec;
  }
};
using KnownDocuments = std::unordered_map<FileId, KnownDocument, FileIdHash>;

// The documents each notebook's last tree walk read, so that the next walk opens only those
// whose size or time changed: most of the time of a large tree went into opening and reading
// every document. Each walk replaces its notebook's whole set, which drops what is gone.
class TreeDocumentMemory {
 public:
  static constexpr std::size_t kMostNotebooks = 64;

  std::shared_ptr<const KnownDocuments> recall(const std::string& folder) {
    std::lock_guard lock(mutex_);
    const auto found = by_folder_.find(folder);
    if (found == by_folder_.end()) return std::make_shared<const KnownDocuments>();
    return found->second;
  }
  void keep(const std::string& folder, KnownDocuments documents) {
    auto kept = std::make_shared<const KnownDocuments>(std::move(documents));
    std::shared_ptr<const KnownDocuments> replaced;  // freed outside the lock
    std::lock_guard lock(mutex_);
    if (!by_folder_.contains(folder) && by_folder_.size() >= kMostNotebooks) {
      by_folder_.erase(by_folder_.begin());
    }
    replaced = std::exchange(by_folder_[folder], std::move(kept));
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const KnownDocuments>> by_folder_;
};

TreeDocumentMemory& tree_document_memory() {
  static TreeDocumentMemory memory;
  return memory;
}

// A walk whose every request was answered otherwise ends early.
struct TreeWalkStopped {};

// One tree walk: what the last walk knew, what this one learns, and when it began. A file
// changed within the clock's last second could change again without its time moving on, so
// only older ones are remembered.
struct TreeWalk {
  std::shared_ptr<const KnownDocuments> known;
  // What the front-matter index read of each document, by its path below the notebook folder;
  // filled only when this process has not walked the notebook yet.
  std::unordered_map<std::string, tamsork_db::IndexedTreeDocument> indexed;
  KnownDocuments learnt;
  timespec began{};
  const std::atomic<bool>* stop = nullptr;

  bool settled(const struct stat& info) const { return info.st_mtim.tv_sec < began.tv_sec - 1; }
  void check_stop() const {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) throw TreeWalkStopped{};
  }
};

// The artifact type the index read of the same file (same size and time); none when the index
// has no such record of it.
std::optional<ArtifactType> type_from_index(const std::string& relative, const struct stat& info,
                                            const TreeWalk& walk) {
  const auto indexed = walk.indexed.find(relative);
  if (indexed == walk.indexed.end()) return std::nullopt;
  const tamsork_notebook::FileStamp stamp{
      static_cast<std::int64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
  if (indexed->second.stamp != stamp) return std::nullopt;
  return artifact_type_of(indexed->second.artifact_type);
}

// The artifact type of a Markdown document; `info` is what stat() gave for it, none when it
// failed. `relative` gives its path below the notebook folder.
template <typename Relative>
ArtifactType document_type(const std::string& path, const Relative& relative,
                           const struct stat* info, TreeWalk& walk) {
  const bool settled = info != nullptr && walk.settled(*info);
  const FileId id = info != nullptr ? FileId{info->st_dev, info->st_ino} : FileId{};
  if (settled) {
    const auto known = walk.known->find(id);
    if (known != walk.known->end() && known->second.describes(*info)) {
      walk.learnt.insert(*known);
      return known->second.artifact_type;
    }
  }
  std::optional<ArtifactType> type;
  if (settled && !walk.indexed.empty()) type = type_from_index(relative(), *info, walk);
  if (!type) {
    type = ArtifactType::none;
    std::string cause;
    if (const std::optional<std::string> text = system::read_utf8_file(path, cause)) {
      if (const std::optional<yaml::Value> front_matter =
              tamsork_notebook::split_front_matter(*text)) {
        type = artifact_type_of(tamsork_db::tree_artifact_type(*front_matter));
      }
    }
  }
  if (settled) walk.learnt[id] = {info->st_size, info->st_mtim, *type};
  return *type;
}

// The nodes of `folder`, whose path below the notebook folder is `relative` (empty for the
// notebook folder itself), each with its subtree, as the JSON array the page receives.
Json build_file_tree(const std::string& folder, const std::string& relative, OpenFolders& open,
                     TreeWalk& walk) {
  walk.check_stop();
  std::vector<TreeEntry> entries;
  FolderReader reader(folder);
  if (reader.open_error() != 0) {
    // Gone, or no folder, since it was listed: nothing to show, as when its stat() fails.
    struct stat info {};
    if (!stat_path(folder, info) || !S_ISDIR(info.st_mode)) return Json::array();
    throw CommandError("Failed to read dir: " + cause_of(reader.open_error()));
  }
  struct stat own {};
  if (::fstat(reader.fd(), &own) != 0 || !S_ISDIR(own.st_mode)) return Json::array();
  // A link back to a folder being walked shows as an empty folder.
  if (is_open(open, own)) return Json::array();
  open.push_back({own.st_dev, own.st_ino});
  int error = 0;
  while (const dirent* entry = reader.next(error)) {
    const std::string_view name = entry->d_name;
    if (name.front() == '.') continue;
    std::string path = system::join_path_text(folder, name);
    if (!utf8::is_valid(name)) {
      // Such a name cannot reach the page as it is, and under another name it would lead
      // nowhere: it is left out, with what lies below it.
      app_log::warn(app_log::kCommands,
                    "Skipped a file tree entry whose name is not UTF-8: " + utf8::lossy(path));
      continue;
    }
    const auto entry_relative = [&] {
      return relative.empty() ? std::string(name) : relative + "/" + std::string(name);
    };
    const bool markdown = has_extension(name, "md");
    struct stat info {};
    bool stated = false;
    bool is_folder = false;
    if (entry->d_type == DT_DIR) {
      is_folder = true;
    } else if (entry->d_type != DT_REG || markdown) {
      // Links are followed, as for the folder that was listed.
      stated = ::fstatat(reader.fd(), entry->d_name, &info, 0) == 0;
      is_folder = stated && S_ISDIR(info.st_mode);
    }
    std::optional<Json> children;
    ArtifactType type = ArtifactType::none;
    if (is_folder) {
      children = build_file_tree(path, entry_relative(), open, walk);
      if (children->empty()) children.reset();
    } else if (markdown) {
      type = document_type(path, entry_relative, stated ? &info : nullptr, walk);
    } else {
      type = ArtifactType::file;
    }
    TreeEntry sorted{tamsork_notebook::text::to_lower(name), is_folder, Json::object()};
    Json::object_t& node = sorted.node.get_ref<Json::object_t&>();
    node.reserve(4);
    node.emplace("name", std::string(name));
    node.emplace("path", std::move(path));
    node.emplace("isFolder", is_folder);
    if (children) node.emplace("children", std::move(*children));
    if (type != ArtifactType::none) {
      node.emplace("artifactType", type == ArtifactType::map ? "map" : "file");
    }
    entries.push_back(std::move(sorted));
  }
  open.pop_back();
  if (error != 0) throw CommandError("Error reading entry: " + cause_of(error));
  return sorted_tree_nodes(entries);
}

Json file_tree_of(const std::string& folder,
                  std::unordered_map<std::string, tamsork_db::IndexedTreeDocument> indexed,
                  const std::atomic<bool>& stop) {
  struct stat info {};
  if (!stat_path(folder, info) || !S_ISDIR(info.st_mode)) return Json::array();
  TreeWalk walk;
  walk.known = tree_document_memory().recall(folder);
  walk.learnt.reserve(walk.known->size());
  walk.indexed = std::move(indexed);
  walk.stop = &stop;
  ::clock_gettime(CLOCK_REALTIME, &walk.began);
  OpenFolders open;
  Json tree = build_file_tree(folder, "", open, walk);
  tree_document_memory().keep(folder, std::move(walk.learnt));
  return tree;
}

// Requests and the walks they share -----------------------------------------------------------

constexpr const char* kTreeReplaced = "File tree replaced by a newer request";

// What a request is answered: its own copy of the tree, or the failure of the walk.
struct TreeOutcome {
  Json tree;
  std::exception_ptr failure;
};

// One request's wait for its tree, completed once: by its walk, or when a newer request of
// the same window takes its place. The coroutine awaiting it resumes on its own executor.
class TreeRequest {
 public:
  explicit TreeRequest(std::string window) : window_(std::move(window)) {}

  const std::string& window() const { return window_; }

  // False when it was completed before.
  bool complete(TreeOutcome outcome) {
    std::function<void(TreeOutcome)> resume;
    {
      std::lock_guard lock(mutex_);
      if (completed_) return false;
      completed_ = true;
      if (!resume_) {
        early_ = std::move(outcome);
        return true;
      }
      resume = std::move(resume_);
    }
    resume(std::move(outcome));
    return true;
  }

  template <typename Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(TreeOutcome)>(
        [this](auto handler) {
          auto executor = boost::asio::get_associated_executor(handler);
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void(TreeOutcome)> resume = [shared, executor](TreeOutcome outcome) {
            boost::asio::post(executor, [shared, outcome = std::move(outcome)]() mutable {
              (*shared)(std::move(outcome));
            });
          };
          std::optional<TreeOutcome> ready;
          {
            std::lock_guard lock(mutex_);
            if (early_) {
              ready = std::move(early_);
            } else {
              resume_ = resume;
            }
          }
          if (ready) resume(std::move(*ready));
        },
        token);
  }

 private:
  std::string window_;
  std::mutex mutex_;
  bool completed_ = false;
  std::optional<TreeOutcome> early_;
  std::function<void(TreeOutcome)> resume_;
};

// One walk of a notebook folder and the requests waiting for it.
struct TreeBuild {
  std::string folder;
  std::atomic<bool> stop{false};
  // Under TreeBuilds' lock: when the walk began listing, and who waits for it.
  std::optional<std::chrono::steady_clock::time_point> walking_since;
  std::vector<std::shared_ptr<TreeRequest>> waiting;
};

// The walks under way, by notebook folder, and each window's latest request.
//
// A request joins a walk of its folder that has not begun listing yet, or began at most
// kJoinWithin before it: windows that ask together (opening a notebook, or answering the same
// change event) get one walk, and a request that follows a change never gets a walk that
// began well before the change. The watcher reports a change once the folder was quiet for
// 300 ms, so a walk that began less than that before the request began after the change.
class TreeBuilds {
 public:
  static constexpr std::chrono::milliseconds kJoinWithin{100};

  struct Joined {
    std::shared_ptr<TreeRequest> request;
    std::shared_ptr<TreeBuild> build;
    bool started = false;  // true: the caller starts the walk
  };

  Joined join(const std::string& folder, const std::string& window) {
    const auto now = std::chrono::steady_clock::now();
    Joined joined{std::make_shared<TreeRequest>(window), nullptr, false};
    std::shared_ptr<TreeRequest> replaced;
    {
      std::lock_guard lock(mutex_);
      auto& latest = latest_[window];
      replaced = std::exchange(latest, joined.request);
      if (replaced) leave_locked(replaced);
      const auto running = running_.find(folder);
      if (running != running_.end() && (!running->second->walking_since ||
                                        now - *running->second->walking_since <= kJoinWithin)) {
        joined.build = running->second;
      } else {
        joined.build = std::make_shared<TreeBuild>();
        joined.build->folder = folder;
        running_[folder] = joined.build;  // a later request may join this one
        joined.started = true;
      }
      joined.build->waiting.push_back(joined.request);
      waiting_on_[joined.request.get()] = joined.build;
    }
    if (replaced)
      replaced->complete({Json(), std::make_exception_ptr(CommandError(kTreeReplaced))});
    app_log::debug(
        app_log::kCommands,
        "File tree of " + folder + (joined.started ? ": new walk" : ": joined the walk under way"));
    return joined;
  }

  // The walk begins listing now.
  void begin(const std::shared_ptr<TreeBuild>& build) {
    std::lock_guard lock(mutex_);
    build->walking_since = std::chrono::steady_clock::now();
  }

  // The walk ended: every request still waiting for it gets its own copy of the tree, or the
  // failure.
  void finish(const std::shared_ptr<TreeBuild>& build, std::optional<Json> tree,
              std::exception_ptr failure) {
    std::vector<std::shared_ptr<TreeRequest>> waiting;
    {
      std::lock_guard lock(mutex_);
      const auto running = running_.find(build->folder);
      if (running != running_.end() && running->second == build) running_.erase(running);
      waiting = std::move(build->waiting);
      build->waiting.clear();
      for (const auto& request : waiting) {
        waiting_on_.erase(request.get());
        const auto latest = latest_.find(request->window());
        if (latest != latest_.end() && latest->second == request) latest_.erase(latest);
      }
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      TreeOutcome outcome;
      if (tree) {
        outcome.tree = i + 1 == waiting.size() ? std::move(*tree) : *tree;
      } else {
        outcome.failure = failure;
      }
      waiting[i]->complete(std::move(outcome));
    }
  }

 private:
  // Takes a request out of its walk; the walk stops once no request waits for it.
  void leave_locked(const std::shared_ptr<TreeRequest>& request) {
    const auto found = waiting_on_.find(request.get());
    if (found == waiting_on_.end()) return;
    const std::shared_ptr<TreeBuild> build = found->second;
    waiting_on_.erase(found);
    auto& waiting = build->waiting;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), request), waiting.end());
    if (!waiting.empty()) return;
    build->stop = true;
    const auto running = running_.find(build->folder);
    if (running != running_.end() && running->second == build) running_.erase(running);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<TreeBuild>> running_;
  std::unordered_map<std::string, std::shared_ptr<TreeRequest>> latest_;
  // The walk each unanswered request waits for, whether or not a newer walk of its folder
  // has taken its place in `running_`.
  std::unordered_map<const TreeRequest*, std::shared_ptr<TreeBuild>> waiting_on_;
};

TreeBuilds& tree_builds() {
  static TreeBuilds builds;
  return builds;
}

// Runs one walk on the blocking pool and hands its tree to the requests waiting for it, all
// there: copying a large tree for each window is no work for the workers either.
Task<void> run_tree_build(
    Runtime& runtime, std::shared_ptr<TreeBuild> build,
    std::unordered_map<std::string, tamsork_db::IndexedTreeDocument> indexed) {
  auto walk = [build, indexed = std::move(indexed)]() mutable {
    try {
      tree_builds().begin(build);
      Json tree = file_tree_of(build->folder, std::move(indexed), build->stop);
      app_log::debug(app_log::kCommands, "Walked the file tree of " + build->folder);
      tree_builds().finish(build, std::move(tree), nullptr);
    } catch (const TreeWalkStopped&) {
      tree_builds().finish(build, std::nullopt,
                           std::make_exception_ptr(CommandError(kTreeReplaced)));
    } catch (...) {
      tree_builds().finish(build, std::nullopt, std::current_exception());
    }
  };
  try {
    co_await runtime.blocking(walk);
  } catch (const std::exception& e) {
    // Only a pool that takes no more work gets here; nobody would read an answer then.
    app_log::error(app_log::kCommands, std::string("File tree walk did not run: ") + e.what());
    tree_builds().finish(build, std::nullopt, std::current_exception());
  }
}

// The walk of a large notebook takes a while: it runs on the blocking pool, so that the
// workers answer other calls meanwhile.
Task<Json> get_tamsork_file_tree(CommandContext& ctx) {
  const std::string& project_path = ctx.args.string("projectPath");
  std::string folder = notebook_folder(ctx, "get file tree", project_path);
  TreeBuilds::Joined joined = tree_builds().join(folder, ctx.window);
  if (joined.started) {
    // The first walk of a notebook in this process takes what the index read of each
    // document, so that only documents changed since are opened.
    std::unordered_map<std::string, tamsork_db::IndexedTreeDocument> indexed;
    if (tree_document_memory().recall(folder)->empty()) {
      try {
        indexed = db_read_own_errors(ctx, [&](Connection& c) {
          return tamsork_db::read_indexed_tree_documents(c, project_path);
        });
      } catch (const tamsork_db::Error& e) {
        app_log::warn(app_log::kCommands,
                      "File tree of " + project_path + " reads every document: " + e.what());
      }
    }
    ctx.runtime.spawn(run_tree_build(ctx.runtime, joined.build, std::move(indexed)));
  }
  TreeOutcome outcome = co_await joined.request->async_wait(boost::asio::use_awaitable);
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  co_return std::move(outcome.tree);
}

}  // namespace

std::vector<CommandRow> artifact_command_rows() {
  const std::vector<StateName> cache_and_db{StateName::cache, StateName::db};
  const std::vector<ArgSpec> changed{{"projectPath", kString}, {"changedPaths", kStrings}};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(awaiting_row("get_project_artifacts", {{"projectPath", kString}}, cache_and_db, {}, get_project_artifacts));
  rows.push_back(awaiting_row("get_changed_artifacts", changed, cache_and_db, {}, get_changed_artifacts));
  rows.push_back(blocking_row("get_folder_markdown_files", {{"folderPath", kString}}, {}, {}, get_folder_markdown_files));
  rows.push_back(awaiting_row("get_tamsork_file_tree", {{"projectPath", kString}}, {StateName::db}, {}, get_tamsork_file_tree));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
