#include "operations.hpp"

#include <string>
#include <type_traits>

#include "read/run_read.hpp"

namespace tamsork::cli {

// The reads come first, then `diagnose`, then the writes (command.hpp declares them so).
static_assert(std::is_same_v<std::variant_alternative_t<11, CliCommand>, Group>);
static_assert(std::is_same_v<std::variant_alternative_t<12, CliCommand>, Diagnose>);
static_assert(std::is_same_v<std::variant_alternative_t<13, CliCommand>, CreateContext>);

Route route_of(const CliCommand& command) {
  if (command.index() < 12) return Route::read;
  if (command.index() == 12) return Route::diagnose;
  return Route::write;
}

Task<CommandOutcome> not_available(const Cli& cli) {
  co_return CliError{CliError::Kind::Message,
                     std::string(command_name(cli.command)) + " is not available yet"};
}

Operations tool_operations() {
  // The reads, the diagnostics and the writes take their places here as they are built.
  return Operations{read::run_read, not_available, not_available};
}

}  // namespace tamsork::cli
