#pragma once

// What a read, the diagnostics or a write completes with: the text to print or a `CliError`.
// None writes to standard output or standard error itself.

#include <string>
#include <variant>

#include "cli_error.hpp"
#include "runtime.hpp"

namespace tamsork::cli {

// The complete text to print (it carries its own line feeds) or the error.
using CommandOutcome = std::variant<std::string, CliError>;

}  // namespace tamsork::cli
