/*
 * Declares the function that builds the row for notebook text search.
 */
#pragma once

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> text_search_command_rows();

}  // namespace tamsork::commands
