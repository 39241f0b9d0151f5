#pragma once

// The commands that rename, move and delete notebook files with the links following, and repair and
// reconcile broken links, each under its notebook's resource lock.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> notebook_resource_command_rows();

}  // namespace tamsork::commands
