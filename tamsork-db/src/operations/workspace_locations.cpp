// Where the notebooks of a carried-over workspace stand on this machine.

#include <sys/stat.h>

#include "tamsork_db/logging.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "workspace_files.hpp"

namespace tamsork_db::workspace {

namespace fs = std::filesystem;
using namespace detail;

namespace {

bool is_folder(const fs::path& path) {
  auto info = stat_of(path);
  return info && S_ISDIR(info->st_mode);
}

// A value of the wrong storage type becomes an empty string, so one odd row does not stop the
// whole listing. Errors of any other kind go on to the caller, where list_project_locations turns
// them into a TransferError.
std::string text_or_empty(const Row& row, std::string_view column) {
  try {
    return row.text(column);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::type) return "";
    throw;
  }
}

std::optional<std::string> optional_text(const Row& row, std::string_view column) {
  try {
    return row.opt_text(column);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::type) return std::nullopt;
    throw;
  }
}

// The extension is what follows the last dot, compared with case: "plan.md" and "a.b.markdown"
// match, "plan.MD" does not. A dot at position 0 marks a hidden file rather than an extension, so
// ".md" alone is refused.
bool markdown_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = name.substr(dot + 1);
  return extension == "md" || extension == "markdown";
}

}  // namespace

// Adds to the caller's `count` through the whole recursion, so the cap on counted documents holds
// for the tree and not for each folder. The caller has to start it at zero. A folder that cannot
// be opened adds nothing and raises nothing.
void count_markdown_docs(const fs::path& folder, std::size_t depth, std::uint32_t& count) {
  if (depth > kMaxDocDepth || count >= kMaxCountedDocs) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // `ec` was set by the increment before this test, so a read error ends this folder with what
    // has been counted so far.
    if (ec || count >= kMaxCountedDocs) break;
    const std::string name = it->path().filename().string();
    // Tested before the entry is examined, so a folder such as ".git" is never descended into.
    if (name.starts_with(".") || name == "target" || name == "node_modules") continue;
    if (is_folder(it->path())) {
      count_markdown_docs(it->path(), depth + 1, count);
    } else if (markdown_name(name)) {
      ++count;
    }
  }
}

std::vector<ProjectLocation> list_project_locations(const LiveDatabase& live) {
  std::vector<ProjectLocation> locations;
  try {
    live([&](Connection& c) {
      Statement statement = c.prepare(
          "SELECT id, name, path, notebook_root_name, git_url FROM projects ORDER BY name");
      while (statement.step()) {
        const Row row = statement.row();
        ProjectLocation location;
        location.id = text_or_empty(row, "id");
        location.name = text_or_empty(row, "name");
        location.path = text_or_empty(row, "path");
        location.notebook_root_name = text_or_empty(row, "notebook_root_name");
        // The default is filled in here, before the name is used below to build the notebook path
        // and is reported to the caller.
        if (location.notebook_root_name.empty()) {
          location.notebook_root_name = std::string(kDefaultNotebookRootName);
        }
        location.git_url = optional_text(row, "git_url");
        // An empty URL counts as none, so it is serialized as null and not as "".
        if (location.git_url && location.git_url->empty()) location.git_url.reset();
        locations.push_back(std::move(location));
      }
    });
  } catch (const Error& e) {
    throw TransferError("Failed to read projects: " + sql_cause(e));
  }

  // The folders are examined once the connection is free again.
  for (auto& location : locations) {
    location.folder_exists = !location.path.empty() && is_folder(location.path);
    // For a missing folder the remaining fields keep their initial values.
    if (!location.folder_exists) continue;
    const fs::path notebook = notebook_dir(location.path, location.notebook_root_name);
    location.notebook_exists = is_folder(notebook);
    // Presence alone decides, not being a folder: in a linked worktree or a submodule Git keeps
    // ".git" as a plain file.
    location.git_repo = stat_of(fs::path(location.path) / ".git").has_value();
    if (location.notebook_exists) {
      std::uint32_t count = 0;
      count_markdown_docs(notebook, 0, count);
      // A count of 0 therefore means a notebook folder in which no document was found, while an
      // unset count, null in the JSON, means nothing was counted.
      location.doc_count = count;
    }
  }
  return locations;
}

JsonObject serialize_project_locations(const std::vector<ProjectLocation>& locations) {
  JsonObject array = JsonObject::array();
  for (const auto& location : locations) {
    JsonObject object = JsonObject::object();
    object["id"] = location.id;
    object["name"] = location.name;
    object["path"] = location.path;
    object["notebookRootName"] = location.notebook_root_name;
    object["folderExists"] = location.folder_exists;
    object["notebookExists"] = location.notebook_exists;
    object["docCount"] = location.doc_count ? JsonObject(*location.doc_count) : JsonObject();
    object["gitRepo"] = location.git_repo;
    object["gitUrl"] = location.git_url ? JsonObject(*location.git_url) : JsonObject();
    array.push_back(std::move(object));
  }
  return array;
}

// Changes only the stored path and its timestamp; no file is moved, so the folder must already
// stand at `new_path`. The check comes before the update, so a wrong path leaves the row as it
// was.
void relocate_project(const LiveDatabase& live, const std::string& project_id,
                      const std::string& new_path) {
  auto info = stat_of(new_path);
  if (!info) throw TransferError("Folder does not exist: " + new_path);
  if (!S_ISDIR(info->st_mode)) throw TransferError("Not a folder: " + new_path);
  const std::int64_t now = time::now_unix_millis();
  std::int64_t changed = 0;
  try {
    live([&](Connection& c) {
      changed = c.prepare("UPDATE projects SET path = ?, updated_at = ? WHERE id = ?")
                    .bind_all(new_path, now, project_id)
                    .run();
    });
  } catch (const Error& e) {
    throw TransferError("Failed to relocate project: " + sql_cause(e));
  }
  // SQLite counts a matched row as changed even if the path is the same as before, so zero means
  // that no row has this id.
  if (changed == 0) {
    throw TransferError("Failed to relocate project: no notebook has the id " + project_id);
  }
  logging::info(kLogTarget, "Project " + project_id + " relocated to " + new_path);
}

// A database without a projects table also counts as empty, because count_table_rows gives 0 for a
// missing table.
bool is_workspace_empty(const LiveDatabase& live) {
  bool empty = true;
  live([&](Connection& c) { empty = count_table_rows(c, "projects") == 0; });
  return empty;
}

}  // namespace tamsork_db::workspace
