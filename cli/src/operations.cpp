#include "operations.hpp"

#include <string>

#include "read/run_read.hpp"
#include "write/run.hpp"

namespace tamsork::cli {

Task<CommandOutcome> not_available(const Cli& cli) {
  co_return CliError{CliError::Kind::Message,
                     std::string(command_name(cli.command)) + " is not available yet"};
}

Operations tool_operations() {
  // The reads, the diagnostics and the writes take their places here as they are built.
  return Operations{read::run_read, not_available, write::run};
}

}  // namespace tamsork::cli
