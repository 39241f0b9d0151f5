#include "commands/frontmatter_query_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> frontmatter_query_command_rows() { return {}; }

}  // namespace tamsork::commands
