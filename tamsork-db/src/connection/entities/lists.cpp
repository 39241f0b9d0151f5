/*
 * Reads and serialises the lists that group notes and tasks, for projects and for contexts. Each
 * function is a template constrained to its family of list records and forwards to the generic
 * entity code.
 */
#include "tamsork_db/entities/lists.hpp"

#include "tamsork_db/entity_json.hpp"

namespace tamsork_db {

template <ProjectListRecord List>
List read_project_list_row(const Row& row) {
  return entities::read_record<List>(row);
}

// The template bodies are visible only here, so a new list type needs its own instantiation before
// other files can link to it.
template ProjectNoteList read_project_list_row<ProjectNoteList>(const Row& row);
template ProjectTaskList read_project_list_row<ProjectTaskList>(const Row& row);

template <ContextListRecord List>
List read_context_list_row(const Row& row) {
  return entities::read_record<List>(row);
}

template ContextNoteList read_context_list_row<ContextNoteList>(const Row& row);
template ContextTaskList read_context_list_row<ContextTaskList>(const Row& row);

template <ContextListRecord List>
JsonObject serialize_context_note_list(const List& list) {
  return entities::serialize_entity(list);
}

template JsonObject serialize_context_note_list(const ContextNoteList& list);
template JsonObject serialize_context_note_list(const ContextTaskList& list);

}  // namespace tamsork_db
