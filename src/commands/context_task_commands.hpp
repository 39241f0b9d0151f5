#pragma once

// The commands of a context's tasks, task lists and a notebook's task counts.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> context_task_command_rows();

}  // namespace tamsork::commands
