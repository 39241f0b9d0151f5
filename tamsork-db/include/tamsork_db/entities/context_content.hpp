#pragma once

// What a context holds: its notes, note lists, task lists, tasks, linked documents and linked
// folders. Times are whole Unix seconds, except in `session_context_tasks`, which keeps its
// times as RFC 3339 text.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tamsork_db/entities/lists.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// A row of `session_context_notes`. The note's list is no column: it comes from
// `session_context_list_notes`.
struct ContextNoteRow {
  std::string id;
  std::string context_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::int32_t> order_index;
  std::string note_type;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ContextNoteRow&, const ContextNoteRow&) = default;
};

// A note as the user interface receives it: the row plus its list, with the note type in its
// normalised form.
struct ContextNote {
  std::string id;
  std::string context_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::int32_t> order_index;
  std::string note_type;
  std::optional<std::string> list_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ContextNote&, const ContextNote&) = default;
};

// A row of `session_context_tasks`, fields in the entity's declared order (which is not the
// table's: `list_id` was added to the table last). The three times stay text exactly as stored.
struct ContextTask {
  std::string id;
  std::string context_id;
  std::string title;
  std::optional<std::string> description;
  std::string status;
  std::optional<std::string> list_id;
  std::optional<std::string> completed_at;
  std::int32_t order_index = 0;
  std::optional<std::string> linked_task_id;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const ContextTask&, const ContextTask&) = default;
};

// A row of `session_context_documents`.
struct ContextDocumentRow {
  std::string id;
  std::string context_id;
  std::string file_path;
  std::string file_name;
  std::string link_type;
  std::optional<std::string> source_path;
  std::string relative_folder;
  std::int32_t order_index = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ContextDocumentRow&, const ContextDocumentRow&) = default;
};

// A linked document as the user interface receives it: the row's fields (as the link
// operations set them for sending) and the problem a check of the link found, if any.
struct ContextDocument : ContextDocumentRow {
  std::optional<ContextDocumentIssue> issue;
};

// A row of `session_context_linked_folders`.
struct ContextLinkedFolder {
  std::string id;
  std::string context_id;
  std::string folder_path;
  std::int64_t created_at = 0;

  friend bool operator==(const ContextLinkedFolder&, const ContextLinkedFolder&) = default;
};

namespace entities {

template <>
struct Entity<ContextNoteRow> {
  static constexpr std::string_view table = "session_context_notes";
  static constexpr auto fields = std::make_tuple(
      field("id", &ContextNoteRow::id), field("context_id", &ContextNoteRow::context_id),
      field("title", &ContextNoteRow::title), field("description", &ContextNoteRow::description),
      field("order_index", &ContextNoteRow::order_index),
      field("note_type", &ContextNoteRow::note_type),
      field("created_at", &ContextNoteRow::created_at),
      field("updated_at", &ContextNoteRow::updated_at));
};

template <>
struct Entity<ContextTask> {
  static constexpr std::string_view table = "session_context_tasks";
  static constexpr auto fields = std::make_tuple(
      field("id", &ContextTask::id), field("context_id", &ContextTask::context_id),
      field("title", &ContextTask::title), field("description", &ContextTask::description),
      field("status", &ContextTask::status), field("list_id", &ContextTask::list_id),
      field("completed_at", &ContextTask::completed_at),
      field("order_index", &ContextTask::order_index),
      field("linked_task_id", &ContextTask::linked_task_id),
      field("created_at", &ContextTask::created_at), field("updated_at", &ContextTask::updated_at));
};

template <>
struct Entity<ContextDocumentRow> {
  static constexpr std::string_view table = "session_context_documents";
  static constexpr auto fields = std::make_tuple(
      field("id", &ContextDocumentRow::id), field("context_id", &ContextDocumentRow::context_id),
      field("file_path", &ContextDocumentRow::file_path),
      field("file_name", &ContextDocumentRow::file_name),
      field("link_type", &ContextDocumentRow::link_type),
      field("source_path", &ContextDocumentRow::source_path),
      field("relative_folder", &ContextDocumentRow::relative_folder),
      field("order_index", &ContextDocumentRow::order_index),
      field("created_at", &ContextDocumentRow::created_at),
      field("updated_at", &ContextDocumentRow::updated_at));
};

template <>
struct Entity<ContextLinkedFolder> {
  static constexpr std::string_view table = "session_context_linked_folders";
  static constexpr auto fields = std::make_tuple(
      field("id", &ContextLinkedFolder::id), field("context_id", &ContextLinkedFolder::context_id),
      field("folder_path", &ContextLinkedFolder::folder_path),
      field("created_at", &ContextLinkedFolder::created_at));
};

}  // namespace entities

using ContextNoteUpdateForm = entities::UpdateForm<ContextNoteRow>;
using ContextNoteListUpdateForm = entities::UpdateForm<ContextNoteList>;
using ContextTaskListUpdateForm = entities::UpdateForm<ContextTaskList>;
using ContextTaskUpdateForm = entities::UpdateForm<ContextTask>;
// The document form has the row's ten slots; `issue` is never stored.
using ContextDocumentUpdateForm = entities::UpdateForm<ContextDocumentRow>;
using ContextLinkedFolderUpdateForm = entities::UpdateForm<ContextLinkedFolder>;

// Row readers; throw the database error of the first column that fails to read.
ContextNoteRow read_context_note_row(const Row& row);
ContextTask read_context_task_row(const Row& row);
ContextDocumentRow read_context_document_row(const Row& row);
ContextLinkedFolder read_linked_folder_row(const Row& row);

// The note as sent, from its row (consumed), its list (absent when in none) and its note
// type already normalised by the caller; every other field moves over unchanged.
ContextNote make_context_note(ContextNoteRow row, std::optional<std::string> list_id,
                              std::string note_type);

// JSON for the user interface, camelCase keys in declared order, null for an absent value.
// A note has 9 keys (with `listId` after `noteType`); a list of either table has 8.
JsonObject serialize_context_note(const ContextNote& note);
// The ten row keys, then `issue` only when the document has one.
JsonObject serialize_context_document(const ContextDocument& document);
// The eleven keys of a task; its times are the stored RFC 3339 texts.
JsonObject serialize_context_task(const ContextTask& task);

// Arrays of records in list order (an empty list is an empty array) under fixed keys:
// "notes", "tasks", "documents", and "lists" (note and task lists share one shape).
void json_field_notes(JsonObject& object, const std::vector<ContextNote>& notes);
void json_field_tasks(JsonObject& object, const std::vector<ContextTask>& tasks);
void json_field_documents(JsonObject& object, const std::vector<ContextDocument>& documents);
template <ContextListRecord List>
void json_field_lists(JsonObject& object, const std::vector<List>& lists);

}  // namespace tamsork_db
