#pragma once

#include <string_view>

namespace tamsork_db::logging {

// Targets of the library's log events.
inline constexpr std::string_view kDb = "tamsork_db";
inline constexpr std::string_view kMigrations = "tamsork_db::migrations";
inline constexpr std::string_view kMigrationBackup = "tamsork_db::migration_backup";
inline constexpr std::string_view kContextOperations = "tamsork_db::context_operations";

// Writes one event to the spdlog logger registered under `target`. A target without a
// registered logger drops the event: the command-line tool registers none and so stays silent.
void info(std::string_view target, std::string_view message);
void warn(std::string_view target, std::string_view message);

}  // namespace tamsork_db::logging
