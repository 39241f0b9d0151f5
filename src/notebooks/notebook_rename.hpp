#pragma once

// Renaming a notebook's folder: the folder inside the project folder, or the project folder
// itself when it is the notebook.

#include <filesystem>
#include <optional>
#include <string>

#include "base/shared_states.hpp"
#include "tamsork_db/entities/project.hpp"

namespace tamsork::core {

// Renames the folder `from` to `to`. A rename that changes letter case only goes through a
// temporary sibling ".tamsork-rename-<uuid>". Answers none, or the error text: "'<name>'
// already exists there", "The notebook folder '<from>' does not exist", "Failed to rename
// folder: <cause>". Never replaces anything at `to`.
std::optional<std::string> rename_notebook_folder(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// The parent folder of a project folder; throws CommandError "This notebook's folder has no
// parent folder".
std::filesystem::path parent_of_project_folder(const std::string& project_path);

// Loads the notebook row and writes `path`, `notebook_root_name` and `updated_at` (now) in one
// transaction, leaving every other column as stored. Answers the row as stored; throws the
// database error (also when the row is gone).
tamsork_db::Project save_notebook_location(tamsork_db::Connection& connection,
                                           const std::string& project_id, const std::string& path,
                                           const std::string& notebook_root_name);

// Drops the notebook's front-matter index and builds it again from the notebook registered at
// `project_path`; answers the failure's text, or none. The connection is held only for the
// database steps.
std::optional<std::string> rebuild_frontmatter_index(commands::SharedStates& states,
                                                     const std::string& project_id,
                                                     const std::string& project_path);

// Gives the notebook's folder the name `new_name` (checked by the notebook folder name rules)
// and records it. Throws CommandError with the failure's text.
void rename_notebook_root(commands::SharedStates& states, const std::string& project_id,
                          const std::string& new_name);

}  // namespace tamsork::core
