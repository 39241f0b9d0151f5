/*
 * Brings an SQLite file to the schema this build reads, each time the file is opened.
 * run_migrations first asks whether the file is current: if so, it makes small data corrections
 * where rows need them; if not, it runs the whole fixed sequence of steps. The decision rests on
 * the stored version and on counts of markers, tables, columns, indexes and triggers, taken in one
 * statement. Steps commit one by one, so an interrupted run keeps the finished ones and starts
 * again from the first, which is why steps must tolerate being repeated. The helpers at the top
 * serve the steps.
 */
#include "tamsork_db/migrations.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "migration_support.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/schema_check.hpp"
#include "tamsork_db/title_lookup.hpp"

namespace tamsork_db {

namespace migration {

// Returns its own argument, so the reference is good only as long as the caller's string lives.
const std::string& checked_identifier(const std::string& name) {
  // An empty name or a leading digit is refused: 'is_pinned' passes, '2nd_name' throws. The plain
  // ranges below admit ASCII letters, digits and the underscore, independent of locale.
  bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    ok = ok && plain;
  }
  if (!ok) throw Error::custom("Invalid SQL identifier: " + name);
  return name;
}

// Returns an owned copy, since a reference to the local text would dangle.
std::string checked_identifier(std::string_view name) {
  std::string text(name);
  checked_identifier(text);
  return text;
}

// Takes a single step, so the query stops at its first row and the row's content does not matter.
bool exists(Connection& connection, const std::string& sql) {
  return connection.prepare(sql).step();
}

namespace {

// Guards opening_hook, which one thread may replace while another is opening a file.
std::mutex hook_mutex;
std::function<void(std::string_view)> opening_hook;

}  // namespace

void reach(std::string_view point) {
  std::function<void(std::string_view)> hook;
  {
    // The hook is copied under the lock and called after its release. Called under the lock, a
    // hook that installs another hook would deadlock on this non-recursive mutex.
    std::lock_guard lock(hook_mutex);
    hook = opening_hook;
  }
  if (hook) hook(point);
}

bool count_is_positive(Statement statement) {
  if (!statement.step()) return false;
  // Covers reading the column and not the step above, so a value of the wrong type becomes false
  // while a failing query still throws.
  try {
    return statement.row().int64("count") > 0;
  } catch (const Error&) {
    return false;
  }
}

std::optional<std::string> stored_create_sql(Connection& connection, std::string_view table) {
  // The name is compared exactly, letter case included, and type='table' leaves out views and
  // indexes.
  Statement statement =
      connection.prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
  statement.bind(1, table);
  if (!statement.step()) return std::nullopt;
  try {
    return statement.row().text("sql");
  } catch (const Error&) {
    return std::nullopt;
  }
}

LegacyAlterTable::LegacyAlterTable(Connection& connection) : connection_(connection) {
  Statement statement = connection_.prepare("PRAGMA legacy_alter_table");
  // Without a row the setting counts as off, and the destructor then switches it off.
  was_on_ = statement.step() && statement.row().int64("legacy_alter_table") != 0;
  connection_.execute("PRAGMA legacy_alter_table = ON");
}

LegacyAlterTable::~LegacyAlterTable() {
  // When the setting was already on there is nothing to undo, which lets these objects nest: an
  // inner one leaves the outer one's setting alone. An error must not leave the destructor, as
  // that would end the program.
  if (!was_on_) {
    try {
      connection_.execute("PRAGMA legacy_alter_table = OFF");
    } catch (const Error&) {
      // Nothing sensible is left to do: the connection is closing or broken.
    }
  }
}

void run_rebuild(Connection& connection, const std::function<void(Connection&)>& body) {
  // Declared before the transaction and so destroyed after it: the commit or rollback is over
  // before the setting goes back. An exception from body skips the commit.
  LegacyAlterTable legacy(connection);
  Transaction transaction(connection);
  body(connection);
  transaction.commit();
}

// Example: for {projects, clips}, where clips references projects, the result is {clips,
// projects}. Each name given comes back once per occurrence, which drop_statements_children_first
// relies on.
std::vector<std::string> children_first(Connection& connection,
                                        const std::vector<std::string>& tables) {
  // parents[t]: the tables of the list that t references.
  std::map<std::string, std::set<std::string>> parents;
  std::set<std::string> listed(tables.begin(), tables.end());
  for (const auto& table : tables) {
    Statement statement =
        connection.prepare("SELECT \"table\" AS parent FROM pragma_foreign_key_list(?)");
    statement.bind(1, table);
    while (statement.step()) {
      std::string parent = statement.row().text("parent");
      // A table's reference to itself does not constrain the order, and a parent outside the list
      // is not being dropped here, so both are left out.
      if (parent != table && listed.count(parent) != 0) parents[table].insert(parent);
    }
  }
  std::vector<std::string> remaining = tables;
  std::vector<std::string> ordered;
  // Each round removes one table and searches again from the front, which keeps the given order
  // among unconstrained tables. A table becomes free once those that reference it are gone.
  while (!remaining.empty()) {
    // The first table that no other remaining table references; on a cycle, the first one.
    auto next = std::find_if(remaining.begin(), remaining.end(), [&](const std::string& t) {
      return std::none_of(remaining.begin(), remaining.end(), [&](const std::string& other) {
        return other != t && parents[other].count(t) != 0;
      });
    });
    // Without this choice a cycle, such as two tables that reference each other, would leave the
    // iterator at the end and make the reads below invalid.
    if (next == remaining.end()) next = remaining.begin();
    ordered.push_back(*next);
    remaining.erase(next);
  }
  return ordered;
}

std::vector<std::string> drop_statements_children_first(
    Connection& connection, const std::vector<std::string>& statements) {
  // The text must match exactly, with its trailing space; what follows is taken whole as the table
  // name.
  static constexpr std::string_view kDropTable = "DROP TABLE IF EXISTS ";
  std::vector<std::string> tables;
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (statements[i].rfind(kDropTable, 0) == 0) {
      tables.push_back(statements[i].substr(kDropTable.size()));
      slots.push_back(i);
    }
  }
  std::vector<std::string> ordered = children_first(connection, tables);
  std::vector<std::string> result = statements;
  // Slots keep their positions and only the names move. With DROP TABLE projects at 1, a view at 2
  // and DROP TABLE clips at 3, slots are {1, 3}; clips goes to 1, projects to 3, and the view
  // stays at 2.
  for (std::size_t k = 0; k < slots.size(); ++k) {
    result[slots[k]] = std::string(kDropTable) + ordered[k];
  }
  return result;
}

}  // namespace migration

// Guards -----------------------------------------------------------------------------------

bool table_exists(Connection& connection, std::string_view table) {
  // The alias count is the column name that count_is_positive reads.
  Statement statement = connection.prepare(
      "SELECT COUNT(*) as count FROM sqlite_master WHERE type='table' AND name=?");
  statement.bind(1, table);
  return migration::count_is_positive(std::move(statement));
}

bool column_exists(Connection& connection, std::string_view table, std::string_view column) {
  Statement statement =
      connection.prepare("SELECT COUNT(*) as count FROM pragma_table_info(?) WHERE name = ?");
  statement.bind(1, table).bind(2, column);
  return migration::count_is_positive(std::move(statement));
}

bool projects_column_exists(Connection& connection, std::string_view column) {
  return column_exists(connection, "projects", column);
}

bool context_tasks_column_exists(Connection& connection, std::string_view column) {
  return column_exists(connection, "session_context_tasks", column);
}

void execute_if_table_exists(Connection& connection, std::string_view table, std::string_view sql) {
  // The table is looked for first because SQLite refuses to prepare a statement that names a
  // missing table.
  if (table_exists(connection, table)) connection.execute(sql);
}

// Must run before migration_applied or record_migration_marker, whose statements name this table.
void ensure_migration_markers(Connection& connection) {
  connection.execute(
      "CREATE TABLE IF NOT EXISTS migration_markers ("
      " name TEXT PRIMARY KEY NOT NULL,"
      " applied_at INTEGER NOT NULL"
      ")");
}

bool migration_applied(Connection& connection, std::string_view name) {
  Statement statement =
      connection.prepare("SELECT 1 FROM migration_markers WHERE name = ? LIMIT 1");
  statement.bind(1, name);
  return statement.step();
}

void record_migration_marker(Connection& connection, std::string_view name) {
  // OR IGNORE keeps the first row of a name, so recording it again neither fails nor changes
  // applied_at.
  Statement statement = connection.prepare(
      "INSERT OR IGNORE INTO migration_markers (name, applied_at) VALUES (?, ?)");
  statement.bind(1, name).bind(2, static_cast<std::int64_t>(std::time(nullptr)));
  statement.run();
}

bool has_legacy_tasks_fk(std::string_view create_sql) {
  // The stored text keeps the letter case of the statement that made the table, so ASCII letters
  // are lowered first. The search covers the plain and the quoted table name, with single spaces
  // between words.
  std::string lowered(create_sql);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find("linked_task_id text references tasks") != std::string::npos ||
         lowered.find("linked_task_id text references \"tasks\"") != std::string::npos;
}

// The run -----------------------------------------------------------------------------------

namespace {

using Step = void (*)(Connection&);

// The order is fixed: later steps rely on the shapes earlier ones leave behind.
constexpr Step kSteps[] = {
    migration::create_projects_table,                    // 1
    migration::ensure_notebook_root_name_column,         // 2
    migration::ensure_project_pin_column,                // 3
    migration::create_markers_table,                     // 4
    migration::ensure_markers_description_column,        // 5
    migration::create_clips_table,                       // 6
    migration::create_agent_api_keys_table,              // 7
    migration::create_frontmatter_index_tables,          // 8
    migration::migrate_notebook_path_portability,        // 9
    migration::create_profile_tables,                    // 10
    migration::drop_legacy_tables,                       // 11
    migration::drop_blocks_tables,                       // 12
    migration::create_context_tables,                    // 13
    migration::migrate_note_sections_to_lists,           // 14
    migration::ensure_note_list_parent_column,           // 15
    migration::ensure_context_tab_order,                 // 16
    migration::drop_legacy_context_columns,              // 17
    migration::rebuild_contexts_with_completion_fields,  // 18
    migration::remove_folder_member_documents,           // 19
    migration::create_context_tasks_table,               // 20
    migration::create_context_task_sections_table,       // 21
    migration::ensure_context_task_legacy_columns,       // 22
    migration::create_project_note_tables,               // 23
    migration::migrate_project_notes_bridge,             // 24
    migration::create_project_task_tables,               // 25
    migration::migrate_project_tasks,                    // 26
    migration::drop_legacy_map_tables,                   // 27
    migration::rebuild_context_tasks_with_urgent,        // 28
    migration::migrate_task_sections_to_lists,           // 29
    migration::drop_legacy_project_task_tables,          // 30
    migration::rebuild_context_tasks_with_in_progress,   // 31
    migration::rebuild_project_tasks_with_in_progress,   // 32
    migration::create_context_group_tables,              // 33
    migration::backfill_context_groups,                  // 34
    migration::create_global_group_tables,               // 35
    migration::restore_group_member_descriptions,        // 36
    migration::ensure_context_welcome_column,            // 37
    migration::ensure_context_kind_column,               // 38
    migration::ensure_user_profile_account_columns,      // 39
    migration::clear_generated_project_descriptions,     // 40
    migration::create_project_repos_table,               // 41
    migration::ensure_project_repo_columns,              // 42
    migration::ensure_project_context_view_column,       // 43
    migration::ensure_frontmatter_file_stamps,           // 44
    migration::ensure_first_item_indexes,                // 45
    migration::ensure_title_lookup_indexes,              // 46
};

// The data corrections of every opening, in the order of their steps.
const migration::OpeningCorrection* const kOpeningCorrections[] = {
    &migration::kBlankNotebookRootNames, &migration::kNotebookPathPortability,
    &migration::kProfileStartingRows,    &migration::kTabOrderNumbering,
    &migration::kFolderMemberDocuments,  &migration::kGroupMemberDescriptions,
};

// schema_is_current compares the number of these names found with the size of this list. A name
// added here must also be recorded by a step, or no file would count as current and the whole
// sequence would run at each opening.
constexpr std::string_view kAllMarkers[] = {
    markers::kNoteSectionsToLists,
    markers::kProjectNotesBridge,
    markers::kProjectTasks,
    markers::kDropLegacyMapTables,
    markers::kDropLegacyProjectTaskTables,
    markers::kClearGeneratedProjectDescriptions,
};

// Objects of older releases that a schema step acts on whenever it finds them. An older
// release that opens the file again can bring one back; then the whole sequence must run.
constexpr const char* kLegacyObjects =
    "('walkthrough_notes', 'walkthrough_takeaways', 'walkthroughs', 'checkpoints',"
    " 'library_kit_templates', 'library_collections', 'library_workspaces', 'library_items',"
    " 'blocks_ai', 'blocks_au', 'blocks_ad', 'v_all_blocks', 'blocks_fts', 'block_clues',"
    " 'block_documents', 'blocks', 'block_groups', 'session_context_task_sections',"
    " 'context_connections', 'map_documents', 'map_linked_folders')";

// The indexes that keep the per-opening checks small, and (check_indexes) the title lookup
// indexes. A file made current by an earlier build lacks them; it runs the whole sequence once
// more, which adds them.
constexpr const char* kCheckIndexes =
    "('idx_session_contexts_project_status_tab_order',"
    " 'idx_session_context_documents_folder_member',"
    " 'idx_context_group_members_description', 'idx_global_group_members_description',"
    " 'idx_session_context_tasks_level_order', 'idx_session_context_notes_context_order'";
// 6 is the number of names in kCheckIndexes, and each title entry adds its folded and unplain
// index: three entries would give 6 + 2 * 3 = 12. A name added above must raise the 6 as well, or
// the count can never match.
constexpr std::int64_t kCheckIndexCount =
    6 + 2 * static_cast<std::int64_t>(std::size(title_lookup::kTitleIndexes));

// kCheckIndexes with the title lookup indexes, closed.
std::string check_indexes() {
  // The constant is left without its closing parenthesis so that names can be appended here.
  std::string list = kCheckIndexes;
  for (const title_lookup::TitleIndexes& table : title_lookup::kTitleIndexes) {
    list += ", '" + std::string(table.folded) + "', '" + std::string(table.unplain) + "'";
  }
  return list + ")";
}

// Indexes an earlier build kept on the front-matter properties; each one slows every insert.
constexpr const char* kDroppedIndexes = "('idx_fm_props_doc', 'idx_fm_props_project_key')";

// The triggers that tell an opening which notebooks' tabs to check. A file without them (made
// by an earlier build, or its table rebuilt by another program) runs the whole sequence once
// more, which checks every notebook and adds them.
std::string check_triggers() {
  std::string list;
  for (std::string_view name : migration::kTabOrderTriggers) {
    // The first name brings the opening parenthesis and later ones a comma, giving ('a', 'b') once
    // closed.
    list += (list.empty() ? "('" : ", '") + std::string(name) + "'";
  }
  return list + ")";
}

// Position in kSteps counted from 1, now rebuild_contexts_with_completion_fields. Inserting or
// removing a step before it means changing this number too.
constexpr int kStepWithOwnLock = 18;

}  // namespace

namespace {

// What the opening's checks count in a file, read by one statement.
struct SchemaCounts {
  std::int64_t markers = 0;          // one-time data migrations recorded, of kAllMarkers
  std::int64_t legacy = 0;           // objects of older releases (kLegacyObjects)
  std::int64_t legacy_columns = 0;   // columns of older releases in session_contexts
  std::int64_t check_indexes = 0;    // of check_indexes()
  std::int64_t dropped_indexes = 0;  // of kDroppedIndexes
  std::int64_t stamp_columns = 0;    // the front-matter index's file stamps
  std::int64_t check_triggers = 0;   // of check_triggers()
};

// Nothing when the file has no marker table.
std::optional<SchemaCounts> count_schema(Connection& connection) {
  // Checked first, because the large statement names migration_markers and could not be prepared
  // without it.
  if (!table_exists(connection, "migration_markers")) return std::nullopt;
  std::string marker_list;
  // Builds one placeholder per marker; the six names give six question marks, bound in the same
  // order below.
  for (std::size_t i = 0; i < std::size(kAllMarkers); ++i) marker_list += i == 0 ? "?" : ", ?";
  // Each subquery yields one number, so the result is a single row. Missing session_contexts or
  // fm_documents tables count as 0 columns. The legacy count has no type filter, since its names
  // include triggers and a view as well as tables.
  Statement statement = connection.prepare(
      "SELECT (SELECT COUNT(*) FROM migration_markers WHERE name IN (" + marker_list +
      ")) AS markers,"
      " (SELECT COUNT(*) FROM sqlite_master WHERE name IN " +
      kLegacyObjects +
      ") AS legacy,"
      " (SELECT COUNT(*) FROM pragma_table_info('session_contexts')"
      " WHERE name IN ('is_pinned', 'is_archived', 'source', 'is_new')) AS legacy_columns,"
      " (SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN " +
      check_indexes() +
      ") AS check_indexes,"
      " (SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN " +
      kDroppedIndexes +
      ") AS dropped_indexes,"
      " (SELECT COUNT(*) FROM pragma_table_info('fm_documents')"
      " WHERE name IN ('file_size', 'file_mtime_ns', 'page_front_matter',"
      " 'page_artifact_type')) AS stamp_columns,"
      " (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = "
      "'session_contexts' AND name IN " +
      check_triggers() + ") AS check_triggers");
  int index = 1;
  for (std::string_view marker : kAllMarkers) statement.bind(index++, marker);
  if (!statement.step()) return std::nullopt;
  Row row = statement.row();
  // Filled by position: the values must follow the field order of SchemaCounts. They share one
  // type, so the compiler would not notice a swap.
  return SchemaCounts{row.int64("markers"),         row.int64("legacy"),
                      row.int64("legacy_columns"),  row.int64("check_indexes"),
                      row.int64("dropped_indexes"), row.int64("stamp_columns"),
                      row.int64("check_triggers")};
}

}  // namespace

bool schema_is_current(Connection& connection) {
  {
    Statement version = connection.prepare("PRAGMA user_version");
    // Tests for equality, so a file with a higher version is not current either.
    if (!version.step() || version.row().int64("user_version") != CURRENT_SCHEMA_VERSION) {
      return false;
    }
  }
  const std::optional<SchemaCounts> counts = count_schema(connection);
  // The version alone is not enough, since another program may have changed the objects since.
  // Markers, check indexes, stamp columns and triggers must be complete, and the three counts of
  // old things must be 0. Without a marker table counts is empty and the answer is false.
  return counts && counts->markers == static_cast<std::int64_t>(std::size(kAllMarkers)) &&
         counts->legacy == 0 && counts->legacy_columns == 0 &&
         counts->check_indexes == kCheckIndexCount && counts->dropped_indexes == 0 &&
         counts->stamp_columns == 4 &&
         counts->check_triggers ==
             static_cast<std::int64_t>(std::size(migration::kTabOrderTriggers));
}

std::vector<std::string> unread_without_migrating(Connection& connection) {
  // Parsed once per process, as the released schema is fixed for a build; the live columns are
  // read on each call.
  static const schema_check::TableColumns read_by_this_build =
      schema_check::parse_released_schema(schema_check::released_schema_text()).tables;
  const schema_check::LiveColumns live = schema_check::read_live_columns(connection);
  std::vector<std::string> lacking;
  for (const auto& [table, columns] : read_by_this_build) {
    auto found = live.find(table);
    if (found == live.end()) {
      // A missing table is one entry, as 'table clips', and its columns are not listed too. A
      // missing column reads 'projects.is_pinned'.
      lacking.push_back("table " + table);
      continue;
    }
    for (const std::string& column : columns) {
      if (!found->second.contains(column)) lacking.push_back(table + "." + column);
    }
  }
  // Rows that a step would still move to where this build reads them: a one-time data
  // migration not recorded, or a table or column of an older release that holds them.
  const std::optional<SchemaCounts> counts = count_schema(connection);
  // Index and trigger counts are not consulted here: they affect speed and later checks, not which
  // rows can be read.
  if (counts && counts->markers != static_cast<std::int64_t>(std::size(kAllMarkers))) {
    lacking.emplace_back("a one-time data migration");
  }
  if (counts && (counts->legacy != 0 || counts->legacy_columns != 0)) {
    lacking.emplace_back("the removal of an older release's tables or columns");
  }
  return lacking;
}

void run_opening_corrections(Connection& connection) {
  // Look first, without a lock; most openings stop here and write nothing.
  bool pending =
      std::any_of(std::begin(kOpeningCorrections), std::end(kOpeningCorrections),
                  [&](const auto* correction) { return correction->pending(connection); });
  if (!pending) return;
  Transaction transaction(connection);
  // Applies the whole list and not just what was pending, because another program may have written
  // between the look and the lock. Each update selects its own rows, and an error undoes the
  // corrections together.
  for (const auto* correction : kOpeningCorrections) correction->apply(connection);
  transaction.commit();
}

void run_all_migration_steps(Connection& connection) {
  int number = 0;
  for (Step step : kSteps) {
    ++number;
    if (number == kStepWithOwnLock) {
      // Called with no transaction open, since this step takes its own.
      step(connection);
      continue;
    }
    // Each step decides and acts under the write lock, so two programs opening one old file
    // never both act on what they saw before the other changed it.
    Transaction transaction(connection);
    // Reached inside the transaction, so a hook that throws here leaves the step unmade and the
    // earlier steps committed.
    migration::reach("step " + std::to_string(number));
    step(connection);
    transaction.commit();
  }
  // Comes after the steps because dropping a table in SQLite drops its triggers too, so a rebuild
  // of session_contexts would lose triggers made earlier.
  Transaction transaction(connection);
  migration::ensure_tab_order_triggers(connection);
  transaction.commit();
}

void run_migrations(Connection& connection) {
  if (schema_is_current(connection)) {
    run_opening_corrections(connection);
  } else {
    // The corrections are not called separately on this path, as the steps they belong to run in
    // the sequence.
    run_all_migration_steps(connection);
  }
}

namespace testing {

void set_opening_hook(std::function<void(std::string_view point)> hook) {
  // The same lock as in reach, so a hook is never copied while it is being replaced. An empty
  // function removes the hook.
  std::lock_guard lock(migration::hook_mutex);
  migration::opening_hook = std::move(hook);
}

}  // namespace testing

}  // namespace tamsork_db
