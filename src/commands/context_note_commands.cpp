#include "commands/context_note_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> context_note_command_rows() { return {}; }

}  // namespace tamsork::commands
