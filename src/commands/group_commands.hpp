#pragma once

// The commands of context groups and their members.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> group_command_rows();

}  // namespace tamsork::commands
