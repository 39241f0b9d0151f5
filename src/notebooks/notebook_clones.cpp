/*
 * Reads the clone records kept beside notebooks and makes a new notebook folder from one of them.
 * create_notebook_from_clone looks the record up, lets git clone and check out in a temporary
 * folder, copies the working tree to the target and registers the notebook last. The copying
 * functions answer a failure as text, which the caller wraps, while the lookups throw CommandError
 * themselves. After the temporary folder is made, git and copy failures are raised through one
 * helper that removes it first.
 */
#include "notebooks/notebook_clones.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/command.hpp"
#include "base/database_access.hpp"
#include "base/file_system.hpp"
#include "git/git_runner.hpp"
#include "notebooks/notebook_creation.hpp"
#include "tamsork_db/notebook_creation.hpp"
#include "tamsork_db/notebook_folder_resolution.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/project_operations.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/home.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using commands::CommandError;
using tamsork_db::CloneMetadata;

std::string os_cause(int error) { return system::os_error_cause(error); }

// The records of one `clones.json`, with the command's error texts.
std::vector<CloneMetadata> read_clones_file(const std::string& file) {
  std::string cause;
  const std::optional<std::string> text = system::read_utf8_file(file, cause);
  if (!text) throw CommandError("Failed to read clones.json: " + cause);
  try {
    return tamsork_db::read_clone_metadata(*text);
  } catch (const tamsork_db::CloneRecordFormatError& e) {
    throw CommandError(std::string("Failed to parse clones.json: ") + e.what());
  }
}

// A missing file just means no match, but one that cannot be read or parsed throws, and that ends
// the whole search in find_clone. If an id occurs twice, the first record wins.
std::optional<CloneMetadata> find_in_file(const std::string& file, const std::string& clone_id) {
  if (!commands::exists_following_links(file)) return std::nullopt;
  for (CloneMetadata& clone : read_clones_file(file)) {
    // The list is a temporary that lives only for this loop, so the record can be moved out of it.
    if (clone.id == clone_id) return std::move(clone);
  }
  return std::nullopt;
}

// The legacy registry's notebook folders, for records of notebooks the database never got.
std::vector<std::string> legacy_registry_paths() {
  // Without a home folder this throws instead of answering an empty list, but find_clone gets here
  // only after the database's notebooks gave no match.
  const std::optional<std::string> home = system::home::home_or_profile_as_set();
  if (!home)
    throw CommandError("Could not determine home directory: environment variable not found");
  const std::string file =
      (fs::path(*home) / ".tamsork" / std::string(tamsork_db::kLegacyRegistryFileName)).string();
  if (!commands::exists_following_links(file)) return {};
  std::string cause;
  const std::optional<std::string> text = system::read_utf8_file(file, cause);
  if (!text) throw CommandError("Failed to read notebook registry: " + cause);
  // A blank registry counts as one without notebooks and is not handed to the parser.
  if (tamsork_notebook::text::trim(*text).empty()) return {};
  std::vector<std::string> paths;
  try {
    for (const auto& entry : tamsork_db::read_project_entries(*text)) paths.push_back(entry.path);
  } catch (const tamsork_db::RegistryFormatError& e) {
    throw CommandError(std::string("Failed to parse notebook registry: ") + e.what());
  }
  return paths;
}

// Notebooks are searched in the order the database lists them, each under its own root folder
// name. The legacy entries come second and are looked up under the default root name, since only
// their path is taken from the registry.
CloneMetadata find_clone(commands::SharedStates& states, const std::string& clone_id) {
  const std::vector<tamsork_db::NotebookRef> notebooks = commands::db_operation(
      states, "read notebooks from database",
      [](tamsork_db::Connection& c) { return tamsork_db::list_notebooks(c); });
  for (const tamsork_db::NotebookRef& notebook : notebooks) {
    const fs::path folder = tamsork_db::notebook_dir(notebook.path, notebook.notebook_root_name);
    if (auto found = find_in_file((folder / tamsork_db::kClonesFileName).string(), clone_id)) {
      return std::move(*found);
    }
  }
  for (const std::string& path : legacy_registry_paths()) {
    const fs::path file = fs::path(path) / tamsork_db::kDefaultNotebookRootName /
                          std::string(tamsork_db::kClonesFileName);
    if (auto found = find_in_file(file.string(), clone_id)) return std::move(*found);
  }
  throw CommandError("Clone not found: " + clone_id);
}

// The folder under which clones are made: per user and private to them.
fs::path temp_clone_parent() {
  // The variable counts only when it holds an absolute path to an existing folder; otherwise the
  // cache folders are tried in turn, and the system's temporary folder is the last resort. With
  // XDG_CACHE_HOME set to "/data/cache", the clones go under "/data/cache/tamsork".
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime == '/' && commands::is_folder_following_links(runtime)) {
    return runtime;
  }
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
    return fs::path(cache) / "tamsork";
  }
  if (const std::optional<std::string> home = system::home::usable_home()) {
    return fs::path(*home) / ".cache" / "tamsork";
  }
  return fs::temp_directory_path();
}

// The mode is set in a step of its own after the copy, so a script that is executable in the
// repository stays so in the notebook. An existing destination file is overwritten.
std::optional<std::string> copy_file_with_mode(const fs::path& source,
                                               const fs::path& destination) {
  std::error_code error;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
  if (!error) {
    fs::permissions(destination, fs::status(source, error).permissions(), error);
    if (!error) return std::nullopt;
  }
  return "Failed to copy file " + source.string() + " to " + destination.string() + ": " +
         os_cause(error.value());
}

}  // namespace

std::vector<CloneMetadata> get_project_clones(commands::SharedStates& states,
                                              const std::string& project_path) {
  const std::string folder = commands::db_operation(
      states, "read notebook clones",
      [&](tamsork_db::Connection& c) { return tamsork_db::resolve_notebook_dir(c, project_path); });
  // A notebook from which nothing was cloned has no such file, so its absence gives an empty list
  // and not an error.
  const std::string file = (fs::path(folder) / tamsork_db::kClonesFileName).string();
  if (!commands::exists_following_links(file)) return {};
  return read_clones_file(file);
}

std::optional<std::string> copy_dir_excluding(const fs::path& source, const fs::path& destination,
                                              const std::vector<std::string>& excluded) {
  // The test is on the entry's own name, the top `source` included, and an excluded entry counts
  // as success. Names must match in full: excluding ".git" still copies ".gitignore".
  const std::string name = source.filename().string();
  if (tamsork_db::utf8::is_valid(name)) {
    for (const std::string& skip : excluded) {
      if (name == skip) return std::nullopt;
    }
  }
  struct stat status {};
  // lstat describes the link itself. With stat, a link to a folder would be copied as that
  // folder's content, and a link to a parent folder would recurse without end.
  if (::lstat(source.c_str(), &status) != 0) {
    return "Failed to copy file " + source.string() + " to " + destination.string() + ": " +
           os_cause(errno);
  }
  if (S_ISLNK(status.st_mode)) {
    std::error_code error;
    // The target is copied as written, so a relative link such as "../shared" resolves from its
    // new place.
    const fs::path target = fs::read_symlink(source, error);
    if (!error) fs::create_symlink(target, destination, error);
    if (!error) return std::nullopt;
    return "Failed to copy link " + source.string() + " to " + destination.string() + ": " +
           os_cause(error.value());
  }
  if (S_ISREG(status.st_mode)) return copy_file_with_mode(source, destination);
  if (!S_ISDIR(status.st_mode)) return std::nullopt;

  std::error_code error;
  // An existing folder is no error here, which matters because create_notebook_from_clone has
  // already made the top one.
  fs::create_directories(destination, error);
  if (error) {
    return "Failed to create directory " + destination.string() + ": " + os_cause(error.value());
  }
  // The deleter closes the folder on every return below. One handle stays open for each level of
  // the recursion.
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(source.c_str()), ::closedir);
  if (!folder) return "Failed to read directory " + source.string() + ": " + os_cause(errno);
  for (;;) {
    // readdir answers null both at the end and on an error, and only errno tells them apart. It is
    // cleared on every turn because the calls made for the previous entry may have left a value in
    // it.
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) {
      if (errno != 0) return "Failed to read entry: " + os_cause(errno);
      break;
    }
    const std::string entry_name = entry->d_name;
    // Following these two would copy the folder into itself again or climb out of `source`.
    if (entry_name == "." || entry_name == "..") continue;
    if (!tamsork_db::utf8::is_valid(entry_name)) return "Invalid file name";
    // The first failure stops the copy; entries already copied stay at the destination.
    if (auto failure =
            copy_dir_excluding(source / entry_name, destination / entry_name, excluded)) {
      return failure;
    }
  }
  return std::nullopt;
}

fs::path make_temp_clone_dir() {
  const fs::path parent = temp_clone_parent();
  std::error_code error;
  fs::create_directories(parent, error);
  if (!error) ::chmod(parent.c_str(), 0700);
  std::string pattern =
      (parent / ("tamsork-clone-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp makes the folder and writes the chosen name over the X characters in place, so
  // `pattern` holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw CommandError("Failed to create temp directory: " + os_cause(errno));
  }
  return pattern;
}

void remove_temp_clone_dir(const fs::path& folder) {
  std::error_code error;
  // symlink_status looks at the path itself, so a link whose target is gone still counts as
  // existing and is removed.
  if (fs::exists(fs::symlink_status(folder, error))) fs::remove_all(folder, error);
}

std::string create_notebook_from_clone(commands::SharedStates& states, const std::string& clone_id,
                                       const std::string& target_path,
                                       const std::optional<std::string>& project_title,
                                       bool register_project) {
  // The record, the target and the commit are all checked before anything is created, so a refusal
  // up to here leaves nothing to tidy up.
  const CloneMetadata clone = find_clone(states, clone_id);
  if (commands::exists_following_links(target_path)) {
    throw CommandError("Target path already exists: " + target_path);
  }
  const std::string target = absolute_target(target_path);
  // A commit that reads as an option would be taken as one by git.
  if (clone.git_commit.empty() || clone.git_commit.front() == '-') {
    throw CommandError("Git checkout failed: '" + clone.git_commit + "' is not a commit");
  }

  const fs::path temp = make_temp_clone_dir();
  // Answers the error instead of throwing it, so the `throw` stays visible at each call; the
  // folder is already gone when the error leaves.
  auto fail = [&](const std::string& text) -> CommandError {
    remove_temp_clone_dir(temp);
    return CommandError(text);
  };
  try {
    // The "--" ends git's options, so a URL that starts with a dash is not taken as one. Git
    // clones into an existing folder only if it is empty, as a fresh one from make_temp_clone_dir
    // is. No depth is given, so older commits are fetched as well.
    const GitOutput cloned = run_git_transfer(
        temp.parent_path().string(), {"clone", "--quiet", "--", clone.git_url, temp.string()});
    if (!cloned.succeeded()) {
      throw fail("Git clone failed: " + tamsork_db::utf8::lossy(cloned.standard_error));
    }
  } catch (const GitStartError& e) {
    throw fail("Failed to clone repository: " + e.cause());
  }
  // Has its own try block so that a git that fails to start is reported for this step and not as a
  // failed clone.
  try {
    const GitOutput checked_out =
        run_git_command(temp.string(), {"checkout", "--quiet", clone.git_commit});
    if (!checked_out.succeeded()) {
      throw fail("Git checkout failed: " + tamsork_db::utf8::lossy(checked_out.standard_error));
    }
  } catch (const GitStartError& e) {
    throw fail("Failed to checkout commit: " + e.cause());
  }
  std::error_code error;
  // Made ahead of the copy so that an unusable target gets its own error text.
  fs::create_directories(target, error);
  if (error) throw fail("Failed to create target directory: " + os_cause(error.value()));
  if (auto failure = copy_dir_excluding(temp, target, {".git"})) {
    throw fail("Failed to copy files: " + *failure);
  }
  // Comes before the registration, so a database error leaves no temporary clone behind.
  remove_temp_clone_dir(temp);

  // Comes last, so a notebook is registered only once its files have been copied completely.
  if (register_project) {
    commands::db_operation(states, "register notebook in database", [&](tamsork_db::Connection& c) {
      tamsork_db::insert_new_notebook(
          c,
          {default_notebook_title(project_title, target), target_path,
           std::string(tamsork_db::kDefaultNotebookRootName), "Created from clone: " + clone.name});
    });
  }
  return "Notebook created successfully at: " + target_path;
}

}  // namespace tamsork::core
