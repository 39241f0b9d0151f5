#include "commands/wikilink_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> wikilink_command_rows() { return {}; }

}  // namespace tamsork::commands
