#pragma once

// The texts of `repos`, `groups`, `group` and the group form of `connect`.

#include <optional>
#include <string>
#include <string_view>

#include "tamsork_db/command_reads.hpp"
#include "workspace/named.hpp"
#include "workspace/targets.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::read {

std::string repos_text(workspace::ToolDatabase& database);

// With a context: the groups it is in; without: every group of the notebook with its members.
std::string groups_text(workspace::ToolDatabase& database, const std::optional<std::string>& query);

// A group found by name or id, read again as it stands now.
struct ResolvedGroup {
  tamsork_db::reads::GroupSummary group;
  const tamsork_db::reads::NotebookSummary* notebook;
  bool preferred;
};

// Resolves `wanted` in the notebooks a name is looked for in, then reads the group's notebook's
// groups again and takes the group from there. A group deleted in between is a CliError(Message)
// naming it, with the groups there are now.
ResolvedGroup resolve_current_group(workspace::ToolDatabase& database, std::string_view wanted);

// The second read of `resolve_current_group`, after `match` was made.
tamsork_db::reads::GroupSummary reread_group(
    workspace::ToolDatabase& database, const workspace::NamedMatch<workspace::GroupName>& match,
    std::string_view wanted);

std::string group_text(workspace::ToolDatabase& database, std::string_view wanted);
std::string connected_group_text(workspace::ToolDatabase& database, std::string_view wanted);

}  // namespace tamsork::cli::read
