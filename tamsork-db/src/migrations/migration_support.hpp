#pragma once

// Helpers shared by the migration steps; not part of the library's public interface.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/logging.hpp"

namespace tamsork_db::migration {

// Throws unless `name` is a plain SQL identifier: the steps build SQL text around fixed table
// and column names, and this keeps anything else out of it.
const std::string& checked_identifier(const std::string& name);
std::string checked_identifier(std::string_view name);

// Calls the test hook, if one is installed, with the name of a point of the opening.
void reach(std::string_view point);

// Info line under the migration target.
inline void log(std::string_view message) { logging::info(logging::kMigrations, message); }

// Runs a query that yields a `count` column and reports whether its first row holds a number
// above 0. No row, or a count that is not an integer, counts as absent; a failing query throws.
bool count_is_positive(Statement statement);

// The stored CREATE text of a table, or nullopt when the table is missing or the text cannot
// be read.
std::optional<std::string> stored_create_sql(Connection& connection, std::string_view table);

// Runs `body` as a table rebuild: one transaction, with `legacy_alter_table` switched on so a
// view or trigger of an older release that names a missing object cannot make the rename
// fail. The setting is restored afterwards, also when the rebuild fails and is rolled back.
void run_rebuild(Connection& connection, const std::function<void(Connection&)>& body);

// Switches `legacy_alter_table` on for its lifetime and restores the previous value.
class LegacyAlterTable {
 public:
  explicit LegacyAlterTable(Connection& connection);
  ~LegacyAlterTable();
  LegacyAlterTable(const LegacyAlterTable&) = delete;
  LegacyAlterTable& operator=(const LegacyAlterTable&) = delete;

 private:
  Connection& connection_;
  bool was_on_ = false;
};

// Orders table names so that a table that references another of the list comes before it.
// With foreign keys enforced, dropping a parent first would delete (or refuse to delete) rows
// that children still point at. Tables keep their given order where nothing constrains it.
std::vector<std::string> children_first(Connection& connection,
                                        const std::vector<std::string>& tables);

// A list of DROP statements with the DROP TABLE ones reordered children-first among their own
// places; triggers and views keep their places.
std::vector<std::string> drop_statements_children_first(Connection& connection,
                                                        const std::vector<std::string>& statements);

// True when the query `sql` returns a row.
bool exists(Connection& connection, const std::string& sql);

// A correction of stored data that every opening makes, apart from the schema steps.
// `pending` tells without writing whether any row needs it, so that opening a current file
// writes nothing (and works on a read-only file); `apply` changes only the rows that need it.
struct OpeningCorrection {
  bool (*pending)(Connection&);
  void (*apply)(Connection&);
};

extern const OpeningCorrection kBlankNotebookRootNames;   // step 2
extern const OpeningCorrection kNotebookPathPortability;  // step 9
extern const OpeningCorrection kProfileStartingRows;      // step 10
extern const OpeningCorrection kTabOrderNumbering;        // step 16
extern const OpeningCorrection kFolderMemberDocuments;    // step 19
extern const OpeningCorrection kGroupMemberDescriptions;  // step 36

// Tab order of active contexts. The triggers record every notebook whose active tabs any
// program wrote; an opening renumbers only those notebooks.
inline constexpr std::string_view kTabOrderTriggers[] = {
    "session_contexts_tabs_after_insert",
    "session_contexts_tabs_after_delete",
    "session_contexts_tabs_after_update",
};
void renumber_every_notebooks_tabs(Connection& c);
void ensure_tab_order_triggers(Connection& c);
// True when some notebook is marked, broken or not; tab_orders_unchecked only when a marked
// notebook's numbering is broken.
bool tab_order_markers_left(Connection& c);
bool tab_orders_unchecked(Connection& c);
void renumber_unchecked_tabs(Connection& c);
void drop_markers_of_numbered_tabs(Connection& c);

// The steps, in the groups of the tables they concern.
void create_projects_table(Connection& c);
void ensure_notebook_root_name_column(Connection& c);
void ensure_project_pin_column(Connection& c);
void create_markers_table(Connection& c);
void ensure_markers_description_column(Connection& c);
void create_clips_table(Connection& c);
void create_agent_api_keys_table(Connection& c);
void create_frontmatter_index_tables(Connection& c);
void migrate_notebook_path_portability(Connection& c);
void create_profile_tables(Connection& c);
void drop_legacy_tables(Connection& c);
void drop_blocks_tables(Connection& c);
void create_context_tables(Connection& c);
void migrate_note_sections_to_lists(Connection& c);
void ensure_note_list_parent_column(Connection& c);
void ensure_context_tab_order(Connection& c);
void drop_legacy_context_columns(Connection& c);
void rebuild_contexts_with_completion_fields(Connection& c);
void remove_folder_member_documents(Connection& c);
void create_context_tasks_table(Connection& c);
void create_context_task_sections_table(Connection& c);
void ensure_context_task_legacy_columns(Connection& c);
void create_project_note_tables(Connection& c);
void migrate_project_notes_bridge(Connection& c);
void create_project_task_tables(Connection& c);
void migrate_project_tasks(Connection& c);
void drop_legacy_map_tables(Connection& c);
void rebuild_context_tasks_with_urgent(Connection& c);
void migrate_task_sections_to_lists(Connection& c);
void rebuild_context_tasks_without_legacy_fk(Connection& c);
void drop_legacy_project_task_tables(Connection& c);
void rebuild_context_tasks_with_in_progress(Connection& c);
void rebuild_project_tasks_with_in_progress(Connection& c);
void create_context_group_tables(Connection& c);
void backfill_context_groups(Connection& c);
void create_global_group_tables(Connection& c);
void restore_group_member_descriptions(Connection& c);
void ensure_context_welcome_column(Connection& c);
void ensure_context_kind_column(Connection& c);
void ensure_user_profile_account_columns(Connection& c);
void clear_generated_project_descriptions(Connection& c);
void create_project_repos_table(Connection& c);
void ensure_project_repo_columns(Connection& c);
void ensure_project_context_view_column(Connection& c);
void ensure_frontmatter_file_stamps(Connection& c);
void ensure_first_item_indexes(Connection& c);
void ensure_title_lookup_indexes(Connection& c);

}  // namespace tamsork_db::migration
