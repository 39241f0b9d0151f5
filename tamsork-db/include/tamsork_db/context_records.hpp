#pragma once

// How a context reaches the user interface: its notes with the list of each, its linked paths,
// and the assembly of the whole record from its stored row. All of it only reads.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/session_context.hpp"
#include "tamsork_db/notebook_paths.hpp"

namespace tamsork_db {

// The note as sent: the row's fields with the note type made canonical, and its list.
ContextNote note_record_from_model(ContextNoteRow row, std::optional<std::string> list_id);

// Note id → list id for the notes of a context, each note with its earliest membership among
// the lists of that same context.
std::map<std::string, std::string> context_note_list_memberships(Connection& connection,
                                                                 std::string_view context_id);

// The same for several contexts in one query (split only past the variable limit): context id
// → its map; a context without memberships has no entry.
std::map<std::string, std::map<std::string, std::string>> context_note_list_memberships_of(
    Connection& connection, const std::vector<std::string>& context_ids);

// A context's notes by order_index (NULL first), each with its list; two queries in all.
std::vector<ContextNote> list_context_notes(Connection& connection, std::string_view context_id);

// The context as sent, from its row, notes and linked paths.
SessionContext session_context_from_model(SessionContextRow row, std::vector<ContextNote> notes,
                                          std::vector<LinkedPath> linked_paths);

// One linked folder of a context with its path resolved.
struct ResolvedLinkedFolder {
  std::string id;
  std::string folder_path;  // absolute
  std::int64_t created_at = 0;

  friend bool operator==(const ResolvedLinkedFolder&, const ResolvedLinkedFolder&) = default;
};

// A context's linked folders, oldest first; of rows naming one folder (by path key) only the
// earliest.
std::vector<ResolvedLinkedFolder> list_linked_folder_paths(Connection& connection,
                                                           const NotebookRef& notebook,
                                                           std::string_view context_id);

// The rules of the two reads below over rows already read, so that a listing of many contexts
// can read all their rows at once. `folder_rows` come oldest first, `file_rows` (links of type
// "file") by order_index; the folder earliest by path key wins, folders come before files, and
// a file within any linked folder is left out.
std::vector<ResolvedLinkedFolder> resolve_linked_folders(const NotebookRef& notebook,
                                                         std::vector<ContextLinkedFolder> rows);
std::vector<LinkedPath> linked_paths_from_rows(const NotebookRef& notebook,
                                               std::vector<ContextLinkedFolder> folder_rows,
                                               const std::vector<ContextDocumentRow>& file_rows);

// The context's linked folders, then its file links that no linked folder covers.
std::vector<LinkedPath> build_linked_paths(Connection& connection, const NotebookRef& notebook,
                                           std::string_view context_id);

// The context as sent, built from its stored row: the notebook is looked up, then its notes,
// then its linked paths. Each step's error passes unchanged.
SessionContext assemble_session_context(Connection& connection, SessionContextRow row);

// Reads the stored row of a context; RecordNotFound "Context not found: <id>" when missing.
SessionContextRow get_context_row(Connection& connection, std::string_view context_id);

}  // namespace tamsork_db
