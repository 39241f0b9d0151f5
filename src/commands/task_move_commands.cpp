#include "commands/task_move_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> task_move_command_rows() { return {}; }

}  // namespace tamsork::commands
