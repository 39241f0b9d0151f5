#pragma once

// The body of every read command: open the database, resolve what the command names, run its
// queries and build its whole text. Nothing is printed here; the entry prints the outcome.

#include "args/command.hpp"
#include "outcome.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::read {

// The text of one read command on an open database. Throws CliError (misses, conflicting
// options) and tamsork_db::Error (the database layer).
std::string read_command_text(workspace::ToolDatabase& database, const CliCommand& command);

// Opens the database and runs the read; the text, or the first error as a CliError.
Task<CommandOutcome> run_read(const Cli& cli);

}  // namespace tamsork::cli::read
