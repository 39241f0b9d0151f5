#include "commands/skill_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> skill_command_rows() { return {}; }

}  // namespace tamsork::commands
