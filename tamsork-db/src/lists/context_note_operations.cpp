/*
 * Offers the operations on a context's notes and note lists by handing each call on, mostly to
 * code written for list families in general, with kContextNotes as the descriptor that selects
 * this family. Little is decided here beyond the descriptor, the row types and a few fixed
 * arguments, so a change of behaviour usually belongs in the shared function, where it reaches the
 * other families as well.
 */
#include "tamsork_db/context_note_operations.hpp"

#include "list_records.hpp"
#include "tamsork_db/context_records.hpp"
#include "tamsork_db/list_family.hpp"

namespace tamsork_db {

// Notes -------------------------------------------------------------------------------------

std::vector<ContextNote> get_context_notes(Connection& connection, std::string_view context_id) {
  return list_context_notes(connection, context_id);
}

ContextNote create_context_note(Connection& connection, std::string_view context_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type) {
  return create_family_note<ContextNoteRow>(connection, kContextNotes, context_id, title,
                                            description, note_type);
}

ContextNote update_context_note(Connection& connection, std::string_view note_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type) {
  return update_family_note<ContextNoteRow>(connection, kContextNotes, note_id, title, description,
                                            note_type);
}

void delete_context_note(Connection& connection, std::string_view note_id) {
  delete_family_note(connection, kContextNotes, note_id);
}

// Writes positions 0, 1, 2 and so on in the given order; an empty vector changes nothing. An
// unknown id or a note of another context throws, and the positions written before it stay.
void reorder_context_notes(Connection& connection, std::string_view context_id,
                           const std::vector<std::string>& note_ids_in_order) {
  reorder_owned_items(connection, kContextNotes, context_id, note_ids_in_order);
}

ContextNote move_context_note_to_list(Connection& connection, std::string_view note_id,
                                      const std::optional<std::string>& list_id) {
  return move_family_note_to_list<ContextNoteRow, ContextNoteList>(connection, kContextNotes,
                                                                   note_id, list_id);
}

// Note lists --------------------------------------------------------------------------------

ContextNoteList create_context_note_list(Connection& connection, std::string_view context_id,
                                         const std::string& title,
                                         const std::optional<std::string>& parent_list_id) {
  return create_family_list<ContextNoteList>(connection, kContextNotes, context_id, title,
                                             parent_list_id);
}

ContextNoteList update_context_note_list(Connection& connection, std::string_view list_id,
                                         const std::string& title,
                                         const std::optional<std::string>& parent_list_id) {
  return update_family_list<ContextNoteList>(connection, kContextNotes, list_id, title,
                                             parent_list_id, parent_always_written);
}

// The flag is passed on as the wanted state; nothing here reads the stored one to flip it.
ContextNoteList toggle_context_note_list_collapsed(Connection& connection, std::string_view list_id,
                                                   bool is_collapsed) {
  return set_family_list_collapsed<ContextNoteList>(connection, list_id, is_collapsed,
                                                    time::now_unix_seconds());
}

// Reorders one level only, since the ids must share a parent. Just order_index and updated_at are
// written, so nesting stays as it was. The word "context" serves the error text "List does not
// belong to this context".
void reorder_context_note_lists(Connection& connection, std::string_view context_id,
                                const std::vector<std::string>& list_ids_in_order) {
  reorder_owned_lists<ContextNoteList>(connection, context_id, "context", list_ids_in_order);
}

// Removes more than the list itself: the lists nested below it go too, together with the notes
// held by any of them.
void delete_context_note_list(Connection& connection, std::string_view list_id) {
  delete_note_list_tree(connection, kContextNotes, list_id);
}

void reorder_context_notes_and_lists(Connection& connection, std::string_view context_id,
                                     const std::vector<FlatOrderItem>& flat_order) {
  reorder_family_notes_and_lists(connection, kContextNotes, context_id, flat_order);
}

}  // namespace tamsork_db
