#pragma once

// A context's home folder in its notebook, and the starting folders that a kind brings. The
// database change comes first; everything that then goes wrong on disk is a warning in the
// answer, never a failure that would leave the caller guessing whether the context exists.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/session_context.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_notebook/notebook_folders.hpp"

namespace tamsork_db {

// {"created": [...], "existing": [...], "warnings": [...]}.
JsonObject serialize_starting_folders_result(const tamsork_notebook::StartingFoldersResult& result);

// Where a new context's home folder goes.
struct HomeFolderChoice {
  enum class Kind {
    none,            // no folder is made or linked
    notebook_root,   // the notebook folder itself; linked, never scaffolded
    default_folder,  // context_folder_slug of the name, inside the notebook folder
    path,            // `path` as given: absolute, or relative to the notebook folder
    within_notebook  // `path` relative to the notebook folder, refused when it leaves it
  };
  Kind kind = Kind::none;
  std::string path;

  static HomeFolderChoice none() { return {Kind::none, {}}; }
  static HomeFolderChoice notebook_root() { return {Kind::notebook_root, {}}; }
  static HomeFolderChoice default_folder() { return {Kind::default_folder, {}}; }
  static HomeFolderChoice at_path(std::string text) { return {Kind::path, std::move(text)}; }
  static HomeFolderChoice within(std::string text) {
    return {Kind::within_notebook, std::move(text)};
  }
};

struct CreateContextWithFolderResult {
  SessionContext context;                     // as create_context answered it
  std::optional<std::string> linked_folder;   // the home folder's full path, when linked
  std::vector<std::string> starting_folders;  // created names, then existing ones
  std::vector<std::string> warnings;          // in the order met
};

// {"context": {...}, "linkedFolder": text or null, "startingFolders": [...], "warnings": [...]}.
JsonObject serialize_create_context_with_folder_result(const CreateContextWithFolderResult& result);

// Creates the context with its name and description trimmed (create_context), then makes its
// home folder, scaffolds it and links it. Fails, with nothing stored and nothing made, for a
// blank name ("Context name cannot be empty"), a within-notebook path that is absolute, names
// a drive or climbs out of the notebook, an unknown notebook, and every error of
// create_context. Once the context is stored nothing fails: problems become warnings.
//
// A within-notebook folder is made one folder at a time from the notebook folder; "." and ".."
// are resolved first, and a symbolic link on the way is followed only into the notebook.
CreateContextWithFolderResult create_context_with_home_folder(
    Connection& connection, std::string_view project_id, std::string_view name,
    const std::optional<std::string>& description, const std::optional<std::string>& kind,
    const HomeFolderChoice& home);

}  // namespace tamsork_db
