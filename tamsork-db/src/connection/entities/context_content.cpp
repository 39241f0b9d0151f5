/*
 * Turns database rows into the content records of a context (notes, tasks, documents and linked
 * folders) and turns most of those records into JSON. The readers delegate to
 * entities::read_record. A note takes one more step: its row passes through make_context_note,
 * which adds the type and the list, before serialize_context_note can write it. The json_field_
 * functions put whole vectors into a parent object as arrays, building each element with the
 * matching single-record serialiser.
 */
#include "tamsork_db/entities/context_content.hpp"

#include <utility>

#include "tamsork_db/entity_json.hpp"

namespace tamsork_db {

ContextNoteRow read_context_note_row(const Row& row) {
  return entities::read_record<ContextNoteRow>(row);
}

ContextTask read_context_task_row(const Row& row) {
  return entities::read_record<ContextTask>(row);
}

ContextDocumentRow read_context_document_row(const Row& row) {
  return entities::read_record<ContextDocumentRow>(row);
}

ContextLinkedFolder read_linked_folder_row(const Row& row) {
  return entities::read_record<ContextLinkedFolder>(row);
}

// Joins a stored note row with its type and list, which the caller supplies. The row comes by
// value so that its strings can be moved out. The initialisers are positional, so they must follow
// the member order of ContextNote.
ContextNote make_context_note(ContextNoteRow row, std::optional<std::string> list_id,
                              std::string note_type) {
  return ContextNote{std::move(row.id),    std::move(row.context_id),
                     std::move(row.title), std::move(row.description),
                     row.order_index,      std::move(note_type),
                     std::move(list_id),   row.created_at,
                     row.updated_at};
}

// An absent description, order index or list still gets its key, with null as the value, so each
// note carries the same nine keys.
JsonObject serialize_context_note(const ContextNote& note) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "id", note.id);
  json_field_string(object, "contextId", note.context_id);
  json_field_string(object, "title", note.title);
  json_field_opt_string(object, "description", note.description);
  json_field_opt_i32(object, "orderIndex", note.order_index);
  json_field_string(object, "noteType", note.note_type);
  json_field_opt_string(object, "listId", note.list_id);
  json_field_i64(object, "createdAt", note.created_at);
  json_field_i64(object, "updatedAt", note.updated_at);
  return object;
}

JsonObject serialize_context_document(const ContextDocument& document) {
  JsonObject object = JsonObject::object();
  entities::append_entity_fields<ContextDocumentRow>(object, document);
  // Unlike every other optional key, a missing issue is left out, never written as null.
  if (document.issue) json_field_issue(object, document.issue);
  return object;
}

namespace {

// Keeps the order of the vector. An empty vector still stores an empty array, so the key is
// present either way.
template <typename Record, typename Serialize>
void json_field_records(JsonObject& object, std::string_view key,
                        const std::vector<Record>& records, Serialize serialize) {
  JsonObject array = JsonObject::array();
  for (const auto& record : records) array.push_back(serialize(record));
  json_field_value(object, key, array);
}

}  // namespace

JsonObject serialize_context_task(const ContextTask& task) {
  return entities::serialize_entity(task);
}

void json_field_notes(JsonObject& object, const std::vector<ContextNote>& notes) {
  json_field_records(object, "notes", notes,
                     [](const ContextNote& note) { return serialize_context_note(note); });
}

void json_field_tasks(JsonObject& object, const std::vector<ContextTask>& tasks) {
  json_field_records(object, "tasks", tasks, serialize_context_task);
}

void json_field_documents(JsonObject& object, const std::vector<ContextDocument>& documents) {
  json_field_records(object, "documents", documents, serialize_context_document);
}

// The body lives in this source file, so other files can link only against the list types
// instantiated below.
template <ContextListRecord List>
void json_field_lists(JsonObject& object, const std::vector<List>& lists) {
  // The lambda fixes the list type; the bare name of a function template could not be deduced as
  // an argument.
  json_field_records(object, "lists", lists,
                     [](const List& list) { return serialize_context_note_list(list); });
}

template void json_field_lists(JsonObject& object, const std::vector<ContextNoteList>& lists);
template void json_field_lists(JsonObject& object, const std::vector<ContextTaskList>& lists);

}  // namespace tamsork_db
