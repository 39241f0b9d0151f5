#include "commands/note_move_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> note_move_command_rows() { return {}; }

}  // namespace tamsork::commands
