#include "commands/context_task_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> context_task_command_rows() { return {}; }

}  // namespace tamsork::commands
