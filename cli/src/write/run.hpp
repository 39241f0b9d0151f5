#pragma once

// The road of every write subcommand: open the database, resolve the target, build the
// operation, apply it in one transaction, commit, and answer the text to print.

#include "outcome.hpp"
#include "workspace/tool_database.hpp"
#include "write/write_op.hpp"

namespace tamsork::cli::write {

// The entry's hand-over for every write subcommand, create-context and batch included.
Task<CommandOutcome> run(const Cli& cli);

// The same on a database already opened; throws CliError.
std::string run_loaded(workspace::ToolDatabase& database, const CliCommand& command);

// The context named by `context_argument` (load_read_target) as a context target.
WriteTarget load_context_write_target(workspace::ToolDatabase& database,
                                      const std::optional<std::string>& context_argument);
// With a scope of exactly "context", load_context_write_target; any other scope the notebook's
// general notes and tasks (the context argument is then ignored).
WriteTarget load_scoped_write_target(workspace::ToolDatabase& database, const std::string& scope,
                                     const std::optional<std::string>& context_argument);
// The resolved notebook's general notes and tasks.
WriteTarget load_notebook_write_target(workspace::ToolDatabase& database);

// --clear-description gives clear, --description set, neither keep; both is the message
// "Pass either --description or --clear-description, not both".
DescriptionChange description_change(const std::optional<std::string>& description,
                                     bool clear_description);

}  // namespace tamsork::cli::write
