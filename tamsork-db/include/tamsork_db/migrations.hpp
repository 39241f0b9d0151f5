#pragma once

#include <string_view>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// Brings a database of any earlier release, or an empty file, to the current schema. Every
// step is guarded, so it runs at every opening and changes nothing on a current file. Throws
// the database error of the first statement that failed; later steps do not run.
void run_migrations(Connection& connection);

// Names of the one-time data migrations recorded in `migration_markers`.
namespace markers {
inline constexpr std::string_view kNoteSectionsToLists =
    "migrate_session_context_note_sections_to_lists_v1";
inline constexpr std::string_view kProjectNotesBridge = "migrate_project_notes_bridge_v1";
inline constexpr std::string_view kProjectTasks = "migrate_project_tasks_v1";
inline constexpr std::string_view kDropLegacyMapTables = "drop_legacy_map_tables_v1";
inline constexpr std::string_view kDropLegacyProjectTaskTables =
    "migrate_drop_legacy_project_task_tables_v1";
inline constexpr std::string_view kClearGeneratedProjectDescriptions =
    "clear_generated_project_descriptions_v1";
}  // namespace markers

// Description of the hidden context in which an earlier release kept notebook notes.
inline constexpr std::string_view kProjectNotesBridgeName = "__tamsork_project_notes_context__";

// Guards shared by the steps. Table and column names are fixed words of the schema; they are
// checked against a strict identifier pattern before they reach SQL text.
bool table_exists(Connection& connection, std::string_view table);
bool column_exists(Connection& connection, std::string_view table, std::string_view column);
bool projects_column_exists(Connection& connection, std::string_view column);
bool context_tasks_column_exists(Connection& connection, std::string_view column);
void execute_if_table_exists(Connection& connection, std::string_view table, std::string_view sql);
void ensure_migration_markers(Connection& connection);
bool migration_applied(Connection& connection, std::string_view name);
// Records the marker; the first time recorded for a name is kept.
void record_migration_marker(Connection& connection, std::string_view name);

// True when a stored CREATE text still declares `linked_task_id` with a foreign key to the
// legacy table `tasks`.
bool has_legacy_tasks_fk(std::string_view create_sql);

}  // namespace tamsork_db
