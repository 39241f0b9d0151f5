/*
 * Removes a notebook's rows and, on request, moves its folder to the Trash. Inside one transaction
 * delete_notebook loads the notebooks, lets folder_to_trash work out the folder, and stops by
 * exception if trash_refusal_reason or the check for sharing notebooks objects. The rows go only
 * after these tests, and the folder moves only after the commit. A failed move can therefore no
 * longer bring the rows back and is answered as a warning instead of an exception.
 */
#include "notebooks/notebook_deletion.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/command.hpp"
#include "base/database_access.hpp"
#include "notebooks/notebook_folder_safety.hpp"
#include "notebooks/trash.hpp"
#include "tamsork_db/project_deletion.hpp"
#include "tamsork_db/project_operations.hpp"
#include "tamsork_db/project_repo_operations.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/home.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using commands::CommandError;
using tamsork_db::Connection;

// `path` without trailing separators (the root stays "/").
fs::path without_trailing_separator(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // A path ending in "/" has an empty filename(), and delete_notebook later splits the folder into
  // parent and last name, so "/w/proj/" has to become "/w/proj" first.
  return fs::path(text);
}

}  // namespace

std::string format_trash_refusal(const fs::path& folder, std::string_view reason) {
  return "Didn't move " + folder.string() + " to the Trash: " + std::string(reason);
}

fs::path folder_to_trash(const tamsork_db::Project& notebook) {
  const std::string name = tamsork_notebook::text::trimmed(notebook.notebook_root_name);
  const fs::path project = without_trailing_separator(notebook.path);
  if (name.empty() || name == ".") return project;
  // One normal name only: no root, no ".", "..", or second name ("a//" and "a/." still count
  // as the name "a").
  std::vector<std::string> parts;
  // Iterating a path yields its root and an empty part for a trailing separator: "/a" gives "/"
  // and "a" and is refused, "a/b" gives two names and is refused, "a/" gives "a" and "" and is cut
  // back to "a".
  for (const fs::path& part : fs::path(name)) parts.push_back(part.string());
  while (parts.size() > 1 && (parts.back().empty() || parts.back() == ".")) parts.pop_back();
  const bool plain = parts.size() == 1 && parts[0] != "." && parts[0] != ".." && parts[0] != "/" &&
                     !parts[0].empty();
  if (!plain) {
    throw CommandError("The notebook folder name \"" + name + "\" isn't a plain folder name.");
  }
  return project / parts[0];
}

std::optional<std::string> trash_refusal_reason(const fs::path& folder, const fs::path& home,
                                                const std::vector<std::string>& other_notebooks,
                                                const std::vector<tamsork_db::ProjectRepo>& repos) {
  const fs::path target = canonical_or_normal(folder);
  const fs::path home_folder = canonical_or_normal(home);
  const fs::path data_folder = canonical_or_normal(home / ".tamsork");
  if (target == target.root_path()) return "it's the top of the disk.";
  if (path_holds(target, home_folder)) return "it holds your home folder.";
  // Tested both ways, because moving a folder inside the data folder would take part of that data
  // along. The data folder is resolved on its own, so a link leading out of the home folder is
  // covered too.
  if (path_holds(target, data_folder) || path_holds(data_folder, target)) {
    return "Tamsork keeps its own data there.";
  }
  // One direction only: with target "/w/a", another project at "/w/a/b" refuses the move, while
  // one at "/w" doesn't. That second case is left to notebooks_sharing_folder, which looks at
  // notebook folders and which the person can confirm; a refusal from here can't be confirmed
  // away.
  for (const std::string& other : other_notebooks) {
    if (path_holds(target, canonical_or_normal(other))) {
      return "another notebook lives in it (" + other + ").";
    }
  }
  for (const tamsork_db::ProjectRepo& repo : repos) {
    if (path_holds(target, canonical_or_normal(repo.path))) {
      return "the linked repo \"" + repo.name + "\" is inside it.";
    }
  }
  return std::nullopt;
}

std::string shared_folder_reason(const tamsork_db::Project& notebook) {
  return "the notebook \"" + notebook.name + "\" uses it too (" + notebook.path + ").";
}

std::optional<std::string> delete_notebook(commands::SharedStates& states,
                                           const std::string& project_id, bool delete_files,
                                           const std::vector<std::string>& confirmed_sharers) {
  // Without delete_files the folder is never looked at, so none of the path tests can block the
  // removal of the rows.
  if (!delete_files) {
    commands::db_operation(states, "delete notebook",
                           [&](Connection& c) { tamsork_db::delete_project_rows(c, project_id); });
    return std::nullopt;
  }

  // The checks and the deletion share one transaction, so no notebook or repository can be
  // placed inside the folder between the safety tests and the rows' removal.
  const std::optional<fs::path> remembered = commands::db_operation(
      states, "delete notebook", [&](Connection& c) -> std::optional<fs::path> {
        // Declared outside the try block so that the transaction outlives it and stays open until
        // the commit, while a failure to begin it still gets the "Failed to load notebooks" text.
        std::optional<tamsork_db::Transaction> transaction;
        std::vector<tamsork_db::Project> notebooks;
        try {
          transaction.emplace(c);
          notebooks = tamsork_db::list_projects(c);
        } catch (const tamsork_db::Error& e) {
          throw CommandError(std::string("Failed to load notebooks: ") + e.what());
        }
        const tamsork_db::Project* notebook = nullptr;
        std::vector<std::string> others;
        for (const tamsork_db::Project& row : notebooks) {
          if (row.id == project_id) {
            // This points into the notebooks vector, which must not change while the pointer is in
            // use.
            if (notebook == nullptr) notebook = &row;
          } else {
            others.push_back(row.path);
          }
        }
        if (notebook == nullptr) throw CommandError("Notebook not found.");
        // A relative path would be resolved against the process's working folder, so the tests and
        // the move could hit an unrelated folder.
        if (notebook->path.empty() || notebook->path.front() != '/') {
          throw CommandError("The notebook's folder isn't an absolute path.");
        }
        const fs::path folder = folder_to_trash(*notebook);
        std::vector<tamsork_db::ProjectRepo> repos;
        try {
          repos = tamsork_db::list_project_repos(c, project_id);
        } catch (const tamsork_db::Error& e) {
          throw CommandError(std::string("Failed to load linked repos: ") + e.what());
        }
        const system::home::DataHome home = system::home::data_home();
        if (!home.folder) throw CommandError("Could not determine the home folder.");
        if (auto reason = trash_refusal_reason(folder, *home.folder, others, repos)) {
          throw CommandError(format_trash_refusal(folder, *reason));
        }
        // Another notebook over the same folder would lose its documents with it: only a
        // person who was told which one may throw the folder away.
        for (const tamsork_db::Project& other :
             notebooks_sharing_folder(notebooks, folder, project_id)) {
          // Confirmation is by id, and the first sharer not confirmed ends the deletion. With
          // sharers A and B and only A confirmed, the refusal names B.
          if (std::find(confirmed_sharers.begin(), confirmed_sharers.end(), other.id) ==
              confirmed_sharers.end()) {
            throw CommandError(format_trash_refusal(folder, shared_folder_reason(other)));
          }
        }
        struct stat status {};
        std::optional<fs::path> to_move;
        // A folder that is already gone isn't an error: the rows still go, and the empty answer
        // makes the code below skip the Trash without a warning.
        if (::stat(folder.c_str(), &status) == 0) to_move = folder;
        // A failure from here on is the adapter's "Failed to delete notebook: …".
        tamsork_db::delete_project_rows(c, project_id);
        // Every throw above leaves before this commit, which is what keeps the rows when a test
        // refuses.
        transaction->commit();
        return to_move;
      });
  if (!remembered) return std::nullopt;

  // The parent is resolved, the last name kept: a link in last position goes to the Trash as
  // the link itself.
  std::error_code error;
  // Resolving the whole path would follow a link in last position and send the folder it points to
  // away instead of the link.
  const fs::path parent = fs::canonical(remembered->parent_path(), error);
  if (error) {
    return "Couldn't move it to the Trash: " + remembered->string() + ": " + error.message();
  }
  if (auto failure = move_to_trash(parent / remembered->filename())) {
    return "Couldn't move it to the Trash: " + remembered->string() + ": " + *failure;
  }
  return std::nullopt;
}

}  // namespace tamsork::core
