#pragma once

// The commands of markers on notebook files and folders, and of saved clips.

#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> marker_clip_command_rows();

}  // namespace tamsork::commands
