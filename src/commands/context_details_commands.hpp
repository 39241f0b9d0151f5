#pragma once

// The commands of context details: its documents and tasks checked against the notebook folder.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> context_details_command_rows();

}  // namespace tamsork::commands
