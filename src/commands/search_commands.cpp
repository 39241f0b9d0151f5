#include "commands/search_commands.hpp"

// The page's quick searches: tasks of every notebook and contexts of one notebook in the
// database, and the files and folders of one notebook on disk.
//
// The resource search walks the notebook folder in the command's task, depth first, each
// folder's entries by lower-cased name, and stops as soon as it holds the limit of hits.
// Folders reached through symbolic links are entered only when the link leads to a folder
// inside the notebook folder that the walk has not listed yet and that is not one of the
// folders it is inside: a link back up would otherwise repeat the tree below it under ever
// longer paths, and a link out would search what is not the notebook's.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_log.hpp"
#include "base/file_system.hpp"
#include "commands/command_rows.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/notebook_folder_resolution.hpp"
#include "tamsork_db/search_operations.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_notebook/unlistable_names.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
namespace utf8 = system::utf8;

// Resource search -----------------------------------------------------------------------------

constexpr std::uint64_t kDefaultResourceLimit = 120;
constexpr std::uint64_t kMaxResourceLimit = 500;

struct ResourceSearchHit {
  std::string id;            // relative to the notebook folder, with "/" only
  std::string name;          // the item's own name
  std::string path;          // the notebook folder joined with the relative path
  bool is_folder = false;    // links followed
  std::string display_path;  // the folder part of `id`
  std::string lower_name;    // the ranking key
};

Json resource_hit_json(const ResourceSearchHit& hit) {
  Json object = Json::object();
  tamsork_db::json_field_string(object, "id", hit.id);
  tamsork_db::json_field_string(object, "name", hit.name);
  tamsork_db::json_field_string(object, "path", hit.path);
  tamsork_db::json_field_bool(object, "isFolder", hit.is_folder);
  tamsork_db::json_field_string(object, "displayPath", hit.display_path);
  return object;
}

// Names that start with the query first, then items nearer the top of the notebook, then by
// lower-cased name; callers sort stably, so the walk order decides the rest.
bool compare_resource_hits(std::string_view query, const ResourceSearchHit& a,
                           const ResourceSearchHit& b) {
  const bool a_starts = a.lower_name.starts_with(query);
  const bool b_starts = b.lower_name.starts_with(query);
  if (a_starts != b_starts) return a_starts;
  if (a.display_path.size() != b.display_path.size()) {
    return a.display_path.size() < b.display_path.size();
  }
  return a.lower_name < b.lower_name;
}

std::string with_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

struct FolderId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FolderId&) const = default;
};

// One folder's entry as the walk orders it.
struct ResourceEntry {
  std::string raw_name;  // the bytes the system listed
  std::string sort_key;  // the name as text, fully lower-cased
};

// The entries of a folder in the order of their keys (byte by byte, stable); errno of opening
// it when it cannot be listed. An entry that cannot be read ends the listing quietly: what was
// read before it stays. A name that is not UTF-8 is left out (a folder with all below it) and
// logged once per folder; hidden names are passed over by the walk anyway.
int list_folder(const std::string& folder, std::vector<ResourceEntry>& entries) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return errno;
  tamsork_notebook::UnlistableNames skipped(folder);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!name.starts_with('.') && !skipped.listable(name)) continue;
    entries.push_back({std::string(name), tamsork_notebook::text::to_lower(utf8::lossy(name))});
  }
  ::closedir(dir);
  skipped.log(app_log::kCommands);
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const ResourceEntry& a, const ResourceEntry& b) { return a.sort_key < b.sort_key; });
  return 0;
}

// True when the canonical `path` is `root` or lies below it, by whole components.
bool canonical_is_within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

// The depth-first walk of one notebook folder, collecting hits until it holds the limit.
class ResourceScan {
 public:
  ResourceScan(std::string root, std::string needle, bool files_wanted, bool folders_wanted,
               std::size_t limit)
      : root_(std::move(root)),
        needle_(std::move(needle)),
        files_wanted_(files_wanted),
        folders_wanted_(folders_wanted),
        limit_(limit) {}

  // Walks the notebook folder; the error text when a folder it enters cannot be listed.
  std::optional<std::string> run() {
    struct stat info {};
    if (::stat(root_.c_str(), &info) != 0) return read_dir_error(errno);
    if (auto error = enter(root_, "", {info.st_dev, info.st_ino})) return error;
    while (!stack_.empty()) {
      Listing& listing = stack_.back();
      if (listing.next == listing.entries.size()) {
        stack_.pop_back();
        continue;
      }
      if (full()) return std::nullopt;
      const ResourceEntry entry = listing.entries[listing.next++];
      if (auto error = visit(listing, entry)) return error;
    }
    return std::nullopt;
  }

  std::vector<ResourceSearchHit>& hits() { return hits_; }

 private:
  struct Listing {
    std::string folder;    // as a path text
    std::string relative;  // its `id`, empty for the notebook folder
    FolderId id;
    std::vector<ResourceEntry> entries;
    std::size_t next = 0;
  };

  bool full() const { return hits_.size() >= limit_; }

  static std::string read_dir_error(int error) {
    return "Failed to read dir: " + system::os_error_cause(error);
  }

  std::optional<std::string> visit(const Listing& listing, const ResourceEntry& entry) {
    const std::string name = utf8::lossy(entry.raw_name);
    if (name.starts_with('.')) return std::nullopt;
    const std::string path = system::join_path_text(listing.folder, entry.raw_name);
    struct stat info {};
    const bool is_folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);

    ResourceSearchHit hit;
    hit.id = with_slashes(listing.relative.empty() ? name : listing.relative + "/" + name);
    hit.name = name;
    hit.path = utf8::lossy(path);
    hit.is_folder = is_folder;
    hit.display_path = listing.relative;
    hit.lower_name = entry.sort_key;
    const bool matches =
        hit.lower_name.find(needle_) != std::string::npos ||
        tamsork_notebook::text::to_lower(hit.id).find(needle_) != std::string::npos;
    const std::string relative = hit.id;
    if (matches && (is_folder ? folders_wanted_ : files_wanted_)) hits_.push_back(std::move(hit));

    if (!is_folder || !may_enter(path, {info.st_dev, info.st_ino})) return std::nullopt;
    return enter(path, relative, {info.st_dev, info.st_ino});
  }

  // Lists a folder and puts it on top of the walk, unless the hits are complete.
  std::optional<std::string> enter(const std::string& folder, const std::string& relative,
                                   FolderId id) {
    if (full()) return std::nullopt;
    Listing listing{folder, relative, id, {}, 0};
    if (const int error = list_folder(folder, listing.entries); error != 0) {
      return read_dir_error(error);
    }
    listed_.insert(id);
    stack_.push_back(std::move(listing));
    return std::nullopt;
  }

  bool is_open(FolderId id) const {
    return std::any_of(stack_.begin(), stack_.end(),
                       [&](const Listing& listing) { return listing.id == id; });
  }

  bool may_enter(const std::string& path, FolderId id) {
    if (is_open(id)) return false;
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return true;
    if (listed_.contains(id)) return false;
    if (!canonical_root_) {
      std::error_code ec;
      const std::filesystem::path canonical = std::filesystem::canonical(root_, ec);
      canonical_root_ = ec ? std::string() : canonical.native();
    }
    if (canonical_root_->empty()) return false;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    return !ec && canonical_is_within(target.native(), *canonical_root_);
  }

  std::string root_;
  std::string needle_;
  bool files_wanted_;
  bool folders_wanted_;
  std::size_t limit_;
  std::vector<ResourceSearchHit> hits_;
  std::vector<Listing> stack_;
  std::set<FolderId> listed_;
  std::optional<std::string> canonical_root_;  // empty when it cannot be had
};

Json search_resources(CommandContext& ctx) {
  const std::string query = tamsork_notebook::text::trimmed(ctx.args.string("query"));
  if (query.empty()) return Json::array();
  const std::optional<std::string> mode = ctx.args.opt_string("mode");
  const bool files_wanted = mode != "folder";
  const bool folders_wanted = mode != "file";
  const std::uint64_t limit = std::clamp<std::uint64_t>(
      ctx.args.opt_unsigned_integer("limit").value_or(kDefaultResourceLimit), 1, kMaxResourceLimit);
  const std::string needle = tamsork_notebook::text::to_lower(query);

  const std::string& project_path = ctx.args.string("projectPath");
  const std::string folder = db_operation(ctx, "search notebook resources", [&](Connection& c) {
    return tamsork_db::resolve_notebook_dir(c, project_path);
  });
  // A NUL byte would cut the path short and name another folder.
  if (folder.find('\0') != std::string::npos || !is_folder_following_links(folder)) {
    return Json::array();
  }

  ResourceScan scan(folder, needle, files_wanted, folders_wanted, static_cast<std::size_t>(limit));
  if (std::optional<std::string> error = scan.run()) throw CommandError(*error);
  std::vector<ResourceSearchHit>& hits = scan.hits();
  std::stable_sort(hits.begin(), hits.end(),
                   [&](const ResourceSearchHit& a, const ResourceSearchHit& b) {
                     return compare_resource_hits(needle, a, b);
                   });
  Json array = Json::array();
  for (const ResourceSearchHit& hit : hits) array.push_back(resource_hit_json(hit));
  return array;
}

// Database searches ---------------------------------------------------------------------------

Json search_tasks_body(CommandContext& ctx) {
  // The search's own failure keeps its wording, "Task search failed: …".
  const std::vector<tamsork_db::TaskSearchHit> hits =
      db_read(ctx, "search tasks", [&](Connection& c) {
        try {
          return tamsork_db::search_tasks(c, ctx.args.string("query"));
        } catch (const tamsork_db::Error& e) {
          throw CommandError(utf8::lossy(std::string("Task search failed: ") + e.what()));
        }
      });
  Json array = Json::array();
  for (const tamsork_db::TaskSearchHit& hit : hits) {
    array.push_back(tamsork_db::task_search_hit_json(hit));
  }
  return array;
}

Json search_contexts_body(CommandContext& ctx) {
  tamsork_db::ContextSearchRequest request{ctx.args.string("projectId"), ctx.args.string("query"),
                                           ctx.args.strings("excludeIds"),
                                           ctx.args.opt_unsigned_integer("limit")};
  // Nothing to look for: answered without the connection.
  if (tamsork_db::context_search_words(request.query).empty() ||
      tamsork_db::effective_context_search_limit(request.limit) == 0) {
    return tamsork_db::context_search_page_json({});
  }
  const tamsork_db::ContextSearchPage page =
      db_read(ctx, "search contexts",
                   [&](Connection& c) { return tamsork_db::search_contexts(c, request); });
  return tamsork_db::context_search_page_json(page);
}

const std::vector<ArgSpec> kContextSearchArgs{
    {"projectId", kString}, {"query", kString}, {"excludeIds", kStrings}, {"limit", kU32, true}};
const std::vector<ArgSpec> kResourceArgs{
    {"projectPath", kString}, {"query", kString}, {"mode", kString, true}, {"limit", kUsize, true}};

}  // namespace

std::vector<CommandRow> search_command_rows() {
  const std::vector<StateName> db{StateName::db};
  std::vector<CommandRow> rows;
  rows.push_back(db_row("search_tasks", {{"query", kString}}, search_tasks_body));
  rows.push_back(db_row("db_search_project_contexts", kContextSearchArgs, search_contexts_body));
  rows.push_back(blocking_row("search_tamsork_resources", kResourceArgs, db, {}, search_resources));
  return rows;
}

}  // namespace tamsork::commands
