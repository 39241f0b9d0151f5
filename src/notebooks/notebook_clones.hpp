#pragma once

// Notebooks from recorded clones: the clone records of a notebook, and a new notebook folder
// made from one record's repository at its recorded commit.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_states.hpp"
#include "tamsork_db/project_clones.hpp"

namespace tamsork::core {

// The clone records of the notebook registered at `project_path` (its notebook folder's
// `clones.json`; none when the file is missing). Throws CommandError "Failed to read
// clones.json: …" or "Failed to parse clones.json: …".
std::vector<tamsork_db::CloneMetadata> get_project_clones(commands::SharedStates& states,
                                                          const std::string& project_path);

// Copies `source` to `destination` recursively, leaving out every entry whose name is one of
// `excluded`, at any depth. Symbolic links are re-created with the same target, never
// followed; anything that is not a file, folder or link is skipped. Answers the first
// failure's text, or none.
std::optional<std::string> copy_dir_excluding(const std::filesystem::path& source,
                                              const std::filesystem::path& destination,
                                              const std::vector<std::string>& excluded);

// A new private folder for one clone: "tamsork-clone-<pid>-XXXXXX" (mode 0700) under
// $XDG_RUNTIME_DIR, else the user's cache folder. Throws CommandError "Failed to create temp
// directory: …".
std::filesystem::path make_temp_clone_dir();

// Removes the folder with everything in it when it exists; failures are ignored.
void remove_temp_clone_dir(const std::filesystem::path& folder);

// Finds the clone record `clone_id` in the notebooks' records (then in those of the legacy
// registry's notebooks), clones its repository into a temporary folder, checks out its
// commit, copies the working tree without `.git` into `target_path` (which must not exist)
// and, with `register_project`, registers the folder as a notebook. Answers "Notebook created
// successfully at: <target_path>"; throws CommandError with the failure's text.
std::string create_notebook_from_clone(commands::SharedStates& states, const std::string& clone_id,
                                       const std::string& target_path,
                                       const std::optional<std::string>& project_title,
                                       bool register_project);

}  // namespace tamsork::core
