#pragma once

// The read queries of the command-line tool: small summary records read by column name, the
// statement runner and the column readers behind them. A query runs on the tool's connection,
// or on the connection of an open Transaction, where it sees that transaction's writes.
//
// Failures throw tamsork_db::Error: a failed statement as the SQL layer reports it, a column
// that cannot be read as Error(custom) "Reading <column>: <cause>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tamsork_db/connection.hpp"

namespace tamsork_db::reads {

// Column readers. A required reader fails on NULL and on a column the row does not have; an
// optional one gives nullopt for both. Text readers take TEXT values only (well-formed UTF-8),
// integer readers INTEGER values only.
std::string get_row_text(const Row& row, std::string_view column);
std::optional<std::string> get_row_optional_text(const Row& row, std::string_view column);
std::int64_t get_row_integer(const Row& row, std::string_view column);
std::optional<std::int64_t> get_row_optional_integer(const Row& row, std::string_view column);

// Runs one statement with `values` bound to its "?" markers in order and reads every row with
// `reader`; the first row that cannot be read ends the query.
template <typename Reader>
auto fetch_rows(Connection& connection, std::string_view sql,
                const std::vector<std::string>& values, Reader&& reader) {
  using Record = decltype(reader(std::declval<const Row&>()));
  Statement statement = connection.prepare(sql);
  int index = 1;
  for (const std::string& value : values) statement.bind(index++, value);
  std::vector<Record> records;
  while (statement.step()) records.push_back(reader(statement.row()));
  return records;
}

// Whose notes, tasks or lists a query reads: a context's ("session_context_" tables, key
// context_id) or a notebook's general ones ("project_" tables, key project_id).
struct ReadScope {
  enum class Kind { context, notebook };
  Kind kind;
  std::string id;

  static ReadScope context(std::string id) { return {Kind::context, std::move(id)}; }
  static ReadScope notebook(std::string id) { return {Kind::notebook, std::move(id)}; }
  std::string_view table_prefix() const;
  std::string_view key_column() const;
};

// A task time exactly as stored: whole Unix seconds (notebook tasks) or RFC 3339 text (context
// tasks).
using StoredTime = std::variant<std::int64_t, std::string>;

struct NotebookSummary {
  std::string id;
  std::string name;
  std::string path;                // the project folder, as stored
  std::string notebook_root_name;  // ".tamsork" when the stored value is NULL
  bool operator==(const NotebookSummary&) const = default;
};

struct RepoLink {
  std::string project_id;
  std::string path;
  bool operator==(const RepoLink&) const = default;
};

struct ContextSummary {
  std::string id;
  std::string project_id;
  std::string name;
  std::optional<std::string> description;
  std::string status;
  std::optional<std::string> kind;
  bool operator==(const ContextSummary&) const = default;
};

struct GroupSummary {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  bool operator==(const GroupSummary&) const = default;
};

struct GroupMemberSummary {
  std::string context_id;
  std::string context_name;
  std::string context_status;
  bool operator==(const GroupMemberSummary&) const = default;
};

struct ListSummary {
  std::string id;
  std::string title;
  std::optional<std::string> parent_list_id;
  bool operator==(const ListSummary&) const = default;
};

struct NoteSummary {
  std::string id;
  std::string note_type;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> list_id;
  bool operator==(const NoteSummary&) const = default;
};

struct TaskSummary {
  std::string id;
  std::string status;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> list_id;
  std::optional<StoredTime> completed_at;
  std::optional<StoredTime> updated_at;
  bool operator==(const TaskSummary&) const = default;
};

struct LinkedFolderSummary {
  std::string folder_path;
  std::int64_t created_at = 0;
  bool operator==(const LinkedFolderSummary&) const = default;
};

struct FileLinkSummary {
  std::string id;
  std::string file_path;
  bool operator==(const FileLinkSummary&) const = default;
};

// A linked repository as `project_repos` holds it.
struct RepoRow {
  std::string id;
  std::string name;
  std::string path;
  std::optional<std::string> description;
  bool operator==(const RepoRow&) const = default;
};

// A group with the notebook that holds it.
struct NotebookGroup {
  std::string project_id;
  GroupSummary group;
  bool operator==(const NotebookGroup&) const = default;
};

// A member of one of several groups read at once.
struct GroupMemberRow {
  std::string group_id;
  GroupMemberSummary member;
  bool operator==(const GroupMemberRow&) const = default;
};

// A record of one of several contexts read at once.
template <typename Record>
struct ContextRecord {
  std::string context_id;
  Record record;
  bool operator==(const ContextRecord&) const = default;
};

// One note or task title of a context, for scoring a search.
struct ContextTitle {
  std::string context_id;
  std::string title;  // empty for a NULL title
};

// Every notebook, most recently updated first.
std::vector<NotebookSummary> list_notebook_summaries(Connection& connection);
// Every repository link, in no particular order.
std::vector<RepoLink> list_repo_links(Connection& connection);

// A notebook's contexts by status rank (active, next, completed, archived, others), then most
// recently updated and created first; with `status`, only contexts with exactly that status.
std::vector<ContextSummary> list_notebook_contexts(Connection& connection,
                                                   std::string_view notebook_id,
                                                   const std::optional<std::string>& status);
// Every context of every notebook, in the order of `list_notebook_contexts` within each notebook.
std::vector<ContextSummary> list_all_contexts(Connection& connection);
// The contexts of one notebook (of every notebook without `notebook_id`) that a name can pick:
// those whose id or name equals `wanted_key` once trimmed of ASCII blanks and lower-cased in
// ASCII, and every context whose id or name holds a byte outside printable ASCII, which only
// the caller's full comparison (Unicode blanks and case) can judge. `wanted_key` is the typed
// text trimmed and lower-cased. One query, searched by the notebook's index; in the order of
// `list_notebook_contexts`.
std::vector<ContextSummary> list_contexts_maybe_named(Connection& connection,
                                                      const std::optional<std::string>& notebook_id,
                                                      std::string_view wanted_key);
// A notebook's groups by position, then name.
std::vector<GroupSummary> list_notebook_groups(Connection& connection,
                                               std::string_view notebook_id);
// A group's members whose context still exists, by position, then when they were added.
std::vector<GroupMemberSummary> list_group_members(Connection& connection,
                                                   std::string_view group_id);
// Every group of every notebook, in the order of `list_notebook_groups` within each notebook.
std::vector<NotebookGroup> list_all_groups(Connection& connection);
// The members of every group of a notebook, in the order of `list_group_members` within each
// group.
std::vector<GroupMemberRow> list_notebook_group_members(Connection& connection,
                                                        std::string_view notebook_id);
// The members of every group a context is in (the context included), in the order of
// `list_group_members` within each group.
std::vector<GroupMemberRow> list_fellow_group_members(Connection& connection,
                                                      std::string_view context_id);

// A group's member contexts that still exist, in member order.
std::vector<ContextSummary> list_group_member_contexts(Connection& connection,
                                                       std::string_view group_id);
// What `list_scope_notes`, `list_scope_tasks` (completed included), `list_linked_folders` and
// `list_file_links` give for each member context of a group, in their order within a context.
std::vector<ContextRecord<NoteSummary>> list_group_member_notes(Connection& connection,
                                                                std::string_view group_id);
std::vector<ContextRecord<TaskSummary>> list_group_member_tasks(Connection& connection,
                                                                std::string_view group_id);
std::vector<ContextRecord<LinkedFolderSummary>> list_group_member_linked_folders(
    Connection& connection, std::string_view group_id);
std::vector<ContextRecord<FileLinkSummary>> list_group_member_file_links(Connection& connection,
                                                                         std::string_view group_id);
// Notes by type rank, then order_index (NULL last), then most recently updated first; each
// with the list of one of its memberships.
std::vector<NoteSummary> list_scope_notes(Connection& connection, const ReadScope& scope);
// Tasks by status rank, then order_index and created_at; `open_only` leaves out "completed".
std::vector<TaskSummary> list_scope_tasks(Connection& connection, const ReadScope& scope,
                                          bool open_only);
// A note or task as a title lookup sees it.
struct TitledRow {
  std::string id;
  std::string title;
  bool operator==(const TitledRow&) const = default;
};

// The notes (`tasks` false) or tasks of the scope whose title may name-match a typed title
// whose trimmed, lower-cased form is `key`: the plain titles equal to `key` ignoring ASCII case
// and every title that is not plain (tamsork_db/title_lookup.hpp), in no particular order.
// Found through the title lookup indexes; nothing else of any row is read.
std::vector<TitledRow> list_scope_title_candidates(Connection& connection, const ReadScope& scope,
                                                   bool tasks, std::string_view key);
// The notes (tasks, completed included) of the scope with one of `ids`, in the order of
// `list_scope_notes` (`list_scope_tasks`), each found by its id.
std::vector<NoteSummary> list_scope_notes_with_ids(Connection& connection, const ReadScope& scope,
                                                   const std::vector<std::string>& ids);
std::vector<TaskSummary> list_scope_tasks_with_ids(Connection& connection, const ReadScope& scope,
                                                   const std::vector<std::string>& ids);
// The notes of the scope whose list (the `list_id` of `list_scope_notes`) is one of
// `list_ids`, counted from the lists' memberships without reading the notes' texts.
std::int64_t count_scope_notes_in_lists(Connection& connection, const ReadScope& scope,
                                        const std::vector<std::string>& list_ids);
// The tasks of the scope in one of `list_ids`, those completed apart.
struct ListedTaskCounts {
  std::int64_t completed = 0;
  std::int64_t others = 0;
  bool operator==(const ListedTaskCounts&) const = default;
};
ListedTaskCounts count_scope_tasks_in_lists(Connection& connection, const ReadScope& scope,
                                            const std::vector<std::string>& list_ids);
// Note lists (or task lists) of every depth in one sequence, by order_index, then created_at.
std::vector<ListSummary> list_item_lists(Connection& connection, const ReadScope& scope,
                                         bool task_lists);
// A context's linked folders, oldest link first.
std::vector<LinkedFolderSummary> list_linked_folders(Connection& connection,
                                                     std::string_view context_id);
// The files linked to a context on their own (link type "file").
std::vector<FileLinkSummary> list_file_links(Connection& connection, std::string_view context_id);
// A context's retro; nullopt when the context or its retro is missing.
std::optional<std::string> read_context_retro(Connection& connection, std::string_view context_id);
// A context's status; nullopt when there is no such context.
std::optional<std::string> read_context_status(Connection& connection, std::string_view context_id);

// The note titles (`notes` true) or task titles of every context of a notebook, most recently
// updated first.
std::vector<ContextTitle> list_context_titles(Connection& connection, std::string_view notebook_id,
                                              bool notes);
// How many tasks of the scope are completed.
std::int64_t count_completed_tasks(Connection& connection, const ReadScope& scope);
// The groups a context is in, by position, then name.
std::vector<GroupSummary> list_context_groups(Connection& connection, std::string_view context_id);
// The repo a notebook has selected, as stored (it may name no repo of the notebook).
std::optional<std::string> read_selected_repo_id(Connection& connection,
                                                 std::string_view notebook_id);
// A notebook's repositories by order_index, then created_at.
std::vector<RepoRow> list_notebook_repo_rows(Connection& connection, std::string_view notebook_id);

// Record readers, for queries that other modules run through fetch_rows.
ContextSummary read_context_summary(const Row& row);
GroupSummary read_group_summary(const Row& row);
RepoRow read_repo_row(const Row& row);

}  // namespace tamsork_db::reads
