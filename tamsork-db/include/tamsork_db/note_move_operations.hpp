#pragma once

// Moving notes and whole note lists between lists, between contexts of one notebook, and
// between a context and the notebook's general notes. Every identifier is kept: within one
// scope rows are updated in place, across scopes they are copied into the other scope's tables
// and the source rows deleted.
//
// Each move is all-or-nothing: it runs in one Transaction (a savepoint inside a caller's), so
// any failure leaves every row as it was. A moved item takes index 0 at its destination level
// and the other items of that level move down by one; the level it leaves is not renumbered.
// No move touches a context's `updated_at`.
//
// Failures throw tamsork_db::Error: RecordNotFound for a missing row, Custom for a refused
// move, the database layer's own kinds for SQLite's failures.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_db/move_scope.hpp"

namespace tamsork_db {

// Moves the notes to the top of the destination level, in the given order, and returns how
// many moved. Every note lives in `source`. A repeated id counts once; a note already at the
// destination level (same container and same list) is neither written nor counted. An empty
// list returns 0 without looking at the target arguments. Refusals: "Context note not found:
// <id>" / "Project note not found: <id>" (RecordNotFound), "Source context not found: <id>",
// "Cross-notebook moves are not supported", "Move collision: destination context|notebook
// already has note id <id>. Rename or duplicate the destination note before retrying.", and
// those of resolve_move_destination.
std::uint64_t move_notes(Connection& connection, const std::vector<std::string>& note_ids,
                         MoveScope source, MoveScope target,
                         const std::optional<std::string>& target_context_id,
                         const std::optional<std::string>& target_project_id,
                         const std::optional<std::string>& target_list_id);

// What a note list move did: every list of the moved subtree (the root first, every list after
// its parent), the distinct member notes of those lists, the contexts the move touched (the
// source's, then the destination's) and the number of member notes.
struct NoteListMoveResult {
  std::vector<std::string> moved_list_ids;
  std::vector<std::string> moved_note_ids;
  std::vector<std::string> affected_context_ids;
  std::uint64_t moved_count = 0;

  friend bool operator==(const NoteListMoveResult&, const NoteListMoveResult&) = default;
};

// `movedListIds`, `movedNoteIds`, `affectedContextIds`, `movedCount`.
JsonObject serialize_note_list_move_result(const NoteListMoveResult& result);

// Moves the list with all its sublists and member notes under `target_parent_list_id` (none:
// the top level) of the destination. Inside the subtree nothing is rearranged; only the root
// changes parent and takes index 0 among its new siblings. When the list moves to another
// context its notes keep only their memberships in the moved lists. A list already at that
// place writes nothing and reports a moved count of 0. Refusals: "Context note list not found:
// <id>" / "Project note list not found: <id>" (RecordNotFound), "Source context not found:
// <id>", "Cross-notebook moves are not supported", "Cannot move a list into itself or one of
// its descendants", and those of resolve_move_destination (role parent). An id the destination
// table already holds fails with the database's constraint error.
NoteListMoveResult move_note_list(Connection& connection, const std::string& list_id,
                                  MoveScope source, MoveScope target,
                                  const std::optional<std::string>& target_context_id,
                                  const std::optional<std::string>& target_project_id,
                                  const std::optional<std::string>& target_parent_list_id);

}  // namespace tamsork_db
