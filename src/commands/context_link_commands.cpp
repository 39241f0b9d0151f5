#include "commands/context_link_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> context_link_command_rows() { return {}; }

}  // namespace tamsork::commands
