#pragma once

// New notebooks made on disk by the application: a new project folder filled with chosen
// text files, and the shared rules for naming such a notebook.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/shared_states.hpp"

namespace tamsork::core {

// `title` when given (even empty); otherwise the last component of `target` when it is a
// plain name in valid UTF-8; otherwise "New Project".
std::string default_notebook_title(const std::optional<std::string>& title,
                                   std::string_view target);

// `path` when it begins with "/", else joined to the working folder. Throws CommandError
// "Failed to get current directory: <cause>".
std::string absolute_target(const std::string& path);

// Creates the project folder `target_path` (which must not exist) and its notebook folder,
// copies each source file (the first text of a pair) into the notebook folder as UTF-8 text,
// and registers the notebook. A missing source is skipped with a warning line on standard
// error. Answers `target_path` as given; throws CommandError with the first failure's text
// (what was made before it stays).
std::string create_new_project(commands::SharedStates& states, const std::string& target_path,
                               const std::string& title,
                               const std::vector<std::pair<std::string, std::string>>& sources,
                               const std::optional<std::string>& notebook_root_name);

}  // namespace tamsork::core
