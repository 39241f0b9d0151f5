#include "commands/group_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> group_command_rows() { return {}; }

}  // namespace tamsork::commands
