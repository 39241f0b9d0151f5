#pragma once

// The commands that list, create and edit contexts.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> context_command_rows();

}  // namespace tamsork::commands
