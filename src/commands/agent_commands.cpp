#include "commands/agent_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> agent_command_rows() { return {}; }

}  // namespace tamsork::commands
