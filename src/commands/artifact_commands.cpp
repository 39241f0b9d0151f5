#include "commands/artifact_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> artifact_command_rows() { return {}; }

}  // namespace tamsork::commands
