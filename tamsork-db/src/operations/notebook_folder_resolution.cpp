/*
 * Finds the folder that belongs to a notebook and tells whether a path lies in the folder of some
 * stored notebook. Containment is tested on canonical paths first, then on the text as given. A
 * failed database read is handled differently on the two routes: resolving falls back to the
 * default name, while the path check throws.
 */
#include "tamsork_db/notebook_folder_resolution.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "tamsork_db/error.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;

// The path's components without empty ones, so that "/p/.tamsork/" and "/p/.tamsork" compare
// alike.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool has_parent_component(const fs::path& path) {
  return std::ranges::any_of(path, [](const fs::path& part) { return part == ".."; });
}

// fs::canonical needs the path to exist, so a file not yet created gives nothing. The error_code
// overload reports that without throwing.
std::optional<fs::path> canonical_form(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

// Whole components are compared, so "/p/.tamsork-old" is not inside "/p/.tamsork", while a folder
// is inside itself. The size check keeps std::equal from reading past the shorter path.
bool starts_with_components(const fs::path& path, const fs::path& folder) {
  const auto path_parts = components(path);
  const auto folder_parts = components(folder);
  if (folder_parts.size() > path_parts.size()) return false;
  return std::equal(folder_parts.begin(), folder_parts.end(), path_parts.begin());
}

std::string literal_text(const fs::path& path) {
  std::string text = utf8::lossy(path.string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool path_lies_in_folder(const fs::path& path, const fs::path& folder) {
  const std::optional<fs::path> canonical_path = canonical_form(path);
  // A ".." that could not be resolved might lead anywhere.
  if (!canonical_path && has_parent_component(path)) return false;
  const fs::path compared_path = canonical_path.value_or(path);
  const fs::path compared_folder = canonical_form(folder).value_or(folder);
  if (starts_with_components(compared_path, compared_folder)) return true;

  // A textual prefix proves nothing when ".." is present: "/p/.tamsork/../x" begins with
  // "/p/.tamsork/" yet lies outside it.
  if (has_parent_component(path)) return false;
  // Needed when the folder is reached through a link and the path does not exist yet. Folder
  // "/link/n" becomes "/real/n", but "/link/n/new.md" stays as given, so the component test fails
  // and this one matches.
  const std::string path_text = literal_text(path);
  const std::string folder_text = literal_text(folder);
  if (path_text == folder_text) return true;
  return path_text.size() > folder_text.size() && path_text.starts_with(folder_text) &&
         path_text[folder_text.size()] == '/';
}

}  // namespace

std::string resolve_notebook_dir(Connection& connection, std::string_view project_path) {
  std::string name(kDefaultNotebookRootName);
  try {
    if (auto notebook = find_notebook_by_path(connection, project_path)) {
      name = notebook->notebook_root_name;
    }
  } catch (const Error&) {
    // A notebook that cannot be looked up has the default folder.
  }
  return notebook_dir(project_path, name);
}

// Throws when the list cannot be loaded, so that false keeps the single meaning "in no notebook".
bool find_notebook_for_path(Connection& connection, std::string_view path) {
  std::vector<NotebookRef> notebooks;
  try {
    notebooks = list_notebooks(connection);
  } catch (const Error& e) {
    throw NotebookPathValidationError(
        std::string("Failed to load projects for notebook path validation: ") + e.what());
  }
  const fs::path candidate{std::string(path)};
  return std::ranges::any_of(notebooks, [&](const NotebookRef& notebook) {
    return path_lies_in_folder(candidate,
                               fs::path(notebook_dir(notebook.path, notebook.notebook_root_name)));
  });
}

}  // namespace tamsork_db
