/*
 * Builds a session context in two stages and serialises the result. read_session_context_row
 * decodes the columns of one row; make_session_context then adds the notes and linked paths, which
 * the caller supplies separately. serialize_session_context writes the complete record, nested
 * arrays included.
 */
#include "tamsork_db/entities/session_context.hpp"

#include <utility>

namespace tamsork_db {

SessionContextRow read_session_context_row(const Row& row) {
  return entities::read_record<SessionContextRow>(row);
}

// Takes all three arguments by value so that strings and vectors are moved, not copied. Fields are
// assigned by name, so a field added to both records stays at its default until it gets a line
// here.
SessionContext make_session_context(SessionContextRow row, std::vector<ContextNote> notes,
                                    std::vector<LinkedPath> linked_paths) {
  SessionContext context;
  context.id = std::move(row.id);
  context.project_id = std::move(row.project_id);
  context.name = std::move(row.name);
  context.description = std::move(row.description);
  context.created_at = row.created_at;
  context.updated_at = row.updated_at;
  context.completed_at = row.completed_at;
  context.retro = std::move(row.retro);
  context.notes = std::move(notes);
  context.linked_paths = std::move(linked_paths);
  context.status = std::move(row.status);
  context.tab_order = row.tab_order;
  context.view = std::move(row.view);
  context.last_open_doc_path = std::move(row.last_open_doc_path);
  context.is_welcome = row.is_welcome;
  context.kind = std::move(row.kind);
  return context;
}

// Absent optional values become null and empty vectors become empty arrays, so the set of keys is
// the same for each context.
JsonObject serialize_session_context(const SessionContext& context) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "id", context.id);
  json_field_string(object, "projectId", context.project_id);
  json_field_string(object, "name", context.name);
  json_field_opt_string(object, "description", context.description);
  json_field_i64(object, "createdAt", context.created_at);
  json_field_i64(object, "updatedAt", context.updated_at);
  json_field_opt_int64(object, "completedAt", context.completed_at);
  json_field_opt_string(object, "retro", context.retro);
  // This call and the next choose their own keys, "notes" and "linkedPaths", and place them
  // between "retro" and "status".
  json_field_notes(object, context.notes);
  json_field_linked_paths(object, context.linked_paths);
  json_field_string(object, "status", context.status);
  json_field_opt_i32(object, "tabOrder", context.tab_order);
  json_field_opt_string(object, "view", context.view);
  json_field_opt_string(object, "lastOpenDocPath", context.last_open_doc_path);
  json_field_bool(object, "isWelcome", context.is_welcome);
  json_field_opt_string(object, "kind", context.kind);
  return object;
}

}  // namespace tamsork_db
