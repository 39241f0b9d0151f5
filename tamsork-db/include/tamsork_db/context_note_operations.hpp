#pragma once

// A context's notes and note lists: listing, creating, editing, deleting, ordering, nesting
// lists and placing notes in lists. They belong with the context operations
// (context_operations.hpp) and sit in a file of their own to keep that one readable.
//
// Every operation takes the connection first and runs on whatever transaction its caller has
// open. Creating a note, deleting a note with its memberships or a list with everything under
// it, and every operation that checks rows and then writes on the strength of that check
// (editing a note, placing it in a list, creating, editing or collapsing a list) run inside one
// Transaction, which nests as a savepoint. The reorders are walks of separate steps: a failure
// part-way keeps the steps before it, and their rows land with one commit (run_keeping_written).
//
// Ordering: the top-level notes of a context form one sequence and the notes of each list
// another; lists form one sequence per parent. A new note or list, and a note placed in a list
// or back at the top level, goes first (index 0) and the others of its sequence move down by
// one, a NULL note index counting as 0; the sequence an item leaves is not renumbered.
//
// None of these writes the context's own `updated_at`.
//
// Failures throw tamsork_db::Error: RecordNotFound ("Note not found: <id>", "List not found:
// <id>", …), Custom for the operations' own checks, Query or Execution for SQLite's.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/context_content.hpp"

namespace tamsork_db {

// One element of the flat mixed order of a context's note lists and notes: a `kind` of exactly
// "list" names a note list, any other text a note.
struct FlatOrderItem {
  std::string id;
  std::string kind;

  friend bool operator==(const FlatOrderItem&, const FlatOrderItem&) = default;
};

// Notes -------------------------------------------------------------------------------------

// Every note of the context ordered by `order_index` (NULL first), top-level notes and notes in
// lists interleaved, each with its earliest membership in a list of the same context. An
// unknown context has no notes.
std::vector<ContextNote> get_context_notes(Connection& connection, std::string_view context_id);

// Creates a top-level note at index 0 (the other top-level notes move down) in one
// transaction. The title is stored as given; the note type in canonical form ("note" when
// absent). A context id that names no context is refused by the foreign key.
ContextNote create_context_note(Connection& connection, std::string_view context_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type);

// Writes title, description (cleared when absent) and, when given, the canonical note type;
// never the order or the list. Returns the note with its earliest membership in any list.
ContextNote update_context_note(Connection& connection, std::string_view note_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type);

// Deletes the note and its memberships; an id that matches no note changes nothing. The other
// notes keep their indexes.
void delete_context_note(Connection& connection, std::string_view note_id);

// Writes the positions 0 to n-1 in the given order, whatever level each note is on; every id
// must name a note of the context ("Note does not belong to this map" otherwise). The first
// failure stops the walk with the earlier positions written.
void reorder_context_notes(Connection& connection, std::string_view context_id,
                           const std::vector<std::string>& note_ids_in_order);

// Puts the note first in the given list of its own context, or at the top level when no list is
// given; the others of that sequence move down by one. Checks and writes land together or not
// at all.
ContextNote move_context_note_to_list(Connection& connection, std::string_view note_id,
                                      const std::optional<std::string>& list_id);

// Note lists --------------------------------------------------------------------------------

// Creates an expanded list at index 0 among its siblings (they move down by one), under the
// given parent or at the top level, after the parent check; all in one transaction.
ContextNoteList create_context_note_list(Connection& connection, std::string_view context_id,
                                         const std::string& title,
                                         const std::optional<std::string>& parent_list_id);

// Writes the title and the parent (top level when absent; a given parent is checked, also when
// unchanged) in one transaction. The list keeps its index; no siblings are renumbered.
ContextNoteList update_context_note_list(Connection& connection, std::string_view list_id,
                                         const std::string& title,
                                         const std::optional<std::string>& parent_list_id);

// Stores the given collapsed flag (it does not flip the stored one) and returns the list.
ContextNoteList toggle_context_note_list_collapsed(Connection& connection, std::string_view list_id,
                                                   bool is_collapsed);

// Writes the positions 0 to n-1 in the given order; every id must name a list of the context
// and all must share one parent. The first failure stops the walk with the earlier positions
// written.
void reorder_context_note_lists(Connection& connection, std::string_view context_id,
                                const std::vector<std::string>& list_ids_in_order);

// Deletes the list, its sublists of every level, every note that is a member of any of them
// (with all its memberships, also in other lists) in one transaction. An id that matches no
// list changes nothing.
void delete_context_note_list(Connection& connection, std::string_view list_id);

// Applies a flat order: lists take the positions 0, 1, … in their order of appearance (their
// parents unchanged); the notes before the first list become top-level notes and the notes
// after a list become its members only, their positions starting at 0 in each section. An item
// that is a row of another context is skipped as if absent: it opens no section, takes no
// position and is not written. An id that matches no row at all is handled like one of the
// context: its update changes nothing, a list still opens a section, and a note in such a
// section fails on the membership's foreign key. The first failure stops the walk with the
// earlier items written.
void reorder_context_notes_and_lists(Connection& connection, std::string_view context_id,
                                     const std::vector<FlatOrderItem>& flat_order);

}  // namespace tamsork_db
