/*
 * Clones a GitHub repository by running git inside the target folder and can then register the
 * result as a notebook. clone_repository_from_github checks the "owner/repo" text, has
 * prepare_target provide an empty folder, runs the clone and, if asked, inserts the row.
 * sync_git_state needs that row's id, so it comes last. Failures up to the insert throw, while
 * failures in the git state are swallowed because the clone is already usable.
 */
#include "notebooks/notebook_github_clone.hpp"

#include <dirent.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/app_log.hpp"
#include "base/command.hpp"
#include "base/database_access.hpp"
#include "base/file_system.hpp"
#include "git/git_runner.hpp"
#include "notebooks/notebook_creation.hpp"
#include "tamsork_db/notebook_creation.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using commands::CommandError;

bool is_name_char(char c, bool allow_dot) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || (allow_dot && c == '.');
}

bool all_name_chars(std::string_view text, bool allow_dot) {
  // The loop alone would accept an empty text, so this line is what refuses "/repo" and "owner/".
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_name_char(c, allow_dot)) return false;
  }
  return true;
}

// An existing target must be an empty folder; a missing one is made.
void prepare_target(const std::string& target_path) {
  if (!commands::exists_following_links(target_path)) {
    std::error_code error;
    fs::create_directories(target_path, error);
    if (error) {
      throw CommandError("Failed to create directory: " + system::os_error_cause(error.value()));
    }
    return;
  }
  // The deleter closes the folder on every way out, including the throws below. A target that is a
  // plain file fails here, since opendir accepts only directories.
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(target_path.c_str()), ::closedir);
  if (!folder) throw CommandError(system::os_error_cause(errno));
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) {
      if (errno != 0) throw CommandError(system::os_error_cause(errno));
      return;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    throw CommandError("Target directory already exists and is not empty: " + target_path);
  }
}

// The trimmed standard output of a git run in `folder` that started and succeeded.
std::optional<std::string> git_answer(const std::string& folder,
                                      const std::vector<std::string>& arguments) {
  try {
    // A run that can't start and a run that fails both become an empty optional, so sync_git_state
    // can leave out one value and still record the others.
    const GitOutput output = run_git_command(folder, arguments);
    if (!output.succeeded()) return std::nullopt;
    return trimmed_git_text(output.standard_output);
  } catch (const GitError&) {
    return std::nullopt;
  }
}

// Reads the clone's origin, branch and HEAD into the notebook row `project_id`. Every failure
// leaves the row as it is: the clone itself has succeeded.
void sync_git_state(commands::SharedStates& states, const std::string& project_id,
                    const std::string& path) {
  tamsork_db::NotebookGitState state;
  // Without a ".git" entry the git questions are skipped, and the state is still recorded as not
  // connected.
  state.connected = commands::exists_following_links((fs::path(path) / ".git").string());
  if (state.connected) {
    if (auto url = git_answer(path, {"remote", "get-url", "origin"})) {
      state.url = std::move(url);
      state.remote = "origin";
    }
    // On a detached HEAD git succeeds but prints nothing, so an empty answer is treated as no
    // branch.
    if (auto branch = git_answer(path, {"branch", "--show-current"}); branch && !branch->empty()) {
      state.branch = std::move(branch);
    }
    // In a repository without commits HEAD can't be resolved, git fails and the commit stays
    // unset.
    state.last_commit_sha = git_answer(path, {"rev-parse", "HEAD"});
    state.synced_at = tamsork_db::time::now_unix_millis();
  }
  try {
    commands::db_operation(states, "record the notebook's git state",
                           [&](tamsork_db::Connection& c) {
                             tamsork_db::record_notebook_git_state(c, project_id, state);
                           });
  } catch (const CommandError&) {
    // The notebook is registered; its git columns fill in at the next sync.
  }
}

}  // namespace

bool is_owner_repo(std::string_view owner_repo) {
  const std::size_t slash = owner_repo.find('/');
  if (slash == std::string_view::npos) return false;
  // The split is at the first "/". A second one lands in the repository part, where it isn't an
  // allowed character, so "a/b/c" is refused. Dots pass only after the slash: "a/b.c" is accepted
  // and "a.b/c" isn't.
  return all_name_chars(owner_repo.substr(0, slash), false) &&
         all_name_chars(owner_repo.substr(slash + 1), true);
}

std::string clone_repository_from_github(commands::SharedStates& states,
                                         const std::string& owner_repo,
                                         const std::string& target_path,
                                         const std::optional<std::string>& project_title,
                                         bool register_project) {
  if (!is_owner_repo(owner_repo)) {
    throw CommandError("Invalid repository format. Use 'owner/repo'");
  }
  // Built only after the check above, so the text added to the site holds one slash and name
  // characters: "a/b" adds "/a/b.git".
  const std::string remote = std::string(kGitHubSite) + "/" + owner_repo + ".git";
  prepare_target(target_path);
  app_log::info(app_log::kCommands, "Cloning " + remote + " to " + target_path);
  try {
    // Git runs inside the target and clones into ".", which it accepts only for an empty folder.
    // That is why prepare_target has to run first.
    const GitOutput cloned = run_git_transfer(target_path, {"clone", "--quiet", remote, "."});
    if (!cloned.succeeded()) {
      throw CommandError("Git clone failed: " + tamsork_db::utf8::lossy(cloned.standard_error));
    }
  } catch (const GitStartError& e) {
    throw CommandError("Failed to execute git command: " + e.cause());
  }
  // This has to follow the clone, because the folder was empty until then.
  const std::string root_name = tamsork_db::detect_notebook_root_name(target_path);
  const std::string success = "Successfully cloned " + owner_repo + " to " + target_path;
  if (!register_project) return success;

  // A failed insert throws while the cloned files stay in the folder.
  const tamsork_db::Project row =
      commands::db_operation(states, "save the notebook", [&](tamsork_db::Connection& c) {
        return tamsork_db::insert_new_notebook(
            c, {default_notebook_title(project_title, target_path), target_path, root_name,
                std::nullopt});
      });
  sync_git_state(states, row.id, row.path);
  return success;
}

}  // namespace tamsork::core
