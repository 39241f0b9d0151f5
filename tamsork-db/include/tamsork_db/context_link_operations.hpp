#pragma once

// The files and folders linked to a context: listing them, linking a file, ordering the file
// links, unlinking, listing one linked folder again, and the notebook-wide views of which
// contexts claim which paths and what a change of one path would touch. Every operation takes
// the connection first. Stored link paths are in notebook-relative form; paths sent back are
// absolute.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/context_details.hpp"
#include "tamsork_db/context_records.hpp"
#include "tamsork_db/entities/context_content.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// Listing -----------------------------------------------------------------------------------

// The context's documents as list_context_documents gives them. RecordNotFound "Context not
// found: <id>", or get_notebook's error for a context whose notebook is gone.
std::vector<ContextDocument> get_context_documents(Connection& connection,
                                                   std::string_view context_id);

// The reads of get_context_documents (with its errors), for list_planned_documents to walk
// after the connection is given back.
ContextDocumentsPlan plan_context_documents(Connection& connection, std::string_view context_id);

// Linking and ordering ------------------------------------------------------------------------

// Links `file_path` (anything that exists there, links followed; a folder too) as an explicit
// file link placed after the context's other file links, and answers it. A path already linked
// by its stored text answers the existing row and writes nothing. The look-up, the next
// position and the insert share one Transaction. Errors: RecordNotFound "Context not found:
// <id>", "Notebook not found: <id>", the custom error "File does not exist: <path>", or a
// failed statement's; none writes anything.
ContextDocument link_file_to_context(Connection& connection, std::string_view context_id,
                                     std::string_view file_path);

// Gives the named documents the positions 0, 1, … in list order, with one updated_at. Each id
// must be an explicit file link of the context: RecordNotFound "Document not found: <id>", the
// custom errors "Document does not belong to this map" and "Only explicit file links can be
// reordered". A failure keeps the positions written before it.
void reorder_context_documents(Connection& connection, std::string_view context_id,
                               const std::vector<std::string>& document_ids_in_order);

// Unlinking and refreshing ------------------------------------------------------------------

// Deletes one explicit file link; the others keep their positions. RecordNotFound "Document
// not found: <id>", the custom errors "Document does not belong to this map" and "Only explicit
// file links can be unlinked directly"; a refusal deletes nothing.
void unlink_file_from_context(Connection& connection, std::string_view context_id,
                              std::string_view document_id);

// Removes the linked folder whose stored text equals the notebook-relative form of
// `source_path`, with the legacy member rows of that folder, in one Transaction. A folder that
// is not linked is no error. File links inside the folder stay. Errors: RecordNotFound "Context
// not found: <id>", "Notebook not found: <id>", or a failed statement's.
void unlink_folder_from_context(Connection& connection, std::string_view context_id,
                                std::string_view source_path);

// The folder named by `source_path` (absolute or notebook-relative) as the context's member
// documents, positions from 0, dated with the folder link's created_at, or the current time
// when the context does not link it. Writes nothing. A folder missing on disk gives no
// documents. Errors: those of unlink_folder_from_context.
std::vector<ContextDocument> refresh_context_folder_links(Connection& connection,
                                                          std::string_view context_id,
                                                          std::string_view source_path);

// The refresh in two steps, like the listing: the reads, which log the refresh under
// "tamsork_db::context_operations", then the disk walk, which warns "Context folder not found:
// <path>" for a folder that is not there.
struct FolderRefreshTarget {
  std::string context_id;
  std::string folder_path;  // absolute, valid UTF-8
  std::int64_t dated = 0;   // the folder link's created_at, or the time of the reads
};
FolderRefreshTarget load_folder_refresh_target(Connection& connection, std::string_view context_id,
                                               std::string_view source_path);
std::vector<ContextDocument> list_refreshed_folder(const FolderRefreshTarget& target);

// Path claims and impact --------------------------------------------------------------------

// One stored link of a context of the notebook: a file link ("file") or a linked folder
// ("folder"), with the path as stored.
struct ContextPathClaim {
  std::string context_id;
  std::string context_name;
  std::string context_status;
  std::string path;
  std::string path_kind;

  friend bool operator==(const ContextPathClaim&, const ContextPathClaim&) = default;
};

// Every document row (of any link type), then every linked-folder row, of the notebook's
// contexts of every status, unsorted and not merged. An unknown notebook has no contexts and so
// no claims. At most three statements (the id lists split only past SQLite's variable limit).
std::vector<ContextPathClaim> get_project_context_path_claims(Connection& connection,
                                                              std::string_view project_id);

// How many of a context's links lie at a path.
struct ContextPathImpact {
  std::string context_id;
  std::string context_name;
  std::int64_t explicit_file_count = 0;
  std::int64_t linked_folder_count = 0;
  std::int64_t last_open_doc_count = 0;

  friend bool operator==(const ContextPathImpact&, const ContextPathImpact&) = default;
};

// For each context of the notebook that has a match, the number of its explicit file links,
// its linked folders and its last open document (0 or 1) at `path` (absolute or
// notebook-relative). `path_kind` "folder" (exactly) counts everything at or below the path;
// any other text counts the file links and the last open document equal to it by path key.
// Sorted by context name, byte-wise. "Notebook not found: <id>" for an unknown notebook. At
// most four statements, counted in one pass.
std::vector<ContextPathImpact> get_context_path_impact(Connection& connection,
                                                       std::string_view project_id,
                                                       std::string_view path,
                                                       std::string_view path_kind);

// `contextId`, `contextName`, `contextStatus`, `path`, `pathKind`.
JsonObject serialize_context_path_claim(const ContextPathClaim& claim);
// `contextId`, `contextName`, `explicitFileCount`, `linkedFolderCount`, `lastOpenDocCount`.
JsonObject serialize_context_path_impact(const ContextPathImpact& impact);

}  // namespace tamsork_db
