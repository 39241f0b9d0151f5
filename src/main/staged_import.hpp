#pragma once

#include <filesystem>

namespace tamsork {

// Applies a staged workspace file (`pending-import.db` in the data folder) before the workspace
// is opened: written into the workspace database through SQLite, under the write lock that
// every program honours, after a backup of its last commit taken under the same lock, once the
// staged file passes the check a staging makes (SQLite finds it whole, it is a workspace of a
// format and schema this build reads). Programs that write the workspace meanwhile wait for the
// lock; none of their writes is lost, and none lands in a file that stopped being the
// workspace. Anything else at that name (not a file, damaged, not a workspace, newer) is moved
// aside ("pending-import.db.damaged-<time>", "….not-a-workspace-<time>", "….newer-format-<time>");
// a file that could not be read this time (a permission, an I/O or memory error, the lock held
// too long) stays staged for the next start. Either way the workspace stays, and the import
// report says what became of the import and where its file lies, for the page to tell the
// person. The workspace records which staged file it took, so an import is never applied twice.
// Only a workspace SQLite cannot read at all (damaged) is replaced as a file, after a backup of
// its bytes: no program can write it. Leftovers of killed stagings are swept first. Logs what
// happened.
void apply_staged_workspace_import(const std::filesystem::path& data_folder);

}  // namespace tamsork
