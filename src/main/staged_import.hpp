#pragma once

#include <filesystem>

namespace tamsork {

// Puts a staged workspace file (`pending-import.db` in the data folder) in place of the
// workspace database before it is opened, once SQLite's integrity check has found it whole; a
// damaged one is moved aside ("pending-import.db.damaged-<time>") with the report of its
// staging removed, and the workspace stays. The database is replaced whole or not at all: a
// copy goes to a temporary file beside it and is renamed into place. The old database's side
// files are removed only once it has been replaced, and a staged file that cannot be removed
// afterwards is moved aside, so an import is never applied twice. Logs what happened.
void apply_staged_workspace_import(const std::filesystem::path& data_folder);

}  // namespace tamsork
