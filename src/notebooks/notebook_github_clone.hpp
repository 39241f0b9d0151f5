#pragma once

// Cloning a GitHub repository into a folder, optionally registered as a notebook with its git
// state.

#include <optional>
#include <string>
#include <string_view>

#include "base/shared_states.hpp"

namespace tamsork::core {

// The site every "owner/repo" is cloned from.
inline constexpr std::string_view kGitHubSite = "https://github.com";

// True for "owner/repo": an owner of ASCII letters, digits, "_" and "-", one "/", and a
// repository name of ASCII letters, digits, "_", "." and "-".
bool is_owner_repo(std::string_view owner_repo);

// Clones `owner_repo` from GitHub into `target_path` (created when missing, else it must be an
// empty folder) and, with `register_project`, registers it as a notebook and records its git
// state in that new row. Answers "Successfully cloned <owner_repo> to <target_path>"; throws
// CommandError with the failure's text.
std::string clone_repository_from_github(commands::SharedStates& states,
                                         const std::string& owner_repo,
                                         const std::string& target_path,
                                         const std::optional<std::string>& project_title,
                                         bool register_project);

}  // namespace tamsork::core
