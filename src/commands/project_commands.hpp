#pragma once

#include <vector>

#include "base/shared_states.hpp"
#include "commands/dispatcher.hpp"
#include "tamsork_db/connection.hpp"

namespace tamsork::commands {

std::vector<CommandRow> project_command_rows();

// The legacy registry import that runs once at every start: imports with
// migrate_legacy_project_registry and only logs (target tamsork_app) "Auto-migrated <n>
// projects" when n is not zero, or warn "Auto-migration failed: <error>". Never throws.
void auto_migrate_projects_task(tamsork_db::Connection& connection);
// The same on the shared connection, held for the import.
void auto_migrate_projects_task(DbState& db);

}  // namespace tamsork::commands
