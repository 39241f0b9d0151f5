#pragma once

// The shared field writers through which every record reaches the user interface as JSON.
// Each appends one key at the end of the object under construction; keys therefore appear in
// the order in which a record's serialiser calls the writers.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork_db {

// A JSON object that keeps its keys in insertion order.
using JsonObject = nlohmann::ordered_json;

void json_field_bool(JsonObject& object, std::string_view key, bool value);
void json_field_i32(JsonObject& object, std::string_view key, std::int32_t value);
void json_field_i64(JsonObject& object, std::string_view key, std::int64_t value);
void json_field_u32(JsonObject& object, std::string_view key, std::uint32_t value);
void json_field_u64(JsonObject& object, std::string_view key, std::uint64_t value);
void json_field_string(JsonObject& object, std::string_view key, std::string_view value);
// Optional writers always write the key: null when the value is absent.
void json_field_opt_string(JsonObject& object, std::string_view key,
                           const std::optional<std::string>& value);
void json_field_opt_i32(JsonObject& object, std::string_view key,
                        const std::optional<std::int32_t>& value);
void json_field_opt_int64(JsonObject& object, std::string_view key,
                          const std::optional<std::int64_t>& value);
void json_field_opt_u32(JsonObject& object, std::string_view key,
                        const std::optional<std::uint32_t>& value);
// An array of strings in list order; an empty list is an empty array.
void json_field_strings(JsonObject& object, std::string_view key,
                        const std::vector<std::string>& values);
// A JSON value copied unchanged.
void json_field_value(JsonObject& object, std::string_view key, const JsonObject& value);
// "type": text.
void json_field_type(JsonObject& object, std::string_view value);
// "metadata": a JSON value, or null.
void json_field_metadata(JsonObject& object, const std::optional<JsonObject>& value);
// "bytes": a size in bytes.
void json_field_bytes(JsonObject& object, std::uint64_t value);

// A path linked to a context, as the user interface lists it.
struct LinkedPath {
  std::string path;
  std::string path_type;

  friend bool operator==(const LinkedPath&, const LinkedPath&) = default;
};
// "linkedPaths": objects with `path` then `pathType`.
void json_field_linked_paths(JsonObject& object, const std::vector<LinkedPath>& paths);

// The problem found with a linked document or folder.
struct ContextDocumentIssue {
  std::string status;
  std::optional<std::string> message;
  std::optional<std::string> candidate_path;
};
// "issue": null when absent; else `status`, then `message` and `candidatePath` when present.
void json_field_issue(JsonObject& object, const std::optional<ContextDocumentIssue>& issue);

// Counts of a workspace.
struct WorkspaceCounts {
  std::int64_t projects = 0;
  std::int64_t contexts = 0;
  std::int64_t notes = 0;
  std::int64_t tasks = 0;
};
// "counts": `projects`, `contexts`, `notes`, `tasks`.
void json_field_counts(JsonObject& object, const WorkspaceCounts& counts);

}  // namespace tamsork_db
