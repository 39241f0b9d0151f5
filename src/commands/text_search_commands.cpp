#include "commands/text_search_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> text_search_command_rows() { return {}; }

}  // namespace tamsork::commands
