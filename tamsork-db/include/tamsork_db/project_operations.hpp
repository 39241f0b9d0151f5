#pragma once

// The notebook registry (`projects`): its listing, pins, and the import of the legacy registry
// file `projectRegistry.json` that listed notebooks before the database did.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/project.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// Every notebook: pinned first, then by `last_opened_at` descending (never opened last).
std::vector<Project> list_projects(Connection& connection);

// Sets `is_pinned` and `updated_at` (now, milliseconds) and answers the row as stored.
// Error(custom) "Notebook not found" when no row has the id.
Project set_project_pinned(Connection& connection, std::string_view project_id, bool pinned);

// One notebook of the legacy registry file.
struct ProjectEntry {
  std::string id;
  std::string title;
  std::string description;
  std::string path;

  friend bool operator==(const ProjectEntry&, const ProjectEntry&) = default;
};
using LegacyProjectEntry = ProjectEntry;

inline constexpr std::string_view kLegacyRegistryFileName = "projectRegistry.json";
inline constexpr std::string_view kLegacyRegistryBackupFileName = "projectRegistry.json.backup";

// A registry text that is not a list of entries; what() is the JSON reader's description,
// e.g. "missing field `description` at line 1 column 42".
class RegistryFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a registry text: exactly one JSON array; each element an object with the string keys
// `id`, `title`, `description` and `path` (others ignored, a repeated key refused) or an array
// of those four strings in that order. An empty text is refused. Throws RegistryFormatError.
// `record` names the element in the reader's messages ("expected struct ProjectEntry").
std::vector<ProjectEntry> read_project_entries(std::string_view text,
                                               std::string_view record = "ProjectEntry");

// The outcome of one import.
struct RegistryMigrationResult {
  std::uint64_t projects_migrated = 0;
  std::vector<std::string> errors;         // one per skipped or failed entry, in file order
  std::optional<std::string> backup_path;  // none when there was no registry

  friend bool operator==(const RegistryMigrationResult&, const RegistryMigrationResult&) = default;
};

// {"projects_migrated": n, "errors": [...], "backup_path": text or null}.
JsonObject serialize_registry_migration_result(const RegistryMigrationResult& result);

// Copies `<home>/.tamsork/projectRegistry.json` to its backup and inserts every entry whose id
// `projects` does not hold yet. No registry: nothing done, an empty result. Failures of the
// import itself are Error(custom): "Could not find home directory", "Backup failed: …",
// "Failed to read registry: …", "Failed to parse registry: …"; a failed lookup of an entry
// ends the import with the database error (earlier entries stay inserted).
RegistryMigrationResult migrate_legacy_project_registry(Connection& connection);

}  // namespace tamsork_db
