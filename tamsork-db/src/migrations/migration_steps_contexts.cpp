// Steps of the context table, its note tables and its link tables.

#include <string>
#include <vector>

#include "migration_support.hpp"
#include "tamsork_db/migrations.hpp"

namespace tamsork_db::migration {
namespace {

constexpr const char* kListNotesTable = R"sql(
    CREATE TABLE IF NOT EXISTS session_context_list_notes (
      list_id TEXT NOT NULL REFERENCES session_context_note_lists(id) ON DELETE CASCADE,
      note_id TEXT NOT NULL REFERENCES session_context_notes(id) ON DELETE CASCADE,
      created_at INTEGER NOT NULL,
      PRIMARY KEY(list_id, note_id)
    ))sql";
constexpr const char* kListNotesNoteIndex =
    "CREATE INDEX IF NOT EXISTS idx_session_context_list_notes_note_id "
    "ON session_context_list_notes(note_id)";
constexpr const char* kListNotesListIndex =
    "CREATE INDEX IF NOT EXISTS idx_session_context_list_notes_list_id "
    "ON session_context_list_notes(list_id)";

// Columns 1 to 13 of the context table; the Welcome flag and the kind are added later.
constexpr const char* kContextColumns = R"sql(
      id TEXT PRIMARY KEY NOT NULL,
      project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
      group_id TEXT REFERENCES session_context_groups(id) ON DELETE SET NULL,
      name TEXT NOT NULL,
      description TEXT,
      status TEXT NOT NULL DEFAULT 'active',
      tab_order INTEGER,
      view TEXT,
      last_open_doc_path TEXT,
      completed_at INTEGER,
      retro TEXT,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
)sql";

constexpr const char* kContextIndexes = R"sql(
    CREATE INDEX IF NOT EXISTS idx_session_contexts_project_id ON session_contexts(project_id);
    CREATE INDEX IF NOT EXISTS idx_session_contexts_status ON session_contexts(status);
    CREATE INDEX IF NOT EXISTS idx_session_contexts_group_id ON session_contexts(group_id);
)sql";

constexpr const char* kTabOrderIndex =
    "CREATE INDEX IF NOT EXISTS idx_session_contexts_project_status_tab_order "
    "ON session_contexts(project_id, status, tab_order)";

bool context_column_exists(Connection& c, std::string_view column) {
  return column_exists(c, "session_contexts", column);
}

}  // namespace

void create_context_tables(Connection& c) {
  std::string sql = R"sql(
    CREATE TABLE IF NOT EXISTS session_context_groups (
      id TEXT PRIMARY KEY NOT NULL,
      project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
      parent_id TEXT REFERENCES session_context_groups(id) ON DELETE CASCADE,
      name TEXT NOT NULL,
      description TEXT,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_session_context_groups_project_id
      ON session_context_groups(project_id);
    CREATE INDEX IF NOT EXISTS idx_session_context_groups_parent_id
      ON session_context_groups(parent_id);
  )sql";
  sql += std::string("CREATE TABLE IF NOT EXISTS session_contexts (") + kContextColumns + ");";
  sql += kContextIndexes;
  sql += R"sql(
    CREATE TABLE IF NOT EXISTS session_context_note_lists (
      id TEXT PRIMARY KEY NOT NULL,
      context_id TEXT NOT NULL REFERENCES session_contexts(id) ON DELETE CASCADE,
      title TEXT NOT NULL,
      parent_list_id TEXT REFERENCES session_context_note_lists(id) ON DELETE SET NULL,
      is_collapsed INTEGER NOT NULL DEFAULT 1,
      order_index INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_session_context_note_lists_context_id
      ON session_context_note_lists(context_id);
    CREATE TABLE IF NOT EXISTS session_context_notes (
      id TEXT PRIMARY KEY NOT NULL,
      context_id TEXT NOT NULL REFERENCES session_contexts(id) ON DELETE CASCADE,
      title TEXT NOT NULL,
      description TEXT,
      order_index INTEGER,
      note_type TEXT NOT NULL DEFAULT 'note',
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_session_context_notes_context_id
      ON session_context_notes(context_id);
  )sql";
  sql += std::string(kListNotesTable) + ";" + kListNotesNoteIndex + ";" + kListNotesListIndex + ";";
  sql += R"sql(
    CREATE TABLE IF NOT EXISTS session_context_documents (
      id TEXT PRIMARY KEY NOT NULL,
      context_id TEXT NOT NULL REFERENCES session_contexts(id) ON DELETE CASCADE,
      file_path TEXT NOT NULL,
      file_name TEXT NOT NULL,
      link_type TEXT NOT NULL DEFAULT 'file',
      source_path TEXT,
      relative_folder TEXT NOT NULL DEFAULT '',
      order_index INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_session_context_documents_context_id
      ON session_context_documents(context_id);
    CREATE UNIQUE INDEX IF NOT EXISTS idx_session_context_documents_unique_file
      ON session_context_documents(context_id, file_path);
    CREATE TABLE IF NOT EXISTS session_context_linked_folders (
      id TEXT PRIMARY KEY NOT NULL,
      context_id TEXT NOT NULL REFERENCES session_contexts(id) ON DELETE CASCADE,
      folder_path TEXT NOT NULL,
      created_at INTEGER NOT NULL,
      UNIQUE(context_id, folder_path)
    );
    CREATE INDEX IF NOT EXISTS idx_session_context_linked_folders_context_id
      ON session_context_linked_folders(context_id);
  )sql";
  c.execute(sql);
  log("session_context tables created or already exist");
}

void migrate_note_sections_to_lists(Connection& c) {
  ensure_migration_markers(c);
  if (migration_applied(c, markers::kNoteSectionsToLists)) return;
  if (table_exists(c, "session_context_note_sections")) {
    // Sections whose context is gone are skipped: they cannot be shown, and copying them
    // would break the foreign key at every opening.
    c.execute(
        "INSERT OR IGNORE INTO session_context_note_lists"
        " (id, context_id, title, is_collapsed, order_index, created_at, updated_at)"
        " SELECT s.id, s.context_id, s.title, s.is_collapsed, s.order_index, s.created_at,"
        " s.updated_at FROM session_context_note_sections s"
        " INNER JOIN session_contexts ctx ON ctx.id = s.context_id");
  }
  c.execute(kListNotesTable);
  c.execute(kListNotesNoteIndex);
  c.execute(kListNotesListIndex);
  if (column_exists(c, "session_context_notes", "section_id")) {
    c.execute(
        "INSERT OR IGNORE INTO session_context_list_notes (list_id, note_id, created_at)"
        " SELECT n.section_id, n.id,"
        " COALESCE(n.updated_at, n.created_at, CAST(strftime('%s','now') AS INTEGER))"
        " FROM session_context_notes n"
        " INNER JOIN session_context_note_lists l ON l.id = n.section_id"
        " WHERE n.section_id IS NOT NULL");
  }
  record_migration_marker(c, markers::kNoteSectionsToLists);
  log("Migrated context note sections to note lists");
}

void ensure_note_list_parent_column(Connection& c) {
  if (!column_exists(c, "session_context_note_lists", "parent_list_id")) {
    c.execute(
        "ALTER TABLE session_context_note_lists ADD COLUMN parent_list_id TEXT "
        "REFERENCES session_context_note_lists(id) ON DELETE SET NULL");
    log("Added parent_list_id column to session_context_note_lists");
  }
  c.execute(
      "CREATE INDEX IF NOT EXISTS idx_session_context_note_lists_parent_list_id "
      "ON session_context_note_lists(parent_list_id)");
}

void ensure_context_tab_order(Connection& c) {
  if (!context_column_exists(c, "tab_order")) {
    c.execute("ALTER TABLE session_contexts ADD COLUMN tab_order INTEGER");
    log("Added tab_order column to session_contexts");
  }
  c.execute(kTabOrderIndex);
  renumber_every_notebooks_tabs(c);
}

namespace {

// Each notebook's active contexts numbered from 0: by their previous tab order, NULL after
// every number (as 2147483647), then most recently updated, then most recently created. The
// id settles full ties, so that the numbering is stable and a second opening finds nothing
// to change. `filter` narrows the notebooks.
std::string ranked_tabs(std::string_view filter) {
  return "(SELECT id, ROW_NUMBER() OVER (PARTITION BY project_id"
         " ORDER BY COALESCE(tab_order, 2147483647) ASC, updated_at DESC, created_at DESC,"
         " id ASC) - 1 AS position FROM session_contexts WHERE status = 'active'" +
         std::string(filter) + ") AS ranked";
}

// Only rows whose number differs are written.
void renumber_ranked(Connection& c, std::string_view filter) {
  c.execute("UPDATE session_contexts SET tab_order = ranked.position FROM " + ranked_tabs(filter) +
            " WHERE session_contexts.id = ranked.id"
            " AND session_contexts.tab_order IS NOT ranked.position");
}

// The notebooks (those `filter` keeps) whose active tabs do not hold 0 to n-1, each once: in
// any other the numbering changes nothing. Answered from the covering tab-order index alone.
std::string broken_numbering(std::string_view filter) {
  return "SELECT 1 FROM session_contexts"
         " INDEXED BY idx_session_contexts_project_status_tab_order"
         " WHERE status = 'active'" +
         std::string(filter) +
         " GROUP BY project_id"
         " HAVING COUNT(tab_order) < COUNT(*) OR MIN(tab_order) != 0"
         " OR MAX(tab_order) != COUNT(*) - 1 OR COUNT(DISTINCT tab_order) < COUNT(*)";
}

// The markers the triggers below leave: one per notebook whose active tabs were touched.
const std::string kUncheckedRange =
    " name >= '" + std::string(markers::kTabOrderUnchecked) + "' AND name < '" +
    std::string(markers::kTabOrderUnchecked.substr(0, markers::kTabOrderUnchecked.size() - 1)) +
    static_cast<char>(markers::kTabOrderUnchecked.back() + 1) + "'";

std::string unchecked_marker_of(std::string_view row) {
  return "'" + std::string(markers::kTabOrderUnchecked) + "' || " + std::string(row) +
         ".project_id";
}

std::string note_unchecked(std::string_view row) {
  return "INSERT OR IGNORE INTO migration_markers (name, applied_at) VALUES (" +
         unchecked_marker_of(row) + ", CAST(strftime('%s', 'now') AS INTEGER));";
}

// Every write to the active tabs, by this program or any other that opens the file, leaves a
// marker for its notebook, so that an opening checks only the notebooks written since.
// Updates that leave status, tab and notebook as they were leave none.
std::vector<std::string> tab_order_trigger_statements() {
  return {
      "CREATE TRIGGER IF NOT EXISTS " + std::string(kTabOrderTriggers[0]) +
          " AFTER INSERT ON session_contexts WHEN NEW.status = 'active' BEGIN " +
          note_unchecked("NEW") + " END",
      "CREATE TRIGGER IF NOT EXISTS " + std::string(kTabOrderTriggers[1]) +
          " AFTER DELETE ON session_contexts WHEN OLD.status = 'active' BEGIN " +
          note_unchecked("OLD") + " END",
      "CREATE TRIGGER IF NOT EXISTS " + std::string(kTabOrderTriggers[2]) +
          " AFTER UPDATE OF status, tab_order, project_id ON session_contexts"
          " WHEN (OLD.status = 'active' OR NEW.status = 'active')"
          " AND (OLD.status IS NOT NEW.status OR OLD.tab_order IS NOT NEW.tab_order"
          " OR OLD.project_id IS NOT NEW.project_id) BEGIN " +
          note_unchecked("OLD") + " " + note_unchecked("NEW") + " END",
  };
}

}  // namespace

void renumber_every_notebooks_tabs(Connection& c) {
  if (exists(c, broken_numbering(""))) renumber_ranked(c, "");
  // Everything is checked now; markers the renumbering itself left are void.
  if (table_exists(c, "migration_markers") &&
      exists(c, "SELECT 1 FROM migration_markers WHERE" + kUncheckedRange)) {
    c.execute("DELETE FROM migration_markers WHERE" + kUncheckedRange);
  }
}

void ensure_tab_order_triggers(Connection& c) {
  for (const std::string& statement : tab_order_trigger_statements()) c.execute(statement);
  // A step after the numbering may have written tabs while no trigger watched.
  renumber_every_notebooks_tabs(c);
}

namespace {

// Keeps the notebooks that a marker names.
std::string marked_notebooks() {
  return " AND project_id IN (SELECT substr(name, " +
         std::to_string(markers::kTabOrderUnchecked.size() + 1) + ") FROM migration_markers WHERE" +
         kUncheckedRange + ")";
}

}  // namespace

// Only a marked notebook whose numbers are broken needs the opening to write: markers that
// another program left on tabs it numbered right stay until a write settles them, so a
// correct file opens without a write, also read-only.
bool tab_orders_unchecked(Connection& c) {
  return exists(c, "SELECT 1 FROM migration_markers WHERE" + kUncheckedRange) &&
         exists(c, broken_numbering(marked_notebooks()));
}

bool tab_order_markers_left(Connection& c) {
  return exists(c, "SELECT 1 FROM migration_markers WHERE" + kUncheckedRange);
}

void renumber_unchecked_tabs(Connection& c) {
  if (!tab_orders_unchecked(c)) return;
  renumber_ranked(c, marked_notebooks());
  c.execute("DELETE FROM migration_markers WHERE" + kUncheckedRange);
}

void drop_markers_of_numbered_tabs(Connection& c) {
  c.execute("DELETE FROM migration_markers WHERE" + kUncheckedRange + " AND NOT EXISTS (" +
            broken_numbering(" AND project_id = substr(migration_markers.name, " +
                             std::to_string(markers::kTabOrderUnchecked.size() + 1) + ")") +
            ")");
}

constinit const OpeningCorrection kTabOrderNumbering = {
    tab_orders_unchecked,
    renumber_unchecked_tabs,
};

void drop_legacy_context_columns(Connection& c) {
  struct LegacyColumn {
    const char* name;
    const char* index;
  };
  static constexpr LegacyColumn kColumns[] = {
      {"is_pinned", "idx_session_contexts_is_pinned"},
      {"is_archived", "idx_session_contexts_is_archived"},
      {"source", "idx_session_contexts_source"},
      {"is_new", nullptr},
  };
  for (const auto& column : kColumns) {
    if (!context_column_exists(c, column.name)) continue;
    if (column.index != nullptr) {
      c.execute(std::string("DROP INDEX IF EXISTS ") + column.index);
    }
    try {
      c.execute("ALTER TABLE session_contexts DROP COLUMN " +
                checked_identifier(std::string_view(column.name)));
      log(std::string("Dropped legacy session_contexts column: ") + column.name);
    } catch (const Error& e) {
      log(std::string("Could not drop legacy session_contexts column ") + column.name +
          " (skipping): " + e.what());
    }
  }
}

void rebuild_contexts_with_completion_fields(Connection& c) {
  // Columns are never removed again, so a table that has the column needs no lock to know.
  if (context_column_exists(c, "completed_at")) return;
  // Foreign keys are off for the swap: with them on, dropping the old table would delete
  // every note, task and link that refers to a context. The setting cannot change inside a
  // transaction, so this step takes the write lock itself, after switching them off, and
  // looks again under the lock: another program may have rebuilt the table meanwhile.
  const std::string rebuild =
      "DROP TABLE IF EXISTS session_contexts_v2;"
      "CREATE TABLE session_contexts_v2 (" +
      std::string(kContextColumns) +
      ");"
      "INSERT INTO session_contexts_v2 (id, project_id, group_id, name, description, status,"
      " tab_order, view, last_open_doc_path, completed_at, retro, created_at, updated_at)"
      " SELECT id, project_id, group_id, name, description,"
      " CASE WHEN status IN ('active', 'archived', 'completed') THEN status ELSE 'active' END,"
      " tab_order, view, last_open_doc_path, NULL, NULL, created_at, updated_at"
      " FROM session_contexts;"
      "DROP TABLE session_contexts;"
      "ALTER TABLE session_contexts_v2 RENAME TO session_contexts;" +
      std::string(kContextIndexes) + kTabOrderIndex + ";";
  LegacyAlterTable legacy(c);
  c.execute("PRAGMA foreign_keys = OFF");
  bool rebuilt = false;
  try {
    c.execute("BEGIN IMMEDIATE");
    if (!context_column_exists(c, "completed_at")) {
      c.execute(rebuild);
      rebuilt = true;
    }
    c.execute("COMMIT");
  } catch (const Error&) {
    // Leave the connection as the opening expects it: no open transaction, keys enforced.
    if (c.in_transaction()) {
      try {
        c.execute("ROLLBACK");
      } catch (const Error&) {
      }
    }
    try {
      c.execute("PRAGMA foreign_keys = ON");
    } catch (const Error&) {
    }
    throw;
  }
  c.execute("PRAGMA foreign_keys = ON");
  if (rebuilt) log("Migrated session_contexts: added completion fields and removed status CHECK");
}

void ensure_context_welcome_column(Connection& c) {
  if (context_column_exists(c, "is_welcome")) return;
  c.execute("ALTER TABLE session_contexts ADD COLUMN is_welcome BOOLEAN NOT NULL DEFAULT 0");
  log("Added is_welcome column to session_contexts");
}

void ensure_context_kind_column(Connection& c) {
  if (context_column_exists(c, "kind")) return;
  c.execute("ALTER TABLE session_contexts ADD COLUMN kind TEXT");
  log("Added kind column to session_contexts");
}

}  // namespace tamsork_db::migration
