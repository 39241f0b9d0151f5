#pragma once

// Where a notebook lives, and the rules that turn its stored notebook-relative paths into
// full paths and back. The rules work on UTF-8 texts and never touch the file system, except
// detect_notebook_root_name.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/project.hpp"

namespace tamsork_db {

inline constexpr std::string_view kDefaultNotebookRootName = ".tamsork";
// The folder name that stands for the project folder itself.
inline constexpr std::string_view kProjectFolderRootName = ".";
inline constexpr std::size_t kMaxNotebookFolderNameBytes = 64;

struct NotebookRef {
  std::string id;
  std::string path;                // the project folder, as stored
  std::string notebook_root_name;  // normalised; "." is the project folder itself

  friend bool operator==(const NotebookRef&, const NotebookRef&) = default;
};

NotebookRef notebook_ref_from_project(const Project& project);

// Every notebook, in the table's natural order.
std::vector<NotebookRef> list_notebooks(Connection& connection);
// Throws Error(custom) "Notebook not found: <id>" when no row has the id.
NotebookRef get_notebook(Connection& connection, std::string_view id);
// The first notebook whose stored path equals `path` byte for byte.
std::optional<NotebookRef> find_notebook_by_path(Connection& connection, std::string_view path);

// Trimmed; empty becomes ".tamsork".
std::string normalize_notebook_root_name(std::string_view name);
// The full path of the notebook folder.
std::string notebook_dir(std::string_view project_path, std::string_view name);
// ".tamsork" when that folder exists in the project folder (links followed), else ".".
std::string detect_notebook_root_name(std::string_view project_path);
// A text that starts with "/" or a drive such as "C:/" (after trimming).
bool is_absolute_path_text(std::string_view path);
// The full path of a stored path: absolute texts as they are, others inside the notebook.
std::string resolve_notebook_path(std::string_view project_path, std::string_view name,
                                  std::string_view stored_path);
// Backslashes become "/", trailing "/" are removed.
std::string normalize_path_separators(std::string_view path);
// A project folder as it is stored on registration: repeated "/" made one, "." components
// dropped, no trailing "/" (the root stays "/"; "./" alone is "."). ".." and symbolic links are
// kept, since only the disk knows where they lead.
std::string normalize_project_path(std::string_view path);
// `path` relative to the notebook folder ("." for the folder itself). A path outside the
// notebook folder keeps its full form, so that it always reads back as the same file.
std::string notebook_relative_path(std::string_view project_path, std::string_view name,
                                   std::string_view path);

// A refused notebook folder name; what() is the message to show.
class NotebookFolderNameError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// The trimmed name, or NotebookFolderNameError with the reason.
std::string validate_notebook_folder_name(std::string_view name);

}  // namespace tamsork_db
