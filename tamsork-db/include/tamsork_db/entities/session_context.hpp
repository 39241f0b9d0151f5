#pragma once

// A context (`session_contexts`), the unit of work inside a notebook: the row as the library
// reads it, and the context as the user interface receives it, with its notes and linked
// paths. Times are whole Unix seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tamsork_db/entities/context_content.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// The record holds what the row holds: no status or kind is checked, no default filled in.
struct SessionContextRow {
  std::string id;
  std::string project_id;
  std::optional<std::string> group_id;  // an older kind of group; never sent
  std::string name;
  std::optional<std::string> description;
  std::string status;
  std::optional<std::int32_t> tab_order;
  std::optional<std::string> view;
  std::optional<std::string> last_open_doc_path;
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> retro;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool is_welcome = false;
  std::optional<std::string> kind;

  friend bool operator==(const SessionContextRow&, const SessionContextRow&) = default;
};

// The context as sent, fields in the order of its JSON keys.
struct SessionContext {
  std::string id;
  std::string project_id;
  std::string name;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> retro;
  std::vector<ContextNote> notes;
  std::vector<LinkedPath> linked_paths;
  std::string status;
  std::optional<std::int32_t> tab_order;
  std::optional<std::string> view;
  std::optional<std::string> last_open_doc_path;
  bool is_welcome = false;
  std::optional<std::string> kind;
};

namespace entities {

template <>
struct Entity<SessionContextRow> {
  static constexpr std::string_view table = "session_contexts";
  static constexpr auto fields = std::make_tuple(
      field("id", &SessionContextRow::id), field("project_id", &SessionContextRow::project_id),
      field("group_id", &SessionContextRow::group_id), field("name", &SessionContextRow::name),
      field("description", &SessionContextRow::description),
      field("status", &SessionContextRow::status),
      field("tab_order", &SessionContextRow::tab_order), field("view", &SessionContextRow::view),
      field("last_open_doc_path", &SessionContextRow::last_open_doc_path),
      field("completed_at", &SessionContextRow::completed_at),
      field("retro", &SessionContextRow::retro),
      field("created_at", &SessionContextRow::created_at),
      field("updated_at", &SessionContextRow::updated_at),
      field("is_welcome", &SessionContextRow::is_welcome), field("kind", &SessionContextRow::kind));
};

}  // namespace entities

using SessionContextUpdateForm = entities::UpdateForm<SessionContextRow>;

// Reads the 15 columns in declared order; throws the database error of the first that fails.
SessionContextRow read_session_context_row(const Row& row);

// The context as sent: the row's fields unchanged (the row is consumed), without `group_id`,
// with the caller's notes in display order and its linked paths, each path and type once.
SessionContext make_session_context(SessionContextRow row, std::vector<ContextNote> notes,
                                    std::vector<LinkedPath> linked_paths);

// The 16 keys: id, projectId, name, description, createdAt, updatedAt, completedAt, retro,
// notes, linkedPaths, status, tabOrder, view, lastOpenDocPath, isWelcome, kind; every key
// always present, null for an absent value.
JsonObject serialize_session_context(const SessionContext& context);

}  // namespace tamsork_db
