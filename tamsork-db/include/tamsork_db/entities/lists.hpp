#pragma once

// The four list tables share one shape: the notebook's note and task lists, and a context's.
// One template per owner writes the record and its columns once; the kind tag keeps a note list
// and a task list distinct types, so a list is always written back to its own table.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

struct NoteListKind {};
struct TaskListKind {};

// A list of a notebook's general notes or tasks (`project_note_lists`, `project_task_lists`).
template <typename Kind>
struct ProjectList {
  std::string id;
  std::string project_id;
  std::string title;
  std::optional<std::string> parent_list_id;
  bool is_collapsed = false;
  std::int32_t order_index = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ProjectList&, const ProjectList&) = default;
};

// A list of a context's notes or tasks (`session_context_note_lists`,
// `session_context_task_lists`).
template <typename Kind>
struct ContextList {
  std::string id;
  std::string context_id;
  std::string title;
  std::optional<std::string> parent_list_id;
  bool is_collapsed = false;
  std::int32_t order_index = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ContextList&, const ContextList&) = default;
};

using ProjectNoteList = ProjectList<NoteListKind>;
using ProjectTaskList = ProjectList<TaskListKind>;
using ContextNoteList = ContextList<NoteListKind>;
using ContextTaskList = ContextList<TaskListKind>;

namespace entities {

// The columns of a list table in declared order; `owner` is the list's owner column.
template <typename List, typename Owner>
constexpr auto list_fields(const char* owner_column, Owner List::*owner) {
  return std::make_tuple(
      field("id", &List::id), field(owner_column, owner), field("title", &List::title),
      field("parent_list_id", &List::parent_list_id), field("is_collapsed", &List::is_collapsed),
      field("order_index", &List::order_index), field("created_at", &List::created_at),
      field("updated_at", &List::updated_at));
}

template <>
struct Entity<ProjectNoteList> {
  static constexpr std::string_view table = "project_note_lists";
  static constexpr auto fields = list_fields("project_id", &ProjectNoteList::project_id);
};

template <>
struct Entity<ProjectTaskList> {
  static constexpr std::string_view table = "project_task_lists";
  static constexpr auto fields = list_fields("project_id", &ProjectTaskList::project_id);
};

template <>
struct Entity<ContextNoteList> {
  static constexpr std::string_view table = "session_context_note_lists";
  static constexpr auto fields = list_fields("context_id", &ContextNoteList::context_id);
};

template <>
struct Entity<ContextTaskList> {
  static constexpr std::string_view table = "session_context_task_lists";
  static constexpr auto fields = list_fields("context_id", &ContextTaskList::context_id);
};

}  // namespace entities

template <typename List>
concept ProjectListRecord =
    std::same_as<List, ProjectNoteList> || std::same_as<List, ProjectTaskList>;

template <typename List>
concept ContextListRecord =
    std::same_as<List, ContextNoteList> || std::same_as<List, ContextTaskList>;

// Reads a row of either table of an owner; throws the database error of the first column that
// fails to read: read_project_list_row<ProjectNoteList>(row), read_context_list_row<…>(row).
template <ProjectListRecord List>
List read_project_list_row(const Row& row);
template <ContextListRecord List>
List read_context_list_row(const Row& row);

// JSON for the user interface: the eight keys of a context's list of either table, camelCase,
// in declared order.
template <ContextListRecord List>
JsonObject serialize_context_note_list(const List& list);

}  // namespace tamsork_db
