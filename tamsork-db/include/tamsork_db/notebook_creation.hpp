#pragma once

// New notebook rows for notebooks made on disk by the application (a new folder, a clone),
// and the git state recorded for a cloned notebook.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/project.hpp"

namespace tamsork_db {

struct NewNotebook {
  std::string name;
  std::string path;  // stored exactly as given
  std::string notebook_root_name;
  std::optional<std::string> description;
};

// Inserts a `projects` row with a fresh id, `created_at` = `updated_at` = now (milliseconds),
// no tags, not pinned, not connected to git and every other column NULL; all 19 columns in one
// INSERT. Answers the row as stored; throws the database error.
Project insert_new_notebook(Connection& connection, const NewNotebook& notebook);

// What git says about a notebook's folder.
struct NotebookGitState {
  bool connected = false;
  std::optional<std::string> url;
  std::optional<std::string> remote;
  std::optional<std::string> branch;
  std::optional<std::string> last_commit_sha;
  std::optional<std::int64_t> synced_at;
};

// Writes the git columns of the notebook `project_id` that `state` carries (`git_connected`
// always, the others when present) with one UPDATE by id. Answers false when no row has the
// id; throws the database error.
bool record_notebook_git_state(Connection& connection, std::string_view project_id,
                               const NotebookGitState& state);

}  // namespace tamsork_db
