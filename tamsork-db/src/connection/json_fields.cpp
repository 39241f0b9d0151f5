/*
 * Writes single fields into a JSON object, one function per value type, all ending in put.
 * Serialisers call them one after another, and the order of calls decides the order of keys when
 * the object type keeps insertion order. The opt variants write null for an absent value. The last
 * few functions build small nested structures and store them under fixed keys.
 */
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {
namespace {

// Keys are appended: a key written twice would move nothing in an ordered object, so each
// writer assumes its key is new, as every serialiser writes each field once.
template <typename T>
void put(JsonObject& object, std::string_view key, T&& value) {
  object[std::string(key)] = std::forward<T>(value);
}

// Both branches are wrapped in JsonObject to give the conditional one type. Only absence gives
// null: an empty string stays "" and a zero stays 0.
template <typename T>
JsonObject or_null(const std::optional<T>& value) {
  return value ? JsonObject(*value) : JsonObject(nullptr);
}

}  // namespace

void json_field_bool(JsonObject& object, std::string_view key, bool value) {
  put(object, key, value);
}
void json_field_i32(JsonObject& object, std::string_view key, std::int32_t value) {
  put(object, key, value);
}
void json_field_i64(JsonObject& object, std::string_view key, std::int64_t value) {
  put(object, key, value);
}
void json_field_u32(JsonObject& object, std::string_view key, std::uint32_t value) {
  put(object, key, value);
}
// The value stays unsigned, so numbers above the signed 64-bit maximum are not turned negative.
void json_field_u64(JsonObject& object, std::string_view key, std::uint64_t value) {
  put(object, key, value);
}
// The view is copied into a string, so the object does not depend on the caller's buffer.
void json_field_string(JsonObject& object, std::string_view key, std::string_view value) {
  put(object, key, std::string(value));
}
void json_field_opt_string(JsonObject& object, std::string_view key,
                           const std::optional<std::string>& value) {
  put(object, key, or_null(value));
}
void json_field_opt_i32(JsonObject& object, std::string_view key,
                        const std::optional<std::int32_t>& value) {
  put(object, key, or_null(value));
}
void json_field_opt_int64(JsonObject& object, std::string_view key,
                          const std::optional<std::int64_t>& value) {
  put(object, key, or_null(value));
}
void json_field_opt_u32(JsonObject& object, std::string_view key,
                        const std::optional<std::uint32_t>& value) {
  put(object, key, or_null(value));
}
// An empty vector gives an empty array, not null.
void json_field_strings(JsonObject& object, std::string_view key,
                        const std::vector<std::string>& values) {
  JsonObject array = JsonObject::array();
  for (const auto& value : values) array.push_back(value);
  put(object, key, std::move(array));
}
void json_field_value(JsonObject& object, std::string_view key, const JsonObject& value) {
  put(object, key, value);
}
void json_field_type(JsonObject& object, std::string_view value) {
  json_field_string(object, "type", value);
}
// The metadata is copied in as nested JSON, not as a string holding JSON.
void json_field_metadata(JsonObject& object, const std::optional<JsonObject>& value) {
  put(object, "metadata", value ? *value : JsonObject(nullptr));
}
void json_field_bytes(JsonObject& object, std::uint64_t value) {
  json_field_u64(object, "bytes", value);
}

// Each path becomes an object with "path" and "pathType", in vector order. The item is moved into
// the array because it is rebuilt on each pass.
void json_field_linked_paths(JsonObject& object, const std::vector<LinkedPath>& paths) {
  JsonObject array = JsonObject::array();
  for (const auto& entry : paths) {
    JsonObject item = JsonObject::object();
    json_field_string(item, "path", entry.path);
    json_field_string(item, "pathType", entry.path_type);
    array.push_back(std::move(item));
  }
  put(object, "linkedPaths", std::move(array));
}

// Writes null for a missing issue. A caller that wants the key left out has to test first, as
// serialize_context_document does.
void json_field_issue(JsonObject& object, const std::optional<ContextDocumentIssue>& issue) {
  if (!issue) {
    put(object, "issue", nullptr);
    return;
  }
  JsonObject value = JsonObject::object();
  json_field_string(value, "status", issue->status);
  // Inside the issue, an absent message or candidate path is left out instead of written as null,
  // so an issue with neither is just {"status": ...}.
  if (issue->message) json_field_string(value, "message", *issue->message);
  if (issue->candidate_path) json_field_string(value, "candidatePath", *issue->candidate_path);
  put(object, "issue", std::move(value));
}

// Groups the four totals in one object under "counts" instead of adding them to the parent one by
// one.
void json_field_counts(JsonObject& object, const WorkspaceCounts& counts) {
  JsonObject value = JsonObject::object();
  json_field_i64(value, "projects", counts.projects);
  json_field_i64(value, "contexts", counts.contexts);
  json_field_i64(value, "notes", counts.notes);
  json_field_i64(value, "tasks", counts.tasks);
  put(object, "counts", std::move(value));
}

}  // namespace tamsork_db
