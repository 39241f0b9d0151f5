#include "commands/file_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> file_command_rows() { return {}; }

}  // namespace tamsork::commands
