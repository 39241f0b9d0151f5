#pragma once

// The notebook-scope ("general") notes, tasks, note lists and task lists: `project_notes`,
// `project_tasks`, `project_note_lists` and `project_task_lists`. Times are whole Unix seconds.
// A note's list is no column of the note: it lives in `project_list_notes`, which the general
// note operations read themselves.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "tamsork_db/entities/lists.hpp"
#include "tamsork_db/entity.hpp"

namespace tamsork_db {

struct ProjectNoteRow {
  std::string id;
  std::string project_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::int32_t> order_index;  // the only order column here that may be NULL
  std::string note_type;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ProjectNoteRow&, const ProjectNoteRow&) = default;
};

struct ProjectTask {
  std::string id;
  std::string project_id;
  std::string title;
  std::optional<std::string> description;
  std::string status;
  std::optional<std::int64_t> completed_at;
  std::int32_t order_index = 0;
  std::optional<std::string> list_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ProjectTask&, const ProjectTask&) = default;
};

namespace entities {

template <>
struct Entity<ProjectNoteRow> {
  static constexpr std::string_view table = "project_notes";
  static constexpr auto fields = std::make_tuple(
      field("id", &ProjectNoteRow::id), field("project_id", &ProjectNoteRow::project_id),
      field("title", &ProjectNoteRow::title), field("description", &ProjectNoteRow::description),
      field("order_index", &ProjectNoteRow::order_index),
      field("note_type", &ProjectNoteRow::note_type),
      field("created_at", &ProjectNoteRow::created_at),
      field("updated_at", &ProjectNoteRow::updated_at));
};

template <>
struct Entity<ProjectTask> {
  static constexpr std::string_view table = "project_tasks";
  static constexpr auto fields = std::make_tuple(
      field("id", &ProjectTask::id), field("project_id", &ProjectTask::project_id),
      field("title", &ProjectTask::title), field("description", &ProjectTask::description),
      field("status", &ProjectTask::status), field("completed_at", &ProjectTask::completed_at),
      field("order_index", &ProjectTask::order_index), field("list_id", &ProjectTask::list_id),
      field("created_at", &ProjectTask::created_at), field("updated_at", &ProjectTask::updated_at));
};

}  // namespace entities

using ProjectNoteUpdateForm = entities::UpdateForm<ProjectNoteRow>;
using ProjectTaskUpdateForm = entities::UpdateForm<ProjectTask>;
using ProjectNoteListUpdateForm = entities::UpdateForm<ProjectNoteList>;
using ProjectTaskListUpdateForm = entities::UpdateForm<ProjectTaskList>;

// Row readers; throw the database error of the first column that fails to read. Status and
// note type words are taken as stored, without checking them.
ProjectNoteRow read_project_note_row(const Row& row);
ProjectTask read_project_task_row(const Row& row);

}  // namespace tamsork_db
