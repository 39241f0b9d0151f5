/*
 * Writes notebook rows through update forms: one function inserts a new row, the other merges git
 * details into an existing one.
 */
#include "tamsork_db/notebook_creation.hpp"

#include <utility>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"

namespace tamsork_db {

Project insert_new_notebook(Connection& connection, const NewNotebook& notebook) {
  // Read once, so that created_at and updated_at are equal on a new row.
  const std::int64_t now = time::now_unix_millis();
  Project row;
  row.id = new_uuid_v4();
  row.name = notebook.name;
  row.path = notebook.path;
  row.notebook_root_name = notebook.notebook_root_name;
  row.description = notebook.description;
  row.created_at = now;
  row.updated_at = now;
  return entities::insert(connection, ProjectUpdateForm::from_record(row));
}

// The connected flag is overwritten on every call, the other fields just when the state carries
// them. Passing connected = false alone therefore keeps the stored URL, remote and branch.
bool record_notebook_git_state(Connection& connection, std::string_view project_id,
                               const NotebookGitState& state) {
  Transaction transaction(connection);
  const std::optional<Project> row = entities::find_by_id<Project>(connection, project_id);
  // Leaves without a commit; nothing has been written yet, and false tells the caller that the
  // project is unknown.
  if (!row) return false;
  ProjectUpdateForm form = project_update_form_from_row(*row);
  form.set(&Project::git_connected, state.connected);
  if (state.url) form.set(&Project::git_url, state.url);
  if (state.remote) form.set(&Project::git_remote, state.remote);
  if (state.branch) form.set(&Project::git_branch, state.branch);
  if (state.last_commit_sha) form.set(&Project::last_commit_sha, state.last_commit_sha);
  if (state.synced_at) form.set(&Project::last_synced_at, state.synced_at);
  entities::update(connection, std::move(form));
  transaction.commit();
  return true;
}

}  // namespace tamsork_db
