#include "commands/update_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> update_command_rows() { return {}; }

}  // namespace tamsork::commands
