#pragma once

// Everything the context view shows of one context, read in one call: its row, documents,
// notes, note lists, linked folders and tasks, with a health finding for every explicit file
// link and linked folder that is not where the database says it is. Also the reads of a
// context's documents that the details are built from. Nothing here writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/context_records.hpp"
#include "tamsork_db/entities/context_content.hpp"
#include "tamsork_db/entities/session_context.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/session_context_task_operations.hpp"
#include "tamsork_notebook/notebook_scan.hpp"

namespace tamsork_db {

// Documents ---------------------------------------------------------------------------------

// The document as sent for a stored link: the row with its file and source paths resolved
// against the notebook, and no issue.
ContextDocument context_document_from_model(ContextDocumentRow row, const NotebookRef& notebook);

// The linked folders without those inside another: ordered by depth of the path key, then
// created_at, then key, a folder is kept unless it lies within one kept before it; the kept
// ones are returned by created_at, then key.
std::vector<ResolvedLinkedFolder> drop_nested_folders(std::vector<ResolvedLinkedFolder> folders);

// One document for every file below `folder_path` (absolute), sorted by path key: link type
// "folder_member", the folder as source path, both times `time`, positions counting from
// `first_position`. A path that is not a directory gives none.
std::vector<ContextDocument> list_folder_member_documents(std::string_view context_id,
                                                          const std::string& folder_path,
                                                          std::int64_t time,
                                                          std::int32_t first_position);

// The context's explicit file links that no kept linked folder covers (by order_index), then
// the files of each kept folder; paths absolute, no issues. The caller has found the context.
std::vector<ContextDocument> list_context_documents(Connection& connection,
                                                    std::string_view context_id,
                                                    const NotebookRef& notebook);

// The same listing in two steps, so that a caller can give the connection back before the disk
// is walked: the reads, then the walk of the kept folders, which never fails and touches no
// database.
struct ContextDocumentsPlan {
  std::string context_id;
  std::vector<ContextDocument> explicit_documents;  // not covered by a kept folder
  std::vector<ResolvedLinkedFolder> folders;        // drop_nested_folders' answer
};
ContextDocumentsPlan plan_context_documents(Connection& connection, std::string_view context_id,
                                            const NotebookRef& notebook);
std::vector<ContextDocument> list_planned_documents(ContextDocumentsPlan plan);

// Details -----------------------------------------------------------------------------------

// The health finding of a document or linked folder.
using LinkIssue = ContextDocumentIssue;

struct LinkedFolderDetail {
  std::string id;
  std::string folder_path;  // absolute
  std::int64_t created_at = 0;
  std::optional<LinkIssue> issue;
};

// The details as sent, fields in the order of their JSON keys.
struct ContextDetails {
  std::string id;
  std::string project_id;
  std::string name;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> retro;
  std::string status;
  std::optional<std::int32_t> tab_order;
  std::optional<std::string> view;
  std::optional<std::string> last_open_doc_path;  // absolute
  std::vector<ContextDocument> documents;
  std::vector<ContextNote> notes;
  std::vector<ContextNoteList> lists;
  std::vector<std::string> linked_folder_paths;
  std::vector<LinkedFolderDetail> linked_folders;
  std::vector<ContextTask> tasks;
};

// A context and the folder of its notebook, looked up before the notebook is walked.
struct ContextDetailsTarget {
  SessionContextRow row;
  NotebookRef notebook;
  std::string notebook_folder;
};

// The context's row (RecordNotFound "Context not found: <id>" when missing) and its notebook
// (get_notebook's error when missing).
ContextDetailsTarget load_context_details_target(Connection& connection,
                                                 std::string_view context_id);

// Whether a linked file (folder) is where its link says. Inside `notebook_folder` the answer
// is the scan's; a link outside it, which the walk never meets, is checked on the disk itself,
// so that a link to a file of the repository or of another place is not taken for a lost one.
bool linked_file_present(const tamsork_notebook::NotebookScan& scan,
                         std::string_view notebook_folder, std::string_view path);
bool linked_folder_present(const tamsork_notebook::NotebookScan& scan,
                           std::string_view notebook_folder, std::string_view path);

// The custom error "Failed to scan notebook: <cause>" for a walk that did not complete.
Error notebook_scan_failed(std::string_view cause);

// The rest of the details, read after the walk: documents with their findings against `scan`,
// notes, note lists, linked folders with theirs, tasks. Each read's error passes unchanged.
ContextDetails collect_context_details(Connection& connection, ContextDetailsTarget target,
                                       const tamsork_notebook::NotebookScan& scan);

// The whole operation with the walk on the calling thread: load_context_details_target, the
// scan (a failure is notebook_scan_failed), collect_context_details.
ContextDetails get_context_details(Connection& connection, std::string_view context_id);

// `id`, `folderPath`, `createdAt`, then `issue` only when there is one.
JsonObject serialize_linked_folder_detail(const LinkedFolderDetail& folder);
// The 18 keys of the details, every one always present.
JsonObject serialize_context_details(const ContextDetails& details);

}  // namespace tamsork_db
