/*
 * Renames a notebook's folder on disk and keeps its database row in step. rename_notebook_root
 * validates the new name, loads the row and then takes one of two ways: for the root name "." the
 * project folder itself is renamed and the row's path changes, otherwise a folder inside the
 * project is renamed and only the root name changes. In both, rename_notebook_folder works on the
 * disk first and save_notebook_location updates the row afterwards. When the project path changes,
 * the front-matter index is rebuilt as well.
 */
#include "notebooks/notebook_rename.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/app_log.hpp"
#include "base/command.hpp"
#include "base/database_access.hpp"
#include "base/file_system.hpp"
#include "notebooks/notebook_folder_safety.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/frontmatter_index.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using commands::CommandError;
using tamsork_db::Connection;

std::string rename_failure(int error) {
  return "Failed to rename folder: " + system::os_error_cause(error);
}

// The notebook row, with the command's texts for a failed or empty lookup.
tamsork_db::Project load_notebook(commands::SharedStates& states, const std::string& project_id) {
  const std::optional<tamsork_db::Project> row =
      commands::db_operation(states, "fetch notebook", [&](Connection& c) {
        return tamsork_db::entities::find_by_id<tamsork_db::Project>(c, project_id);
      });
  // A failed query has already thrown inside db_operation, so an empty row here means that no
  // notebook has this id.
  if (!row) throw CommandError("Notebook not found: " + project_id);
  return *row;
}

bool same_path(const fs::path& a, const fs::path& b) {
  // Each path holding the other means that their parts are equal, so a trailing separator or a "."
  // part doesn't count as a difference. Links aren't resolved here.
  return path_holds(a, b) && path_holds(b, a);
}

}  // namespace

std::optional<std::string> rename_notebook_folder(const fs::path& from, const fs::path& to) {
  const std::string from_text = tamsork_db::utf8::lossy(from.string());
  const std::string to_text = tamsork_db::utf8::lossy(to.string());
  // The whole paths are compared, so "/w/Notes" to "/w/notes" is a change of case only, while
  // "/w/Notes" to "/v/notes" isn't.
  const bool case_only =
      tamsork_notebook::text::to_lower(from_text) == tamsork_notebook::text::to_lower(to_text);
  const std::optional<struct stat> source = [&]() -> std::optional<struct stat> {
    struct stat status {};
    if (::stat(from.c_str(), &status) != 0) return std::nullopt;
    return status;
  }
  ();
  struct stat target {};
  const std::string name = commands::last_name(to.string()).value_or("");
  const std::string exists_text = "'" + tamsork_db::utf8::lossy(name) + "' already exists there";
  if (::stat(to.c_str(), &target) == 0) {
    // Linux names are case-sensitive: only the very same folder under another spelling may be
    // renamed onto itself, never a second folder whose name differs in letter case.
    if (!case_only) return exists_text;
    // With no source the code falls through to the "does not exist" text below, which names the
    // real problem better than a taken target would.
    if (source && !commands::same_entry(*source, target)) return exists_text;
  }
  if (!source) return "The notebook folder '" + from_text + "' does not exist";

  if (!case_only) {
    // The target can appear between the stat above and this call. A rename that doesn't replace
    // reports that as EEXIST, which gives the same text as the earlier test.
    const int error = commands::rename_no_replace(from.string(), to.string());
    if (error == EEXIST) return exists_text;
    if (error != 0) return rename_failure(error);
    return std::nullopt;
  }
  // Where both spellings lead to the same entry, a direct rename without replacing could find the
  // target taken by the folder itself. Moving the folder aside first frees the name. The temporary
  // name lies in the same parent, and its new UUID keeps it from meeting an existing entry.
  const fs::path temporary = from.parent_path() / (".tamsork-rename-" + tamsork_db::new_uuid_v4());
  if (const int error = commands::rename_no_replace(from.string(), temporary.string());
      error != 0) {
    return rename_failure(error);
  }
  if (const int error = commands::rename_no_replace(temporary.string(), to.string()); error != 0) {
    // Puts the folder back under its old name, so that it isn't left under the temporary one. The
    // answer of this call is ignored, and the error reported is the one from the second step.
    commands::rename_no_replace(temporary.string(), from.string());
    return error == EEXIST ? exists_text : rename_failure(error);
  }
  return std::nullopt;
}

fs::path parent_of_project_folder(const std::string& project_path) {
  const std::optional<fs::path> parent = commands::parent_folder(project_path);
  if (!parent) throw CommandError("This notebook's folder has no parent folder");
  return *parent;
}

tamsork_db::Project save_notebook_location(Connection& connection, const std::string& project_id,
                                           const std::string& path,
                                           const std::string& notebook_root_name) {
  // Reading the row and updating it share one transaction, so the form is built from the row as it
  // stands when it is written.
  tamsork_db::Transaction transaction(connection);
  const std::optional<tamsork_db::Project> row =
      tamsork_db::entities::find_by_id<tamsork_db::Project>(connection, project_id);
  if (!row) {
    throw tamsork_db::Error(tamsork_db::ErrorKind::record_not_updated,
                            "None of the records are updated");
  }
  tamsork_db::ProjectUpdateForm form = tamsork_db::project_update_form_from_row(*row);
  if (row->path != path) form.set(&tamsork_db::Project::path, path);
  if (row->notebook_root_name != notebook_root_name) {
    form.set(&tamsork_db::Project::notebook_root_name, notebook_root_name);
  }
  // Set even when path and root name are unchanged, so every save moves the notebook's time
  // forward.
  form.set(&tamsork_db::Project::updated_at, tamsork_db::time::now_unix_millis());
  tamsork_db::Project saved = tamsork_db::entities::update(connection, std::move(form));
  transaction.commit();
  return saved;
}

std::optional<std::string> rebuild_frontmatter_index(commands::SharedStates& states,
                                                     const std::string& project_id,
                                                     const std::string& project_path) {
  constexpr std::string_view kAction = "rebuild the front-matter index";
  try {
    // Removes the notebook's old index rows before the documents are indexed again under the new
    // path.
    commands::db_operation(states, kAction, [&](Connection& c) {
      c.prepare("DELETE FROM fm_documents WHERE project_id = ?").bind(1, project_id).run();
    });
  } catch (const CommandError&) {
    // The re-index below replaces whatever rows stayed.
  }
  try {
    tamsork_db::index_notebook_frontmatter_using(
        [&](auto&& step) {
          // The indexer gets no connection of its own. It hands its steps to this function, which
          // runs each of them as a database operation.
          return commands::db_operation_own_errors(states, std::forward<decltype(step)>(step));
        },
        project_path);
  } catch (const std::exception& e) {
    // The failure is returned as text, not thrown, because the folder and the row have already
    // changed and the caller only logs it.
    return tamsork_db::utf8::lossy(e.what());
  }
  return std::nullopt;
}

void rename_notebook_root(commands::SharedStates& states, const std::string& project_id,
                          const std::string& requested_name) {
  std::string new_name;
  try {
    // Validated before the row is loaded or the disk touched. The validator's answer, not the
    // requested text, is used from here on.
    new_name = tamsork_db::validate_notebook_folder_name(requested_name);
  } catch (const tamsork_db::NotebookFolderNameError& e) {
    throw CommandError(e.what());
  }
  const tamsork_db::Project row = load_notebook(states, project_id);

  // The name "." means that the project folder is itself the notebook folder. The rename then
  // changes the project's path, and the stored root name stays as it was.
  if (tamsork_notebook::text::trimmed(row.notebook_root_name) == ".") {
    if (new_name.front() == '.') {
      throw CommandError("A notebook's folder can't start with a dot. Finder hides those folders.");
    }
    const fs::path old_folder = row.path;
    const fs::path new_folder = parent_of_project_folder(row.path) / new_name;
    // Without this return an unchanged name would count as a change of case and send the folder
    // through the temporary name for nothing.
    if (same_path(old_folder, new_folder)) return;
    refuse_app_data_folder(old_folder, "renamed");
    if (auto failure = rename_notebook_folder(old_folder, new_folder)) throw CommandError(*failure);
    const std::string new_path = tamsork_db::utf8::lossy(new_folder.string());
    try {
      commands::db_operation(states, "save the new folder", [&](Connection& c) {
        save_notebook_location(c, project_id, new_path, row.notebook_root_name);
      });
    } catch (const CommandError&) {
      // The row still holds the old path, so the folder goes back to match it. The original error
      // is then thrown on, whether or not this rename worked.
      commands::rename_no_replace(new_folder.string(), old_folder.string());
      throw;
    }
    if (auto failure = rebuild_frontmatter_index(states, project_id, new_path)) {
      app_log::warn(app_log::kCommands, "Front-matter reindex after moving " +
                                            tamsork_db::utf8::lossy(old_folder.string()) +
                                            " failed: " + *failure);
    }
    return;
  }

  const std::string current = tamsork_db::normalize_notebook_root_name(row.notebook_root_name);
  // Compared with the normalised name, which is also the one used on disk below, so a stored
  // variant of the same name causes no rename.
  if (new_name == current) return;
  const fs::path from = fs::path(row.path) / current;
  const fs::path to = fs::path(row.path) / new_name;
  refuse_app_data_folder(from, "renamed");
  if (auto failure = rename_notebook_folder(from, to)) throw CommandError(*failure);
  commands::db_operation(states, "update notebook root in database", [&](Connection& c) {
    save_notebook_location(c, project_id, row.path, new_name);
  });
}

}  // namespace tamsork::core
