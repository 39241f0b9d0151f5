#pragma once

// The walk of a notebook folder from a command: on the blocking pool, without the database
// connection, so that other commands answer while a large notebook is scanned.

#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "tamsork_db/notebook_scan.hpp"

namespace tamsork::commands {

// The scan of `folder`; a walk that ends abnormally is the command's error
// "Failed to <action>: Custom Error: Failed to scan notebook: <cause>".
Task<tamsork_db::NotebookScan> scan_notebook_off_workers(CommandContext& ctx, std::string folder,
                                                         std::string action);

}  // namespace tamsork::commands
