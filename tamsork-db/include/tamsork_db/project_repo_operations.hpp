#pragma once

// The git repositories linked to a notebook (`project_repos`), the notebook's selected
// repository (`projects.selected_repo_id`) and its Open In application
// (`projects.open_in_app`).
//
// Failures are database errors (error.hpp). The operations' own refusals ("Notebook not
// found: <id>", "Repo not found: <id>", the field rules, "That repo belongs to another
// notebook.") are of the custom kind, so a caller can tell them from the database layer's.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/project.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// A notebook's repositories with its selection and Open In application, answered together.
struct ProjectRepoState {
  std::vector<ProjectRepo> repos;               // in list order
  std::optional<std::string> selected_repo_id;  // only when it names one of `repos`
  std::optional<std::string> open_in_app;       // as stored

  friend bool operator==(const ProjectRepoState&, const ProjectRepoState&) = default;
};

// The notebook row by id; Error(custom) "Notebook not found: <id>" when there is none. Works
// inside a caller's transaction (pass its connection).
Project find_project_or_not_found(Connection& connection, std::string_view project_id);

// The repository row by id; Error(custom) "Repo not found: <id>" when there is none.
ProjectRepo find_project_repo_or_not_found(Connection& connection, std::string_view repo_id);

// The notebook's repositories by `order_index`, then `created_at`. An id that names no
// notebook gives an empty list.
std::vector<ProjectRepo> list_project_repos(Connection& connection, std::string_view project_id);

// Links a folder to the notebook: name trimmed, folder through trim_trailing_separators,
// description through non_empty_trimmed, checked by validate_repo_fields, placed after the
// notebook's last repository. The notebook's first repository becomes its selected one.
// All in one transaction; answers the row as stored.
ProjectRepo add_project_repo(Connection& connection, std::string_view project_id,
                             std::string_view name, std::string_view path,
                             const std::optional<std::string>& description);

// Makes `repo_id` the notebook's selected repository, or clears the selection when none.
// Refuses a repository of another notebook ("That repo belongs to another notebook.").
void select_project_repo(Connection& connection, std::string_view project_id,
                         const std::optional<std::string>& repo_id);

// Renames, moves and re-describes a repository by the rules of add_project_repo, leaving the
// repository itself out of the duplicate tests. Answers the row as stored after the write.
ProjectRepo update_project_repo(Connection& connection, std::string_view repo_id,
                                std::string_view name, std::string_view path,
                                const std::optional<std::string>& description);

// Removes a repository and clears the notebook's selection when it pointed at it; answers the
// selection that remains (none, or the stored id of another repository).
std::optional<std::string> delete_project_repo(Connection& connection, std::string_view repo_id);

// The notebook's repositories, selection and Open In application. Writes nothing.
ProjectRepoState get_project_repo_state(Connection& connection, std::string_view project_id);

// Stores the notebook's Open In application: none for a missing or blank text, otherwise the
// text exactly as given.
void set_project_open_in_app(Connection& connection, std::string_view project_id,
                             const std::optional<std::string>& app);

// The first refused rule's message for a normalised name and folder, checked against the
// notebook's repositories in list order (`exclude_id` is left out), or none when acceptable.
std::optional<std::string> validate_repo_fields(std::string_view name, std::string_view path,
                                                const std::vector<ProjectRepo>& repos,
                                                const std::optional<std::string>& exclude_id);

// Trimmed, then trailing "/" and "\" removed, unless only separators would remain.
std::string trim_trailing_separators(std::string_view path);

// The text trimmed; none when absent or blank.
std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& value);

// {"repos": [...], "selectedRepoId": …, "openInApp": …}.
JsonObject serialize_project_repo_state(const ProjectRepoState& state);

}  // namespace tamsork_db
