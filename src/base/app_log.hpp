#pragma once

// Log events of the application, by target. An event goes to the spdlog logger registered
// under its target; a target without one is dropped, which is how the fixed filter keeps the
// database library's progress out of the application's output.

#include <string_view>

namespace tamsork::app_log {

inline constexpr std::string_view kApp = "tamsork_app";
inline constexpr std::string_view kCommands = "tamsork_app::commands";
inline constexpr std::string_view kWatcher = "tamsork_app::core::watcher";
inline constexpr std::string_view kCache = "tamsork_app::core::cache";
inline constexpr std::string_view kAgentCommands = "tamsork_app::agent::commands";
inline constexpr std::string_view kAuthCallback = "tamsork_app::auth_callback";
inline constexpr std::string_view kNotebookUpdate = "tamsork_app::notebook_update";
inline constexpr std::string_view kSkillSeed = "tamsork_app::skill_seed";
inline constexpr std::string_view kWorkspaceTransfer = "tamsork_app::workspace_transfer";

void debug(std::string_view target, std::string_view message);
void info(std::string_view target, std::string_view message);
void warn(std::string_view target, std::string_view message);
void error(std::string_view target, std::string_view message);

}  // namespace tamsork::app_log
