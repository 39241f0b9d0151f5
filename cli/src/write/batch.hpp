#pragma once

// The batch subcommand: a JSON array of write operations applied in one transaction.

#include <string>

#include "args/command.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::write {

// Resolves the target, reads and checks the whole input (--file, else standard input), applies
// every element in one transaction and answers the summary. Throws CliError; nothing is kept
// unless every element succeeded.
std::string run_batch(workspace::ToolDatabase& database, const Batch& command);

}  // namespace tamsork::cli::write
