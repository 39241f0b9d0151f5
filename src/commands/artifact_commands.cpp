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
#include <cerrno>
#include <ctime>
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

  // The next name; nothing at the end, or with `error` set when the entry could not be read.
  std::optional<std::string> next(int& error) {
    error = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        error = errno;
        return std::nullopt;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      return std::string(name);
    }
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
  while (std::optional<std::string> name = reader.next(error)) {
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
  while (std::optional<std::string> name = reader.next(error)) {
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

struct ArtifactTreeNode {
  std::string id;
  std::string name;
  std::string path;
  bool is_folder = false;
  std::vector<ArtifactTreeNode> children;
  std::optional<std::string> artifact_type;
  bool is_essential = false;
  std::optional<Json> front_matter;  // as the page receives it
};

// Siblings: folders first, then by name lower-cased in full, byte by byte; equal names keep
// the listing order (the sort is stable).
void sort_tree_nodes(std::vector<ArtifactTreeNode>& nodes) {
  struct Keyed {
    std::string key;
    ArtifactTreeNode node;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(nodes.size());
  for (ArtifactTreeNode& node : nodes) {
    std::string key = tamsork_notebook::text::to_lower(node.name);
    keyed.push_back({std::move(key), std::move(node)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.node.is_folder != b.node.is_folder) return a.node.is_folder;
    return a.key < b.key;
  });
  nodes.clear();
  for (Keyed& k : keyed) nodes.push_back(std::move(k.node));
}

std::string node_id(std::string_view relative) {
  std::string id = "node-";
  for (const char c : relative) id += (c == '/' || c == '\\') ? '-' : c;
  return id;
}

// What a tree walk learnt of a document it read: the file's identity, size and time just
// before the read, and what the read gave.
struct KnownDocument {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  std::optional<std::string> artifact_type;
  std::optional<Json> front_matter;

  bool describes(const struct stat& info) const {
    return device == info.st_dev && inode == info.st_ino && size == info.st_size &&
           modified.tv_sec == info.st_mtim.tv_sec && modified.tv_nsec == info.st_mtim.tv_nsec;
  }
};
using KnownDocuments = std::unordered_map<std::string, KnownDocument>;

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
    std::lock_guard lock(mutex_);
    if (!by_folder_.contains(folder) && by_folder_.size() >= kMostNotebooks) {
      by_folder_.erase(by_folder_.begin());
    }
    by_folder_[folder] = std::move(kept);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const KnownDocuments>> by_folder_;
};

TreeDocumentMemory& tree_document_memory() {
  static TreeDocumentMemory memory;
  return memory;
}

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

  bool settled(const struct stat& info) const { return info.st_mtim.tv_sec < began.tv_sec - 1; }
};

// A document's node; `info` is what stat() gave for it, none when it failed.
// Fills the node from what the index read of the same file (same size and time); false when
// the index has no such record of it.
bool node_from_index(ArtifactTreeNode& node, const std::string& relative, const struct stat& info,
                     const TreeWalk& walk) {
  const auto indexed = walk.indexed.find(relative);
  if (indexed == walk.indexed.end()) return false;
  const tamsork_notebook::FileStamp stamp{
      static_cast<std::int64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
  if (indexed->second.stamp != stamp) return false;
  std::optional<Json> front_matter;
  if (indexed->second.page_front_matter) {
    front_matter = Json::parse(*indexed->second.page_front_matter, nullptr, false);
    // A row another program damaged: the file itself is read.
    if (front_matter->is_discarded()) return false;
  }
  node.artifact_type = indexed->second.artifact_type;
  node.front_matter = std::move(front_matter);
  return true;
}

ArtifactTreeNode document_node(ArtifactTreeNode node, const std::string& path,
                               const std::string& relative, const struct stat* info,
                               TreeWalk& walk) {
  if (!has_extension(node.name, "md")) {
    node.artifact_type = "file";
    return node;
  }
  const bool settled = info != nullptr && walk.settled(*info);
  const auto known = settled ? walk.known->find(path) : walk.known->end();
  if (known != walk.known->end() && known->second.describes(*info)) {
    node.artifact_type = known->second.artifact_type;
    node.front_matter = known->second.front_matter;
    walk.learnt.insert(*known);
    return node;
  }
  if (settled && node_from_index(node, relative, *info, walk)) {
    walk.learnt[path] = {info->st_dev,  info->st_ino,       info->st_size,
                         info->st_mtim, node.artifact_type, node.front_matter};
    return node;
  }
  std::string cause;
  const std::optional<std::string> text = system::read_utf8_file(path, cause);
  if (text) {
    if (const std::optional<yaml::Value> front_matter =
            tamsork_notebook::split_front_matter(*text)) {
      node.artifact_type = tamsork_db::tree_artifact_type(*front_matter);
      node.front_matter = page_front_matter(*front_matter);
    }
  }
  if (settled) {
    walk.learnt[path] = {info->st_dev,  info->st_ino,       info->st_size,
                         info->st_mtim, node.artifact_type, node.front_matter};
  }
  return node;
}

// The nodes of `folder`, whose path below the notebook folder is `relative` (empty for the
// notebook folder itself), each with its subtree.
std::vector<ArtifactTreeNode> build_file_tree(const std::string& folder,
                                              const std::string& relative, OpenFolders& open,
                                              TreeWalk& walk) {
  std::vector<ArtifactTreeNode> nodes;
  struct stat info {};
  if (!stat_path(folder, info) || !S_ISDIR(info.st_mode)) return nodes;
  FolderReader reader(folder);
  if (reader.open_error() != 0) {
    throw CommandError("Failed to read dir: " + cause_of(reader.open_error()));
  }
  open.push_back({info.st_dev, info.st_ino});
  int error = 0;
  while (std::optional<std::string> raw_name = reader.next(error)) {
    if (raw_name->front() == '.') continue;
    const std::string path = system::join_path_text(folder, *raw_name);
    const std::string entry_relative = relative.empty() ? *raw_name : relative + "/" + *raw_name;
    ArtifactTreeNode node;
    node.name = utf8::lossy(*raw_name);
    node.id = node_id(utf8::lossy(entry_relative));
    node.path = utf8::lossy(path);
    struct stat entry {};
    const bool stated = stat_path(path, entry);
    node.is_folder = stated && S_ISDIR(entry.st_mode);
    if (node.is_folder) {
      // A link back to a folder being walked shows as an empty folder.
      if (!is_open(open, entry)) {
        node.children = build_file_tree(path, entry_relative, open, walk);
      }
      nodes.push_back(std::move(node));
    } else {
      nodes.push_back(
          document_node(std::move(node), path, entry_relative, stated ? &entry : nullptr, walk));
    }
  }
  open.pop_back();
  if (error != 0) throw CommandError("Error reading entry: " + cause_of(error));
  sort_tree_nodes(nodes);
  return nodes;
}

Json serialize_artifact_tree(const std::vector<ArtifactTreeNode>& nodes) {
  Json array = Json::array();
  for (const ArtifactTreeNode& node : nodes) {
    Json object = Json::object();
    tamsork_db::json_field_string(object, "id", node.id);
    tamsork_db::json_field_string(object, "name", node.name);
    tamsork_db::json_field_string(object, "path", node.path);
    tamsork_db::json_field_bool(object, "isFolder", node.is_folder);
    if (!node.children.empty()) object["children"] = serialize_artifact_tree(node.children);
    if (node.artifact_type)
      tamsork_db::json_field_string(object, "artifactType", *node.artifact_type);
    tamsork_db::json_field_bool(object, "isEssential", node.is_essential);
    if (node.front_matter) object["frontMatter"] = *node.front_matter;
    array.push_back(std::move(object));
  }
  return array;
}

Json file_tree_of(const std::string& folder,
                  std::unordered_map<std::string, tamsork_db::IndexedTreeDocument> indexed) {
  struct stat info {};
  if (!stat_path(folder, info)) return Json::array();
  TreeWalk walk;
  walk.known = tree_document_memory().recall(folder);
  walk.indexed = std::move(indexed);
  ::clock_gettime(CLOCK_REALTIME, &walk.began);
  OpenFolders open;
  Json tree = serialize_artifact_tree(build_file_tree(folder, "", open, walk));
  tree_document_memory().keep(folder, std::move(walk.learnt));
  return tree;
}

// The walk of a large notebook takes a while: it runs on the blocking pool, so that the
// workers answer other calls meanwhile.
Task<Json> get_tamsork_file_tree(CommandContext& ctx) {
  const std::string& project_path = ctx.args.string("projectPath");
  std::string folder = notebook_folder(ctx, "get file tree", project_path);
  // The first walk of a notebook in this process takes what the index read of each document,
  // so that only documents changed since are opened.
  std::unordered_map<std::string, tamsork_db::IndexedTreeDocument> indexed;
  if (tree_document_memory().recall(folder)->empty()) {
    try {
      indexed = db_operation_own_errors(ctx, [&](Connection& c) {
        return tamsork_db::read_indexed_tree_documents(c, project_path);
      });
    } catch (const tamsork_db::Error& e) {
      app_log::warn(app_log::kCommands,
                    "File tree of " + project_path + " reads every document: " + e.what());
    }
  }
  auto walk = [folder = std::move(folder), indexed = std::move(indexed)]() mutable {
    return file_tree_of(folder, std::move(indexed));
  };
  co_return co_await ctx.runtime.blocking(walk);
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
