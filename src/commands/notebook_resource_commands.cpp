#include "commands/notebook_resource_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> notebook_resource_command_rows() { return {}; }

}  // namespace tamsork::commands
