#include "commands/repo_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> repo_command_rows() { return {}; }

}  // namespace tamsork::commands
