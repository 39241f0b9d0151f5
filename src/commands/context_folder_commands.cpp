#include "commands/context_folder_commands.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "commands/db_operation.hpp"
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

}  // namespace

std::vector<CommandRow> context_folder_command_rows() {
  std::vector<CommandRow> rows;

  rows.push_back(
      {"db_create_context_with_folder",
       Route::task,
       {{"projectId", kString},
        {"name", kString},
        {"description", kString, true},
        {"kind", kString, true},
        {"folderRelPath", kString, true}},
       {StateName::db},
       {},
       [](CommandContext& ctx) -> Json {
         const HomeFolderChoice home = home_folder_choice(ctx.args.opt_string("folderRelPath"));
         return db_operation(ctx, "create context", [&](Connection& c) {
           return tamsork_db::serialize_create_context_with_folder_result(
               tamsork_db::create_context_with_home_folder(
                   c, ctx.args.string("projectId"), ctx.args.string("name"),
                   ctx.args.opt_string("description"), ctx.args.opt_string("kind"), home));
         });
       }});
  // The path and the kind are taken exactly as given; problems are warnings in the answer.
  rows.push_back({"db_scaffold_starting_folders",
                  Route::task,
                  {{"folderPath", kString}, {"kind", kString, true}},
                  {},
                  {},
                  [](CommandContext& ctx) -> Json {
                    return tamsork_db::serialize_starting_folders_result(
                        tamsork_notebook::scaffold_starting_folders(ctx.args.string("folderPath"),
                                                                    ctx.args.opt_string("kind")));
                  }});
  return rows;
}

}  // namespace tamsork::commands
