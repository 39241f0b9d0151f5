// Steps of the notebook and repository tables.

#include <string>

#include "migration_support.hpp"
#include "tamsork_db/migrations.hpp"

namespace tamsork_db::migration {

// Creates and upgrades the projects table and the repository table that hangs on it. Creating
// skips a table that already exists, whatever its columns, so separate functions look for single
// columns and add the missing ones with ALTER TABLE. A repeated run therefore finds nothing left
// to add. Clearing generated descriptions differs: a stored marker keeps it to one run. The
// correction of blank notebook folder names is shared between its schema step and later openings.
void create_projects_table(Connection& c) {
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS projects (
      id TEXT PRIMARY KEY NOT NULL,
      name TEXT NOT NULL,
      path TEXT NOT NULL,
      notebook_root_name TEXT NOT NULL DEFAULT '.tamsork',
      description TEXT,
      tags TEXT,
      git_connected INTEGER NOT NULL DEFAULT 0,
      git_url TEXT,
      git_branch TEXT,
      git_remote TEXT,
      last_commit_sha TEXT,
      last_synced_at INTEGER,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL,
      last_opened_at INTEGER
    ))sql");
  c.execute(
      "CREATE INDEX IF NOT EXISTS idx_projects_git_connected ON projects(git_connected);"
      "CREATE INDEX IF NOT EXISTS idx_projects_path ON projects(path);");
  log("Projects table and indexes created or already exist");
}

void ensure_notebook_root_name_column(Connection& c) {
  if (projects_column_exists(c, "notebook_root_name")) {
    log("notebook_root_name column already exists in projects table");
  } else {
    c.execute(
        "ALTER TABLE projects ADD COLUMN notebook_root_name TEXT NOT NULL DEFAULT '.tamsork'");
    log("Added notebook_root_name column to projects table");
  }
  // Runs in both cases, since a column that was already there may hold blanks. No look at pending
  // is needed: the WHERE clause of the update picks the rows.
  kBlankNotebookRootNames.apply(c);
}

namespace {

// Shared by the look and the update, so both mean the same rows. TRIM strips spaces, so a name of
// three spaces counts as blank.
constexpr const char* kBlankRootName =
    "notebook_root_name IS NULL OR TRIM(notebook_root_name) = ''";

}  // namespace

constinit const OpeningCorrection kBlankNotebookRootNames = {
    [](Connection& c) {
      return exists(c, std::string("SELECT 1 FROM projects WHERE ") + kBlankRootName);
    },
    [](Connection& c) {
      c.execute(std::string("UPDATE projects SET notebook_root_name = '.tamsork' WHERE ") +
                kBlankRootName);
    },
};

void ensure_project_pin_column(Connection& c) {
  if (projects_column_exists(c, "is_pinned")) {
    log("is_pinned column already exists in projects table");
  } else {
    c.execute("ALTER TABLE projects ADD COLUMN is_pinned INTEGER NOT NULL DEFAULT 0");
    log("Added is_pinned column to projects table");
  }
  // Stays after both branches: the index needs the column, and a table that has the column may
  // still lack the index.
  c.execute("CREATE INDEX IF NOT EXISTS idx_projects_is_pinned ON projects(is_pinned);");
}

void clear_generated_project_descriptions(Connection& c) {
  ensure_migration_markers(c);
  if (migration_applied(c, markers::kClearGeneratedProjectDescriptions)) return;
  // GLOB compares the whole text, letter case included. [0-9]* is one digit and then anything, so
  // 'Created with 12 files' is cleared and 'Created with files' stays.
  std::int64_t cleared = c.prepare(
                              "UPDATE projects SET description = NULL "
                              "WHERE description GLOB 'Created with [0-9]* file' "
                              "OR description GLOB 'Created with [0-9]* files'")
                             .run();
  log("Cleared " + std::to_string(cleared) + " generated project descriptions");
  // Recorded even when no row matched, so a description written later in this form is kept.
  record_migration_marker(c, markers::kClearGeneratedProjectDescriptions);
}

// Within one project a path is unique exactly, but a name is unique without regard to ASCII letter
// case: 'Api' and 'api' collide.
void create_project_repos_table(Connection& c) {
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS project_repos (
      id TEXT PRIMARY KEY NOT NULL,
      project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
      name TEXT NOT NULL,
      path TEXT NOT NULL,
      description TEXT,
      order_index INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL,
      UNIQUE (project_id, path)
    );
    CREATE UNIQUE INDEX IF NOT EXISTS idx_project_repos_name
      ON project_repos(project_id, name COLLATE NOCASE);
    CREATE INDEX IF NOT EXISTS idx_project_repos_path ON project_repos(path);
  )sql");
}

void ensure_project_repo_columns(Connection& c) {
  for (const char* column : {"selected_repo_id", "open_in_app"}) {
    if (projects_column_exists(c, column)) continue;
    // SQL cannot bind a column name as a parameter, so the name is checked and joined into the
    // text.
    c.execute("ALTER TABLE projects ADD COLUMN " + checked_identifier(std::string_view(column)) +
              " TEXT");
    log(std::string("Added ") + column + " column to projects");
  }
}

void ensure_project_context_view_column(Connection& c) {
  if (projects_column_exists(c, "context_view")) return;
  c.execute("ALTER TABLE projects ADD COLUMN context_view TEXT");
  log("Added context_view column to projects");
}

}  // namespace tamsork_db::migration
