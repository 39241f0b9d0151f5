#pragma once

// The commands of a context's linked documents and folders, and the notebook-wide path claims and
// impact.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> context_link_command_rows();

}  // namespace tamsork::commands
