#pragma once

// The texts of `repos`, `groups`, `group` and the group form of `connect`.

#include <optional>
#include <string>
#include <string_view>

#include "read/resolve/named.hpp"
#include "read/targets.hpp"
#include "read/tool_database.hpp"
#include "tamsork_db/command_reads.hpp"

namespace tamsork::cli::read {

std::string repos_text(ToolDatabase& database);

// With a context: the groups it is in; without: every group of the notebook with its members.
std::string groups_text(ToolDatabase& database, const std::optional<std::string>& query);

// A group found by name or id, read again as it stands now.
struct ResolvedGroup {
  tamsork_db::reads::GroupSummary group;
  const NotebookSummary* notebook;
  bool preferred;
  NotebookIndex index;  // every notebook's contexts, for the members of a connected group
};

// Resolves `wanted` across the loaded notebooks, then reads the group's notebook's groups again
// and takes the group from there. A group deleted in between is a CliError(Message) naming it,
// with the groups there are now.
ResolvedGroup resolve_current_group(ToolDatabase& database, std::string_view wanted);

// The second read of `resolve_current_group`, after `match` was made.
tamsork_db::reads::GroupSummary reread_group(ToolDatabase& database,
                                             const NamedMatch<GroupName>& match,
                                             std::string_view wanted);

std::string group_text(ToolDatabase& database, std::string_view wanted);
std::string connected_group_text(ToolDatabase& database, std::string_view wanted);

}  // namespace tamsork::cli::read
