/*
 * Runs a notebook folder scan as a blocking job, awaits its result in a coroutine, and turns an
 * exception from it into a command error.
 */
#include "commands/notebook_walk.hpp"

#include <exception>
#include <utility>

#include "commands/command_rows.hpp"
#include "tamsork_db/context_details.hpp"

namespace tamsork::commands {

Task<tamsork_notebook::NotebookScan> scan_notebook_off_workers(CommandContext& ctx,
                                                               std::string folder,
                                                               std::string action) {
  auto scan_job = [folder = std::move(folder)] {
    return tamsork_notebook::scan_notebook_blocking_task(folder);
  };
  try {
    co_return co_await ctx.runtime.blocking(scan_job);
  } catch (const std::exception& e) {
    // The inner call words the cause, the outer one puts the action before it.
    throw CommandError(failed_to(action, tamsork_db::notebook_scan_failed(e.what()).what()));
  }
}

}  // namespace tamsork::commands
