// Opens databases of older releases (built from the SQL scripts in fixtures/) and checks that
// the upgrade reaches the same schema as a new database, keeps the users' data, records every
// one-time migration and is stable: a second opening changes nothing.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/migrations.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::query;
using testing::Rows;
using testing::scalar;
using testing::TempDir;

std::set<std::string> as_set(const Rows& rows) { return {rows.begin(), rows.end()}; }

// "table.column" for every column of every table.
std::set<std::string> column_set(Connection& db) {
  return as_set(
      query(db,
            "SELECT m.name || '.' || p.name FROM sqlite_master m, pragma_table_info(m.name) p "
            "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%'"));
}

// "type:name" of every index, view and trigger.
std::set<std::string> object_set(Connection& db) {
  return as_set(query(db,
                      "SELECT type || ':' || name FROM sqlite_master "
                      "WHERE type IN ('index', 'view', 'trigger') AND name NOT LIKE 'sqlite_%'"));
}

std::string quote_identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The whole database as text: sqlite_master, then every table's rows (sorted, values quoted).
Rows dump(Connection& db) {
  Rows out = query(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  for (const auto& table :
       query(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::string select;
    for (const auto& column : query(db, "SELECT name FROM pragma_table_info(" +
                                            quote_identifier(table) + ") ORDER BY cid")) {
      if (!select.empty()) select += ", ";
      select += "quote(" + quote_identifier(column) + ")";
    }
    auto rows = query(db, "SELECT " + select + " FROM " + quote_identifier(table));
    std::sort(rows.begin(), rows.end());
    out.push_back("== " + table);
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

struct Schema {
  std::set<std::string> columns;
  std::set<std::string> objects;
};

const Schema& fresh_schema() {
  static const Schema schema = [] {
    TempDir dir;
    auto db = init_database_at(dir / "fresh.db");
    return Schema{column_set(db), object_set(db)};
  }();
  return schema;
}

std::string describe(const std::set<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += "\n  " + item;
  return out;
}

// Unix seconds around the opening, for values the upgrade sets to "now".
struct OpenTime {
  std::int64_t before;
  std::int64_t after;
};

bool is_now(const std::string& value, const OpenTime& time) {
  std::int64_t seconds = std::stoll(value);
  return seconds >= time.before && seconds <= time.after;
}

// ---------------------------------------------------------------------------------------------
// What each fixture's data must look like after the upgrade.

void check_oldest_release(Connection& db, const OpenTime&) {
  // The folder name column arrives with its default, the generated description is cleared,
  // the new columns are empty.
  EXPECT_EQ(
      query(db,
            "SELECT id, name, path, notebook_root_name, description, tags, git_connected, "
            "git_url, created_at, last_opened_at, is_pinned, selected_repo_id, open_in_app, "
            "context_view FROM projects ORDER BY id"),
      (Rows{"10000000-0000-4000-8000-000000000001|Atlas|/home/ana/atlas|.tamsork|NULL|maps,geo|1|"
            "git@example.org:ana/atlas.git|1700000000000|1700000200000|0|NULL|NULL|NULL",
            "10000000-0000-4000-8000-000000000002|Field notes|/home/ana/field|.tamsork|"
            "Notes from the field|NULL|0|NULL|1700000300000|NULL|0|NULL|NULL|NULL"}));

  // Active tabs numbered by updated_at (newest first); the rebuild kept view state and times.
  EXPECT_EQ(
      query(db,
            "SELECT id, project_id, name, description, status, tab_order, view, "
            "last_open_doc_path, completed_at, retro, created_at, updated_at, is_welcome, kind "
            "FROM session_contexts ORDER BY id"),
      (Rows{"20000000-0000-4000-8000-000000000001|10000000-0000-4000-8000-000000000001|Planning|"
            "Route planning|active|1|{\"mode\":\"split\"}|plan.md|NULL|NULL|100|300|0|NULL",
            "20000000-0000-4000-8000-000000000002|10000000-0000-4000-8000-000000000001|Research|"
            "NULL|active|0|NULL|NULL|NULL|NULL|110|400|0|NULL",
            "20000000-0000-4000-8000-000000000003|10000000-0000-4000-8000-000000000002|Shipped|"
            "NULL|archived|NULL|NULL|NULL|NULL|NULL|120|130|0|NULL"}));
  // The context status accepts any word now.
  EXPECT_EQ(scalar(db,
                   "SELECT instr(lower(sql), 'check') FROM sqlite_master "
                   "WHERE type = 'table' AND name = 'session_contexts'"),
            "0");

  // The section became a top-level list under its own id; the older list got no parent.
  EXPECT_EQ(
      query(db,
            "SELECT id, context_id, title, parent_list_id, is_collapsed, order_index, "
            "created_at, updated_at FROM session_context_note_lists ORDER BY id"),
      (Rows{"30000000-0000-4000-8000-000000000001|20000000-0000-4000-8000-000000000001|Ideas|"
            "NULL|0|3|100|200",
            "31000000-0000-4000-8000-000000000001|20000000-0000-4000-8000-000000000002|Reading|"
            "NULL|1|0|150|150"}));
  // Only the note whose section exists became a member, dated by its last change.
  EXPECT_EQ(
      query(db, "SELECT list_id, note_id, created_at FROM session_context_list_notes"),
      (Rows{"30000000-0000-4000-8000-000000000001|40000000-0000-4000-8000-000000000001|500"}));
  // Every note survived the context rebuild (foreign keys were off while the table was dropped).
  EXPECT_EQ(
      query(db, "SELECT id, context_id, title FROM session_context_notes ORDER BY id"),
      (Rows{"40000000-0000-4000-8000-000000000001|20000000-0000-4000-8000-000000000001|Sketch",
            "40000000-0000-4000-8000-000000000002|20000000-0000-4000-8000-000000000001|Loose",
            "40000000-0000-4000-8000-000000000003|20000000-0000-4000-8000-000000000002|Stray"}));

  EXPECT_EQ(query(db, "SELECT id, file_path, link_type FROM session_context_documents"),
            (Rows{"50000000-0000-4000-8000-000000000001|plan.md|file"}));

  // Inside the notebook folder: notebook-relative. Inside the project folder but outside the
  // notebook folder: still absolute, a relative form would name another file.
  EXPECT_EQ(query(db,
                  "SELECT id, project_id, entity_path, entity_type, color, label, description, "
                  "created_at FROM markers ORDER BY id"),
            (Rows{"60000000-0000-4000-8000-000000000001|10000000-0000-4000-8000-000000000001|"
                  "docs/plan.md|file|blue|Plan|NULL|1000",
                  "60000000-0000-4000-8000-000000000002|10000000-0000-4000-8000-000000000001|"
                  "/home/ana/atlas/build|folder|gray|NULL|NULL|1001",
                  "60000000-0000-4000-8000-000000000003|10000000-0000-4000-8000-000000000002|"
                  "todo.md|file|red|Todo|NULL|1002"}));

  // 'zed' retired, the customised row kept, the missing starting rows added, 'vscode' default.
  EXPECT_EQ(query(db,
                  "SELECT id, label, enabled, sort_order, is_default FROM integration_preferences "
                  "ORDER BY sort_order, id"),
            (Rows{"terminal|Terminal|1|0|0", "cursor|Cursor IDE|0|1|0", "vscode|VSCode|1|2|1",
                  "antigravity|Antigravity|1|3|0", "codex|Codex|1|4|0"}));

  EXPECT_EQ(
      query(db,
            "SELECT id, display_name, avatar_path, created_at, updated_at, install_id, "
            "supabase_user_id, email, onboarding_account_step, account_prompt_count, "
            "account_prompt_next_at, last_activity_ping, usage_ping_enabled FROM user_profile"),
      (Rows{"local|Ana|NULL|1700000000000|1700000500000|NULL|NULL|NULL|pending|0|NULL|NULL|1"}));
}

const char* const kContextTaskColumns =
    "SELECT id, context_id, title, description, status, completed_at, order_index, "
    "linked_task_id, list_id, created_at, updated_at FROM session_context_tasks ORDER BY id";
const char* const kContextTaskListColumns =
    "SELECT id, context_id, title, parent_list_id, is_collapsed, order_index, created_at, "
    "updated_at FROM session_context_task_lists ORDER BY id";

void check_task_sections(Connection& db, const OpenTime&) {
  EXPECT_EQ(query(db, kContextTaskListColumns),
            (Rows{"32000000-0000-4000-8000-000000000001|21000000-0000-4000-8000-000000000001|Now|"
                  "NULL|0|0|100|200",
                  "32000000-0000-4000-8000-000000000002|21000000-0000-4000-8000-000000000001|Later|"
                  "NULL|1|1|110|210"}));
  // Each task sits in the list of its former section; 'doing' became 'open'.
  EXPECT_EQ(query(db, kContextTaskColumns),
            (Rows{"41000000-0000-4000-8000-000000000001|21000000-0000-4000-8000-000000000001|"
                  "Sand the door|both sides|open|NULL|0|NULL|32000000-0000-4000-8000-000000000001|"
                  "2024-01-01T10:00:00Z|2024-01-02T10:00:00Z",
                  "41000000-0000-4000-8000-000000000002|21000000-0000-4000-8000-000000000001|"
                  "Buy paint|NULL|completed|2024-01-03T09:00:00Z|1|legacy-7|"
                  "32000000-0000-4000-8000-000000000001|2024-01-01T11:00:00Z|2024-01-03T09:00:00Z",
                  "41000000-0000-4000-8000-000000000003|21000000-0000-4000-8000-000000000001|"
                  "Call the plumber|NULL|open|NULL|2|NULL|NULL|2024-01-01T12:00:00Z|"
                  "2024-01-01T12:00:00Z",
                  "41000000-0000-4000-8000-000000000004|21000000-0000-4000-8000-000000000001|"
                  "Tile the floor|NULL|open|NULL|0|NULL|32000000-0000-4000-8000-000000000002|"
                  "2024-01-04T08:00:00Z|2024-01-04T08:00:00Z"}));
  EXPECT_EQ(query(db, "SELECT id, notebook_root_name, is_pinned FROM projects"),
            (Rows{"11000000-0000-4000-8000-000000000001|.tamsork|1"}));
}

void check_urgent_shape(Connection& db, const OpenTime&) {
  EXPECT_EQ(query(db, kContextTaskListColumns),
            (Rows{"33000000-0000-4000-8000-000000000001|22000000-0000-4000-8000-000000000001|Seeds|"
                  "NULL|1|2|300|400"}));
  EXPECT_EQ(query(db, kContextTaskColumns),
            (Rows{"42000000-0000-4000-8000-000000000001|22000000-0000-4000-8000-000000000001|"
                  "Order tomato seeds|NULL|urgent|NULL|0|NULL|33000000-0000-4000-8000-000000000001|"
                  "2024-02-01T08:00:00Z|2024-02-02T08:00:00Z",
                  "42000000-0000-4000-8000-000000000002|22000000-0000-4000-8000-000000000001|"
                  "Sow basil|indoors|open|NULL|1|NULL|33000000-0000-4000-8000-000000000001|"
                  "2024-02-01T09:00:00Z|2024-02-01T09:00:00Z",
                  "42000000-0000-4000-8000-000000000003|22000000-0000-4000-8000-000000000002|"
                  "Rake leaves|NULL|completed|2023-11-01T10:00:00Z|0|NULL|NULL|"
                  "2023-10-01T10:00:00Z|2023-11-01T10:00:00Z"}));
  EXPECT_EQ(query(db,
                  "SELECT id, status, tab_order, completed_at, retro, is_welcome, kind "
                  "FROM session_contexts ORDER BY id"),
            (Rows{"22000000-0000-4000-8000-000000000001|active|0|NULL|NULL|0|NULL",
                  "22000000-0000-4000-8000-000000000002|completed|NULL|900|went well|0|NULL"}));
  EXPECT_EQ(scalar(db, "SELECT notebook_root_name FROM projects"), "notes");
}

void check_older_task_model(Connection& db, const OpenTime& time) {
  // Groups became task lists: positions by created_at then id, times converted, the group of
  // the deleted notebook skipped.
  EXPECT_EQ(
      query(db,
            "SELECT id, project_id, title, parent_list_id, is_collapsed, order_index, "
            "created_at, updated_at FROM project_task_lists ORDER BY id"),
      (Rows{"34000000-0000-4000-8000-000000000001|13000000-0000-4000-8000-000000000001|Backlog|"
            "NULL|0|0|100|200",
            "34000000-0000-4000-8000-000000000002|13000000-0000-4000-8000-000000000001|Later|"
            "NULL|0|1|100|300",
            "34000000-0000-4000-8000-000000000003|13000000-0000-4000-8000-000000000001|Sub|"
            "34000000-0000-4000-8000-000000000001|0|0|1709287200|1709287200",
            "34000000-0000-4000-8000-000000000004|13000000-0000-4000-8000-000000000002|Other|"
            "NULL|0|0|50|60"}));

  // One general task per task and existing notebook; the blank title is not copied, the link
  // to the deleted notebook is skipped, the table's own row stays.
  EXPECT_EQ(
      query(db,
            "SELECT project_id, title, description, status, completed_at, order_index, "
            "list_id, created_at, updated_at FROM project_tasks WHERE title != 'Odd times' "
            "ORDER BY project_id, title"),
      (Rows{"13000000-0000-4000-8000-000000000001|Blank description|NULL|open|NULL|1|"
            "34000000-0000-4000-8000-000000000002|4|5",
            "13000000-0000-4000-8000-000000000001|Fix login|session expiry|completed|2000|0|"
            "34000000-0000-4000-8000-000000000001|1000|2000",
            "13000000-0000-4000-8000-000000000001|Grouped elsewhere|NULL|open|NULL|3|NULL|10|30",
            "13000000-0000-4000-8000-000000000001|Keep spaces|  keep  |open|NULL|0|"
            "34000000-0000-4000-8000-000000000002|7|8",
            "13000000-0000-4000-8000-000000000001|Orphan link|NULL|open|NULL|4|NULL|5|20",
            "13000000-0000-4000-8000-000000000001|Real times|NULL|open|NULL|2|NULL|1500|1500",
            "13000000-0000-4000-8000-000000000001|Write docs|NULL|open|NULL|1|NULL|"
            "1709287200|1709287200",
            "13000000-0000-4000-8000-000000000002|Existing urgent|NULL|urgent|NULL|0|NULL|10|10",
            "13000000-0000-4000-8000-000000000002|Write docs|NULL|open|NULL|0|NULL|"
            "1709287200|1709287200"}));
  // Unreadable times become the time of the opening; being newest it leads the detached tasks.
  auto odd = query(db,
                   "SELECT created_at, updated_at, order_index, list_id FROM project_tasks "
                   "WHERE title = 'Odd times'");
  ASSERT_EQ(odd.size(), 1u);
  auto created = odd[0].substr(0, odd[0].find('|'));
  EXPECT_TRUE(is_now(created, time)) << odd[0];
  EXPECT_EQ(odd[0], created + "|" + created + "|0|NULL");

  // Copied rows get new lower-case random ids of the version-4 form.
  const std::regex id_form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-a[0-9a-f]{3}-[0-9a-f]{12}");
  auto ids = query(db, "SELECT id FROM project_tasks WHERE title != 'Existing urgent'");
  EXPECT_EQ(ids.size(), 9u);
  EXPECT_EQ(as_set(ids).size(), ids.size());
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, id_form)) << id;

  // The context tasks lost the declaration of the legacy key but kept their links and lists.
  EXPECT_EQ(query(db, kContextTaskColumns),
            (Rows{"44000000-0000-4000-8000-000000000001|23000000-0000-4000-8000-000000000001|"
                  "Review fix|NULL|urgent|NULL|0|43000000-0000-4000-8000-000000000001|"
                  "35000000-0000-4000-8000-000000000001|2024-04-01T10:00:00Z|2024-04-01T11:00:00Z",
                  "44000000-0000-4000-8000-000000000002|23000000-0000-4000-8000-000000000001|"
                  "Archive logs|NULL|completed|2024-04-02T00:00:00Z|1|NULL|NULL|"
                  "2024-04-01T12:00:00Z|2024-04-02T00:00:00Z"}));
  EXPECT_FALSE(has_legacy_tasks_fk(scalar(
      db,
      "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'session_context_tasks'")));
  EXPECT_EQ(query(db, kContextTaskListColumns),
            (Rows{"35000000-0000-4000-8000-000000000001|23000000-0000-4000-8000-000000000001|Today|"
                  "NULL|0|0|100|100"}));
}

void check_groups_maps_bridge(Connection& db, const OpenTime&) {
  // Bridge notes now belong to the notebooks, under the same ids, nesting and memberships kept;
  // the lists and notes of the bridge context of a deleted notebook are not copied.
  EXPECT_EQ(query(db,
                  "SELECT id, project_id, title, parent_list_id, is_collapsed, order_index, "
                  "created_at, updated_at FROM project_note_lists ORDER BY id"),
            (Rows{"d1000000-0000-4000-8000-000000000001|14000000-0000-4000-8000-000000000001|Top|"
                  "NULL|0|0|200|210",
                  "d1000000-0000-4000-8000-000000000002|14000000-0000-4000-8000-000000000001|Child|"
                  "d1000000-0000-4000-8000-000000000001|1|1|220|230",
                  "d1000000-0000-4000-8000-000000000003|14000000-0000-4000-8000-000000000002|Inbox|"
                  "NULL|1|0|240|250"}));
  EXPECT_EQ(
      query(db,
            "SELECT id, project_id, title, description, order_index, note_type, created_at, "
            "updated_at FROM project_notes ORDER BY id"),
      (Rows{"e1000000-0000-4000-8000-000000000001|14000000-0000-4000-8000-000000000001|Shared|"
            "in two lists|0|note|300|310",
            "e1000000-0000-4000-8000-000000000002|14000000-0000-4000-8000-000000000001|"
            "Unlisted|NULL|NULL|note|320|330",
            "e1000000-0000-4000-8000-000000000003|14000000-0000-4000-8000-000000000002|"
            "Desk note|todo|2|note|340|350"}));
  EXPECT_EQ(
      query(db, "SELECT list_id, note_id, created_at FROM project_list_notes ORDER BY list_id"),
      (Rows{"d1000000-0000-4000-8000-000000000001|e1000000-0000-4000-8000-000000000001|311",
            "d1000000-0000-4000-8000-000000000002|e1000000-0000-4000-8000-000000000001|312",
            "d1000000-0000-4000-8000-000000000003|e1000000-0000-4000-8000-000000000003|351"}));
  // No bridge context is left; a context that only bears the bridge name is an ordinary one.
  EXPECT_EQ(
      query(db,
            "SELECT id FROM session_contexts WHERE description = "
            "'__tamsork_project_notes_context__' OR name = '__tamsork_project_notes_context__'"),
      (Rows{"cd000000-0000-4000-8000-000000000000"}));
  EXPECT_EQ(query(db, "SELECT id FROM session_context_note_lists"),
            (Rows{"d1000000-0000-4000-8000-00000000000c"}));
  EXPECT_EQ(query(db, "SELECT id FROM session_context_notes"),
            (Rows{"e1000000-0000-4000-8000-00000000000c"}));
  EXPECT_EQ(query(db, "SELECT list_id, note_id FROM session_context_list_notes"),
            (Rows{"d1000000-0000-4000-8000-00000000000c|e1000000-0000-4000-8000-00000000000c"}));

  // Groups from the connections. Lab: the self-linked context takes number 0 without a group;
  // the pair is named after both, the chain after its middle, the double link after the
  // smaller name. The component with the deleted context is left out of these checks.
  const std::string known_groups = "name NOT LIKE 'Kappa%' AND name NOT LIKE 'cf000000%'";
  EXPECT_EQ(query(db, "SELECT project_id, name, description, position FROM context_groups WHERE " +
                          known_groups + " ORDER BY project_id, position"),
            (Rows{"14000000-0000-4000-8000-000000000001|Alpha + Beta|NULL|1",
                  "14000000-0000-4000-8000-000000000001|Delta|NULL|2",
                  "14000000-0000-4000-8000-000000000001|Eta|NULL|3",
                  "14000000-0000-4000-8000-000000000002|One + Two|NULL|0",
                  "14000000-0000-4000-8000-000000000002|Existing|made by hand|5"}));
  // Members in id order; descriptions of older builds emptied.
  EXPECT_EQ(
      query(db,
            "SELECT g.name, m.position, m.context_id, m.description FROM context_group_members m "
            "JOIN context_groups g ON g.id = m.group_id WHERE g." +
                known_groups + " ORDER BY g.name, m.position"),
      (Rows{"Alpha + Beta|0|c1000000-0000-4000-8000-000000000000|NULL",
            "Alpha + Beta|1|c2000000-0000-4000-8000-000000000000|NULL",
            "Delta|0|c3000000-0000-4000-8000-000000000000|NULL",
            "Delta|1|c4000000-0000-4000-8000-000000000000|NULL",
            "Delta|2|c5000000-0000-4000-8000-000000000000|NULL",
            "Eta|0|c6000000-0000-4000-8000-000000000000|NULL",
            "Eta|1|c7000000-0000-4000-8000-000000000000|NULL",
            "Existing|0|c8000000-0000-4000-8000-000000000000|NULL",
            "One + Two|0|c8000000-0000-4000-8000-000000000000|NULL",
            "One + Two|1|c9000000-0000-4000-8000-000000000000|NULL"}));
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM context_group_members "
                   "WHERE context_id = 'cf000000-0000-4000-8000-000000000000'"),
            "0");
  EXPECT_EQ(
      query(db, "SELECT id, context_id, description FROM global_group_members"),
      (Rows{"a3000000-0000-4000-8000-000000000001|c2000000-0000-4000-8000-000000000000|NULL"}));
}

struct UpgradeCase {
  const char* name;
  const char* fixture;
  // Columns an upgrade may keep although a new database does not have them ("table.column"):
  // legacy data that nothing reads any more and no step drops.
  std::vector<std::string> may_remain;
  void (*check)(Connection&, const OpenTime&);
};

const UpgradeCase kUpgradeCases[] = {
    {"oldest_release",
     "oldest_release.sql",
     {"session_context_note_sections.id", "session_context_note_sections.context_id",
      "session_context_note_sections.title", "session_context_note_sections.is_collapsed",
      "session_context_note_sections.order_index", "session_context_note_sections.created_at",
      "session_context_note_sections.updated_at", "session_context_notes.section_id"},
     check_oldest_release},
    {"task_sections", "task_sections.sql", {}, check_task_sections},
    {"urgent_shape", "urgent_shape.sql", {}, check_urgent_shape},
    {"older_task_model", "older_task_model.sql", {}, check_older_task_model},
    {"groups_maps_bridge", "groups_maps_bridge.sql", {}, check_groups_maps_bridge},
};

void PrintTo(const UpgradeCase& upgrade_case, std::ostream* out) { *out << upgrade_case.name; }

class MigrationUpgradeTest : public ::testing::TestWithParam<UpgradeCase> {
 protected:
  std::filesystem::path build_fixture() {
    auto path = dir_ / "tamsork.db";
    testing::build_database_from_script(
        path, std::filesystem::path(TAMSORK_DB_FIXTURES_DIR) / GetParam().fixture);
    return path;
  }
  TempDir dir_;
};

TEST_P(MigrationUpgradeTest, ReachesTheCurrentSchema) {
  auto db = init_database_at(build_fixture());
  const auto& fresh = fresh_schema();

  auto columns = column_set(db);
  std::set<std::string> missing, unexpected;
  std::set_difference(fresh.columns.begin(), fresh.columns.end(), columns.begin(), columns.end(),
                      std::inserter(missing, missing.end()));
  const auto& may_remain = GetParam().may_remain;
  for (const auto& column : columns) {
    if (!fresh.columns.count(column) &&
        std::find(may_remain.begin(), may_remain.end(), column) == may_remain.end()) {
      unexpected.insert(column);
    }
  }
  EXPECT_TRUE(missing.empty()) << "columns missing after the upgrade:" << describe(missing);
  EXPECT_TRUE(unexpected.empty()) << "columns a new database does not have:"
                                  << describe(unexpected);

  // Same indexes, and no view or trigger of older releases left behind.
  auto objects = object_set(db);
  EXPECT_EQ(objects, fresh.objects);

  // The final task tables accept 'in_progress'.
  for (const char* table : {"session_context_tasks", "project_tasks"}) {
    EXPECT_NE(scalar(db, std::string("SELECT instr(sql, '''in_progress''') FROM sqlite_master "
                                     "WHERE type = 'table' AND name = '") +
                             table + "'"),
              "0")
        << table;
  }
}

TEST_P(MigrationUpgradeTest, CarriesTheDataOver) {
  auto path = build_fixture();
  OpenTime time{static_cast<std::int64_t>(std::time(nullptr)), 0};
  auto db = init_database_at(path);
  time.after = static_cast<std::int64_t>(std::time(nullptr));
  GetParam().check(db, time);
}

TEST_P(MigrationUpgradeTest, RecordsMarkersVersionAndConsistentKeys) {
  auto db = init_database_at(build_fixture());
  EXPECT_EQ(
      as_set(query(db, "SELECT name FROM migration_markers")),
      (std::set<std::string>{
          std::string(markers::kNoteSectionsToLists), std::string(markers::kProjectNotesBridge),
          std::string(markers::kProjectTasks), std::string(markers::kDropLegacyMapTables),
          std::string(markers::kDropLegacyProjectTaskTables),
          std::string(markers::kClearGeneratedProjectDescriptions)}));
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), "7000");
  // Rows whose parent was already gone in the old file were left behind, not carried over.
  EXPECT_EQ(query(db, "PRAGMA foreign_key_check"), Rows{});
}

TEST_P(MigrationUpgradeTest, SecondOpeningChangesNothing) {
  auto path = build_fixture();
  Rows first;
  {
    auto db = init_database_at(path);
    first = dump(db);
  }
  auto db = init_database_at(path);
  auto second = dump(db);
  EXPECT_EQ(second, first);
}

INSTANTIATE_TEST_SUITE_P(MigrationUpgrade, MigrationUpgradeTest, ::testing::ValuesIn(kUpgradeCases),
                         [](const ::testing::TestParamInfo<UpgradeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tamsork_db
