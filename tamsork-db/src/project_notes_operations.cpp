/*
 * Stores the notes of a notebook, the nested lists that group them, and the order of both. A
 * note's place is spread over two tables: project_list_notes says which list it is in, and
 * order_index in its own row says where it stands there. A note without a membership is at the top
 * level. Functions that add or move a note first push its new neighbours down by one and then give
 * it index 0. Reordering writes positions counted from 0 and checks which notebook each row
 * belongs to, since ids alone do not tell.
 */
#include "tamsork_db/project_notes_operations.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "list_records.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/entity_json.hpp"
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

// Gives callers a plain row, with a missing note turned into a record_not_found error, so what
// follows need not test for it.
ProjectNoteRow find_note(Connection& connection, std::string_view note_id) {
  std::optional<ProjectNoteRow> note = entities::find_by_id<ProjectNoteRow>(connection, note_id);
  if (!note) note_not_found(note_id);
  return std::move(*note);
}

ProjectNoteList find_list(Connection& connection, std::string_view list_id) {
  return find_list_record<ProjectNoteList>(connection, list_id);
}

// Those of `ids` that name a row of `table` (a fixed name) in another notebook than
// `project_id`; one query however many ids.
std::unordered_set<std::string> ids_of_other_notebooks(Connection& connection,
                                                       std::string_view table,
                                                       std::string_view project_id,
                                                       const std::vector<std::string>& ids) {
  std::unordered_set<std::string> foreign;
  // The 1 accounts for the extra parameter after the id list, and `next` is its index: with three
  // ids in a slice they take 1 to 3 and project_id is bound at 4. An id that matches no row is not
  // returned, so unknown ids do not count as foreign.
  for_each_id_slice(connection, "SELECT id FROM " + std::string(table) + " WHERE id IN ",
                    " AND project_id != ?", 1, ids, [&](Statement& statement, int next) {
                      statement.bind(next, project_id);
                      while (statement.step()) {
                        foreign.insert(entities::try_get_string(statement.row(), "id"));
                      }
                    });
  return foreign;
}

// The `project_id` of a row of `table` (a fixed name), reused for many ids.
class OwnerLookup {
 public:
  // The statement is prepared once and run again for each id, which saves parsing the same SQL for
  // every note of a long order. The connection must outlive the object.
  OwnerLookup(Connection& connection, std::string_view table)
      : statement_(
            connection.prepare("SELECT project_id FROM " + std::string(table) + " WHERE id = ?")) {}

  // nullopt when no row has the id.
  std::optional<std::string> operator()(std::string_view id) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so this comes
    // first. It also clears up after a call that found no row and returned early.
    statement_.reset();
    statement_.bind(1, id);
    if (!statement_.step()) return std::nullopt;
    std::string owner = entities::try_get_string(statement_.row(), "project_id");
    // Ends the read before the caller writes to the same table. The owner has been copied out by
    // then, as the row is no longer valid after a reset.
    statement_.reset();
    return owner;
  }

 private:
  Statement statement_;
};

}  // namespace

// Joins the two halves of a note: its own row, and the list id, which the row does not hold and
// the caller has to find. The type goes through canonical_note_type here, so stored spellings are
// evened out on reading without the row being rewritten.
ProjectNote note_record_from_model(ProjectNoteRow row, std::optional<std::string> list_id) {
  std::string note_type = canonical_note_type(row.note_type);
  return ProjectNote{std::move(row.id),    std::move(row.project_id),
                     std::move(row.title), std::move(row.description),
                     row.order_index,      std::move(note_type),
                     std::move(list_id),   row.created_at,
                     row.updated_at};
}

JsonObject serialize_project_note(const ProjectNote& note) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "id", note.id);
  json_field_string(object, "projectId", note.project_id);
  json_field_string(object, "title", note.title);
  json_field_opt_string(object, "description", note.description);
  json_field_opt_i32(object, "orderIndex", note.order_index);
  json_field_string(object, "noteType", note.note_type);
  json_field_opt_string(object, "listId", note.list_id);
  json_field_i64(object, "createdAt", note.created_at);
  json_field_i64(object, "updatedAt", note.updated_at);
  return object;
}

JsonObject serialize_project_note_list(const ProjectNoteList& list) {
  return entities::serialize_entity(list);
}

// Notes -------------------------------------------------------------------------------------

std::vector<ProjectNote> list_project_notes(Connection& connection, std::string_view project_id) {
  // Only memberships in this notebook's lists count; rows come earliest first per note, so the
  // first seen is the one that wins.
  std::unordered_map<std::string, std::string> list_of_note;
  // All memberships are read in one query and looked up per note below, so the number of queries
  // does not grow with the number of notes. The join drops memberships in lists of other
  // notebooks.
  Statement memberships = connection.prepare(
      "SELECT ln.note_id, ln.list_id FROM project_list_notes ln "
      "INNER JOIN project_note_lists nl ON nl.id = ln.list_id WHERE nl.project_id = ? "
      "ORDER BY ln.note_id ASC, ln.created_at ASC");
  memberships.bind(1, project_id);
  while (memberships.step()) {
    const Row row = memberships.row();
    std::string note_id;
    std::string list_id;
    try {
      note_id = entities::try_get_string(row, "note_id");
    } catch (const Error& e) {
      // The rewording names the column that could not be read, which the bare error might not make
      // clear when both are ids.
      throw Error::custom(std::string("Invalid note list membership note_id: ") + e.what());
    }
    try {
      list_id = entities::try_get_string(row, "list_id");
    } catch (const Error& e) {
      throw Error::custom(std::string("Invalid note list membership list_id: ") + e.what());
    }
    // try_emplace leaves an existing entry alone, and that makes the first row win. If a note
    // joined list A at 100 and list B at 200, A comes first and stays; plain assignment would end
    // with B.
    list_of_note.try_emplace(std::move(note_id), std::move(list_id));
  }

  // Each list numbers its notes from 0, so indexes repeat across lists and notes of different
  // lists come out mixed. A caller has to group by list id; within one group the order is right.
  // SQLite puts a NULL index before all numbers.
  Statement notes = connection.prepare(entities::select_all_sql<ProjectNoteRow>() +
                                       " WHERE project_id = ? ORDER BY order_index ASC");
  notes.bind(1, project_id);
  std::vector<ProjectNote> records;
  while (notes.step()) {
    ProjectNoteRow row = read_project_note_row(notes.row());
    std::optional<std::string> list_id;
    // A note not found in the map keeps an empty list id and so counts as top level.
    if (auto it = list_of_note.find(row.id); it != list_of_note.end()) list_id = it->second;
    records.push_back(note_record_from_model(std::move(row), std::move(list_id)));
  }
  return records;
}

// The new note goes to the head of the top level, outside any list. Id, time and canonical type
// are settled before the transaction opens, which keeps the time it is held short.
ProjectNote create_project_note(Connection& connection, std::string_view project_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type) {
  const std::int64_t now = time::now_unix_seconds();
  const std::string id = new_uuid_v4();
  const std::string canonical_type = canonical_note_type(note_type);

  // Shift and insert belong in one transaction: a shift alone would leave index 0 unused, and an
  // insert alone would put two notes at 0. With top-level indexes NULL, 1 and 2, the update makes
  // them 1, 2 and 3, and the new note takes 0. Notes inside lists are numbered separately and stay
  // as they are.
  Transaction transaction(connection);
  // Make room at the top of the top-level sequence; a NULL index counts as 0.
  connection
      .prepare(
          "UPDATE project_notes SET order_index = COALESCE(order_index, 0) + 1 "
          "WHERE project_id = ? AND NOT EXISTS "
          "(SELECT 1 FROM project_list_notes ln WHERE ln.note_id = project_notes.id)")
      .bind(1, project_id)
      .run();
  ProjectNoteUpdateForm form;
  form.set(&ProjectNoteRow::id, id)
      .set(&ProjectNoteRow::project_id, std::string(project_id))
      .set(&ProjectNoteRow::title, title)
      .set(&ProjectNoteRow::description, description)
      .set(&ProjectNoteRow::order_index, std::int32_t{0})
      .set(&ProjectNoteRow::note_type, canonical_type)
      .set(&ProjectNoteRow::created_at, now)
      .set(&ProjectNoteRow::updated_at, now);
  ProjectNoteRow stored = entities::insert(connection, std::move(form));
  transaction.commit();
  // No membership row was written, so the list id is empty without another query.
  return note_record_from_model(std::move(stored), std::nullopt);
}

// Changes the content of a note but neither its position nor its list. The list id is looked up
// only so that the returned record is complete.
ProjectNote update_project_note(Connection& connection, std::string_view note_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type) {
  const std::int64_t now = time::now_unix_seconds();
  ProjectNoteRow note = find_note(connection, note_id);

  ProjectNoteUpdateForm form = ProjectNoteUpdateForm::from_record(note);
  form.set(&ProjectNoteRow::title, title)
      .set(&ProjectNoteRow::description, description)
      .set(&ProjectNoteRow::updated_at, now);
  // Without a given type the stored one stays. Passing the empty value through canonical_note_type
  // could replace it with whatever that function returns for no type.
  if (note_type) form.set(&ProjectNoteRow::note_type, canonical_note_type(note_type));
  ProjectNoteRow stored = entities::update(connection, std::move(form));

  // Any list counts here, whichever notebook it belongs to.
  Statement membership = connection.prepare(
      "SELECT list_id FROM project_list_notes WHERE note_id = ? ORDER BY created_at ASC LIMIT 1");
  membership.bind(1, note_id);
  std::optional<std::string> list_id;
  // With several memberships the earliest is reported; having none is normal and leaves the id
  // empty.
  if (membership.step()) {
    try {
      list_id = entities::try_get_string(membership.row(), "list_id");
    } catch (const Error& e) {
      throw Error::custom("Invalid list_id for note " + std::string(note_id) + ": " + e.what());
    }
  }
  return note_record_from_model(std::move(stored), std::move(list_id));
}

// The membership goes first, so that no membership row is left pointing at a deleted note. An id
// that does not exist deletes nothing and raises no error. The remaining notes keep their indexes;
// the gap does not affect their order.
void delete_project_note(Connection& connection, std::string_view note_id) {
  connection.prepare("DELETE FROM project_list_notes WHERE note_id = ?").bind(1, note_id).run();
  connection.prepare("DELETE FROM project_notes WHERE id = ?").bind(1, note_id).run();
}

// Writes the positions 0, 1, 2 and so on in the order given. Notes that are not named keep their
// old index, so a caller should pass the complete sequence of one list or of the top level. If an
// id appears twice, its later position wins.
void reorder_project_notes(Connection& connection, std::string_view project_id,
                           const std::vector<std::string>& note_ids_in_order) {
  const std::int64_t now = time::now_unix_seconds();
  run_keeping_written(connection, [&] {
    OwnerLookup owner_of(connection, "project_notes");
    Statement write =
        connection.prepare("UPDATE project_notes SET order_index = ?, updated_at = ? WHERE id = ?");
    std::int64_t position = 0;
    for (const std::string& note_id : note_ids_in_order) {
      std::optional<std::string> owner = owner_of(note_id);
      // A missing or foreign note is an error here, whereas reorder_project_notes_and_lists passes
      // over foreign rows. The check runs just before each write, so earlier ids have already been
      // written when a later one fails.
      if (!owner) note_not_found(note_id);
      if (*owner != project_id) throw Error::custom("Note does not belong to this notebook");
      // The statement is reused, and it must be reset before new values can be bound.
      write.reset();
      write.bind_all(position++, now, note_id).run();
    }
  });
}

// Puts the note at index 0 of the given list, or of the top level when `list_id` is empty. The
// list it leaves is not renumbered, which leaves a gap but keeps the order. Moving a note to the
// list it is already in brings it to the top.
ProjectNote move_project_note_to_list(Connection& connection, std::string_view note_id,
                                      const std::optional<std::string>& list_id) {
  const std::int64_t now = time::now_unix_seconds();
  ProjectNoteRow note = find_note(connection, note_id);
  if (list_id) {
    ProjectNoteList list = find_list(connection, *list_id);
    // Checked before the first write, so a refused move leaves all indexes untouched.
    if (list.project_id != note.project_id) {
      throw Error::custom("List does not belong to this notebook");
    }
  }

  // Make room at the top of the destination; the moved note's own membership is still the old
  // one here, so it is excluded by id.
  if (list_id) {
    // Only notes already in the destination list move down: indexes 0 and 1 become 1 and 2, and
    // the moved note takes 0 further below. Their updated_at changes too, unlike the shift in
    // create_project_note.
    connection
        .prepare(
            "UPDATE project_notes SET order_index = COALESCE(order_index, 0) + 1, updated_at = ? "
            "WHERE project_id = ? AND id != ? AND EXISTS (SELECT 1 FROM project_list_notes ln "
            "WHERE ln.note_id = project_notes.id AND ln.list_id = ?)")
        .bind_all(now, note.project_id, note_id, *list_id)
        .run();
  } else {
    // At the top level the neighbours are the notes without any membership, so the condition is
    // NOT EXISTS and no list is named.
    connection
        .prepare(
            "UPDATE project_notes SET order_index = COALESCE(order_index, 0) + 1, updated_at = ? "
            "WHERE project_id = ? AND id != ? AND NOT EXISTS (SELECT 1 FROM project_list_notes ln "
            "WHERE ln.note_id = project_notes.id)")
        .bind_all(now, note.project_id, note_id)
        .run();
  }
  // Has to follow the shift, which selects the neighbours by their present memberships.
  set_project_note_list_membership(connection, note_id, list_id, now);

  // The form starts from the row read at the beginning, whose order_index is out of date by now;
  // that does no harm because the index is set to 0 here.
  ProjectNoteUpdateForm form = ProjectNoteUpdateForm::from_record(note);
  form.set(&ProjectNoteRow::order_index, std::int32_t{0}).set(&ProjectNoteRow::updated_at, now);
  ProjectNoteRow stored = entities::update(connection, std::move(form));
  return note_record_from_model(std::move(stored), list_id);
}

// Note lists --------------------------------------------------------------------------------

std::vector<ProjectNoteList> list_project_note_lists(Connection& connection,
                                                     std::string_view project_id) {
  // Returns the lists of all levels in one flat sequence. Sibling groups are numbered separately,
  // so indexes can repeat, and the nesting has to be rebuilt from parent_list_id.
  Statement statement = connection.prepare(entities::select_all_sql<ProjectNoteList>() +
                                           " WHERE project_id = ? ORDER BY order_index ASC");
  statement.bind(1, project_id);
  std::vector<ProjectNoteList> lists;
  while (statement.step()) lists.push_back(read_project_list_row<ProjectNoteList>(statement.row()));
  return lists;
}

ProjectNoteList create_project_note_list(Connection& connection, std::string_view project_id,
                                         const std::string& title,
                                         const std::optional<std::string>& parent_list_id) {
  const std::int64_t now = time::now_unix_seconds();
  // The parent check and the write it allows run as one: another writer could otherwise move
  // the parent into another tree between them, and two creates could both take index 0.
  Transaction transaction(connection);
  // The list does not exist yet, so there is no id to pass for it; being new, it cannot be an
  // ancestor of its own parent.
  validate_project_note_list_parent(connection, project_id, std::nullopt, parent_list_id);

  // Comes before the insert, so that the new list is not itself among the siblings being shifted.
  shift_project_note_lists_down(connection, project_id, parent_list_id, now);

  ProjectNoteList stored =
      insert_new_list<ProjectNoteList>(connection, project_id, title, parent_list_id, true, now);
  transaction.commit();
  return stored;
}

// Changes title and parent only. order_index comes over from the stored row, so after a change of
// parent the list keeps its old number among its new siblings.
ProjectNoteList update_project_note_list(Connection& connection, std::string_view list_id,
                                         const std::string& title,
                                         const std::optional<std::string>& parent_list_id) {
  const std::int64_t now = time::now_unix_seconds();
  // Checked and written as one, so that two concurrent re-parentings cannot each pass the
  // cycle check against the other's old parent and close a loop together.
  Transaction transaction(connection);
  ProjectNoteList list = find_list(connection, list_id);
  // With no parent there is nothing to check, as a top-level list cannot close a loop. Otherwise
  // the list's own id goes along, so that it cannot be put below itself or one of its descendants.
  if (parent_list_id) {
    validate_project_note_list_parent(connection, list.project_id, list.id, parent_list_id);
  }
  ProjectNoteListUpdateForm form = ProjectNoteListUpdateForm::from_record(list);
  form.set(&ProjectNoteList::title, title)
      .set(&ProjectNoteList::parent_list_id, parent_list_id)
      .set(&ProjectNoteList::updated_at, now);
  ProjectNoteList stored = entities::update(connection, std::move(form));
  transaction.commit();
  return stored;
}

// Deletes the lists found for the subtree together with the notes in them; the notes do not move
// up to the top level. Everything runs in one transaction, since a stop halfway could leave notes
// without their lists or lists without their notes.
void delete_project_note_list(Connection& connection, std::string_view list_id) {
  Transaction transaction(connection);

  // Read before anything is deleted, because the nesting is known only from the list rows
  // themselves.
  const std::vector<std::string> gathered = project_note_list_subtree(connection, list_id);

  std::vector<std::string> note_ids;
  std::unordered_set<std::string> seen_notes;
  // The memberships are the only record of which notes belong to these lists, so the ids must be
  // collected before the next statement deletes them.
  for_each_id_slice(connection, "SELECT DISTINCT note_id FROM project_list_notes WHERE list_id IN ",
                    gathered, [&](Statement& statement) {
                      for (std::string& id : note_ids_from_rows(statement)) {
                        // DISTINCT works within one slice only. A note in two lists that fall into
                        // different slices comes back twice, and `seen_notes` lets just the first
                        // through. The insert copies the id, so it can still be moved afterwards.
                        if (seen_notes.insert(id).second) note_ids.push_back(std::move(id));
                      }
                    });
  for_each_id_slice(connection, "DELETE FROM project_list_notes WHERE list_id IN ", gathered,
                    [](Statement& statement) { statement.run(); });
  if (!note_ids.empty()) {
    for_each_id_slice(connection, "DELETE FROM project_notes WHERE id IN ", note_ids,
                      [](Statement& statement) { statement.run(); });
  }
  // The list rows go last, after the memberships that refer to them.
  for_each_id_slice(connection, "DELETE FROM project_note_lists WHERE id IN ", gathered,
                    [](Statement& statement) { statement.run(); });
  transaction.commit();
}

// The list is read first, so the write uses the id of a row that was found.
ProjectNoteList set_project_note_list_collapsed(Connection& connection, std::string_view list_id,
                                                bool is_collapsed) {
  const std::int64_t now = time::now_unix_seconds();
  const ProjectNoteList list = find_list(connection, list_id);
  return write_list_collapsed<ProjectNoteList>(connection, list.id, is_collapsed, now);
}

void reorder_project_note_lists(Connection& connection, std::string_view project_id,
                                const std::vector<std::string>& list_ids_in_order) {
  reorder_owned_lists<ProjectNoteList>(connection, project_id, "notebook", list_ids_in_order);
}

// Reads one flat sequence as an outline: a list opens a section, and the notes after it belong to
// that section until the next list. For note A, list L, notes B and C, list M, note D, the result
// is A at top-level index 0, L at 0 with B at 0 and C at 1, and M at 1 with D at 0. Only order,
// membership and time are written; the parent of a list is not changed.
void reorder_project_notes_and_lists(Connection& connection, std::string_view project_id,
                                     const std::vector<ProjectNotesFlatOrderItem>& flat_order) {
  const std::int64_t now = time::now_unix_seconds();
  if (flat_order.empty()) return;
  run_keeping_written(connection, [&] {
    // A row of another notebook is left alone: the membership replacement is keyed by note id
    // alone and would otherwise pull another notebook's note into this notebook's lists, or put
    // this notebook's notes into another notebook's list.
    std::vector<std::string> list_ids;
    std::vector<std::string> note_ids;
    // Any kind other than "list" is treated as a note, here and in the loop below, so both passes
    // sort the items alike.
    for (const ProjectNotesFlatOrderItem& item : flat_order) {
      (item.kind == "list" ? list_ids : note_ids).push_back(item.id);
    }
    // Ownership is settled for all ids before the first write, so the loop needs only a set lookup
    // per item.
    const std::unordered_set<std::string> foreign_lists =
        ids_of_other_notebooks(connection, "project_note_lists", project_id, list_ids);
    const std::unordered_set<std::string> foreign_notes =
        ids_of_other_notebooks(connection, "project_notes", project_id, note_ids);

    // The project_id condition repeats the ownership rule in the write itself, so even an id that
    // got past the sets cannot change a row of another notebook.
    Statement write_list = connection.prepare(
        "UPDATE project_note_lists SET order_index = ?, updated_at = ? WHERE id = ? AND "
        "project_id = ?");
    Statement write_note = connection.prepare(
        "UPDATE project_notes SET order_index = ?, updated_at = ? WHERE id = ? AND project_id = ?");

    // Lists share one running position across the whole sequence, while the note position starts
    // again at each list.
    std::int64_t list_position = 0;
    std::int64_t note_position = 0;
    // Empty until the first list appears, so notes that stand before it become top-level notes.
    std::optional<std::string> section;
    for (const ProjectNotesFlatOrderItem& item : flat_order) {
      if (item.kind == "list") {
        // Skipped before the position is advanced, so a foreign list leaves no gap. It opens no
        // section either: the notes after it continue the one before.
        if (foreign_lists.contains(item.id)) continue;
        write_list.reset();
        write_list.bind_all(list_position++, now, item.id, project_id).run();
        section = item.id;
        note_position = 0;
      } else {
        if (foreign_notes.contains(item.id)) continue;
        const std::int64_t index = note_position++;
        // Runs for every accepted note, so one that was in a list and now stands before the first
        // list loses its membership.
        set_project_note_list_membership(connection, item.id, section, now);
        write_note.reset();
        write_note.bind_all(index, now, item.id, project_id).run();
      }
    }
  });
}

}  // namespace tamsork_db
