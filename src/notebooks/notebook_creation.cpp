/*
 * Turns a target path and a list of source files into a project on disk and a notebook row in the
 * database. create_new_project settles the notebook folder name first, then makes the two folders,
 * copies the sources one by one and inserts the row last. Nothing is undone on failure, so this
 * order decides what a failed run leaves behind.
 */
#include "notebooks/notebook_creation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/command.hpp"
#include "base/database_access.hpp"
#include "base/file_system.hpp"
#include "tamsork_db/notebook_creation.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using commands::CommandError;

std::string error_cause(const std::error_code& error) {
  return system::os_error_cause(error.value());
}

// The notebook folder name of a new notebook: ".tamsork" unless another is asked for.
std::string new_notebook_root_name(const std::optional<std::string>& requested) {
  if (!requested) return std::string(tamsork_db::kDefaultNotebookRootName);
  // The trimmed copy only picks the case: " . " gives "." and "  " gives the default name. Any
  // other text goes to the validator untrimmed, and the validator's answer is the name used.
  const std::string trimmed = tamsork_notebook::text::trimmed(*requested);
  if (trimmed == ".") return ".";
  if (trimmed.empty()) return std::string(tamsork_db::kDefaultNotebookRootName);
  try {
    return tamsork_db::validate_notebook_folder_name(*requested);
  } catch (const tamsork_db::NotebookFolderNameError& e) {
    throw CommandError(e.what());
  }
}

void create_folder(const std::string& folder) {
  std::error_code error;
  // An existing folder is no error here. The second call in create_new_project needs that when the
  // root name is "." and both folders are the same one.
  fs::create_directories(folder, error);
  if (error) throw CommandError("Failed to create the notebook folder: " + error_cause(error));
}

}  // namespace

std::string default_notebook_title(const std::optional<std::string>& title,
                                   std::string_view target) {
  if (title) return *title;
  const std::optional<std::string> name = commands::last_name(target);
  if (name && tamsork_db::utf8::is_valid(*name)) return *name;
  return "New Project";
}

std::string absolute_target(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code error;
  const fs::path working = fs::current_path(error);
  if (error) throw CommandError("Failed to get current directory: " + error_cause(error));
  // The result isn't normalised, so ".." stays in it. With "/home/u" as the working folder,
  // "notes" gives "/home/u/notes".
  return (working / path).string();
}

std::string create_new_project(commands::SharedStates& states, const std::string& target_path,
                               const std::string& title,
                               const std::vector<std::pair<std::string, std::string>>& sources,
                               const std::optional<std::string>& notebook_root_name) {
  // A dangling link counts too: creating folders through it would fail half-way.
  if (commands::entry_at(target_path)) {
    throw CommandError("Target path already exists: " + target_path);
  }
  // Settled before any folder is made, so a refused name leaves nothing on disk.
  const std::string root_name = new_notebook_root_name(notebook_root_name);
  const std::string project_folder = absolute_target(target_path);
  create_folder(project_folder);
  const std::string notebook_folder = tamsork_db::notebook_dir(project_folder, root_name);
  create_folder(notebook_folder);

  for (const auto& [source, unused] : sources) {
    (void)unused;
    // Links are followed here, unlike in the target test above, so a dangling source link counts
    // as missing and is skipped with the warning.
    if (!commands::exists_following_links(source)) {
      std::fprintf(stderr, "Warning: Source file does not exist: %s\n", source.c_str());
      continue;
    }
    const std::optional<std::string> name = commands::last_name(source);
    if (!name || !tamsork_db::utf8::is_valid(*name)) {
      throw CommandError("Invalid source file name: " + source);
    }
    std::string cause;
    const std::optional<std::string> text = system::read_utf8_file(source, cause);
    if (!text) throw CommandError("Failed to read source file " + source + ": " + cause);
    const std::string target_file = system::join_path_text(notebook_folder, *name);
    if (const int error = system::replace_file_contents(target_file, *text); error != 0) {
      throw CommandError("Failed to write target file " + target_file + ": " +
                         system::os_error_cause(error));
    }
  }

  // The row comes last, so a notebook is registered only once its folders exist and each source
  // has been copied or skipped.
  commands::db_operation(states, "save the notebook", [&](tamsork_db::Connection& c) {
    tamsork_db::insert_new_notebook(c, {title, target_path, root_name, std::nullopt});
  });
  return target_path;
}

}  // namespace tamsork::core
