#pragma once

// The commands of a context's status, tab, deletion and view state.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> context_state_command_rows();

}  // namespace tamsork::commands
