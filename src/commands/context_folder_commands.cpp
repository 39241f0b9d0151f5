#include "commands/context_folder_commands.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "commands/command_rows.hpp"
#include "tamsork_db/context_folders.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
using tamsork_db::HomeFolderChoice;

// The page names the home folder relative to the notebook folder: surrounding blanks and
// every leading and trailing "/" go, so a leading "/" never makes the path absolute. Nothing
// left means no home folder.
HomeFolderChoice home_folder_choice(const std::optional<std::string>& folder_rel_path) {
  if (!folder_rel_path) return HomeFolderChoice::none();
  std::string_view text = tamsork_notebook::text::trim(*folder_rel_path);
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return HomeFolderChoice::none();
  return HomeFolderChoice::within(std::string(text));
}

// The home folder is made on the disk, so the whole body runs on the blocking pool.
Json create_context_with_folder(CommandContext& ctx) {
  const HomeFolderChoice home = home_folder_choice(ctx.args.opt_string("folderRelPath"));
  return db_operation(ctx, "create context", [&](Connection& c) {
    return tamsork_db::serialize_create_context_with_folder_result(
        tamsork_db::create_context_with_home_folder(
            c, ctx.args.string("projectId"), ctx.args.string("name"),
            ctx.args.opt_string("description"), ctx.args.opt_string("kind"), home));
  });
}

// The path and the kind are taken exactly as given; problems are warnings in the answer.
Json scaffold_starting_folders(CommandContext& ctx) {
  return tamsork_db::serialize_starting_folders_result(tamsork_notebook::scaffold_starting_folders(
      ctx.args.string("folderPath"), ctx.args.opt_string("kind")));
}

}  // namespace

std::vector<CommandRow> context_folder_command_rows() {
  const std::vector<ArgSpec> new_context_with_folder{{"projectId", kString},
                                                     {"name", kString},
                                                     {"description", kString, true},
                                                     {"kind", kString, true},
                                                     {"folderRelPath", kString, true}};
  const std::vector<ArgSpec> scaffold{{"folderPath", kString}, {"kind", kString, true}};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(blocking_row("db_create_context_with_folder", new_context_with_folder, {StateName::db}, {}, create_context_with_folder));
  rows.push_back(blocking_row("db_scaffold_starting_folders", scaffold, {}, {}, scaffold_starting_folders));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
