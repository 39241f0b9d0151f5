#pragma once

// The notebook that the working folder points to through a linked repository.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/command_reads.hpp"

namespace tamsork::cli::workspace {

// The notebook whose linked repository holds `working_folder` most closely (a repository
// nested in another wins); nothing when no link holds it or when the deepest holding links
// name different notebooks. Both sides are compared in their `normalize_path` form.
std::optional<std::string> pick_linked_notebook(
    std::string_view working_folder, const std::vector<tamsork_db::reads::RepoLink>& links);

}  // namespace tamsork::cli::workspace
