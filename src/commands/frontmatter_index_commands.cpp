#include "commands/frontmatter_index_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> frontmatter_index_command_rows() { return {}; }

}  // namespace tamsork::commands
