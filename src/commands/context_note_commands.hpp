#pragma once

// The commands of a context's notes and note lists.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> context_note_command_rows();

}  // namespace tamsork::commands
