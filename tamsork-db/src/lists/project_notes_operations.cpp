/*
 * Reads and changes the notes and note lists that belong directly to a notebook, and turns them
 * into JSON. The two read functions run their own queries, while the writes pass kGeneralNotes to
 * shared family helpers that do the work for these tables. A note's list is not in its row but in
 * a membership table, so list_project_notes reads the memberships first and joins them to the
 * notes in memory.
 */
#include "tamsork_db/project_notes_operations.hpp"

#include <unordered_map>
#include <utility>

#include "list_records.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/entity_json.hpp"
#include "tamsork_db/list_family.hpp"
#include "tamsork_db/note_types.hpp"

namespace tamsork_db {

// The list id comes in separately because the row does not hold it; an empty one means the note is
// in no list. The row is taken by value so that its strings can be moved into the result.
ProjectNote note_record_from_model(ProjectNoteRow row, std::optional<std::string> list_id) {
  // The type is converted on the way out, so callers get the canonical word while the stored row
  // stays as it is.
  std::string note_type = canonical_note_type(row.note_type);
  return ProjectNote{std::move(row.id),    std::move(row.project_id),
                     std::move(row.title), std::move(row.description),
                     row.order_index,      std::move(note_type),
                     std::move(list_id),   row.created_at,
                     row.updated_at};
}

// The keys are camelCase while the columns are snake_case, so the mapping is spelled out field by
// field. A field added to ProjectNote shows up in the JSON once it has a line here.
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

// Lists need no hand-written mapping, unlike notes, whose type and list id are worked out after
// the row is read.
JsonObject serialize_project_note_list(const ProjectNoteList& list) {
  return entities::serialize_entity(list);
}

// Notes -------------------------------------------------------------------------------------

std::vector<ProjectNote> list_project_notes(Connection& connection, std::string_view project_id) {
  // Only memberships in this notebook's lists count; rows come earliest first per note, so the
  // first seen is the one that wins.
  std::unordered_map<std::string, std::string> list_of_note;
  // The join on the list's project_id drops memberships in lists of other notebooks. A note whose
  // memberships are all of that kind is reported without a list.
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
      // Each read has its own handler, so the error says which of the two columns was bad. One bad
      // row ends the whole call.
      note_id = entities::try_get_string(row, "note_id");
    } catch (const Error& e) {
      throw Error::custom(std::string("Invalid note list membership note_id: ") + e.what());
    }
    try {
      list_id = entities::try_get_string(row, "list_id");
    } catch (const Error& e) {
      throw Error::custom(std::string("Invalid note list membership list_id: ") + e.what());
    }
    // try_emplace leaves an existing entry alone. If a note joined list A at time 10 and list B at
    // time 20, A arrives first and B is ignored.
    list_of_note.try_emplace(std::move(note_id), std::move(list_id));
  }

  // One query for the notes plus the map lookup avoids a membership query for each note.
  Statement notes = connection.prepare(entities::select_all_sql<ProjectNoteRow>() +
                                       " WHERE project_id = ? ORDER BY order_index ASC");
  notes.bind(1, project_id);
  std::vector<ProjectNote> records;
  while (notes.step()) {
    ProjectNoteRow row = read_project_note_row(notes.row());
    std::optional<std::string> list_id;
    // The lookup uses row.id and so has to come before the row is moved into the record. A note
    // without an entry keeps an empty list_id.
    if (auto it = list_of_note.find(row.id); it != list_of_note.end()) list_id = it->second;
    records.push_back(note_record_from_model(std::move(row), std::move(list_id)));
  }
  return records;
}

ProjectNote create_project_note(Connection& connection, std::string_view project_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type) {
  // ProjectNoteRow sets the row type the shared helper works with and kGeneralNotes the tables;
  // the optional description and type are handed on as given, without a default chosen here.
  return create_family_note<ProjectNoteRow>(connection, kGeneralNotes, project_id, title,
                                            description, note_type);
}

ProjectNote update_project_note(Connection& connection, std::string_view note_id,
                                const std::string& title,
                                const std::optional<std::string>& description,
                                const std::optional<std::string>& note_type) {
  // The arguments carry no list or position, so a change of list has to go through
  // move_project_note_to_list.
  return update_family_note<ProjectNoteRow>(connection, kGeneralNotes, note_id, title, description,
                                            note_type);
}

void delete_project_note(Connection& connection, std::string_view note_id) {
  delete_family_note(connection, kGeneralNotes, note_id);
}

void reorder_project_notes(Connection& connection, std::string_view project_id,
                           const std::vector<std::string>& note_ids_in_order) {
  reorder_owned_items(connection, kGeneralNotes, project_id, note_ids_in_order);
}

ProjectNote move_project_note_to_list(Connection& connection, std::string_view note_id,
                                      const std::optional<std::string>& list_id) {
  // A call without a list id asks for the top level. This stays within the notebook's own notes;
  // move_notes handles moves to and from a session context.
  return move_family_note_to_list<ProjectNoteRow, ProjectNoteList>(connection, kGeneralNotes,
                                                                   note_id, list_id);
}

// Note lists --------------------------------------------------------------------------------

std::vector<ProjectNoteList> list_project_note_lists(Connection& connection,
                                                     std::string_view project_id) {
  // The result is flat, with nested lists beside their parents and sorted by order_index alone.
  // Callers build the tree from the parent ids.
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
  return create_family_list<ProjectNoteList>(connection, kGeneralNotes, project_id, title,
                                             parent_list_id);
}

ProjectNoteList update_project_note_list(Connection& connection, std::string_view list_id,
                                         const std::string& title,
                                         const std::optional<std::string>& parent_list_id) {
  // parent_always_written means that the parent passed in is stored on each call, so a caller that
  // only renames a list must pass its present parent as well. Task lists use parent_if_changed
  // instead.
  return update_family_list<ProjectNoteList>(connection, kGeneralNotes, list_id, title,
                                             parent_list_id, parent_always_written);
}

void delete_project_note_list(Connection& connection, std::string_view list_id) {
  delete_note_list_tree(connection, kGeneralNotes, list_id);
}

ProjectNoteList set_project_note_list_collapsed(Connection& connection, std::string_view list_id,
                                                bool is_collapsed) {
  // The list is found by its id alone, with no notebook to match.
  return set_family_list_collapsed<ProjectNoteList>(connection, list_id, is_collapsed,
                                                    time::now_unix_seconds());
}

void reorder_project_note_lists(Connection& connection, std::string_view project_id,
                                const std::vector<std::string>& list_ids_in_order) {
  // The table comes from the ProjectNoteList type, so no family is passed; "notebook" is the word
  // for the owner.
  reorder_owned_lists<ProjectNoteList>(connection, project_id, "notebook", list_ids_in_order);
}

void reorder_project_notes_and_lists(Connection& connection, std::string_view project_id,
                                     const std::vector<ProjectNotesFlatOrderItem>& flat_order) {
  // Takes notes and lists in one mixed sequence, where the two reorder functions above each handle
  // one kind.
  reorder_family_notes_and_lists(connection, kGeneralNotes, project_id, flat_order);
}

}  // namespace tamsork_db
