#include "commands/attachment_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> attachment_command_rows() { return {}; }

}  // namespace tamsork::commands
