// Removal of what older releases left behind.

#include <string>
#include <vector>

#include "migration_support.hpp"
#include "tamsork_db/migrations.hpp"

namespace tamsork_db::migration {

// Drops old tables along with their triggers, views and search tables, in an order worked out from
// the database. The first two steps log a failed drop, carry on and may run at every call. The
// last two let an error out before their marker is written, so the next run tries again. The
// project-task step must come after migrate_project_tasks, which would otherwise find its source
// tables missing and record itself as done without copying anything.
void drop_legacy_tables(Connection& c) {
  static const std::vector<std::string> kLegacyTables = {
      "walkthrough_notes",     "walkthrough_takeaways", "walkthroughs",       "checkpoints",
      "library_kit_templates", "library_collections",   "library_workspaces", "library_items"};
  std::vector<std::string> order;
  try {
    order = children_first(c, kLegacyTables);
  } catch (const Error&) {
    order = kLegacyTables;  // the checks below report their own failures
  }
  for (const auto& table : order) {
    // Stays false when the check throws, so a table that could not be checked is skipped, not
    // dropped.
    bool present = false;
    try {
      Statement check =
          c.prepare("SELECT COUNT(*) as count FROM sqlite_master WHERE type='table' AND name='" +
                    checked_identifier(table) + "'");
      present = count_is_positive(std::move(check));
    } catch (const Error& e) {
      log("Could not check legacy table " + table + ": " + e.what());
    }
    if (!present) {
      log("Legacy table " + table + " not present, skipping");
      continue;
    }
    // Caught per table, so one that cannot be dropped does not keep the rest in place.
    try {
      c.execute("DROP TABLE " + table);
      log("Dropped legacy table: " + table);
    } catch (const Error& e) {
      log("Could not drop legacy table " + table + " (skipping): " + e.what());
    }
  }
  log("Legacy table cleanup complete");
}

// Uses no marker: the whole list runs at each call, and IF EXISTS turns repeats into no-ops.
void drop_blocks_tables(Connection& c) {
  static const std::vector<std::string> kStatements = {
      "DROP TRIGGER IF EXISTS blocks_ai",     "DROP TRIGGER IF EXISTS blocks_au",
      "DROP TRIGGER IF EXISTS blocks_ad",     "DROP VIEW IF EXISTS v_all_blocks",
      "DROP TABLE IF EXISTS blocks_fts",      "DROP TABLE IF EXISTS block_clues",
      "DROP TABLE IF EXISTS block_documents", "DROP TABLE IF EXISTS blocks",
      "DROP TABLE IF EXISTS block_groups"};
  std::vector<std::string> statements;
  try {
    statements = drop_statements_children_first(c, kStatements);
  } catch (const Error&) {
    // If the order cannot be worked out, the statements run as listed, and a drop that fails is
    // logged below.
    statements = kStatements;
  }
  for (const auto& statement : statements) {
    try {
      c.execute(statement);
    } catch (const Error& e) {
      log("drop_blocks_tables: '" + statement + "' skipped: " + e.what());
    }
  }
  log("Dropped legacy blocks tables");
}

void drop_legacy_map_tables(Connection& c) {
  ensure_migration_markers(c);
  if (migration_applied(c, markers::kDropLegacyMapTables)) return;
  static const std::vector<std::string> kStatements = {
      "DROP TRIGGER IF EXISTS maps_ai",         "DROP TRIGGER IF EXISTS maps_au",
      "DROP TRIGGER IF EXISTS maps_ad",         "DROP TRIGGER IF EXISTS bookmarks_ai",
      "DROP TRIGGER IF EXISTS bookmarks_au",    "DROP TRIGGER IF EXISTS bookmarks_ad",
      "DROP TABLE IF EXISTS maps_fts",          "DROP TABLE IF EXISTS bookmarks_fts",
      "DROP VIEW IF EXISTS v_all_maps",         "DROP VIEW IF EXISTS v_all_bookmarks",
      "DROP TABLE IF EXISTS map_note_sections", "DROP TABLE IF EXISTS map_notes",
      "DROP TABLE IF EXISTS map_documents",     "DROP TABLE IF EXISTS map_linked_folders",
      "DROP TABLE IF EXISTS map_groups",        "DROP TABLE IF EXISTS maps"};
  for (const auto& statement : drop_statements_children_first(c, kStatements)) {
    // Not caught here, unlike in the two steps above: an error ends the step before the marker.
    c.execute(statement);
  }
  // Written only once every drop has passed. On a repeat, IF EXISTS passes over whatever is
  // already gone.
  record_migration_marker(c, markers::kDropLegacyMapTables);
  log("Legacy map_* tables dropped");
}

void drop_legacy_project_task_tables(Connection& c) {
  ensure_migration_markers(c);
  if (migration_applied(c, markers::kDropLegacyProjectTaskTables)) return;
  // In SQLite a foreign key that names a dropped table makes later writes to its own table fail,
  // so such references have to go before the drops below.
  rebuild_context_tasks_without_legacy_fk(c);
  static const std::vector<std::string> kStatements = {
      "DROP TRIGGER IF EXISTS tasks_ai",  "DROP TRIGGER IF EXISTS tasks_au",
      "DROP TRIGGER IF EXISTS tasks_ad",  "DROP VIEW IF EXISTS v_all_tasks",
      "DROP TABLE IF EXISTS tasks_fts",   "DROP TABLE IF EXISTS task_projects",
      "DROP TABLE IF EXISTS task_groups", "DROP TABLE IF EXISTS tasks"};
  for (const auto& statement : drop_statements_children_first(c, kStatements)) {
    c.execute(statement);
  }
  // From here on the legacy rows are gone for good, and later calls return at the marker check.
  record_migration_marker(c, markers::kDropLegacyProjectTaskTables);
  log("Dropped legacy project-task tables and search artifacts");
}

}  // namespace tamsork_db::migration
