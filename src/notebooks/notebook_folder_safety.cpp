/*
 * Compares folders by their resolved paths, to tell whether acting on one would touch another
 * notebook or the application's data. canonical_or_normal brings both sides to one form,
 * path_holds compares them part by part, and the other functions build their answers on these two.
 */
#include "notebooks/notebook_folder_safety.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "base/command.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_system/home.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path.lexically_normal()) {
    // A trailing separator survives normalising as an empty last part. Dropping it makes "/a/b/"
    // and "/a/b" equal.
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

}  // namespace

fs::path canonical_or_normal(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  // Links stay unresolved in this form, so later comparisons then rest on the text of the path
  // alone.
  if (error) return path.lexically_normal();
  return resolved;
}

bool path_holds(const fs::path& outer, const fs::path& inner) {
  const std::vector<std::string> outer_parts = components(outer);
  const std::vector<std::string> inner_parts = components(inner);
  // A longer path can't hold a shorter one, and this test also keeps the index below within
  // inner_parts. An outer path without parts holds every path.
  if (outer_parts.size() > inner_parts.size()) return false;
  for (std::size_t i = 0; i < outer_parts.size(); ++i) {
    if (outer_parts[i] != inner_parts[i]) return false;
  }
  return true;
}

std::vector<tamsork_db::Project> notebooks_sharing_folder(
    const std::vector<tamsork_db::Project>& notebooks, const fs::path& folder,
    std::string_view except_id) {
  const fs::path target = canonical_or_normal(folder);
  std::vector<tamsork_db::Project> sharing;
  for (const tamsork_db::Project& notebook : notebooks) {
    if (notebook.id == except_id || notebook.path.empty()) continue;
    const fs::path other = canonical_or_normal(
        tamsork_db::notebook_dir(notebook.path, notebook.notebook_root_name));
    // Both directions count: moving "/w/a" takes a notebook folder "/w/a/n" along, and moving
    // "/w/a/n/x" takes part of that notebook's documents.
    if (path_holds(other, target) || path_holds(target, other)) sharing.push_back(notebook);
  }
  return sharing;
}

std::optional<fs::path> app_data_folder() {
  const system::home::DataHome home = system::home::data_home();
  if (!home.folder) return std::nullopt;
  return fs::path(*home.folder) / ".tamsork";
}

bool holds_app_data_folder(const fs::path& folder) {
  const std::optional<fs::path> data = app_data_folder();
  // Without a known home folder there is nothing to compare, so refuse_app_data_folder lets the
  // folder pass.
  if (!data) return false;
  return path_holds(canonical_or_normal(folder), canonical_or_normal(*data));
}

void refuse_app_data_folder(const fs::path& folder, std::string_view verb) {
  if (holds_app_data_folder(folder)) {
    throw commands::CommandError("The notebook folder '" + folder.string() +
                                 "' holds Tamsork's own data, so it can't be " + std::string(verb) +
                                 ".");
  }
}

}  // namespace tamsork::core
