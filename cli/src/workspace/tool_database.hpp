#pragma once

// Opening the workspace database from the tool, once per run, with what every later
// resolution step needs: the notebooks and the notebook that the linked repository holding
// the working folder picks. Also the tool's three path operations.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "args/command.hpp"
#include "tamsork_db/command_reads.hpp"
#include "tamsork_db/connection.hpp"

namespace tamsork::cli::workspace {

using tamsork_db::reads::NotebookSummary;

// The opened workspace of one run.
struct ToolDatabase {
  std::vector<NotebookSummary> notebooks;         // most recently updated first
  std::string working_folder;                     // --cwd as given, else the current folder
  std::optional<std::string> linked_notebook_id;  // only looked for without --notebook
  std::optional<std::string> notebook_option;     // --notebook, only when not blank
  tamsork_db::Connection connection;
  // The working folder as the file system names it, when working_folder cannot: a current
  // folder whose name is not UTF-8 (working_folder shows it with U+FFFD). Empty otherwise.
  std::string working_folder_path = {};
};

// Finds the database (--db, else $HOME/.tamsork/tamsork.db), refuses a missing one with the
// message "Tamsork database not found: <path>" (nothing is created), backs it up when an
// upgrade is due, migrates it, stamps its version and loads the notebooks and the linked
// notebook. Throws CliError: Message for a missing file, Database for the database layer.
// `guess_linked_notebook` false: no linked notebook is looked for (a command that names no
// notebook, such as list-notebooks, spends nothing on resolving every repository path).
ToolDatabase open_tool_database(const Global& global, bool guess_linked_notebook = true);

// "~" or "~/…" joined to HOME; every other text unchanged. Without HOME the rest alone.
std::string expand_tilde(std::string_view path);

// The absolute, symlink-resolved form in which the working folder and linked repositories are
// compared; the part that does not exist yet is kept as written under its resolved ancestor.
std::string normalize_path(std::string_view path);

// normalize_path for many paths: each folder is resolved once, and a path under a folder known
// to be missing is not looked up again, so that a workspace's many repository links under a
// few folders cost a few lookups instead of one per name of every path.
class PathNormalizer {
 public:
  std::string normalize(std::string_view path);

 private:
  // The resolved form of an absolute path; none when it does not exist (or cannot be resolved).
  std::optional<std::string> canonical(const std::string& path);

  // Looked up by views of the paths' leading parts, so a look needs no copy.
  struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::optional<std::string>, ViewHash, std::equal_to<>> resolved_;
};

// The comparison form of a path: "\" as "/", no trailing "/", Unicode lower case; "/" for
// nothing.
std::string tool_path_key(std::string_view path);

}  // namespace tamsork::cli::workspace
