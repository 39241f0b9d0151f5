#include "commands/git_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> git_command_rows() { return {}; }

}  // namespace tamsork::commands
