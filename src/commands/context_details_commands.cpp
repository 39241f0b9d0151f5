#include "commands/context_details_commands.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_rows.hpp"
#include "commands/notebook_walk.hpp"
#include "tamsork_db/context_details.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;

constexpr std::string_view kGetDetails = "get context details";

// The connection is held only for the reads before and after the walk, never during it, so
// other commands answer while a large notebook is scanned.
Task<Json> context_details_body(CommandContext& ctx) {
  const std::string context_id = ctx.args.string("contextId");
  tamsork_db::ContextDetailsTarget target = db_read(ctx, kGetDetails, [&](Connection& c) {
    return tamsork_db::load_context_details_target(c, context_id);
  });

  const tamsork_notebook::NotebookScan scan =
      co_await scan_notebook_off_workers(ctx, target.notebook_folder, std::string(kGetDetails));

  // The details and their counts from one committed state.
  const tamsork_db::ContextDetails details = db_read(ctx, kGetDetails, [&](Connection& c) {
    return tamsork_db::collect_context_details(c, std::move(target), scan);
  });
  co_return tamsork_db::serialize_context_details(details);
}

}  // namespace

std::vector<CommandRow> context_details_command_rows() {
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(awaiting_row("db_get_context_details", {{"contextId", kString}}, {StateName::db}, {}, context_details_body));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
