/*
 * Declares the builder of the command rows for transfer commands.
 */
#pragma once

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> transfer_command_rows();

}  // namespace tamsork::commands
