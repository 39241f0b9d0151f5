#include "commands/account_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> account_command_rows() { return {}; }

}  // namespace tamsork::commands
