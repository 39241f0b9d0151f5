/*
 * Builds a complete session context from its database row by reading its notes, linked folders and
 * linked files and joining them into one record. Control runs from assemble_session_context, which
 * needs the notebook first because stored paths are resolved against it. Notes are paired with
 * their list through a membership map loaded beforehand, and folders are resolved before files
 * because a file inside a linked folder is not listed again. The row-to-record steps take their
 * input by value and move it on.
 */
#include "tamsork_db/context_records.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/note_types.hpp"
#include "tamsork_db/path_keys.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {

// The type is worked out before the row is moved: written inside the call, it could read a row
// already moved from, since argument order is unspecified. A stored "Insight" ends up as "memory".
ContextNote note_record_from_model(ContextNoteRow row, std::optional<std::string> list_id) {
  std::string type = canonical_note_type(row.note_type);
  return make_context_note(std::move(row), std::move(list_id), std::move(type));
}

namespace {

// Rethrows a failed column read with the column's name in front, for example "Invalid note list
// membership note_id: ...", so one bad row fails the whole membership read.
std::string membership_column(const Row& row, std::string_view column) {
  try {
    return entities::try_get_string(row, column);
  } catch (const Error& e) {
    throw Error::custom("Invalid note list membership " + std::string(column) + ": " + e.message());
  }
}

// The text stops right before the comparison, so one caller can append "= ?" and the other "IN "
// with a list of ids. The selected context_id is what the several-context read groups by.
constexpr std::string_view kMembershipsHead =
    "SELECT ln.note_id, ln.list_id, nl.context_id FROM session_context_list_notes ln "
    "INNER JOIN session_context_note_lists nl ON nl.id = ln.list_id WHERE nl.context_id ";
// Putting a note's oldest membership first decides which list wins, because both readers keep the
// first row they meet for a note.
constexpr std::string_view kMembershipsOrder = " ORDER BY ln.note_id ASC, ln.created_at ASC";

}  // namespace

std::map<std::string, std::string> context_note_list_memberships(Connection& connection,
                                                                 std::string_view context_id) {
  Statement statement =
      connection.prepare(std::string(kMembershipsHead) + "= ?" + std::string(kMembershipsOrder));
  statement.bind(1, context_id);
  std::map<std::string, std::string> memberships;
  while (statement.step()) {
    std::string note_id = membership_column(statement.row(), "note_id");
    std::string list_id = membership_column(statement.row(), "list_id");
    // try_emplace leaves an existing entry alone, so a note in two lists, joined at 5 and at 9,
    // reports the list joined at 5. Plain assignment would report the newest one instead.
    memberships.try_emplace(std::move(note_id), std::move(list_id));
  }
  return memberships;
}

// Does the work of the single-context read for many contexts with one query per slice of ids. A
// context without memberships gets no key in the result, because inner maps are created when a
// first row arrives.
std::map<std::string, std::map<std::string, std::string>> context_note_list_memberships_of(
    Connection& connection, const std::vector<std::string>& context_ids) {
  std::map<std::string, std::map<std::string, std::string>> by_context;
  // A context's rows all come from one slice, in the order the single-context read gives them.
  for_each_id_slice(connection, std::string(kMembershipsHead) + "IN ", kMembershipsOrder, 0,
                    context_ids, [&](Statement& statement, int) {
                      while (statement.step()) {
                        std::string note_id = membership_column(statement.row(), "note_id");
                        std::string list_id = membership_column(statement.row(), "list_id");
                        by_context[statement.row().text("context_id")].try_emplace(
                            std::move(note_id), std::move(list_id));
                      }
                    });
  return by_context;
}

// Loads the memberships once and looks each note up in memory, which avoids a query per note.
// Notes come back in order_index order.
std::vector<ContextNote> list_context_notes(Connection& connection, std::string_view context_id) {
  std::map<std::string, std::string> memberships =
      context_note_list_memberships(connection, context_id);
  Statement statement =
      connection.prepare(entities::select_all_sql<ContextNoteRow>() +
                         " WHERE \"context_id\" = ? ORDER BY \"order_index\" ASC");
  statement.bind(1, context_id);
  std::vector<ContextNote> notes;
  while (statement.step()) {
    ContextNoteRow row = read_context_note_row(statement.row());
    std::optional<std::string> list_id;
    // The lookup reads row.id, so it has to stay ahead of the move on the next line. A note in no
    // list keeps an empty list_id.
    if (auto it = memberships.find(row.id); it != memberships.end()) list_id = it->second;
    notes.push_back(note_record_from_model(std::move(row), std::move(list_id)));
  }
  return notes;
}

SessionContext session_context_from_model(SessionContextRow row, std::vector<ContextNote> notes,
                                          std::vector<LinkedPath> linked_paths) {
  return make_session_context(std::move(row), std::move(notes), std::move(linked_paths));
}

// Resolves each folder and keeps the first row for each path key, so the order of the rows decides
// whose id and created_at survive.
std::vector<ResolvedLinkedFolder> resolve_linked_folders(const NotebookRef& notebook,
                                                         std::vector<ContextLinkedFolder> rows) {
  std::set<std::string> keys;
  std::vector<ResolvedLinkedFolder> folders;
  for (ContextLinkedFolder& row : rows) {
    std::string path = resolved_path_text(notebook, row.folder_path);
    // A true result skips the row, the opposite sense of the .second tests in
    // linked_paths_from_rows.
    if (tamsork_notebook::insert_path_key(keys, tamsork_notebook::path_key(path))) continue;
    folders.push_back({std::move(row.id), std::move(path), row.created_at});
  }
  return folders;
}

std::vector<LinkedPath> linked_paths_from_rows(const NotebookRef& notebook,
                                               std::vector<ContextLinkedFolder> folder_rows,
                                               const std::vector<ContextDocumentRow>& file_rows) {
  std::vector<LinkedPath> paths;
  // The "folder::" and "file::" prefixes keep the two kinds apart, so a folder and a file with the
  // same text can both be listed.
  std::set<std::string> seen;
  std::vector<std::string> folder_paths;
  for (ResolvedLinkedFolder& folder : resolve_linked_folders(notebook, std::move(folder_rows))) {
    // This copy is taken before the path is moved into the result, since the file loop still
    // compares against it.
    folder_paths.push_back(folder.folder_path);
    if (seen.insert("folder::" + folder.folder_path).second) {
      paths.push_back({std::move(folder.folder_path), "folder"});
    }
  }
  for (const ContextDocumentRow& row : file_rows) {
    std::string path = resolved_path_text(notebook, row.file_path);
    // With "/w/docs" linked as a folder, the file "/w/docs/a.md" is already reachable through it
    // and is left out.
    const bool covered = std::any_of(
        folder_paths.begin(), folder_paths.end(),
        [&](const std::string& folder) { return tamsork_notebook::path_is_within(path, folder); });
    if (covered) continue;
    if (seen.insert("file::" + path).second) paths.push_back({std::move(path), "file"});
  }
  return paths;
}

namespace {

// Oldest link first, so when two rows resolve to the same folder, resolve_linked_folders keeps the
// older one.
std::vector<ContextLinkedFolder> linked_folder_rows(Connection& connection,
                                                    std::string_view context_id) {
  Statement statement = connection.prepare(entities::select_all_sql<ContextLinkedFolder>() +
                                           " WHERE \"context_id\" = ? ORDER BY \"created_at\" ASC");
  statement.bind(1, context_id);
  std::vector<ContextLinkedFolder> rows;
  while (statement.step()) rows.push_back(read_linked_folder_row(statement.row()));
  return rows;
}

}  // namespace

std::vector<ResolvedLinkedFolder> list_linked_folder_paths(Connection& connection,
                                                           const NotebookRef& notebook,
                                                           std::string_view context_id) {
  return resolve_linked_folders(notebook, linked_folder_rows(connection, context_id));
}

std::vector<LinkedPath> build_linked_paths(Connection& connection, const NotebookRef& notebook,
                                           std::string_view context_id) {
  std::vector<ContextLinkedFolder> folders = linked_folder_rows(connection, context_id);
  // Folder links come from their own table, so rows of other link types in this one are filtered
  // out.
  Statement statement = connection.prepare(
      entities::select_all_sql<ContextDocumentRow>() +
      " WHERE \"context_id\" = ? AND \"link_type\" = 'file' ORDER BY \"order_index\" ASC");
  statement.bind(1, context_id);
  std::vector<ContextDocumentRow> files;
  while (statement.step()) files.push_back(read_context_document_row(statement.row()));
  return linked_paths_from_rows(notebook, std::move(folders), files);
}

SessionContext assemble_session_context(Connection& connection, SessionContextRow row) {
  const NotebookRef notebook = get_notebook(connection, row.project_id);
  std::vector<ContextNote> notes = list_context_notes(connection, row.id);
  std::vector<LinkedPath> linked_paths = build_linked_paths(connection, notebook, row.id);
  // The row is moved last because the three reads above still use its project_id and id.
  return session_context_from_model(std::move(row), std::move(notes), std::move(linked_paths));
}

SessionContextRow get_context_row(Connection& connection, std::string_view context_id) {
  std::optional<SessionContextRow> row =
      entities::find_by_id<SessionContextRow>(connection, context_id);
  if (!row)
    throw Error(ErrorKind::record_not_found, "Context not found: " + std::string(context_id));
  // The explicit move is needed because returning *row from a local optional would copy the
  // record.
  return std::move(*row);
}

}  // namespace tamsork_db
