#pragma once

#include <filesystem>

namespace tamsork {

// Puts a staged workspace file (`pending-import.db` in the data folder) in place of the
// workspace database before it is opened, once it passes the check a staging makes (SQLite
// finds it whole, it is a workspace of a format this build reads) and the database it replaces
// is backed up. Anything else at that name (not a file, damaged, not a workspace) is moved
// aside ("pending-import.db.damaged-<time>", "….not-a-workspace-<time>"); a file that could not
// be read this time (an I/O or memory error) stays staged for the next start. Either way the
// workspace stays, and the import report says what became of the import and where its file
// lies, for the page to tell the person. The database is replaced whole or not at all, and a
// staged file that cannot be removed afterwards is moved aside, so an import is never applied
// twice. Leftovers of killed stagings are swept first. Logs what happened.
void apply_staged_workspace_import(const std::filesystem::path& data_folder);

}  // namespace tamsork
