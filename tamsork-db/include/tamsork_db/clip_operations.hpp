#pragma once

// Clips: named snippets of text with an optional description, kept per notebook (`clips`).
//
// Every operation takes the connection first and runs on it as it is. The upsert's look-up of
// the id and its write run in one Transaction (a savepoint inside a caller's), so two upserts
// of one id never both insert, and its checks all come before that write. Failures throw
// tamsork_db::Error: Custom for the operations' own checks, Query or Execution for SQLite's.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/groups_markers_clips.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// JSON for the user interface: `id`, `projectId`, `name`, `description` (null when absent),
// `content`, `createdAt`, `updatedAt`.
JsonObject serialize_clip(const Clip& clip);

// Throws Custom "Notebook not found for clip: <id>" when no notebook has the id.
void require_clip_notebook(Connection& connection, std::string_view project_id);

// The notebook's clips, most recently updated first, then newest `created_at` first. Throws as
// require_clip_notebook.
std::vector<Clip> get_clips_for_project(Connection& connection, std::string_view project_id);

// Creates or replaces the clip `id` and returns it as stored.
//
// The name is stored trimmed (Custom "Clip name cannot be empty" when nothing is left), the
// description trimmed with a blank or absent one as NULL, the content exactly as given (Custom
// "Clip content cannot be empty" when it is blank); then the notebook is checked as
// require_clip_notebook does. An existing clip keeps its id and creation time and takes the
// notebook, name, description, content and a new `updated_at`, so it may move to another
// notebook. A new clip takes `id` exactly as given when it holds anything but white space,
// else a new UUID.
Clip upsert_clip(Connection& connection, std::string_view id, std::string_view project_id,
                 std::string_view name, const std::optional<std::string>& description,
                 std::string_view content);

// Deletes the clip with this id, if there is one; the notebook is not checked.
void delete_clip(Connection& connection, std::string_view id);

}  // namespace tamsork_db
