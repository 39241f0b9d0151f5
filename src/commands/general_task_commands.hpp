#pragma once

// The commands of a notebook's general tasks and task lists.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> general_task_command_rows();

}  // namespace tamsork::commands
