/*
 * Builds the application's command list by calling the subsystems' row makers one after another
 * and joining what they return into a single vector. The rows arrive by value and are moved into
 * the table, which the caller then owns; nothing is kept here between calls. A subsystem's
 * commands join the table through an include and a call to add in command_table.
 */
#include "commands/command_table.hpp"

#include <iterator>

#include "commands/account_commands.hpp"
#include "commands/agent_commands.hpp"
#include "commands/app_commands.hpp"
#include "commands/artifact_commands.hpp"
#include "commands/attachment_commands.hpp"
#include "commands/context_commands.hpp"
#include "commands/context_details_commands.hpp"
#include "commands/context_folder_commands.hpp"
#include "commands/context_link_commands.hpp"
#include "commands/context_state_commands.hpp"
#include "commands/external_program_commands.hpp"
#include "commands/file_commands.hpp"
#include "commands/folder_listing_commands.hpp"
#include "commands/frontmatter_index_commands.hpp"
#include "commands/frontmatter_query_commands.hpp"
#include "commands/git_commands.hpp"
#include "commands/group_commands.hpp"
#include "commands/list_family_commands.hpp"
#include "commands/marker_clip_commands.hpp"
#include "commands/notebook_commands.hpp"
#include "commands/notebook_file_commands.hpp"
#include "commands/notebook_resource_commands.hpp"
#include "commands/project_commands.hpp"
#include "commands/repo_commands.hpp"
#include "commands/search_commands.hpp"
#include "commands/skill_commands.hpp"
#include "commands/text_search_commands.hpp"
#include "commands/transfer_commands.hpp"
#include "commands/update_commands.hpp"
#include "commands/watcher_commands.hpp"
#include "commands/wikilink_commands.hpp"
#include "commands/window_commands.hpp"

namespace tamsork::commands {

std::vector<CommandRow> command_table() {
  std::vector<CommandRow> table;
  // Takes the list by value, so the vector a maker returns becomes this parameter and its rows can
  // be moved out without touching anything still in use elsewhere.
  auto add = [&](std::vector<CommandRow> rows) {
    // Inserting at the end keeps the rows in the order of the calls below, and within one call in
    // the maker's own order. Move iterators let a row hand over its argument list and body instead
    // of copying them. An empty list leaves the table as it was.
    table.insert(table.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
  };
  add(app_command_rows());
  add(external_program_command_rows());
  add(window_command_rows());
  add(list_family_command_rows());
  add(context_command_rows());
  add(context_state_command_rows());
  add(context_folder_command_rows());
  add(context_details_command_rows());
  add(context_link_command_rows());
  add(notebook_resource_command_rows());
  add(wikilink_command_rows());
  add(group_command_rows());
  add(marker_clip_command_rows());
  add(watcher_command_rows());
  add(artifact_command_rows());
  add(folder_listing_command_rows());
  add(file_command_rows());
  add(notebook_file_command_rows());
  add(attachment_command_rows());
  add(frontmatter_query_command_rows());
  add(frontmatter_index_command_rows());
  add(text_search_command_rows());
  add(search_command_rows());
  add(git_command_rows());
  add(repo_command_rows());
  add(project_command_rows());
  add(notebook_command_rows());
  add(transfer_command_rows());
  add(agent_command_rows());
  add(skill_command_rows());
  add(account_command_rows());
  add(update_command_rows());
  return table;
}

}  // namespace tamsork::commands
