// Steps of the marker, clip, agent key, front-matter index and profile tables, and the
// portability of stored paths.

#include <string>

#include "migration_support.hpp"
#include "tamsork_db/migrations.hpp"

namespace tamsork_db::migration {

void create_markers_table(Connection& c) {
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS markers (
      id TEXT PRIMARY KEY NOT NULL,
      project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
      entity_path TEXT NOT NULL,
      entity_type TEXT NOT NULL CHECK (entity_type IN ('file', 'folder')),
      color TEXT NOT NULL DEFAULT 'gray',
      label TEXT,
      description TEXT,
      created_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_markers_project_id ON markers(project_id);
    CREATE UNIQUE INDEX IF NOT EXISTS idx_markers_project_entity
      ON markers(project_id, entity_path);
  )sql");
  log("Markers table created or already exists");
}

void ensure_markers_description_column(Connection& c) {
  if (column_exists(c, "markers", "description")) {
    log("description column already exists in markers table");
    return;
  }
  c.execute("ALTER TABLE markers ADD COLUMN description TEXT");
  log("Added description column to markers table");
}

void create_clips_table(Connection& c) {
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS clips (
      id TEXT PRIMARY KEY NOT NULL,
      project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
      name TEXT NOT NULL,
      description TEXT,
      content TEXT NOT NULL,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_clips_project_id ON clips(project_id);
  )sql");
  log("Clips table created or already exists");
}

void create_agent_api_keys_table(Connection& c) {
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS agent_api_keys (
      agent_id TEXT PRIMARY KEY NOT NULL,
      api_key TEXT NOT NULL,
      updated_at TEXT NOT NULL
    ))sql");
  log("agent_api_keys table created or already exists");
}

void create_frontmatter_index_tables(Connection& c) {
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS fm_documents (
      id TEXT PRIMARY KEY,
      project_id TEXT NOT NULL,
      project_path TEXT NOT NULL,
      resource_path TEXT NOT NULL,
      resource_name TEXT NOT NULL,
      resource_type TEXT NOT NULL,
      frontmatter_json TEXT NOT NULL,
      frontmatter_hash TEXT NOT NULL,
      indexed_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL,
      UNIQUE(project_id, resource_path)
    );
    CREATE INDEX IF NOT EXISTS idx_fm_documents_project ON fm_documents(project_id);
    CREATE INDEX IF NOT EXISTS idx_fm_documents_type ON fm_documents(project_id, resource_type);
    CREATE INDEX IF NOT EXISTS idx_fm_documents_path ON fm_documents(resource_path);
    CREATE TABLE IF NOT EXISTS fm_properties (
      id TEXT PRIMARY KEY,
      doc_id TEXT NOT NULL,
      project_id TEXT NOT NULL,
      key_root TEXT NOT NULL,
      key_path TEXT NOT NULL,
      value_type TEXT NOT NULL,
      value_text TEXT,
      value_text_norm TEXT,
      value_num REAL,
      value_bool INTEGER,
      value_json TEXT,
      ordinal INTEGER NOT NULL DEFAULT 0,
      depth INTEGER NOT NULL DEFAULT 0,
      value_hash TEXT NOT NULL,
      FOREIGN KEY(doc_id) REFERENCES fm_documents(id) ON DELETE CASCADE,
      UNIQUE(doc_id, key_path, ordinal, value_hash)
    );
    CREATE INDEX IF NOT EXISTS idx_fm_props_project_root ON fm_properties(project_id, key_root);
    CREATE INDEX IF NOT EXISTS idx_fm_props_text ON fm_properties(project_id, value_text_norm);
    CREATE INDEX IF NOT EXISTS idx_fm_props_num ON fm_properties(project_id, key_path, value_num);
    CREATE INDEX IF NOT EXISTS idx_fm_props_bool
      ON fm_properties(project_id, key_path, value_bool);
  )sql");
  log("Frontmatter index tables created or already exist");
}

void ensure_frontmatter_file_stamps(Connection& c) {
  // The size and modification time of the file each row was read from, and what the file
  // tree shows of it: a listing opens only the documents whose stamp moved since.
  constexpr const char* kColumns[][2] = {{"file_size", "INTEGER"},
                                         {"file_mtime_ns", "INTEGER"},
                                         {"page_front_matter", "TEXT"},
                                         {"page_artifact_type", "TEXT"}};
  for (const auto& [name, type] : kColumns) {
    if (!column_exists(c, "fm_documents", name)) {
      c.execute(std::string("ALTER TABLE fm_documents ADD COLUMN ") + name + " " + type);
    }
  }
  // Both are prefixes of other indexes (the unique key on doc_id, and the key_path indexes of
  // numbers and booleans), so every query they served still finds an index; each one cost
  // every property insert a b-tree descent.
  c.execute("DROP INDEX IF EXISTS idx_fm_props_doc; DROP INDEX IF EXISTS idx_fm_props_project_key");
  log("Frontmatter file stamp columns added or already present");
}

namespace {

// The notebook-relative form of the absolute path `x` measured against the project folder
// `p`, or NULL when `x` is not inside one of the notebook folder names that releases used.
// Prefixes are compared exactly: letter case counts on Linux, and "%" or "_" in a folder name
// are ordinary characters. A path elsewhere in the project folder has no notebook-relative
// form; it stays absolute, since a project-relative text would read back as another file.
std::string relative_form(const std::string& x, const std::string& p) {
  return "(CASE"
         " WHEN substr(" +
         x + ", 1, length(" + p + ") + 10) = " + p +
         " || '/.tamsork/'"
         " THEN substr(" +
         x + ", length(" + p +
         ") + 11)"
         " WHEN substr(" +
         x + ", 1, length(" + p + ") + 9) = " + p +
         " || '/tamsork/'"
         " THEN substr(" +
         x + ", length(" + p +
         ") + 10)"
         " ELSE NULL END)";
}

}  // namespace

namespace {

// Rows whose relative form is already stored for the same notebook keep their absolute path:
// rewriting them would collide with the unique key of the table. Only absolute paths can have
// a relative form, since every project folder is absolute; the range on `resource_path` lets
// the index skip the rest, which is nearly every row of a current file.
std::string front_matter_portability(bool probe) {
  std::string relative = relative_form("d.resource_path", "d.project_path");
  std::string where = " WHERE d.resource_path >= '/' AND d.resource_path < '0' AND " + relative +
                      " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM fm_documents o"
                      " WHERE o.project_id = d.project_id AND o.resource_path = " +
                      relative + ")";
  if (probe) return "SELECT 1 FROM fm_documents AS d" + where;
  return "UPDATE fm_documents AS d SET resource_path = " + relative + where;
}

// Markers are bounded per notebook by the range of paths that begin with its folder.
std::string marker_portability(bool probe) {
  std::string relative = relative_form("mk.entity_path", "p.path");
  std::string where =
      " mk.project_id = p.id AND mk.entity_path >= p.path || '/' AND"
      " mk.entity_path < p.path || '0' AND " +
      relative +
      " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM markers o"
      " WHERE o.project_id = mk.project_id AND o.entity_path = " +
      relative + ")";
  // CROSS JOIN keeps the notebooks outside, so each one reads only its own range of markers.
  if (probe) return "SELECT 1 FROM projects p CROSS JOIN markers mk ON" + where;
  return "UPDATE markers AS mk SET entity_path = " + relative + " FROM projects p WHERE" + where;
}

// Only a path stored absolute can be rewritten. These looks read the index of paths (each
// notebook's range of markers) as the probes do, but are small statements: most openings find
// no such path and so never prepare the probes, whose text is large.
constexpr const char* kAbsoluteFrontMatterPath =
    "SELECT 1 FROM fm_documents WHERE resource_path >= '/' AND resource_path < '0'";
constexpr const char* kAbsoluteMarkerPath =
    "SELECT 1 FROM projects p CROSS JOIN markers mk ON mk.project_id = p.id"
    " AND mk.entity_path >= p.path || '/' AND mk.entity_path < p.path || '0'";

}  // namespace

constinit const OpeningCorrection kNotebookPathPortability = {
    [](Connection& c) {
      return (table_exists(c, "fm_documents") && exists(c, kAbsoluteFrontMatterPath) &&
              exists(c, front_matter_portability(true))) ||
             (table_exists(c, "markers") && exists(c, kAbsoluteMarkerPath) &&
              exists(c, marker_portability(true)));
    },
    [](Connection& c) {
      execute_if_table_exists(c, "fm_documents", front_matter_portability(false));
      execute_if_table_exists(c, "markers", marker_portability(false));
    },
};

void migrate_notebook_path_portability(Connection& c) {
  kNotebookPathPortability.apply(c);

  // The map tables of older releases exist only until their one-time removal.
  std::string md_file = relative_form("md.file_path", "p.path");
  std::string md_source = relative_form("md.source_path", "p.path");
  execute_if_table_exists(c, "map_documents",
                          "UPDATE map_documents AS md SET"
                          " file_path = COALESCE(" +
                              md_file +
                              ", md.file_path),"
                              " source_path = CASE WHEN md.source_path IS NULL THEN NULL"
                              " ELSE COALESCE(" +
                              md_source +
                              ", md.source_path) END"
                              " FROM maps m JOIN projects p ON m.project_id = p.id"
                              " WHERE md.bookmark_id = m.id;");

  std::string mlf_folder = relative_form("mlf.folder_path", "p.path");
  execute_if_table_exists(c, "map_linked_folders",
                          "UPDATE map_linked_folders AS mlf SET folder_path = COALESCE(" +
                              mlf_folder +
                              ", mlf.folder_path)"
                              " FROM maps m JOIN projects p ON m.project_id = p.id"
                              " WHERE mlf.bookmark_id = m.id;");

  log("Notebook path portability migration complete");
}

namespace {

constexpr const char* kFolderMemberIndex =
    "CREATE INDEX IF NOT EXISTS idx_session_context_documents_folder_member"
    " ON session_context_documents(link_type) WHERE link_type = 'folder_member'";
constexpr const char* kRemoveFolderMembers =
    "DELETE FROM session_context_documents WHERE link_type = 'folder_member'";

}  // namespace

constinit const OpeningCorrection kFolderMemberDocuments = {
    [](Connection& c) {
      return exists(c, "SELECT 1 FROM session_context_documents WHERE link_type = 'folder_member'");
    },
    [](Connection& c) { c.execute(kRemoveFolderMembers); },
};

void remove_folder_member_documents(Connection& c) {
  // Kept empty on a current file, so the check at every opening reads one index page instead
  // of every linked document.
  c.execute(kFolderMemberIndex);
  std::int64_t removed = c.prepare(kRemoveFolderMembers).run();
  log("Removed " + std::to_string(removed) + " legacy session_context folder_member rows");
}

namespace {

constexpr const char* kStartingIntegrations =
    "('terminal', 'cursor', 'vscode', 'antigravity', 'codex')";

}  // namespace

constinit const OpeningCorrection kProfileStartingRows = {
    [](Connection& c) {
      return exists(c, std::string("SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM user_profile WHERE id"
                                   " = 'local') OR EXISTS (SELECT 1 FROM integration_preferences"
                                   " WHERE id IN ('zed', 'finder')) OR (SELECT COUNT(*) FROM"
                                   " integration_preferences WHERE id IN ") +
                           kStartingIntegrations +
                           ") < 5 OR (EXISTS (SELECT 1 FROM integration_preferences WHERE id ="
                           " 'vscode') AND NOT EXISTS (SELECT 1 FROM integration_preferences"
                           " WHERE is_default = 1))");
    },
    [](Connection& c) {
      c.execute(R"sql(
        INSERT OR IGNORE INTO user_profile (id) VALUES ('local');
        DELETE FROM integration_preferences WHERE id IN ('zed', 'finder');
        INSERT OR IGNORE INTO integration_preferences (id, label, sort_order) VALUES
          ('terminal', 'Terminal', 0),
          ('cursor', 'Cursor', 1),
          ('vscode', 'VSCode', 2),
          ('antigravity', 'Antigravity', 3),
          ('codex', 'Codex', 4);
        UPDATE integration_preferences SET is_default = 1
        WHERE id = 'vscode'
        AND NOT EXISTS (SELECT 1 FROM integration_preferences WHERE is_default = 1);
      )sql");
    },
};

void create_profile_tables(Connection& c) {
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS user_profile (
      id TEXT PRIMARY KEY DEFAULT 'local',
      display_name TEXT,
      avatar_path TEXT,
      created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now') * 1000),
      updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now') * 1000)
    );
    CREATE TABLE IF NOT EXISTS integration_preferences (
      id TEXT PRIMARY KEY,
      label TEXT NOT NULL,
      enabled INTEGER NOT NULL DEFAULT 1,
      sort_order INTEGER NOT NULL DEFAULT 0,
      updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now') * 1000)
    );
  )sql");
  if (!column_exists(c, "integration_preferences", "is_default")) {
    c.execute(
        "ALTER TABLE integration_preferences ADD COLUMN is_default INTEGER NOT NULL DEFAULT 0");
    log("Added is_default column to integration_preferences");
  }
  // The starting rows and the default integration, as every opening keeps them.
  kProfileStartingRows.apply(c);
  log("Profile tables created or already exist");
}

void ensure_user_profile_account_columns(Connection& c) {
  struct AccountColumn {
    const char* name;
    const char* definition;
  };
  static constexpr AccountColumn kColumns[] = {
      {"install_id", "TEXT"},
      {"supabase_user_id", "TEXT"},
      {"email", "TEXT"},
      {"onboarding_account_step", "TEXT NOT NULL DEFAULT 'pending'"},
      {"account_prompt_count", "INTEGER NOT NULL DEFAULT 0"},
      {"account_prompt_next_at", "INTEGER"},
      {"last_activity_ping", "TEXT"},
      {"usage_ping_enabled", "INTEGER NOT NULL DEFAULT 1"},
  };
  for (const auto& column : kColumns) {
    if (column_exists(c, "user_profile", column.name)) continue;
    c.execute("ALTER TABLE user_profile ADD COLUMN " +
              checked_identifier(std::string_view(column.name)) + " " + column.definition);
    log(std::string("Added ") + column.name + " column to user_profile");
  }
}

}  // namespace tamsork_db::migration
