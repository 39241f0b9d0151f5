#pragma once

// Keeping the links of a notebook's contexts pointing at real files: following a rename, move
// or deletion made through the application, and mending links broken behind its back. Paths
// handed in are full paths on disk; they are compared with the stored links in the stored
// (notebook-relative) form, by path key.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/context_details.hpp"
#include "tamsork_db/entities/context_content.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_notebook/notebook_scan.hpp"

namespace tamsork_db {

// How a changed path is matched: a folder takes everything beneath it along.
enum class PathKind { file, folder };

// Only the exact text "folder" selects folder handling; every other text is a file.
PathKind parse_path_kind(std::string_view text);

// After `old_path` became `new_path`: the explicit file links, the linked folders (folder
// handling only) and the last open documents of every context of the notebook follow, in one
// transaction. A folder link that would then name a folder its context already links is
// dropped. Throws get_notebook's error, or the failed statement's (for example when a context
// already links the new file path); then nothing is changed.
void rewrite_context_paths(Connection& connection, std::string_view notebook_id,
                           std::string_view old_path, std::string_view new_path, PathKind kind);

// After `path` was deleted: the links at it (or within it, with folder handling) are removed
// and the last open documents there cleared, in one transaction.
void clean_context_paths(Connection& connection, std::string_view notebook_id,
                         std::string_view path, PathKind kind);

// Points one explicit file link of the context at `new_path` (anything existing on disk, a
// folder too), keeping its id, position and creation time. Errors: RecordNotFound "Document
// not found: <id>"; custom "Document does not belong to this context", "Only explicit file
// links can be repaired", "File does not exist: <path>"; RecordNotFound "Context not found:
// <id>"; get_notebook's; the update's (the unique index when the context already links the
// new path). Nothing is written on any error.
ContextDocument repair_context_file_link(Connection& connection, std::string_view context_id,
                                         std::string_view document_id, std::string_view new_path);

// Points the context's linked folder `old_folder_path` at `new_folder_path`, an existing
// directory; when the context linked both, the old row remains under the new path. Equal
// stored forms change nothing. Errors: custom "Not a directory: <path>", RecordNotFound
// "Context not found: <id>", get_notebook's, custom "Folder is not linked to this context:
// <old path>" when no link has the old stored path (nothing is changed then).
void repair_context_folder_link(Connection& connection, std::string_view context_id,
                                std::string_view old_folder_path, std::string_view new_folder_path);

// What a reconcile found and did.
struct ContextLinkReconcileReport {
  std::int64_t repaired_files = 0;
  std::int64_t missing_files = 0;
  std::int64_t missing_folders = 0;

  friend bool operator==(const ContextLinkReconcileReport&,
                         const ContextLinkReconcileReport&) = default;
};

// {"repairedFiles", "missingFiles", "missingFolders"}.
JsonObject serialize_reconcile_report(const ContextLinkReconcileReport& report);

// Checks the context's explicit file links and linked folders against `scan`, a walk of its
// notebook folder (see load_context_details_target for the context and folder). A missing file
// link whose file name names exactly one other file of the notebook is re-pointed there when
// `apply_safe_repairs`; every other missing link is counted. Repairs made before a failing one
// stay. Writes nothing without `apply_safe_repairs`.
ContextLinkReconcileReport reconcile_context_links_with_scan(
    Connection& connection, const ContextDetailsTarget& target,
    const tamsork_notebook::NotebookScan& scan, bool apply_safe_repairs);

// The whole reconcile with the walk on the calling thread.
ContextLinkReconcileReport reconcile_context_links(Connection& connection,
                                                   std::string_view context_id,
                                                   bool apply_safe_repairs);

}  // namespace tamsork_db
