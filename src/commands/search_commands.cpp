#include "commands/search_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> search_command_rows() { return {}; }

}  // namespace tamsork::commands
