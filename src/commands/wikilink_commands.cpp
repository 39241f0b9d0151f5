#include "commands/wikilink_commands.hpp"

#include <string>

#include "commands/command_rows.hpp"
#include "tamsork_db/notebook_folder_resolution.hpp"
#include "tamsork_db/wikilinks.hpp"

namespace tamsork::commands {
namespace {

// The connection is held for the notebook folder look-up only; the walk and the writes run on
// the blocking pool, so other commands answer while a large notebook is rewritten.
Task<Json> update_wikilinks(CommandContext& ctx) {
  const std::string project_path = ctx.args.string("projectPath");
  const std::string notebook_folder = db_operation(
      ctx, "update wikilinks",
      [&](tamsork_db::Connection& c) { return tamsork_db::resolve_notebook_dir(c, project_path); });
  auto rewrite_job = [notebook_folder, old_path = ctx.args.string("oldPath"),
                      new_path = ctx.args.string("newPath")] {
    return tamsork_notebook::rewrite_wikilinks_in_folder(notebook_folder, old_path, new_path);
  };
  const tamsork_notebook::WikilinkRewrite rewrite = co_await ctx.runtime.blocking(rewrite_job);
  co_return tamsork_db::serialize_wikilink_rewrite(rewrite);
}

const std::vector<ArgSpec> kArgs{
    {"projectPath", kString}, {"oldPath", kString}, {"newPath", kString}};

}  // namespace

std::vector<CommandRow> wikilink_command_rows() {
  const std::vector<StateName> db{StateName::db};
  std::vector<CommandRow> rows;
  rows.push_back(awaiting_row("update_wikilinks_for_rename", kArgs, db, {}, update_wikilinks));
  return rows;
}

}  // namespace tamsork::commands
