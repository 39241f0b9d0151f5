// A new database file must come out of its first opening with exactly the released schema,
// stamped and with every one-time migration recorded; a second opening must change nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/logging.hpp"
#include "tamsork_db/migrations.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;
using testing::user_version;

using ColumnSets = std::map<std::string, std::set<std::string>>;

// Loads the schema file named by the TAMSORK_SCHEMA_JSON macro. A stream that did not open is
// turned into an exception carrying the path; otherwise the parser would see empty input and
// report a syntax error that hides the missing file.
nlohmann::json read_released_schema() {
  std::ifstream in(TAMSORK_SCHEMA_JSON);
  if (!in) throw std::runtime_error("cannot read " + std::string(TAMSORK_SCHEMA_JSON));
  return nlohmann::json::parse(in);
}

using tamsork_db::testing::read_file;

ColumnSets live_columns(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT m.name AS table_name, p.name AS column_name "
      "FROM sqlite_master m, pragma_table_info(m.name) p "
      "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' "
      "ORDER BY m.name, p.name");
  ColumnSets out;
  while (statement.step()) {
    auto row = statement.row();
    out[row.text("table_name")].insert(row.text("column_name"));
  }
  return out;
}

std::vector<std::string> column_order(Connection& connection, const std::string& table) {
  auto statement = connection.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
  statement.bind(1, table);
  std::vector<std::string> out;
  while (statement.step()) out.push_back(statement.row().text("name"));
  return out;
}

// Everything sqlite_master records, so two dumps differ when any table, index or definition
// changed.
std::vector<std::string> schema_dump(Connection& connection) {
  // sqlite_master holds NULL in sql for the automatic indexes behind UNIQUE and PRIMARY KEY
  // constraints, so COALESCE gives those an empty definition. Sorting by type and name keeps two
  // dumps comparable whatever order the rows are stored in.
  auto statement = connection.prepare(
      "SELECT type, name, tbl_name, COALESCE(sql, '') AS sql FROM sqlite_master "
      "ORDER BY type, name");
  std::vector<std::string> out;
  while (statement.step()) {
    auto row = statement.row();
    out.push_back(row.text("type") + " " + row.text("name") + " " + row.text("tbl_name") + " " +
                  row.text("sql"));
  }
  return out;
}

// Keeps the time next to the name, so comparing two results also shows a marker written again with
// a later time, not just one added or removed.
std::map<std::string, std::int64_t> recorded_markers(Connection& connection) {
  auto statement = connection.prepare("SELECT name, applied_at FROM migration_markers");
  std::map<std::string, std::int64_t> out;
  while (statement.step()) {
    auto row = statement.row();
    out[row.text("name")] = row.int64("applied_at");
  }
  return out;
}

// The lines of the steps on a new file, in step order.
std::vector<std::string> expected_first_open_migration_lines() {
  // The test compares the whole list with the captured log, so wording, order and number of lines
  // all count. A step that adds, drops or rewords a line needs the same change here, at its place
  // in the order.
  std::vector<std::string> lines = {
      // 1-3: notebook table
      "Projects table and indexes created or already exist",
      "notebook_root_name column already exists in projects table",
      "Added is_pinned column to projects table",
      // 4-8: markers, clips, agent keys, front-matter index
      "Markers table created or already exists",
      "description column already exists in markers table",
      "Clips table created or already exists",
      "agent_api_keys table created or already exists",
      "Frontmatter index tables created or already exist",
      // 9-10
      "Notebook path portability migration complete",
      "Added is_default column to integration_preferences",
      "Profile tables created or already exist",
  };
  // 11-12: legacy removals
  for (const char* table :
       {"walkthrough_notes", "walkthrough_takeaways", "walkthroughs", "checkpoints",
        "library_kit_templates", "library_collections", "library_workspaces", "library_items"}) {
    // Gives one line per name in loop order, for example "Legacy table checkpoints not present,
    // skipping". Reordering the names would break the comparison even though the same tables are
    // covered.
    lines.push_back(std::string("Legacy table ") + table + " not present, skipping");
  }
  // A new file passes through older shapes instead of starting at the final one: task_type and
  // section_id are added to session_context_tasks, then the rebuild chain removes task_type and
  // renames section_id to list_id. That is why the column order test finds list_id and no
  // task_type.
  const std::vector<std::string> rest = {
      "Legacy table cleanup complete",
      "Dropped legacy blocks tables",
      // 13-19: context tables; 15-18 find the new shape and stay silent
      "session_context tables created or already exist",
      "Migrated context note sections to note lists",
      "Removed 0 legacy session_context folder_member rows",
      // 20-22: the first task shape and its legacy columns
      "session_context_tasks table created or already exists",
      "session_context_task_sections table created or already exists",
      "Added task_type column to session_context_tasks",
      "Added section_id column to session_context_tasks",
      // 23-27
      "project_notes tables created or already exist",
      "No bridge contexts found; project notes migration skipped",
      "project_tasks tables created or already exist",
      "Legacy task tables missing; project tasks migration skipped",
      "Legacy map_* tables dropped",
      // 28-32: the rebuild chain runs once on the first shapes
      "Migrated session_context_tasks: removed task_type, added 'urgent' status",
      "Migrated session_context_task_sections \xE2\x86\x92 session_context_task_lists, "
      "section_id \xE2\x86\x92 list_id",
      "Dropped legacy project-task tables and search artifacts",
      "Migrated session_context_tasks: added 'in_progress' to status CHECK constraint",
      "Migrated project_tasks: added 'in_progress' to status CHECK constraint",
      // 33-38
      "context_groups tables created or already exist",
      "global_groups tables created or already exist",
      "Added is_welcome column to session_contexts",
      "Added kind column to session_contexts",
      // 39: account columns
      "Added install_id column to user_profile",
      "Added supabase_user_id column to user_profile",
      "Added email column to user_profile",
      "Added onboarding_account_step column to user_profile",
      "Added account_prompt_count column to user_profile",
      "Added account_prompt_next_at column to user_profile",
      "Added last_activity_ping column to user_profile",
      "Added usage_ping_enabled column to user_profile",
      // 40-46
      "Cleared 0 generated project descriptions",
      "Added selected_repo_id column to projects",
      "Added open_in_app column to projects",
      "Added context_view column to projects",
      "Frontmatter file stamp columns added or already present",
      "First-item indexes of tasks and notes created or already exist",
      "Title lookup indexes of tasks and notes created or already exist",
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

// On a current file only the steps that log whenever they complete speak.
std::vector<std::string> expected_second_open_migration_lines() {
  // Compared after run_all_migration_steps on a current file; a plain second opening logs no
  // migration line. No line here starts with "Added" or "Migrated", since that would mean a step
  // took a current table for an old shape and changed it again. The is_pinned line, for one, now
  // says "already exists".
  std::vector<std::string> lines = {
      "Projects table and indexes created or already exist",
      "notebook_root_name column already exists in projects table",
      "is_pinned column already exists in projects table",
      "Markers table created or already exists",
      "description column already exists in markers table",
      "Clips table created or already exists",
      "agent_api_keys table created or already exists",
      "Frontmatter index tables created or already exist",
      "Notebook path portability migration complete",
      "Profile tables created or already exist",
  };
  for (const char* table :
       {"walkthrough_notes", "walkthrough_takeaways", "walkthroughs", "checkpoints",
        "library_kit_templates", "library_collections", "library_workspaces", "library_items"}) {
    lines.push_back(std::string("Legacy table ") + table + " not present, skipping");
  }
  const std::vector<std::string> rest = {
      "Legacy table cleanup complete",
      "Dropped legacy blocks tables",
      "session_context tables created or already exist",
      "Removed 0 legacy session_context folder_member rows",
      "session_context_tasks table created or already exists",
      "project_notes tables created or already exist",
      "project_tasks tables created or already exist",
      "context_groups tables created or already exist",
      "global_groups tables created or already exist",
      "Frontmatter file stamp columns added or already present",
      "First-item indexes of tasks and notes created or already exist",
      "Title lookup indexes of tasks and notes created or already exist",
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

// Both openings expect these same three lines, so "Running database migrations..." is due even
// when no step logs anything. The path stands in the URL as database.string() gives it, so pass
// the same path that is opened.
std::vector<std::string> expected_db_lines(const fs::path& database) {
  return {"Connecting to database at: sqlite://" + database.string() + "?mode=rwc",
          "Running database migrations...", "Database initialized successfully"};
}

// Members are initialised in declaration order, so dir_ must stay above database_, whose path is
// built from it. GoogleTest makes a new fixture object, and so a new TempDir, for each test.
// Connections are locals of the test bodies and are destroyed before dir_.
class FreshDatabaseTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path database_ = dir_ / "tamsork.db";
};

// Checks the JSON file alone, without a database, because HasExactlyTheReleasedTablesAndColumns
// takes it as the expected result.
TEST(ReleasedSchemaFileTest, ListsTheReleaseInItsFixedLayout) {
  const auto schema = read_released_schema();
  EXPECT_EQ(schema.at("release"), "0.7.0");
  const auto& tables = schema.at("tables");
  std::size_t columns = 0;
  for (const auto& [table, names] : tables.items()) {
    std::vector<std::string> listed = names.get<std::vector<std::string>>();
    std::set<std::string> unique(listed.begin(), listed.end());
    // The set removes duplicates and sorts by byte value, so the list equals the result only if it
    // was already unique and sorted: "name", "id" would come back as "id", "name", and "id", "id"
    // as a single "id".
    EXPECT_EQ(listed, std::vector<std::string>(unique.begin(), unique.end()))
        << table << ": columns must be unique and in byte order";
    columns += listed.size();
  }
  // The totals pin the file itself. A table dropped from both the file and the migrations would
  // still pass the comparison with the live database, but fails here. Both numbers have to follow
  // a schema change.
  EXPECT_EQ(tables.size(), 28u);
  EXPECT_EQ(columns, 232u);
  // nlohmann keeps object keys in byte order, so its two-space dump is the required layout.
  EXPECT_EQ(read_file(TAMSORK_SCHEMA_JSON), schema.dump(2) + "\n");
}

// Map equality works in both directions: an extra table or column in the new database fails just
// as a missing one does.
TEST_F(FreshDatabaseTest, HasExactlyTheReleasedTablesAndColumns) {
  auto connection = init_database_at(database_);

  const auto schema = read_released_schema();
  ColumnSets released;
  for (const auto& [table, names] : schema.at("tables").items()) {
    for (const auto& name : names) released[table].insert(name.get<std::string>());
  }
  EXPECT_EQ(live_columns(connection), released);
}

TEST_F(FreshDatabaseTest, TablesKeepTheirDeclaredColumnOrder) {
  auto connection = init_database_at(database_);

  struct Case {
    std::string table;
    std::vector<std::string> columns;
  };
  // SQLite's ADD COLUMN appends, so late columns stand last in the order their steps ran: projects
  // ends with is_pinned, selected_repo_id, open_in_app and context_view. Swapping two such steps
  // keeps the column set equal but fails here. session_context_tasks was rebuilt instead, so
  // list_id sits in the middle.
  const std::vector<Case> cases = {
      {"projects",
       {"id", "name", "path", "notebook_root_name", "description", "tags", "git_connected",
        "git_url", "git_branch", "git_remote", "last_commit_sha", "last_synced_at", "created_at",
        "updated_at", "last_opened_at", "is_pinned", "selected_repo_id", "open_in_app",
        "context_view"}},
      {"session_contexts",
       {"id", "project_id", "group_id", "name", "description", "status", "tab_order", "view",
        "last_open_doc_path", "completed_at", "retro", "created_at", "updated_at", "is_welcome",
        "kind"}},
      {"session_context_tasks",
       {"id", "context_id", "title", "description", "status", "completed_at", "order_index",
        "linked_task_id", "list_id", "created_at", "updated_at"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(column_order(connection, c.table), c.columns);
  }
}

TEST_F(FreshDatabaseTest, IsStampedAndRecordsEveryOneTimeMigration) {
  auto connection = init_database_at(database_);

  EXPECT_EQ(user_version(connection), 7000);
  std::set<std::string> names;
  // Times differ from run to run, so only the names are compared. The comparison is exact, which
  // means a new one-time migration must be added to the list below as well.
  for (const auto& [name, applied_at] : recorded_markers(connection)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{
                       "clear_generated_project_descriptions_v1",
                       "drop_legacy_map_tables_v1",
                       "migrate_drop_legacy_project_task_tables_v1",
                       "migrate_project_notes_bridge_v1",
                       "migrate_project_tasks_v1",
                       "migrate_session_context_note_sections_to_lists_v1",
                   }));
  // A file without tables needs no copy, so no backups folder appears.
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
}

TEST_F(FreshDatabaseTest, FirstOpenLogsEveryStepInOrder) {
  // The capture has to exist before the opening, because the lines are logged while
  // init_database_at runs.
  LogCapture log;
  auto connection = init_database_at(database_);

  EXPECT_EQ(log.messages(logging::kMigrations), expected_first_open_migration_lines());
  EXPECT_EQ(log.messages(logging::kDb), expected_db_lines(database_));
  EXPECT_THAT(log.messages(logging::kMigrationBackup), ::testing::IsEmpty());
  // Every line of an untroubled opening is info.
  for (const auto& line : log.lines()) EXPECT_EQ(line.rfind("info ", 0), 0u) << line;
}

TEST_F(FreshDatabaseTest, SecondOpenSkipsTheSchemaStepsAndChangesNothing) {
  std::vector<std::string> schema_before;
  std::map<std::string, std::int64_t> markers_before;
  {
    // The inner block destroys the first connection before the second opening, so that one starts
    // from a file no longer in use. Schema and markers are copied out first because reading them
    // needs the connection.
    auto first = init_database_at(database_);
    schema_before = schema_dump(first);
    markers_before = recorded_markers(first);
  }

  // Created only after the first opening, whose long list of migration lines would otherwise be
  // captured too.
  LogCapture log;
  auto second = init_database_at(database_);

  // A current file gets only the data corrections, which log nothing.
  EXPECT_THAT(log.messages(logging::kMigrations), ::testing::IsEmpty());
  EXPECT_EQ(log.messages(logging::kDb), expected_db_lines(database_));
  EXPECT_EQ(schema_dump(second), schema_before);
  EXPECT_EQ(recorded_markers(second), markers_before);
  EXPECT_EQ(user_version(second), 7000);
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
}

TEST_F(FreshDatabaseTest, EveryStepAgainOnACurrentFileLogsOnlyRepeatingStepsAndChangesNothing) {
  auto db = init_database_at(database_);
  const auto schema_before = schema_dump(db);
  const auto markers_before = recorded_markers(db);
  // sqlite3_total_changes counts the rows inserted, updated or deleted since this connection was
  // opened, so it also reveals a write that leaves the data the same, such as an UPDATE setting a
  // value to itself. Schema changes are not counted; the dumps cover those. The count is per
  // connection, so the steps must run on this same db.
  const int changes_before = sqlite3_total_changes(db.handle());

  LogCapture log;
  run_all_migration_steps(db);

  EXPECT_EQ(log.messages(logging::kMigrations), expected_second_open_migration_lines());
  EXPECT_EQ(schema_dump(db), schema_before);
  EXPECT_EQ(recorded_markers(db), markers_before);
  EXPECT_EQ(sqlite3_total_changes(db.handle()), changes_before);
}

}  // namespace
}  // namespace tamsork_db
