#pragma once

// The commands of a notebook's general notes and note lists.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> general_note_command_rows();

}  // namespace tamsork::commands
