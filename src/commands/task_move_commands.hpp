#pragma once

// The commands that move tasks and task lists between lists, contexts and notebook scope.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> task_move_command_rows();

}  // namespace tamsork::commands
