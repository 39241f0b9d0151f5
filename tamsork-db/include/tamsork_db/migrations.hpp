#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// Brings a database of any earlier release, or an empty file, to the current schema. A file
// that schema_is_current() accepts gets only the data corrections of every opening, which
// write nothing when no row needs them. Any other file runs every step of the fixed sequence,
// each deciding and acting inside one write transaction; a step that finds nothing to do
// changes nothing. Throws the database error of the first statement that failed; later steps
// do not run, and the steps before it stay done.
void run_migrations(Connection& connection);

// Every step of the sequence, whatever the file's state.
void run_all_migration_steps(Connection& connection);

// True when the file carries this build's version stamp, every one-time migration has its
// marker and nothing that an older release brought back is present. Reads only.
bool schema_is_current(Connection& connection);

// What keeps a program that may not write the file from reading it as it is, without a step
// of the sequence: each table ("table <name>") and column ("<table>.<column>") this build
// reads that the file lacks, a one-time data migration not yet recorded, the tables or columns
// of an older release that a step would still remove. Empty when the file reads as this build
// reads it; an index, a trigger or the version stamp that the sequence would add changes no
// answer and is not asked for. Reads only.
std::vector<std::string> unread_without_migrating(Connection& connection);

// The data corrections that every opening makes (blank notebook folder names, notebook-relative
// paths, the profile's starting rows, the numbering of active tabs, legacy folder-member links,
// group member descriptions). Reads first and begins a write transaction only when a row
// needs changing.
void run_opening_corrections(Connection& connection);

namespace testing {
// Installs a function that the opening calls at named points, so that a test can force a
// race or a crash there: "step N" once step N holds the write lock and before it looks at the
// database, "groups built" between the backfilled groups and the drop of their source.
// Pass nullptr to remove it. Every thread's opening calls the same hook.
void set_opening_hook(std::function<void(std::string_view point)> hook);
}  // namespace testing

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
// Followed by a notebook id: that notebook's active tabs were written and are not yet known
// to be numbered 0 to n-1.
inline constexpr std::string_view kTabOrderUnchecked = "tab_order_unchecked:";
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
