#include "commands/transfer_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> transfer_command_rows() { return {}; }

}  // namespace tamsork::commands
