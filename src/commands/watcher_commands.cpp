#include "commands/watcher_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> watcher_command_rows() { return {}; }

}  // namespace tamsork::commands
