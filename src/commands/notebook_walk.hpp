#pragma once

// The walk of a notebook folder from a command: on the blocking pool, without the database
// connection, so that other commands answer while a large notebook is scanned.

#include <string>
#include <string_view>

#include "base/command.hpp"
#include "tamsork_notebook/notebook_scan.hpp"

namespace tamsork::commands {

// The scan of `folder`; a walk that ends abnormally is the command's error
// "Failed to <action>: Custom Error: Failed to scan notebook: <cause>".
Task<tamsork_notebook::NotebookScan> scan_notebook_off_workers(CommandContext& ctx,
                                                               std::string folder,
                                                               std::string action);

// The body of a command that walks a notebook, run whole on the blocking pool: its own
// database steps take the shared connection there, each only for as long as it lasts.
template <Json (*Body)(CommandContext&)>
Task<Json> on_blocking_pool(CommandContext& ctx) {
  auto job = [&ctx] { return Body(ctx); };
  co_return co_await ctx.runtime.blocking(job);
}

}  // namespace tamsork::commands
