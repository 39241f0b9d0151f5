#include "commands/project_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> project_command_rows() { return {}; }

}  // namespace tamsork::commands
