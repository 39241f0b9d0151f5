#include "commands/wikilink_commands.hpp"

#include <stdexcept>
#include <string>

#include "tamsork_db/notebook_folder_resolution.hpp"
#include "tamsork_db/wikilinks.hpp"

namespace tamsork::commands {
namespace {

// The connection is held for the notebook folder look-up only; the walk and the writes run on
// the blocking pool, so other commands answer while a large notebook is rewritten.
Task<Json> update_wikilinks_for_rename_body(CommandContext& ctx) {
  if (ctx.states.db == nullptr) throw std::logic_error("state db is not registered");
  const std::string project_path = ctx.args.string("projectPath");
  const std::string notebook_folder = ctx.states.db->with(
      [&](tamsork_db::Connection& c) { return tamsork_db::resolve_notebook_dir(c, project_path); });
  auto rewrite_job = [notebook_folder, old_path = ctx.args.string("oldPath"),
                      new_path = ctx.args.string("newPath")] {
    return tamsork_notebook::rewrite_wikilinks_in_folder(notebook_folder, old_path, new_path);
  };
  const tamsork_notebook::WikilinkRewrite rewrite = co_await ctx.runtime.blocking(rewrite_job);
  co_return tamsork_db::serialize_wikilink_rewrite(rewrite);
}

}  // namespace

std::vector<CommandRow> wikilink_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back({"update_wikilinks_for_rename",
                  Route::task,
                  {{"projectPath", {ArgKind::string}},
                   {"oldPath", {ArgKind::string}},
                   {"newPath", {ArgKind::string}}},
                  {StateName::db},
                  {},
                  update_wikilinks_for_rename_body});
  return rows;
}

}  // namespace tamsork::commands
