// Steps of the context task tables. SQLite cannot change a CHECK constraint, drop a column or
// drop a foreign key in place, so each change of shape is a rebuild under a temporary name.

#include <string>

#include "migration_support.hpp"
#include "tamsork_db/migrations.hpp"
#include "tamsork_db/title_lookup.hpp"

namespace tamsork_db::migration {
namespace {

constexpr const char* kSectionColumn =
    "section_id TEXT REFERENCES session_context_task_sections(id) ON DELETE SET NULL";
constexpr const char* kListColumn =
    "list_id TEXT REFERENCES session_context_task_lists(id) ON DELETE SET NULL";

// CREATE TABLE text of a task table shape; `grouping` is the ninth column, or empty for the
// first shape, which has none.
std::string task_table_sql(const std::string& name, const std::string& statuses,
                           const std::string& grouping, bool if_not_exists) {
  std::string sql = "CREATE TABLE ";
  if (if_not_exists) sql += "IF NOT EXISTS ";
  sql += name +
         " (\n"
         "  id TEXT PRIMARY KEY NOT NULL,\n"
         "  context_id TEXT NOT NULL REFERENCES session_contexts(id) ON DELETE CASCADE,\n"
         "  title TEXT NOT NULL,\n"
         "  description TEXT,\n"
         "  status TEXT NOT NULL DEFAULT 'open' CHECK(status IN (" +
         statuses +
         ")),\n"
         "  completed_at TEXT,\n"
         "  order_index INTEGER NOT NULL DEFAULT 0,\n"
         "  linked_task_id TEXT,\n";
  if (!grouping.empty()) sql += "  " + grouping + ",\n";
  sql +=
      "  created_at TEXT NOT NULL,\n"
      "  updated_at TEXT NOT NULL\n"
      ")";
  return sql;
}

constexpr const char* kBaseIndexes = R"sql(
    CREATE INDEX IF NOT EXISTS idx_session_context_tasks_context_id
      ON session_context_tasks(context_id);
    CREATE INDEX IF NOT EXISTS idx_session_context_tasks_context_status
      ON session_context_tasks(context_id, status);
    CREATE INDEX IF NOT EXISTS idx_session_context_tasks_linked_task_id
      ON session_context_tasks(linked_task_id);
)sql";

constexpr const char* kListIndex =
    "CREATE INDEX IF NOT EXISTS idx_session_context_tasks_list_id "
    "ON session_context_tasks(list_id);";

// Copies every task into `target` with `grouping_value` as its ninth column. Tasks whose
// context is gone are left out: old releases ran without foreign-key enforcement, and such a
// row would make the rebuild fail at every opening.
void copy_tasks(Connection& c, const std::string& target, const std::string& grouping_column,
                const std::string& grouping_value, const std::string& status_value) {
  c.execute("INSERT INTO " + target +
            " (id, context_id, title, description, status, completed_at, order_index,"
            " linked_task_id, " +
            grouping_column +
            ", created_at, updated_at)"
            " SELECT id, context_id, title, description, " +
            status_value + ", completed_at, order_index, linked_task_id, " + grouping_value +
            ", created_at, updated_at FROM session_context_tasks"
            " WHERE context_id IN (SELECT id FROM session_contexts)");
}

// The value of a grouping reference that keeps it only while the group it names exists,
// as ON DELETE SET NULL would have done.
std::string existing_or_null(Connection& c, const std::string& column, const std::string& table) {
  if (!table_exists(c, table)) return "NULL";
  return "CASE WHEN " + column + " IN (SELECT id FROM " + table + ") THEN " + column + " END";
}

void swap_in(Connection& c, const std::string& temporary) {
  c.execute("DROP TABLE session_context_tasks");
  c.execute("ALTER TABLE " + temporary + " RENAME TO session_context_tasks");
}

bool stored_sql_contains(Connection& c, std::string_view table, std::string_view word) {
  auto sql = stored_create_sql(c, table);
  return sql && sql->find(word) != std::string::npos;
}

}  // namespace

void create_context_tasks_table(Connection& c) {
  c.execute(task_table_sql("session_context_tasks", "'open', 'completed'", "", true) + ";" +
            kBaseIndexes);
  log("session_context_tasks table created or already exists");
}

void create_context_task_sections_table(Connection& c) {
  if (table_exists(c, "session_context_task_lists")) return;
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS session_context_task_sections (
      id TEXT PRIMARY KEY NOT NULL,
      context_id TEXT NOT NULL REFERENCES session_contexts(id) ON DELETE CASCADE,
      title TEXT NOT NULL,
      is_collapsed INTEGER NOT NULL DEFAULT 0,
      order_index INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_session_context_task_sections_context_id
      ON session_context_task_sections(context_id);
  )sql");
  log("session_context_task_sections table created or already exists");
}

void ensure_context_task_legacy_columns(Connection& c) {
  if (table_exists(c, "session_context_task_lists")) return;
  if (!context_tasks_column_exists(c, "task_type")) {
    c.execute("ALTER TABLE session_context_tasks ADD COLUMN task_type TEXT");
    log("Added task_type column to session_context_tasks");
  }
  if (!context_tasks_column_exists(c, "section_id")) {
    c.execute(std::string("ALTER TABLE session_context_tasks ADD COLUMN ") + kSectionColumn);
    log("Added section_id column to session_context_tasks");
  }
  c.execute(
      "CREATE INDEX IF NOT EXISTS idx_session_context_tasks_section_id "
      "ON session_context_tasks(section_id)");
}

void rebuild_context_tasks_with_urgent(Connection& c) {
  if (stored_sql_contains(c, "session_context_tasks", "urgent")) return;
  std::string section = context_tasks_column_exists(c, "section_id")
                            ? existing_or_null(c, "section_id", "session_context_task_sections")
                            : "NULL";
  run_rebuild(c, [&](Connection& tx) {
    tx.execute(task_table_sql("session_context_tasks_new", "'open', 'urgent', 'completed'",
                              kSectionColumn, false));
    copy_tasks(tx, "session_context_tasks_new", "section_id", section,
               "CASE WHEN status IN ('open', 'urgent', 'completed') THEN status ELSE 'open' END");
    swap_in(tx, "session_context_tasks_new");
    tx.execute(std::string(kBaseIndexes) +
               "CREATE INDEX IF NOT EXISTS idx_session_context_tasks_section_id "
               "ON session_context_tasks(section_id);");
  });
  log("Migrated session_context_tasks: removed task_type, added 'urgent' status");
}

void migrate_task_sections_to_lists(Connection& c) {
  // Unlike the other table checks, a count that cannot be read is an error here.
  auto table_count = [&](const char* sql) {
    Statement statement = c.prepare(sql);
    return statement.step() && statement.row().int64("count") > 0;
  };
  if (table_count("SELECT COUNT(*) as count FROM sqlite_master WHERE type='table' "
                  "AND name='session_context_task_lists'")) {
    return;
  }
  bool has_sections = table_count(
      "SELECT COUNT(*) as count FROM sqlite_master WHERE type='table' "
      "AND name='session_context_task_sections'");
  bool has_section_column = context_tasks_column_exists(c, "section_id");

  run_rebuild(c, [&](Connection& tx) {
    tx.execute(R"sql(
      CREATE TABLE session_context_task_lists (
        id TEXT PRIMARY KEY NOT NULL,
        context_id TEXT NOT NULL REFERENCES session_contexts(id) ON DELETE CASCADE,
        title TEXT NOT NULL,
        parent_list_id TEXT REFERENCES session_context_task_lists(id) ON DELETE SET NULL,
        is_collapsed INTEGER NOT NULL DEFAULT 0,
        order_index INTEGER NOT NULL DEFAULT 0,
        created_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL
      ))sql");
    if (has_sections) {
      tx.execute(
          "INSERT INTO session_context_task_lists (id, context_id, title, parent_list_id,"
          " is_collapsed, order_index, created_at, updated_at)"
          " SELECT id, context_id, title, NULL, is_collapsed, order_index, created_at, updated_at"
          " FROM session_context_task_sections"
          " WHERE context_id IN (SELECT id FROM session_contexts)");
    }
    tx.execute(R"sql(
      CREATE INDEX IF NOT EXISTS idx_session_context_task_lists_context_id
        ON session_context_task_lists(context_id);
      CREATE INDEX IF NOT EXISTS idx_session_context_task_lists_parent_list_id
        ON session_context_task_lists(parent_list_id);
    )sql");
    tx.execute(task_table_sql("session_context_tasks_v2", "'open', 'urgent', 'completed'",
                              kListColumn, false));
    std::string list = has_section_column
                           ? existing_or_null(tx, "section_id", "session_context_task_lists")
                           : "NULL";
    copy_tasks(tx, "session_context_tasks_v2", "list_id", list, "status");
    swap_in(tx, "session_context_tasks_v2");
    tx.execute(std::string(kBaseIndexes) + kListIndex);
    if (has_sections) tx.execute("DROP TABLE IF EXISTS session_context_task_sections");
  });
  log("Migrated session_context_task_sections \xE2\x86\x92 session_context_task_lists, "
      "section_id \xE2\x86\x92 list_id");
}

void rebuild_context_tasks_without_legacy_fk(Connection& c) {
  auto sql = stored_create_sql(c, "session_context_tasks");
  if (!sql || !has_legacy_tasks_fk(*sql)) return;
  std::string source = "NULL";
  if (context_tasks_column_exists(c, "list_id")) {
    source = "list_id";
  } else if (context_tasks_column_exists(c, "section_id")) {
    source = "section_id";
  }
  std::string list =
      source == "NULL" ? source : existing_or_null(c, source, "session_context_task_lists");
  run_rebuild(c, [&](Connection& tx) {
    tx.execute(task_table_sql("session_context_tasks_v3", "'open', 'urgent', 'completed'",
                              kListColumn, false));
    copy_tasks(tx, "session_context_tasks_v3", "list_id", list, "status");
    swap_in(tx, "session_context_tasks_v3");
    tx.execute(std::string(kBaseIndexes) + kListIndex);
  });
  log("Rebuilt session_context_tasks to remove legacy tasks FK");
}

void rebuild_context_tasks_with_in_progress(Connection& c) {
  if (stored_sql_contains(c, "session_context_tasks", "in_progress")) return;
  std::string list = context_tasks_column_exists(c, "list_id")
                         ? existing_or_null(c, "list_id", "session_context_task_lists")
                         : "NULL";
  run_rebuild(c, [&](Connection& tx) {
    tx.execute(task_table_sql("session_context_tasks_v4",
                              "'open', 'urgent', 'in_progress', 'completed'", kListColumn, false));
    copy_tasks(tx, "session_context_tasks_v4", "list_id", list,
               "CASE WHEN status IN ('open', 'urgent', 'in_progress', 'completed') THEN status "
               "ELSE 'open' END");
    swap_in(tx, "session_context_tasks_v4");
    tx.execute(std::string(kBaseIndexes) + kListIndex);
  });
  log("Migrated session_context_tasks: added 'in_progress' to status CHECK constraint");
}

void ensure_first_item_indexes(Connection& c) {
  // A new task or note goes before its level's first item without moving the others; these
  // find that first item with one seek.
  c.execute(R"sql(
    CREATE INDEX IF NOT EXISTS idx_session_context_tasks_level_order
      ON session_context_tasks(context_id, list_id, order_index);
    CREATE INDEX IF NOT EXISTS idx_session_context_notes_context_order
      ON session_context_notes(context_id, order_index);
  )sql");
  log("First-item indexes of tasks and notes created or already exist");
}

void ensure_title_lookup_indexes(Connection& c) {
  // A write that names a task or a note by its title finds it through these without reading
  // the other rows of its context: titles of printable ASCII without blanks at the ends match
  // ignoring ASCII case, so the first index finds them by one seek; every other title (where
  // Unicode case or blanks decide) is in the second, partial one, read whole for the scope.
  std::string sql;
  for (const title_lookup::TitleIndexes& table : title_lookup::kTitleIndexes) {
    sql += "CREATE INDEX IF NOT EXISTS " + std::string(table.folded) + " ON " +
           std::string(table.table) + "(" + std::string(table.scope_column) +
           ", title COLLATE NOCASE);\n";
    sql += "CREATE INDEX IF NOT EXISTS " + std::string(table.unplain) + " ON " +
           std::string(table.table) + "(" + std::string(table.scope_column) +
           ", title, id) WHERE " + std::string(title_lookup::kUnplainTitle) + ";\n";
  }
  c.execute(sql);
  log("Title lookup indexes of tasks and notes created or already exist");
}

}  // namespace tamsork_db::migration
