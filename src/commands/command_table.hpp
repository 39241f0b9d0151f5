#pragma once

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

// Every command of the application, each subsystem's rows in one place of its own.
std::vector<CommandRow> command_table();

}  // namespace tamsork::commands
