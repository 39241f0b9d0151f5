#pragma once

// The commands of the four list families (a context's notes and tasks, a notebook's general
// notes and tasks) and of the moves of notes and tasks between them, built from one descriptor
// per family.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> list_family_command_rows();

}  // namespace tamsork::commands
