#pragma once

// The commands of context home folders and starting folders.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> context_folder_command_rows();

}  // namespace tamsork::commands
