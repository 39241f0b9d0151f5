#include "commands/notebook_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> notebook_command_rows() { return {}; }

}  // namespace tamsork::commands
