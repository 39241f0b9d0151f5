#pragma once

// The create-context subcommand: a new context of the notebook, with its folder.

#include <string>

#include "args/command.hpp"
#include "tamsork_db/connection.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::write {

// Runs the whole operation in the open transaction and answers the text to print (without the
// linked-repo hint). Throws CliError.
std::string apply_create_context(tamsork_db::Transaction& transaction,
                                 workspace::ToolDatabase& database,
                                 const workspace::NotebookSummary& notebook,
                                 const CreateContext& command);

}  // namespace tamsork::cli::write
