#include "commands/marker_clip_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> marker_clip_command_rows() { return {}; }

}  // namespace tamsork::commands
