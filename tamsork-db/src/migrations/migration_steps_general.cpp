// Steps of the notebook-scope ("general") note and task tables.

#include <string>
#include <utility>
#include <vector>

#include "migration_support.hpp"
#include "tamsork_db/migrations.hpp"

namespace tamsork_db::migration {
namespace {

// Creates the notebook-level note and task tables, fills them once from older tables and later
// widens the set of allowed task statuses. One builder supplies the task table text, so the
// created and the rebuilt table differ only in name, status list and IF NOT EXISTS. Both copy
// steps look for a marker first and write it in the same transaction as their rows, or alone when
// there is nothing to copy. They insert into the new tables, so the create steps have to run
// before them. The status rebuild uses no marker and reads the stored table text instead.
std::string project_tasks_table_sql(const std::string& name, const std::string& statuses,
                                    bool if_not_exists) {
  return std::string("CREATE TABLE ") + (if_not_exists ? "IF NOT EXISTS " : "") + name +
         " (\n"
         "  id TEXT PRIMARY KEY NOT NULL,\n"
         "  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,\n"
         "  title TEXT NOT NULL,\n"
         "  description TEXT,\n"
         "  status TEXT NOT NULL DEFAULT 'open' CHECK(status IN (" +
         statuses +
         ")),\n"
         "  completed_at INTEGER,\n"
         "  order_index INTEGER NOT NULL DEFAULT 0,\n"
         "  list_id TEXT REFERENCES project_task_lists(id) ON DELETE SET NULL,\n"
         "  created_at INTEGER NOT NULL,\n"
         "  updated_at INTEGER NOT NULL\n"
         ")";
}

// Run at creation and again after the rebuild, since dropping a table in SQLite drops its indexes
// too.
constexpr const char* kProjectTaskIndexes = R"sql(
    CREATE INDEX IF NOT EXISTS idx_project_tasks_project_id ON project_tasks(project_id);
    CREATE INDEX IF NOT EXISTS idx_project_tasks_project_list ON project_tasks(project_id, list_id);
    CREATE INDEX IF NOT EXISTS idx_project_tasks_project_status
      ON project_tasks(project_id, status);
)sql";

// Seconds from a legacy time value of any storage class: numbers as they are, digit texts as
// numbers, date texts through strftime, anything else (or nothing) as now.
std::string legacy_time(const std::string& value, const std::string& when_blank) {
  // Both arguments are pasted in as SQL text and value is repeated, so it should be a plain
  // column. '1700000000' holds only digits and reaches the last cast; '2024-01-02 00:00:00' goes
  // through strftime and gives 1704153600; 'soon' makes strftime return NULL and ends as now. The
  // blank test stands before the GLOB test because an empty text has no non-digit either and would
  // be cast to 0.
  return "(CASE"
         " WHEN typeof(" +
         value + ") IN ('integer', 'real') THEN CAST(" + value +
         " AS INTEGER)"
         " WHEN " +
         value + " IS NULL OR TRIM(" + value + ") = '' THEN " + when_blank + " WHEN TRIM(" + value +
         ") GLOB '*[^0-9]*' THEN COALESCE(CAST(strftime('%s', " + value +
         ") AS INTEGER), CAST(strftime('%s', 'now') AS INTEGER))"
         " ELSE CAST(" +
         value + " AS INTEGER) END)";
}

// strftime returns text, which SQLite sorts after every number, so without the cast a defaulted
// time would rank wrongly against real ones.
const std::string kNow = "CAST(strftime('%s', 'now') AS INTEGER)";

// A version-4 UUID in lower case, each run of hex digits cut from its own random blob.
const std::string kNewId =
    "(lower(substr(hex(randomblob(16)), 1, 8)) || '-' ||"
    " lower(substr(hex(randomblob(16)), 1, 4)) || '-4' ||"
    " lower(substr(hex(randomblob(16)), 1, 3)) || '-a' ||"
    " lower(substr(hex(randomblob(16)), 1, 3)) || '-' ||"
    " lower(substr(hex(randomblob(16)), 1, 12)))";

}  // namespace

// With foreign keys enforced, deleting a notebook removes its lists and notes, and their
// membership rows follow. Deleting a list removes its memberships but keeps the notes, and its
// child lists move to the top level. IF NOT EXISTS leaves an existing table as it is, whatever its
// columns.
void create_project_note_tables(Connection& c) {
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS project_note_lists (
      id TEXT PRIMARY KEY NOT NULL,
      project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
      title TEXT NOT NULL,
      parent_list_id TEXT REFERENCES project_note_lists(id) ON DELETE SET NULL,
      is_collapsed INTEGER NOT NULL DEFAULT 1,
      order_index INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_project_note_lists_project_id
      ON project_note_lists(project_id);
    CREATE INDEX IF NOT EXISTS idx_project_note_lists_parent_list_id
      ON project_note_lists(parent_list_id);
    CREATE TABLE IF NOT EXISTS project_notes (
      id TEXT PRIMARY KEY NOT NULL,
      project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
      title TEXT NOT NULL,
      description TEXT,
      order_index INTEGER,
      note_type TEXT NOT NULL DEFAULT 'note',
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_project_notes_project_id ON project_notes(project_id);
    CREATE TABLE IF NOT EXISTS project_list_notes (
      list_id TEXT NOT NULL REFERENCES project_note_lists(id) ON DELETE CASCADE,
      note_id TEXT NOT NULL REFERENCES project_notes(id) ON DELETE CASCADE,
      created_at INTEGER NOT NULL,
      PRIMARY KEY(list_id, note_id)
    );
    CREATE INDEX IF NOT EXISTS idx_project_list_notes_note_id ON project_list_notes(note_id);
    CREATE INDEX IF NOT EXISTS idx_project_list_notes_list_id ON project_list_notes(list_id);
  )sql");
  log("project_notes tables created or already exist");
}

// Moves the lists, notes and memberships of each context marked by the bridge description to its
// notebook, then deletes that context. Ids are copied unchanged, which is why parent and
// membership references need no translation.
void migrate_project_notes_bridge(Connection& c) {
  ensure_migration_markers(c);
  if (migration_applied(c, markers::kProjectNotesBridge)) return;

  std::vector<std::pair<std::string, std::string>> bridges;  // context id, notebook id
  {
    // The ids are gathered first, and the scope ends this read before the loop below deletes from
    // the same table.
    Statement statement =
        c.prepare("SELECT id, project_id FROM session_contexts WHERE description = ?");
    statement.bind(1, kProjectNotesBridgeName);
    while (statement.step()) {
      Row row = statement.row();
      bridges.emplace_back(row.text("id"), row.text("project_id"));
    }
  }
  if (bridges.empty()) {
    // The marker is written here too, so a bridge context that appears later is not converted.
    record_migration_marker(c, markers::kProjectNotesBridge);
    log("No bridge contexts found; project notes migration skipped");
    return;
  }

  // Copies, deletes and the marker commit together: after a crash before the commit the bridge
  // contexts are still there, no marker exists and the next run starts over.
  Transaction transaction(c);
  // A bridge whose notebook is gone has nowhere to go; its rows are not copied, so the
  // foreign keys cannot fail. Parent lists outside the bridge become NULL (top level).
  Statement lists = c.prepare(
      "INSERT OR IGNORE INTO project_note_lists (id, project_id, title, parent_list_id,"
      " is_collapsed, order_index, created_at, updated_at)"
      " SELECT l.id, ?1, l.title,"
      " CASE WHEN l.parent_list_id IN"
      " (SELECT id FROM session_context_note_lists WHERE context_id = ?2)"
      " OR l.parent_list_id IN (SELECT id FROM project_note_lists)"
      " THEN l.parent_list_id END,"
      " l.is_collapsed, l.order_index, l.created_at, l.updated_at"
      " FROM session_context_note_lists l"
      " WHERE l.context_id = ?2 AND EXISTS (SELECT 1 FROM projects p WHERE p.id = ?1)");
  // OR IGNORE passes over a note whose id is already present, but SQLite does not apply it to
  // foreign key failures, hence the EXISTS test on the notebook.
  Statement notes = c.prepare(
      "INSERT OR IGNORE INTO project_notes (id, project_id, title, description, order_index,"
      " note_type, created_at, updated_at)"
      " SELECT id, ?1, title, description, order_index, note_type, created_at, updated_at"
      " FROM session_context_notes"
      " WHERE context_id = ?2 AND EXISTS (SELECT 1 FROM projects p WHERE p.id = ?1)");
  // Both ends are looked up in the new tables, so a membership is copied only if its list and its
  // note arrived there.
  Statement memberships = c.prepare(
      "INSERT OR IGNORE INTO project_list_notes (list_id, note_id, created_at)"
      " SELECT j.list_id, j.note_id, j.created_at FROM session_context_list_notes j"
      " INNER JOIN session_context_note_lists l ON l.id = j.list_id"
      " WHERE l.context_id = ?"
      " AND j.list_id IN (SELECT id FROM project_note_lists)"
      " AND j.note_id IN (SELECT id FROM project_notes)");
  Statement remove = c.prepare("DELETE FROM session_contexts WHERE id = ?");
  for (const auto& [context_id, project_id] : bridges) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
    // reused statement is reset before its next bridge.
    lists.reset();
    // A child list may be inserted ahead of its parent, because SQLite checks these foreign keys
    // at the end of the statement and not row by row.
    lists.bind(1, project_id).bind(2, context_id).run();
    notes.reset();
    notes.bind(1, project_id).bind(2, context_id).run();
    // Has to follow the two inserts above, whose rows its filters look for.
    memberships.reset();
    memberships.bind(1, context_id).run();
    // The context goes last, as the copies select by its id. This also runs for a bridge whose
    // notebook is gone and from which no row was copied.
    remove.reset();
    remove.bind(1, context_id).run();
  }
  record_migration_marker(c, markers::kProjectNotesBridge);
  transaction.commit();
  log("Migrated " + std::to_string(bridges.size()) +
      " project-notes bridge context(s) to project_notes tables");
}

// The status list has no 'in_progress' yet; rebuild_project_tasks_with_in_progress adds it, and IF
// NOT EXISTS keeps a later call from undoing that. The builder's text ends without a semicolon, so
// one is put in before the index statements.
void create_project_task_tables(Connection& c) {
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS project_task_lists (
      id TEXT PRIMARY KEY NOT NULL,
      project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
      title TEXT NOT NULL,
      parent_list_id TEXT REFERENCES project_task_lists(id) ON DELETE SET NULL,
      is_collapsed INTEGER NOT NULL DEFAULT 0,
      order_index INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_project_task_lists_project_id
      ON project_task_lists(project_id);
    CREATE INDEX IF NOT EXISTS idx_project_task_lists_parent_list_id
      ON project_task_lists(parent_list_id);
  )sql" + project_tasks_table_sql("project_tasks", "'open', 'urgent', 'completed'", true) +
            ";" + kProjectTaskIndexes);
  log("project_tasks tables created or already exist");
}

// Copies each legacy task once per notebook it is linked to: a task linked to two notebooks
// becomes two independent rows, which is why new ids are drawn. Tasks with a blank title or a
// missing notebook are left out. 'completed' in any letter case stays completed, with the update
// time as completion time, and every other status becomes 'open'.
void migrate_project_tasks(Connection& c) {
  ensure_migration_markers(c);
  if (migration_applied(c, markers::kProjectTasks)) return;
  if (!table_exists(c, "tasks") || !table_exists(c, "task_projects")) {
    record_migration_marker(c, markers::kProjectTasks);
    log("Legacy task tables missing; project tasks migration skipped");
    return;
  }
  bool has_groups = table_exists(c, "task_groups");

  Transaction transaction(c);
  // The sibling rank counts the groups under the same parent up to and including this one, less
  // one: siblings a, b and c created at 10, 20 and 20 get 0, 1 and 2, the id breaking the tie.
  // COALESCE is needed because two NULL parents do not compare equal in SQL.
  if (has_groups) {
    // Groups of a notebook that no longer exists are skipped; a parent that is not copied
    // leaves its children at the top level.
    c.execute(
        "INSERT OR IGNORE INTO project_task_lists (id, project_id, title, parent_list_id,"
        " is_collapsed, order_index, created_at, updated_at)"
        " SELECT g.id, g.project_id, g.name,"
        " CASE WHEN g.parent_id IN (SELECT pg.id FROM task_groups pg"
        " INNER JOIN projects pp ON pp.id = pg.project_id)"
        " OR g.parent_id IN (SELECT id FROM project_task_lists)"
        " THEN g.parent_id END,"
        " 0,"
        " (SELECT COUNT(*) FROM task_groups o WHERE o.project_id = g.project_id"
        " AND COALESCE(o.parent_id, '') = COALESCE(g.parent_id, '')"
        " AND (o.created_at < g.created_at OR (o.created_at = g.created_at AND o.id <= g.id)))"
        " - 1, " +
        legacy_time("g.created_at", kNow) + ", " +
        legacy_time("g.updated_at", legacy_time("g.created_at", kNow)) +
        " FROM task_groups g INNER JOIN projects p ON p.id = g.project_id");
  }
  // A group belongs to one notebook, a task may be linked to several. If its group is in notebook
  // A, the copy in A keeps the list and the copy in B gets NULL.
  std::string list_id =
      has_groups ? "CASE WHEN g.project_id = tp.project_id THEN g.id END" : "NULL";
  // The left join keeps tasks that have no group. In the insert below, order_index starts at 0 for
  // each list of a notebook, latest update first, and tasks without a list share one ranking per
  // notebook.
  std::string group_join = has_groups ? " LEFT JOIN task_groups g ON g.id = t.group_id" : "";
  // The CTE is materialised so that each row's random id is drawn once and the ranking
  // below sees the same id as the insert.
  c.execute(
      "WITH source_rows AS MATERIALIZED ("
      " SELECT " +
      kNewId +
      " AS generated_id,"
      " tp.project_id AS project_id,"
      " TRIM(t.title) AS title,"
      " CASE WHEN t.description IS NULL OR TRIM(t.description) = '' THEN NULL"
      " ELSE t.description END AS description,"
      " CASE WHEN LOWER(TRIM(COALESCE(t.status, ''))) = 'completed' THEN 'completed'"
      " ELSE 'open' END AS status,"
      " " +
      list_id +
      " AS list_id,"
      " " +
      legacy_time("t.created_at", kNow) +
      " AS created_ts,"
      " " +
      legacy_time("t.updated_at", legacy_time("t.created_at", kNow)) +
      " AS updated_ts"
      " FROM tasks t INNER JOIN task_projects tp ON tp.task_id = t.id" +
      group_join +
      " INNER JOIN projects p ON p.id = tp.project_id"
      " WHERE TRIM(COALESCE(t.title, '')) != '')"
      " INSERT OR IGNORE INTO project_tasks (id, project_id, title, description, status,"
      " completed_at, order_index, list_id, created_at, updated_at)"
      " SELECT generated_id, project_id, title, description, status,"
      " CASE WHEN status = 'completed' THEN updated_ts END,"
      " ROW_NUMBER() OVER (PARTITION BY project_id, COALESCE(list_id, '__detached__')"
      " ORDER BY updated_ts DESC, created_ts DESC, generated_id ASC) - 1,"
      " list_id, created_ts, updated_ts FROM source_rows");
  // The ids are random, so OR IGNORE would not recognise tasks copied earlier; only this marker,
  // committed with the rows, keeps a second run from doubling them.
  record_migration_marker(c, markers::kProjectTasks);
  transaction.commit();
  log("Legacy tasks migrated to project_tasks tables");
}

// SQLite cannot alter a CHECK constraint in place, so the rows move to a new table that then takes
// the old name.
void rebuild_project_tasks_with_in_progress(Connection& c) {
  auto sql = stored_create_sql(c, "project_tasks");
  // The stored text of a rebuilt table contains the new status, so later calls stop here.
  if (sql && sql->find("in_progress") != std::string::npos) return;
  run_rebuild(c, [](Connection& tx) {
    // Without IF NOT EXISTS a leftover project_tasks_v2 causes an error instead of being filled on
    // top of its old rows.
    tx.execute(project_tasks_table_sql("project_tasks_v2",
                                       "'open', 'urgent', 'in_progress', 'completed'", false));
    // Tasks of a notebook that is gone are left out; a list that is gone leaves its tasks at
    // the top level, as deleting it would have.
    tx.execute(
        "INSERT INTO project_tasks_v2 (id, project_id, title, description, status,"
        " completed_at, order_index, list_id, created_at, updated_at)"
        " SELECT id, project_id, title, description,"
        " CASE WHEN status IN ('open', 'urgent', 'in_progress', 'completed') THEN status"
        " ELSE 'open' END,"
        " completed_at, order_index,"
        " CASE WHEN list_id IN (SELECT id FROM project_task_lists) THEN list_id END,"
        " created_at, updated_at FROM project_tasks"
        " WHERE project_id IN (SELECT id FROM projects)");
    tx.execute("DROP TABLE project_tasks");
    tx.execute("ALTER TABLE project_tasks_v2 RENAME TO project_tasks");
    // Has to come after the drop and the rename: the statements name project_tasks, and while the
    // old indexes existed IF NOT EXISTS would have skipped them.
    tx.execute(kProjectTaskIndexes);
  });
  log("Migrated project_tasks: added 'in_progress' to status CHECK constraint");
}

}  // namespace tamsork_db::migration
