#include "commands/notebook_file_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> notebook_file_command_rows() { return {}; }

}  // namespace tamsork::commands
