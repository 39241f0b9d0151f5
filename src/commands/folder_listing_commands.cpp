#include "commands/folder_listing_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> folder_listing_command_rows() { return {}; }

}  // namespace tamsork::commands
