#pragma once

// The commands that move notes and note lists between lists, contexts and notebook scope.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> note_move_command_rows();

}  // namespace tamsork::commands
