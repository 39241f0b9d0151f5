/*
 * Deletes one notebook and the rows that belong to it, as a single transaction. Contexts and
 * groups go first, through their own delete functions, because those take one id at a time; plain
 * statements then clear the tables keyed by the notebook. The notebook row follows, and the tab
 * order markers are settled before the commit, so other readers never see a half-deleted notebook.
 */
#include "tamsork_db/project_deletion.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/context_state_operations.hpp"
#include "tamsork_db/group_operations.hpp"

namespace tamsork_db {
namespace {

// Collects the whole list before returning, so the caller can delete rows from the same table
// without a query still stepping through it. The query must take the notebook id as its one
// parameter and return a column named "id".
std::vector<std::string> ids_of(Connection& connection, std::string_view sql,
                                std::string_view project_id) {
  std::vector<std::string> ids;
  auto statement = connection.prepare(sql);
  statement.bind(1, project_id);
  while (statement.step()) ids.push_back(statement.row().text("id"));
  return ids;
}

}  // namespace

void delete_project_rows(Connection& connection, std::string_view project_id) {
  // The notebook's own records after its contexts and groups, the notebook row last; whatever
  // else refers to the notebook goes with that row through the schema's cascading keys.
  static constexpr std::array<std::string_view, 11> kNotebookSteps{
      "DELETE FROM project_list_notes WHERE list_id IN "
      "(SELECT id FROM project_note_lists WHERE project_id = ?)",
      "DELETE FROM project_notes WHERE project_id = ?",
      "DELETE FROM project_note_lists WHERE project_id = ?",
      "DELETE FROM project_tasks WHERE project_id = ?",
      "DELETE FROM project_task_lists WHERE project_id = ?",
      "DELETE FROM markers WHERE project_id = ?",
      "DELETE FROM clips WHERE project_id = ?",
      "DELETE FROM project_repos WHERE project_id = ?",
      "DELETE FROM fm_properties WHERE project_id = ?",
      "DELETE FROM fm_documents WHERE project_id = ?",
      "DELETE FROM session_context_groups WHERE project_id = ?",
  };

  Transaction transaction(connection);
  for (const auto& id :
       ids_of(connection, "SELECT id FROM session_contexts WHERE project_id = ?", project_id)) {
    delete_context_rows(connection, id);
  }
  for (const auto& id :
       ids_of(connection, "SELECT id FROM context_groups WHERE project_id = ?", project_id)) {
    delete_context_group(connection, id);
  }
  // The order matters: the first step finds its notes through project_note_lists, so it has to run
  // before those lists are deleted.
  for (std::string_view sql : kNotebookSteps) connection.prepare(sql).bind(1, project_id).run();
  connection.prepare("DELETE FROM projects WHERE id = ?").bind(1, project_id).run();
  settle_tab_order_markers(connection);
  transaction.commit();
}

}  // namespace tamsork_db
