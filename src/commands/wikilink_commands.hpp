#pragma once

// The command that rewrites the wiki links of a notebook's documents after a rename.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> wikilink_command_rows();

}  // namespace tamsork::commands
