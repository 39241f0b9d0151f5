#include "write/ops/create_context.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "cli_error.hpp"
#include "tamsork_db/context_folders.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "write/lines.hpp"

namespace tamsork::cli::write {
namespace {

using tamsork_db::HomeFolderChoice;

// The home folder the flags ask for; the first of --no-folder, --root and a non-blank --folder
// wins. A folder text starting with "/" (after "~" is expanded) is taken where it points; any
// other text lies inside the notebook, and the library refuses one that climbs out of it or
// names a drive, which this system cannot reach.
HomeFolderChoice home_folder_choice(const CreateContext& command) {
  if (command.no_folder) return HomeFolderChoice::none();
  if (command.root) return HomeFolderChoice::notebook_root();
  if (command.folder) {
    const std::string_view trimmed = tamsork_notebook::text::trim(*command.folder);
    if (!trimmed.empty()) {
      std::string path = tamsork_db::utf8::lossy(workspace::expand_tilde(trimmed));
      if (path.starts_with('/')) return HomeFolderChoice::at_path(std::move(path));
      return HomeFolderChoice::within(std::move(path));
    }
  }
  return HomeFolderChoice::default_folder();
}

// " (no linked folder)", " linked to the notebook root" or " with folder <relative>/".
std::string folder_part(const workspace::NotebookSummary& notebook,
                        const std::optional<std::string>& linked_folder) {
  if (!linked_folder) return " (no linked folder)";
  const std::string relative = tamsork_db::notebook_relative_path(
      notebook.path, notebook.notebook_root_name, *linked_folder);
  if (relative == ".") return " linked to the notebook root";
  return " with folder " + relative + "/";
}

}  // namespace

std::string apply_create_context(tamsork_db::Transaction& transaction, workspace::ToolDatabase&,
                                 const workspace::NotebookSummary& notebook,
                                 const CreateContext& command) {
  const HomeFolderChoice home = home_folder_choice(command);
  const std::string name = tamsork_notebook::text::trimmed(command.name);
  if (name.empty()) throw CliError{CliError::Kind::Message, "Context name cannot be empty"};
  const std::optional<std::string> description =
      tamsork_notebook::text::trimmed_or_none(command.description);

  const tamsork_db::CreateContextWithFolderResult result = db_step([&] {
    return tamsork_db::create_context_with_home_folder(transaction.connection(), notebook.id, name,
                                                       description, command.kind, home);
  });

  std::string text = "Created context '" + result.context.name + "'";
  if (result.context.kind) text += " as " + *result.context.kind;
  text += " in " + notebook.name + folder_part(notebook, result.linked_folder) + "\n";
  if (!result.starting_folders.empty()) {
    text += "Starting folders: ";
    for (std::size_t i = 0; i < result.starting_folders.size(); ++i) {
      if (i > 0) text += ", ";
      text += result.starting_folders[i] + "/";
    }
    text += "\n";
  }
  for (const std::string& warning : result.warnings) text += warning + "\n";
  return text;
}

}  // namespace tamsork::cli::write
