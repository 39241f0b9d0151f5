#include "tamsork_db/context_note_operations.hpp"

#include <cstdint>
#include <unordered_set>
#include <utility>

#include "list_records.hpp"
#include "tamsork_db/context_records.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/list_nesting.hpp"
#include "tamsork_db/note_types.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"

namespace tamsork_db {
namespace {

[[noreturn]] void note_not_found(std::string_view note_id) {
  throw Error(ErrorKind::record_not_found, "Note not found: " + std::string(note_id));
}

ContextNoteRow find_note(Connection& connection, std::string_view note_id) {
  std::optional<ContextNoteRow> note = entities::find_by_id<ContextNoteRow>(connection, note_id);
  if (!note) note_not_found(note_id);
  return std::move(*note);
}

ContextNoteList find_list(Connection& connection, std::string_view list_id) {
  return find_list_record<ContextNoteList>(connection, list_id);
}

// Those of `ids` that name a row of `table` (a fixed name) in another context than
// `context_id`; one query per slice of ids.
std::unordered_set<std::string> ids_of_other_contexts(Connection& connection,
                                                      std::string_view table,
                                                      std::string_view context_id,
                                                      const std::vector<std::string>& ids) {
  std::unordered_set<std::string> foreign;
  for_each_id_slice(connection, "SELECT id FROM " + std::string(table) + " WHERE id IN ",
                    " AND context_id != ?", 1, ids, [&](Statement& statement, int next) {
                      statement.bind(next, context_id);
                      while (statement.step()) {
                        foreign.insert(entities::try_get_string(statement.row(), "id"));
                      }
                    });
  return foreign;
}

}  // namespace

// Notes -------------------------------------------------------------------------------------

std::vector<ContextNote> get_context_notes(Connection& connection, std::string_view context_id) {
  return list_context_notes(connection, context_id);
}

ContextNote create_context_note(Connection& connection, std::string_view context_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type) {
  const std::int64_t now = time::now_unix_seconds();
  const std::string id = new_uuid_v4();

  Transaction transaction(connection);
  // First among the top-level notes; notes in any list keep their index. A top-level note
  // without a position counts as 0: it gets that index once, so that it stays behind the
  // notes added before it as it would have had it been moved down with them.
  connection
      .prepare(
          "UPDATE session_context_notes SET order_index = 0 WHERE context_id = ? AND "
          "order_index IS NULL AND NOT EXISTS (SELECT 1 FROM session_context_list_notes ln "
          "WHERE ln.note_id = session_context_notes.id)")
      .bind(1, context_id)
      .run();
  const std::int32_t order_index = index_before_first(
      connection,
      "SELECT order_index AS first FROM session_context_notes WHERE context_id = ? AND "
      "order_index IS NOT NULL AND NOT EXISTS (SELECT 1 FROM session_context_list_notes ln "
      "WHERE ln.note_id = session_context_notes.id) ORDER BY order_index LIMIT 1",
      "UPDATE session_context_notes SET order_index = order_index + 1 WHERE context_id = ? AND "
      "NOT EXISTS (SELECT 1 FROM session_context_list_notes ln WHERE ln.note_id = "
      "session_context_notes.id)",
      [&](Statement& statement) { statement.bind(1, context_id); });
  ContextNoteUpdateForm form;
  form.set(&ContextNoteRow::id, id)
      .set(&ContextNoteRow::context_id, std::string(context_id))
      .set(&ContextNoteRow::title, title)
      .set(&ContextNoteRow::description, description)
      .set(&ContextNoteRow::order_index, order_index)
      .set(&ContextNoteRow::note_type, canonical_note_type(note_type))
      .set(&ContextNoteRow::created_at, now)
      .set(&ContextNoteRow::updated_at, now);
  ContextNoteRow stored = entities::insert(connection, std::move(form));
  transaction.commit();
  return note_record_from_model(std::move(stored), std::nullopt);
}

ContextNote update_context_note(Connection& connection, std::string_view note_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type) {
  const std::int64_t now = time::now_unix_seconds();
  // The existence check, the write and the read of the list land together: a note deleted
  // meanwhile reads "Note not found", and a failed list read leaves the row as it was.
  Transaction transaction(connection);
  ContextNoteRow note = find_note(connection, note_id);

  ContextNoteUpdateForm form = ContextNoteUpdateForm::from_record(note);
  form.set(&ContextNoteRow::title, title)
      .set(&ContextNoteRow::description, description)
      .set(&ContextNoteRow::updated_at, now);
  if (note_type) form.set(&ContextNoteRow::note_type, canonical_note_type(note_type));
  ContextNoteRow stored = entities::update(connection, std::move(form));

  // Any list counts here, whichever context it belongs to.
  Statement membership = connection.prepare(
      "SELECT list_id FROM session_context_list_notes WHERE note_id = ? "
      "ORDER BY created_at ASC LIMIT 1");
  membership.bind(1, note_id);
  std::optional<std::string> list_id;
  if (membership.step()) {
    try {
      list_id = entities::try_get_optional_string(membership.row(), "list_id");
    } catch (const Error& e) {
      throw Error::custom("Invalid list_id for note " + std::string(note_id) + ": " + e.what());
    }
  }
  membership.reset();
  transaction.commit();
  return note_record_from_model(std::move(stored), std::move(list_id));
}

void delete_context_note(Connection& connection, std::string_view note_id) {
  // Both or neither: a note whose delete failed must not silently lose its list.
  Transaction transaction(connection);
  connection.prepare("DELETE FROM session_context_list_notes WHERE note_id = ?")
      .bind(1, note_id)
      .run();
  connection.prepare("DELETE FROM session_context_notes WHERE id = ?").bind(1, note_id).run();
  transaction.commit();
}

void reorder_context_notes(Connection& connection, std::string_view context_id,
                           const std::vector<std::string>& note_ids_in_order) {
  if (note_ids_in_order.empty()) return;
  const std::int64_t now = time::now_unix_seconds();
  run_keeping_written(connection, [&] {
    Statement owner_of =
        connection.prepare("SELECT context_id FROM session_context_notes WHERE id = ?");
    Statement write = connection.prepare(
        "UPDATE session_context_notes SET order_index = ?, updated_at = ? WHERE id = ?");
    std::int32_t position = 0;
    for (const std::string& note_id : note_ids_in_order) {
      owner_of.reset();
      owner_of.bind(1, note_id);
      if (!owner_of.step()) note_not_found(note_id);
      const std::string owner = entities::try_get_string(owner_of.row(), "context_id");
      owner_of.reset();
      if (owner != context_id) throw Error::custom("Note does not belong to this map");
      write.reset();
      write.bind_all(position++, now, note_id).run();
    }
  });
}

ContextNote move_context_note_to_list(Connection& connection, std::string_view note_id,
                                      const std::optional<std::string>& list_id) {
  const std::int64_t now = time::now_unix_seconds();
  // The checks and the three writes land together: a list deleted or moved to another context
  // between them cannot receive the note, and a failure leaves no half-made room.
  Transaction transaction(connection);
  ContextNoteRow note = find_note(connection, note_id);
  if (list_id) {
    ContextNoteList list = find_list(connection, *list_id);
    if (list.context_id != note.context_id) {
      throw Error::custom("List does not belong to this context");
    }
  }

  // Make room at the top of the destination; the moved note still has its old membership here,
  // so it is left out by id.
  if (list_id) {
    connection
        .prepare(
            "UPDATE session_context_notes SET order_index = COALESCE(order_index, 0) + 1 "
            "WHERE context_id = ? AND id != ? AND EXISTS (SELECT 1 FROM "
            "session_context_list_notes ln WHERE ln.note_id = session_context_notes.id "
            "AND ln.list_id = ?)")
        .bind_all(note.context_id, note_id, *list_id)
        .run();
  } else {
    connection
        .prepare(
            "UPDATE session_context_notes SET order_index = COALESCE(order_index, 0) + 1 "
            "WHERE context_id = ? AND id != ? AND NOT EXISTS (SELECT 1 FROM "
            "session_context_list_notes ln WHERE ln.note_id = session_context_notes.id)")
        .bind_all(note.context_id, note_id)
        .run();
  }
  set_context_note_list(connection, note_id, list_id, now);

  ContextNoteUpdateForm form = ContextNoteUpdateForm::from_record(note);
  form.set(&ContextNoteRow::order_index, std::int32_t{0}).set(&ContextNoteRow::updated_at, now);
  ContextNoteRow stored = entities::update(connection, std::move(form));
  transaction.commit();
  return note_record_from_model(std::move(stored), list_id);
}

// Note lists --------------------------------------------------------------------------------

ContextNoteList create_context_note_list(Connection& connection, std::string_view context_id,
                                         const std::string& title,
                                         const std::optional<std::string>& parent_list_id) {
  const std::int64_t now = time::now_unix_seconds();
  // The parent check and the writes it allows run as one: the parent could otherwise be moved
  // to another context or deleted in between, and a refused insert would leave the siblings
  // shifted for nothing.
  Transaction transaction(connection);
  validate_context_note_list_parent(connection, context_id, std::nullopt, parent_list_id);

  shift_context_note_lists_down(connection, context_id, parent_list_id, now);

  ContextNoteList stored =
      insert_new_list<ContextNoteList>(connection, context_id, title, parent_list_id, false, now);
  transaction.commit();
  return stored;
}

ContextNoteList update_context_note_list(Connection& connection, std::string_view list_id,
                                         const std::string& title,
                                         const std::optional<std::string>& parent_list_id) {
  const std::int64_t now = time::now_unix_seconds();
  // Checked and written as one, so that two concurrent re-parentings cannot each pass the cycle
  // check against the other's old parent and close a loop together.
  Transaction transaction(connection);
  ContextNoteList list = find_list(connection, list_id);
  if (parent_list_id) {
    validate_context_note_list_parent(connection, list.context_id, list.id, parent_list_id);
  }
  ContextNoteListUpdateForm form = ContextNoteListUpdateForm::from_record(list);
  form.set(&ContextNoteList::title, title)
      .set(&ContextNoteList::parent_list_id, parent_list_id)
      .set(&ContextNoteList::updated_at, now);
  ContextNoteList stored = entities::update(connection, std::move(form));
  transaction.commit();
  return stored;
}

ContextNoteList toggle_context_note_list_collapsed(Connection& connection, std::string_view list_id,
                                                   bool is_collapsed) {
  const std::int64_t now = time::now_unix_seconds();
  Transaction transaction(connection);
  const ContextNoteList list = find_list(connection, list_id);
  ContextNoteList stored =
      write_list_collapsed<ContextNoteList>(connection, list.id, is_collapsed, now);
  transaction.commit();
  return stored;
}

void reorder_context_note_lists(Connection& connection, std::string_view context_id,
                                const std::vector<std::string>& list_ids_in_order) {
  reorder_owned_lists<ContextNoteList>(connection, context_id, "context", list_ids_in_order);
}

void delete_context_note_list(Connection& connection, std::string_view list_id) {
  Transaction transaction(connection);

  const std::vector<std::string> gathered = context_note_list_subtree(connection, list_id);

  std::vector<std::string> note_ids;
  std::unordered_set<std::string> seen_notes;
  for_each_id_slice(connection,
                    "SELECT DISTINCT note_id FROM session_context_list_notes WHERE list_id IN ",
                    gathered, [&](Statement& statement) {
                      for (std::string& id : note_ids_from_rows(statement)) {
                        if (seen_notes.insert(id).second) note_ids.push_back(std::move(id));
                      }
                    });
  for_each_id_slice(connection, "DELETE FROM session_context_list_notes WHERE list_id IN ",
                    gathered, [](Statement& statement) { statement.run(); });
  if (!note_ids.empty()) {
    for_each_id_slice(connection, "DELETE FROM session_context_notes WHERE id IN ", note_ids,
                      [](Statement& statement) { statement.run(); });
  }
  for_each_id_slice(connection, "DELETE FROM session_context_note_lists WHERE id IN ", gathered,
                    [](Statement& statement) { statement.run(); });
  transaction.commit();
}

void reorder_context_notes_and_lists(Connection& connection, std::string_view context_id,
                                     const std::vector<FlatOrderItem>& flat_order) {
  if (flat_order.empty()) return;
  const std::int64_t now = time::now_unix_seconds();
  run_keeping_written(connection, [&] {
    // A row of another context is left alone: the membership replacement is keyed by note id
    // alone and would otherwise pull another context's note into this context's lists, or put
    // this context's notes into another context's list.
    std::vector<std::string> list_ids;
    std::vector<std::string> note_ids;
    for (const FlatOrderItem& item : flat_order) {
      (item.kind == "list" ? list_ids : note_ids).push_back(item.id);
    }
    const std::unordered_set<std::string> foreign_lists =
        ids_of_other_contexts(connection, "session_context_note_lists", context_id, list_ids);
    const std::unordered_set<std::string> foreign_notes =
        ids_of_other_contexts(connection, "session_context_notes", context_id, note_ids);

    Statement write_list = connection.prepare(
        "UPDATE session_context_note_lists SET order_index = ?, updated_at = ? "
        "WHERE id = ? AND context_id = ?");
    Statement write_note = connection.prepare(
        "UPDATE session_context_notes SET order_index = ?, updated_at = ? "
        "WHERE id = ? AND context_id = ?");

    std::int32_t list_position = 0;
    std::int32_t note_position = 0;
    std::optional<std::string> section;
    for (const FlatOrderItem& item : flat_order) {
      if (item.kind == "list") {
        if (foreign_lists.contains(item.id)) continue;
        write_list.reset();
        write_list.bind_all(list_position++, now, item.id, context_id).run();
        section = item.id;
        note_position = 0;
      } else {
        if (foreign_notes.contains(item.id)) continue;
        const std::int32_t index = note_position++;
        set_context_note_list(connection, item.id, section, now);
        write_note.reset();
        write_note.bind_all(index, now, item.id, context_id).run();
      }
    }
  });
}

}  // namespace tamsork_db
