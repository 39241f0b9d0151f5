/*
 * Manages the repositories linked to a notebook: adding, selecting, editing and removing them, and
 * reporting their state. Names and paths are cleaned before they are compared or stored, and the
 * duplicate tests run against the list read inside the same transaction as the write. The notebook
 * row holds the selected repository's id, so adding the first repository and deleting the selected
 * one update that row as well. Refusals and missing rows are thrown before the commit, so a
 * refused call leaves the data unchanged.
 */
#include "tamsork_db/project_repo_operations.hpp"

#include <limits>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Writes the notebook's selected repository, that column alone.
void write_selected_repo(Connection& connection, const Project& project,
                         const std::optional<std::string>& repo_id) {
  // The form starts from the row passed in, so callers load the project within the same
  // transaction. An empty `repo_id` clears the selection.
  entities::update(connection,
                   project_update_form_from_row(project).set(&Project::selected_repo_id, repo_id));
}

}  // namespace

Project find_project_or_not_found(Connection& connection, std::string_view project_id) {
  std::optional<Project> project = entities::find_by_id<Project>(connection, project_id);
  if (!project) throw Error::custom("Notebook not found: " + std::string(project_id));
  return *std::move(project);
}

ProjectRepo find_project_repo_or_not_found(Connection& connection, std::string_view repo_id) {
  std::optional<ProjectRepo> repo = entities::find_by_id<ProjectRepo>(connection, repo_id);
  if (!repo) throw Error::custom("Repo not found: " + std::string(repo_id));
  return *std::move(repo);
}

// The creation time breaks ties between equal order indexes. An unknown notebook gives an empty
// list, not an error, so callers that need the notebook look it up first.
std::vector<ProjectRepo> list_project_repos(Connection& connection, std::string_view project_id) {
  Statement statement = connection.prepare(entities::select_all_sql<ProjectRepo>() +
                                           " WHERE \"project_id\" = ?"
                                           " ORDER BY \"order_index\" ASC, \"created_at\" ASC");
  statement.bind(1, project_id);
  std::vector<ProjectRepo> repos;
  while (statement.step()) repos.push_back(read_project_repo_row(statement.row()));
  return repos;
}

// Gives a path the one form used for storing and comparing: " /a/b// " becomes "/a/b". White space
// goes first, since a trailing space would otherwise hide the separators before it.
std::string trim_trailing_separators(std::string_view path) {
  const std::string_view trimmed = tamsork_notebook::text::trim(path);
  std::string_view stripped = trimmed;
  while (!stripped.empty() && is_separator(stripped.back())) stripped.remove_suffix(1);
  // "/" alone (or "\\//") is a folder of its own and stays as written.
  if (stripped.empty()) return std::string(trimmed);
  return std::string(stripped);
}

std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& value) {
  return tamsork_notebook::text::trimmed_or_none(value);
}

// Returns the first reason to refuse, or none when the values may be stored. `name` and `path`
// must already be cleaned, as they are compared as given. Names are compared without regard to
// case, paths with it.
std::optional<std::string> validate_repo_fields(std::string_view name, std::string_view path,
                                                const std::vector<ProjectRepo>& repos,
                                                const std::optional<std::string>& exclude_id) {
  // The empty test has to come first, because front() on an empty view is undefined.
  if (path.empty()) return "Choose the repo folder.";
  if (path.front() != '/') return "The repo folder must be an absolute path.";
  if (name.empty()) return "Give the repo a name.";
  const std::string folded_name = tamsork_notebook::text::to_lower(name);
  for (const ProjectRepo& repo : repos) {
    // On an update the row being edited is left out; otherwise saving it with its name or folder
    // unchanged would clash with itself.
    if (exclude_id && repo.id == *exclude_id) continue;
    if (tamsork_notebook::text::to_lower(repo.name) == folded_name) {
      return "This notebook already has a repo named \"" + std::string(name) + "\".";
    }
    // A row written before paths were normalised still counts by its normalised form.
    if (trim_trailing_separators(repo.path) == path) return "That folder is already linked.";
  }
  return std::nullopt;
}

ProjectRepo add_project_repo(Connection& connection, std::string_view project_id,
                             std::string_view name, std::string_view path,
                             const std::optional<std::string>& description) {
  const std::string clean_name = tamsork_notebook::text::trimmed(name);
  const std::string clean_path = trim_trailing_separators(path);

  Transaction transaction(connection);
  const Project project = find_project_or_not_found(connection, project_id);
  // Read before the insert: an empty list here later means that the new repository is the
  // notebook's first.
  const std::vector<ProjectRepo> repos = list_project_repos(connection, project_id);
  if (auto refusal = validate_repo_fields(clean_name, clean_path, repos, std::nullopt)) {
    throw Error::custom(*refusal);
  }

  std::int64_t order_index = 0;
  if (!repos.empty()) {
    // Starting from the smallest value lets negative indexes count too: a single row at -3 gives
    // -2. Gaps are not filled, so 0 and 2 give 3.
    std::int64_t largest = std::numeric_limits<std::int64_t>::min();
    for (const ProjectRepo& repo : repos)
      largest = std::max<std::int64_t>(largest, repo.order_index);
    order_index = largest + 1;
  }
  // The sum is made in 64 bits, so a largest index of 2147483647 gives 2147483648 and is refused
  // here, before the cast below could change its value.
  if (order_index > std::numeric_limits<std::int32_t>::max()) {
    throw Error(ErrorKind::execution, "order_index out of range for the new repo");
  }

  ProjectRepo row;
  row.id = new_uuid_v4();
  row.project_id = std::string(project_id);
  row.name = clean_name;
  row.path = clean_path;
  row.description = non_empty_trimmed(description);
  row.order_index = static_cast<std::int32_t>(order_index);
  row.created_at = time::now_unix_millis();
  row.updated_at = row.created_at;
  ProjectRepo stored = entities::insert(connection, ProjectRepoUpdateForm::from_record(row));

  // The first repository becomes the selected one; later ones leave the selection alone. This must
  // follow the insert, which supplies the stored id.
  if (repos.empty()) write_selected_repo(connection, project, stored.id);
  transaction.commit();
  return stored;
}

void select_project_repo(Connection& connection, std::string_view project_id,
                         const std::optional<std::string>& repo_id) {
  // The ownership check and the write stay together, so a repository moved or deleted by
  // another writer in between is never selected.
  Transaction transaction(connection);
  const Project project = find_project_or_not_found(connection, project_id);
  // Without an id the ownership check is skipped and the selection is cleared.
  if (repo_id) {
    const ProjectRepo repo = find_project_repo_or_not_found(connection, *repo_id);
    if (repo.project_id != project_id) {
      throw Error::custom("That repo belongs to another notebook.");
    }
  }
  write_selected_repo(connection, project, repo_id);
  transaction.commit();
}

ProjectRepo update_project_repo(Connection& connection, std::string_view repo_id,
                                std::string_view name, std::string_view path,
                                const std::optional<std::string>& description) {
  const std::string clean_name = tamsork_notebook::text::trimmed(name);
  const std::string clean_path = trim_trailing_separators(path);

  // The duplicate tests and the write in one transaction: two renames racing for one name
  // cannot both pass.
  Transaction transaction(connection);
  const ProjectRepo repo = find_project_repo_or_not_found(connection, repo_id);
  const std::vector<ProjectRepo> repos = list_project_repos(connection, repo.project_id);
  if (auto refusal = validate_repo_fields(clean_name, clean_path, repos, repo.id)) {
    throw Error::custom(*refusal);
  }
  // The form starts from the stored record, so the order index, creation time and owning notebook
  // stay as they were. A blank description clears the old one.
  ProjectRepoUpdateForm form = ProjectRepoUpdateForm::from_record(repo);
  form.set(&ProjectRepo::name, clean_name)
      .set(&ProjectRepo::path, clean_path)
      .set(&ProjectRepo::description, non_empty_trimmed(description))
      .set(&ProjectRepo::updated_at, time::now_unix_millis());
  ProjectRepo stored = entities::update(connection, std::move(form));
  transaction.commit();
  return stored;
}

// Returns the selection that remains afterwards. Deleting the selected repository leaves none
// selected, and no other takes its place; deleting another one returns the unchanged selection.
std::optional<std::string> delete_project_repo(Connection& connection, std::string_view repo_id) {
  Transaction transaction(connection);
  const ProjectRepo repo = find_project_repo_or_not_found(connection, repo_id);
  const Project project = find_project_or_not_found(connection, repo.project_id);
  Statement remove = connection.prepare("DELETE FROM \"project_repos\" WHERE \"id\" = ?");
  remove.bind(1, repo.id);
  remove.run();

  std::optional<std::string> remaining = project.selected_repo_id;
  if (remaining && *remaining == repo.id) {
    write_selected_repo(connection, project, std::nullopt);
    remaining.reset();
  }
  transaction.commit();
  return remaining;
}

ProjectRepoState get_project_repo_state(Connection& connection, std::string_view project_id) {
  const Project project = find_project_or_not_found(connection, project_id);
  ProjectRepoState state;
  state.repos = list_project_repos(connection, project_id);
  // The selected id is reported only if it is among the listed repositories. One that matches no
  // row shows as no selection, and the stored value is not corrected.
  if (project.selected_repo_id) {
    for (const ProjectRepo& repo : state.repos) {
      if (repo.id == *project.selected_repo_id) {
        state.selected_repo_id = repo.id;
        break;
      }
    }
  }
  state.open_in_app = project.open_in_app;
  return state;
}

void set_project_open_in_app(Connection& connection, std::string_view project_id,
                             const std::optional<std::string>& app) {
  // Blankness decides between a value and none; a kept value keeps its white space.
  std::optional<std::string> value;
  // A missing or blank value clears the setting: "  " is stored as none, while " editor " is
  // stored with its spaces.
  if (app && !tamsork_notebook::text::trim(*app).empty()) value = *app;
  Transaction transaction(connection);
  const Project project = find_project_or_not_found(connection, project_id);
  entities::update(connection,
                   project_update_form_from_row(project).set(&Project::open_in_app, value));
  transaction.commit();
}

JsonObject serialize_project_repo_state(const ProjectRepoState& state) {
  // Created as an array up front, so a notebook without repositories gives `[]` and not null.
  JsonObject repos = JsonObject::array();
  for (const ProjectRepo& repo : state.repos) repos.push_back(serialize_project_repo(repo));
  JsonObject object = JsonObject::object();
  json_field_value(object, "repos", repos);
  json_field_opt_string(object, "selectedRepoId", state.selected_repo_id);
  json_field_opt_string(object, "openInApp", state.open_in_app);
  return object;
}

}  // namespace tamsork_db
