/*
 * Declares the function that builds the command rows for the skill.
 */
#pragma once

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> skill_command_rows();

}  // namespace tamsork::commands
