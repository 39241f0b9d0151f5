/*
 * Runs the SELECT statements that list and count notebooks, contexts, groups, notes, tasks, lists
 * and links, and turns their rows into plain structs. Most functions build their SQL from shared
 * text, hand it to fetch_rows with the values for its markers, and name a reader that picks
 * columns by name and checks their types. Notebook and context items live in parallel tables, so
 * one builder serves both, with ReadScope giving the table prefix and the owner column. A query
 * and its reader must therefore agree on column names, and a query and its values on the order of
 * the markers.
 */
#include "tamsork_db/command_reads.hpp"

#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tamsork_db/title_lookup.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork_db::reads {
namespace {

// The message names the column first, as in "Reading title: the value is NULL".
[[noreturn]] void fail_reading(std::string_view column, const std::string& cause) {
  throw Error::custom("Reading " + std::string(column) + ": " + cause);
}

// The index of `column` in the row, or -1 when the statement returns no such column.
int column_index(const Row& row, std::string_view column) {
  sqlite3_stmt* stmt = row.handle();
  const int count = sqlite3_column_count(stmt);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    // The match is exact in case and the first column of that name wins. The name can be null when
    // SQLite runs out of memory, and such a column is passed over. SQLite promises a column's name
    // only where the query sets it with AS, so joined queries should name theirs.
    if (name != nullptr && column == name) return i;
  }
  return -1;
}

std::string read_text_at(const Row& row, std::string_view column, int index) {
  sqlite3_stmt* stmt = row.handle();
  const int type = sqlite3_column_type(stmt, index);
  // The type must be looked at before the value is fetched: sqlite3_column_text would turn a
  // number into text without complaint, and the stored type would be lost. Callers have already
  // ruled out a missing column and NULL.
  if (type != SQLITE_TEXT) {
    fail_reading(column, std::string("the value is ") + sql_type_name(type) + ", not TEXT");
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  // The length comes from SQLite, not from a search for the ending zero, so text with a zero byte
  // inside stays whole. sqlite3_column_bytes has to follow sqlite3_column_text, so that it counts
  // the bytes of the UTF-8 form just fetched.
  std::string value(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
  if (!utf8::is_valid(value)) fail_reading(column, "the text is not valid UTF-8");
  return value;
}

std::int64_t read_integer_at(const Row& row, std::string_view column, int index) {
  sqlite3_stmt* stmt = row.handle();
  const int type = sqlite3_column_type(stmt, index);
  // Without this check sqlite3_column_int64 would convert in silence: the text 'abc' would read as
  // 0 and 2.7 as 2.
  if (type != SQLITE_INTEGER) {
    fail_reading(column, std::string("the value is ") + sql_type_name(type) + ", not INTEGER");
  }
  return sqlite3_column_int64(stmt, index);
}

bool is_null_at(const Row& row, int index) {
  return sqlite3_column_type(row.handle(), index) == SQLITE_NULL;
}

std::string no_such_column(std::string_view column) {
  return "no column named " + std::string(column) + " in the result";
}

ListSummary read_list_summary(const Row& row) {
  return {get_row_text(row, "id"), get_row_text(row, "title"),
          get_row_optional_text(row, "parent_list_id")};
}

// The list_id is the one that the subquery in notes_sql works out, and is empty for a note on no
// list.
NoteSummary read_note_summary(const Row& row) {
  return {get_row_text(row, "id"), get_row_text(row, "note_type"), get_row_text(row, "title"),
          get_row_optional_text(row, "description"), get_row_optional_text(row, "list_id")};
}

// Notebook tasks store their times as whole seconds, context tasks as RFC 3339 text.
std::optional<StoredTime> read_stored_time(const Row& row, std::string_view column,
                                           ReadScope::Kind kind) {
  // In both forms a NULL gives no time, while a value of the wrong type is an error: an integer in
  // a context task's column fails as "not TEXT".
  if (kind == ReadScope::Kind::notebook) {
    if (auto seconds = get_row_optional_integer(row, column)) return StoredTime(*seconds);
    return std::nullopt;
  }
  if (auto text = get_row_optional_text(row, column)) return StoredTime(std::move(*text));
  return std::nullopt;
}

// A notebook scope with "tasks" gives project_tasks, a context scope session_context_tasks. SQL
// cannot bind a table name to a marker, so the name becomes part of the statement; pass only fixed
// names here, as the callers do, not values from data.
std::string scoped_table(const ReadScope& scope, std::string_view table) {
  return std::string(scope.table_prefix()) + std::string(table);
}

// These columns are the ones read_context_summary asks for by name. A required one dropped here
// makes each read fail, while description or kind would just read as empty.
constexpr std::string_view kContextSelect =
    "SELECT id, project_id, name, description, status, kind FROM session_contexts";
// Status ranks first: active 0, next 1, completed 2, archived 3, and anything else 4, at the end.
// Within a rank the latest update comes first. The text starts with a blank because it is joined
// straight onto a condition.
constexpr std::string_view kContextOrder =
    " ORDER BY CASE status WHEN 'active' THEN 0 WHEN 'next' THEN 1 WHEN 'completed' THEN 2 "
    "WHEN 'archived' THEN 3 ELSE 4 END, updated_at DESC, created_at DESC";

// The text stops after WHERE, so each user must add a condition. The inner join leaves out a
// membership whose context has no row.
constexpr std::string_view kMemberSelect =
    "SELECT m.group_id AS group_id, m.context_id AS context_id, c.name AS context_name, "
    "c.status AS context_status FROM context_group_members m JOIN session_contexts c ON "
    "c.id = m.context_id WHERE ";
// Both columns are taken from the alias m, so this order fits only statements that call the
// membership table m.
constexpr std::string_view kMemberOrder = " ORDER BY m.position ASC, m.created_at ASC";

// The rows of a group's member contexts, the group id bound to its one marker.
constexpr std::string_view kOfGroupMembers =
    "context_id IN (SELECT context_id FROM context_group_members WHERE group_id = ?)";

GroupMemberSummary read_member(const Row& row) {
  return {get_row_text(row, "context_id"), get_row_text(row, "context_name"),
          get_row_text(row, "context_status")};
}

// The group id goes with each member because the rows are ordered by position alone: with several
// groups in one result, the members of one can stand between those of another.
GroupMemberRow read_member_row(const Row& row) {
  return {get_row_text(row, "group_id"), read_member(row)};
}

// The notes of the rows `condition` (with one marker) picks; every query of notes shares it,
// so a context's notes come in one order whichever way they are read.
std::string notes_sql(const ReadScope::Kind kind, std::string_view condition) {
  // The id can stay empty, since the table prefix and the key column depend on the kind alone.
  const ReadScope scope{kind, {}};
  const std::string notes = scoped_table(scope, "notes");
  const std::string list_notes = scoped_table(scope, "list_notes");
  // The list is found by a subquery with LIMIT 1, not by a join, so a note on three lists still
  // gives one row. Notes are ranked by type, from decision to idea, with other types last. Within
  // a type a note without an order_index counts as 999999 and so follows those with smaller
  // numbers; ties go to the latest update.
  return "SELECT " + std::string(scope.key_column()) +
         " AS owner_id, id, note_type, title, description, (SELECT ln.list_id FROM " + list_notes +
         " ln WHERE ln.note_id = " + notes + ".id LIMIT 1) AS list_id FROM " + notes + " WHERE " +
         std::string(condition) +
         " ORDER BY CASE note_type WHEN 'decision' THEN 0 WHEN 'flag' THEN 1 WHEN 'question' "
         "THEN 2 WHEN 'memory' THEN 3 WHEN 'idea' THEN 4 ELSE 5 END, COALESCE(order_index, "
         "999999), updated_at DESC";
}

std::string tasks_sql(const ReadScope::Kind kind, std::string_view condition, bool open_only) {
  const ReadScope scope{kind, {}};
  // With open_only a further AND is added after the condition, so a condition with an OR at its
  // top level would need its own brackets. Only completed tasks are dropped; an unknown status
  // stays and ranks last, at 4. The key column is returned as owner_id, the same name for both
  // kinds of scope.
  return "SELECT " + std::string(scope.key_column()) +
         " AS owner_id, id, status, title, description, list_id, completed_at, updated_at "
         "FROM " +
         scoped_table(scope, "tasks") + " WHERE " + std::string(condition) +
         (open_only ? " AND status != 'completed'" : "") +
         " ORDER BY CASE status WHEN 'urgent' THEN 0 WHEN 'in_progress' THEN 1 WHEN 'open' THEN 2 "
         "WHEN 'completed' THEN 3 ELSE 4 END, order_index ASC, created_at ASC";
}

// The kind must be that of the tables the row came from, because it decides whether the two times
// are read as integers or as text.
TaskSummary read_task_summary(const Row& row, ReadScope::Kind kind) {
  TaskSummary task;
  task.id = get_row_text(row, "id");
  task.status = get_row_text(row, "status");
  task.title = get_row_text(row, "title");
  task.description = get_row_optional_text(row, "description");
  task.list_id = get_row_optional_text(row, "list_id");
  task.completed_at = read_stored_time(row, "completed_at", kind);
  task.updated_at = read_stored_time(row, "updated_at", kind);
  return task;
}

std::string linked_folders_sql(std::string_view condition) {
  return "SELECT context_id, folder_path, created_at FROM session_context_linked_folders WHERE " +
         std::string(condition) + " ORDER BY created_at ASC";
}

LinkedFolderSummary read_linked_folder(const Row& row) {
  return {get_row_text(row, "folder_path"), get_row_integer(row, "created_at")};
}

std::string file_links_sql(std::string_view condition) {
  // The link_type test keeps rows of other types in this table out of the result. It follows the
  // condition with AND, so the condition must hold no bare OR.
  return "SELECT context_id, id, file_path FROM session_context_documents WHERE " +
         std::string(condition) +
         " AND link_type = 'file' ORDER BY order_index ASC, created_at ASC";
}

FileLinkSummary read_file_link(const Row& row) {
  return {get_row_text(row, "id"), get_row_text(row, "file_path")};
}

// The condition and the values of the rows of the scope with one of `ids`: one id as it is,
// more as one JSON array (ids read from rows), so any number takes one statement and the rows
// come in one order. The unary plus keeps the planner on the ids' key: on the scope's index it
// would visit every row of the scope.
std::pair<std::string, std::vector<std::string>> scoped_ids(const ReadScope& scope,
                                                            const std::vector<std::string>& ids) {
  const std::string owned = "+" + std::string(scope.key_column()) + " = ?";
  // The values stand in the order of the markers, scope first. For a notebook p1 and the single id
  // a, the condition is +project_id = ? AND id = ? with the values p1 and a.
  if (ids.size() == 1) return {owned + " AND id = ?", {scope.id, ids.front()}};
  // For the ids a and b the second value is the text ["a","b"], which json_each splits into rows
  // again. The dump throws on text that is not valid UTF-8; ids that came through get_row_text
  // have passed that check.
  return {owned + " AND id IN (SELECT value FROM json_each(?))",
          {scope.id, nlohmann::json(ids).dump()}};
}

// Reads the records of a group's member contexts, each with its context id in `id_column`.
template <typename Reader>
auto fetch_member_records(Connection& connection, const std::string& sql, std::string_view group_id,
                          std::string_view id_column, Reader reader) {
  using Record = decltype(reader(std::declval<const Row&>()));
  // The statement must have exactly one marker, the one in kOfGroupMembers, and must return
  // id_column as text that is not NULL: owner_id for notes and tasks, context_id for folders and
  // file links.
  return fetch_rows(connection, sql, {std::string(group_id)}, [&](const Row& row) {
    return ContextRecord<Record>{get_row_text(row, id_column), reader(row)};
  });
}

}  // namespace

// The strict form: a missing column, a NULL, another type and broken UTF-8 each throw, with the
// column named in the message.
std::string get_row_text(const Row& row, std::string_view column) {
  const int index = column_index(row, column);
  if (index < 0) fail_reading(column, no_such_column(column));
  if (is_null_at(row, index)) fail_reading(column, "the value is NULL");
  return read_text_at(row, column, index);
}

std::optional<std::string> get_row_optional_text(const Row& row, std::string_view column) {
  const int index = column_index(row, column);
  // A column that the statement does not return counts as NULL, so a misspelt or unselected name
  // gives an empty value and no error. A value that is present is still checked as strictly as in
  // get_row_text.
  if (index < 0 || is_null_at(row, index)) return std::nullopt;
  return read_text_at(row, column, index);
}

// As strict as get_row_text, so a sum that can be NULL needs a COALESCE in its SQL before it is
// read here.
std::int64_t get_row_integer(const Row& row, std::string_view column) {
  const int index = column_index(row, column);
  if (index < 0) fail_reading(column, no_such_column(column));
  if (is_null_at(row, index)) fail_reading(column, "the value is NULL");
  return read_integer_at(row, column, index);
}

std::optional<std::int64_t> get_row_optional_integer(const Row& row, std::string_view column) {
  const int index = column_index(row, column);
  // A missing column and a NULL both read as no value; only a value of another type throws.
  if (index < 0 || is_null_at(row, index)) return std::nullopt;
  return read_integer_at(row, column, index);
}

// The prefix ends in an underscore, so that a bare name such as notes can follow it directly.
std::string_view ReadScope::table_prefix() const {
  return kind == Kind::context ? "session_context_" : "project_";
}

// Goes with table_prefix: the tables under a prefix that are read by scope name their owner in
// this column. Both functions must pick by the same test of the kind, or a query would ask a table
// for the other kind's column.
std::string_view ReadScope::key_column() const {
  return kind == Kind::context ? "context_id" : "project_id";
}

// Description and kind may be NULL; a NULL in any of the other four columns makes the whole read
// fail.
ContextSummary read_context_summary(const Row& row) {
  return {get_row_text(row, "id"),     get_row_text(row, "project_id"),
          get_row_text(row, "name"),   get_row_optional_text(row, "description"),
          get_row_text(row, "status"), get_row_optional_text(row, "kind")};
}

// Columns are found by name, so the row may hold more than these three, as it does in
// list_all_groups.
GroupSummary read_group_summary(const Row& row) {
  return {get_row_text(row, "id"), get_row_text(row, "name"),
          get_row_optional_text(row, "description")};
}

RepoRow read_repo_row(const Row& row) {
  return {get_row_text(row, "id"), get_row_text(row, "name"), get_row_text(row, "path"),
          get_row_optional_text(row, "description")};
}

std::vector<NotebookSummary> list_notebook_summaries(Connection& connection) {
  // A NULL root name is replaced in SQL by .tamsork, which lets the strict reader take the column.
  // The alias is needed, since the result of COALESCE would not otherwise be sure to bear the name
  // that the reader looks for.
  return fetch_rows(connection,
                    "SELECT id, name, path, COALESCE(notebook_root_name, '.tamsork') AS "
                    "notebook_root_name FROM projects ORDER BY updated_at DESC",
                    {}, [](const Row& row) {
                      return NotebookSummary{get_row_text(row, "id"), get_row_text(row, "name"),
                                             get_row_text(row, "path"),
                                             get_row_text(row, "notebook_root_name")};
                    });
}

std::vector<RepoLink> list_repo_links(Connection& connection) {
  // Covers the repos of every notebook, each with its notebook's id. No order is asked for, so
  // callers should not rely on one.
  return fetch_rows(connection, "SELECT project_id, path FROM project_repos", {},
                    [](const Row& row) {
                      return RepoLink{get_row_text(row, "project_id"), get_row_text(row, "path")};
                    });
}

std::vector<ContextSummary> list_notebook_contexts(Connection& connection,
                                                   std::string_view notebook_id,
                                                   const std::optional<std::string>& status) {
  std::string sql = std::string(kContextSelect) + " WHERE project_id = ?";
  std::vector<std::string> values{std::string(notebook_id)};
  // The marker and its value are added together, which keeps the plain markers and the values
  // equal in number and order. Without a status, contexts of every status are returned.
  if (status) {
    sql += " AND status = ?";
    values.push_back(*status);
  }
  sql += kContextOrder;
  return fetch_rows(connection, sql, values, read_context_summary);
}

std::vector<ContextSummary> list_all_contexts(Connection& connection) {
  return fetch_rows(connection, std::string(kContextSelect) + std::string(kContextOrder), {},
                    read_context_summary);
}

std::vector<ContextSummary> list_contexts_maybe_named(Connection& connection,
                                                      const std::optional<std::string>& notebook_id,
                                                      std::string_view wanted_key) {
  // SQL's trim and lower know only ASCII; a value with any other byte is left to the caller.
  constexpr std::string_view kBlanks = "' ' || char(9, 10, 11, 12, 13)";
  // A value passes if it equals the key once trimmed and lower-cased, or if it holds any character
  // outside the range from blank to tilde, such as é or a tab. The key must come trimmed and in
  // lower case: "api" finds " API ", while "API" could equal no lower-cased value. The rows are
  // therefore candidates that the caller still has to compare.
  auto may_match = [&](std::string_view column) {
    const std::string name(column);
    return "(lower(trim(" + name + ", " + std::string(kBlanks) + ")) = ?1 OR " + name +
           " GLOB '*[^ -~]*')";
  };
  // The outer brackets make the notebook condition below apply to the id and the name alike;
  // without them AND would bind to the name's half only. The key's marker is numbered, so it is
  // used twice but bound once.
  std::string sql =
      std::string(kContextSelect) + " WHERE (" + may_match("id") + " OR " + may_match("name") + ")";
  std::vector<std::string> values{std::string(wanted_key)};
  if (notebook_id) {
    sql += " AND project_id = ?2";
    values.push_back(*notebook_id);
  }
  sql += kContextOrder;
  return fetch_rows(connection, sql, values, read_context_summary);
}

std::vector<GroupSummary> list_notebook_groups(Connection& connection,
                                               std::string_view notebook_id) {
  return fetch_rows(connection,
                    "SELECT id, name, description FROM context_groups WHERE project_id = ? "
                    "ORDER BY position ASC, name ASC",
                    {std::string(notebook_id)}, read_group_summary);
}

std::vector<GroupMemberSummary> list_group_members(Connection& connection,
                                                   std::string_view group_id) {
  return fetch_rows(connection,
                    std::string(kMemberSelect) + "m.group_id = ?" + std::string(kMemberOrder),
                    {std::string(group_id)}, read_member);
}

std::vector<NotebookGroup> list_all_groups(Connection& connection) {
  // Positions are compared across notebooks, so the groups of different notebooks come mixed; the
  // project_id in each record tells them apart.
  return fetch_rows(
      connection,
      "SELECT project_id, id, name, description FROM context_groups "
      "ORDER BY position ASC, name ASC",
      {}, [](const Row& row) {
        return NotebookGroup{get_row_text(row, "project_id"), read_group_summary(row)};
      });
}

std::vector<GroupMemberRow> list_notebook_group_members(Connection& connection,
                                                        std::string_view notebook_id) {
  // One statement reads the members of all the notebook's groups. A context in two of them appears
  // twice, once with each group id.
  return fetch_rows(connection,
                    std::string(kMemberSelect) +
                        "m.group_id IN (SELECT id FROM context_groups WHERE project_id = ?)" +
                        std::string(kMemberOrder),
                    {std::string(notebook_id)}, read_member_row);
}

std::vector<GroupMemberRow> list_fellow_group_members(Connection& connection,
                                                      std::string_view context_id) {
  // Finds the groups that the context belongs to, then all members of those groups, so the context
  // itself is in the result once for each of its groups. A context in no group gives an empty
  // list.
  return fetch_rows(
      connection,
      std::string(kMemberSelect) +
          "m.group_id IN (SELECT group_id FROM context_group_members WHERE context_id = ?)" +
          std::string(kMemberOrder),
      {std::string(context_id)}, read_member_row);
}

std::vector<ContextSummary> list_group_member_contexts(Connection& connection,
                                                       std::string_view group_id) {
  // The aliases give the joined columns the names that read_context_summary expects. The order is
  // that of the members in the group, not the order by status of the other context lists.
  return fetch_rows(connection,
                    "SELECT c.id AS id, c.project_id AS project_id, c.name AS name, "
                    "c.description AS description, c.status AS status, c.kind AS kind FROM "
                    "context_group_members m JOIN session_contexts c ON c.id = m.context_id "
                    "WHERE m.group_id = ?" +
                        std::string(kMemberOrder),
                    {std::string(group_id)}, read_context_summary);
}

std::vector<ContextRecord<NoteSummary>> list_group_member_notes(Connection& connection,
                                                                std::string_view group_id) {
  // Notes are ordered by type across the whole group, not context by context, so a caller that
  // wants them by context sorts them by the id in each record. That keeps the order within each
  // context.
  return fetch_member_records(connection, notes_sql(ReadScope::Kind::context, kOfGroupMembers),
                              group_id, "owner_id", read_note_summary);
}

std::vector<ContextRecord<TaskSummary>> list_group_member_tasks(Connection& connection,
                                                                std::string_view group_id) {
  // Passing false for open_only keeps completed tasks in the result. The kind given to the reader
  // must be the one given to tasks_sql, or the times would be read in the wrong form.
  return fetch_member_records(
      connection, tasks_sql(ReadScope::Kind::context, kOfGroupMembers, false), group_id, "owner_id",
      [](const Row& row) { return read_task_summary(row, ReadScope::Kind::context); });
}

std::vector<ContextRecord<LinkedFolderSummary>> list_group_member_linked_folders(
    Connection& connection, std::string_view group_id) {
  return fetch_member_records(connection, linked_folders_sql(kOfGroupMembers), group_id,
                              "context_id", read_linked_folder);
}

std::vector<ContextRecord<FileLinkSummary>> list_group_member_file_links(
    Connection& connection, std::string_view group_id) {
  return fetch_member_records(connection, file_links_sql(kOfGroupMembers), group_id, "context_id",
                              read_file_link);
}

std::vector<NoteSummary> list_scope_notes(Connection& connection, const ReadScope& scope) {
  // The key column has no unary plus here, unlike in scoped_ids: the scope is the only condition,
  // so its index is the useful one.
  const std::string condition = std::string(scope.key_column()) + " = ?";
  return fetch_rows(connection, notes_sql(scope.kind, condition), {scope.id}, read_note_summary);
}

std::vector<TaskSummary> list_scope_tasks(Connection& connection, const ReadScope& scope,
                                          bool open_only) {
  const std::string condition = std::string(scope.key_column()) + " = ?";
  return fetch_rows(connection, tasks_sql(scope.kind, condition, open_only), {scope.id},
                    [&scope](const Row& row) { return read_task_summary(row, scope.kind); });
}

std::vector<TitledRow> list_scope_title_candidates(Connection& connection, const ReadScope& scope,
                                                   bool tasks, std::string_view key) {
  const std::string table = scoped_table(scope, tasks ? "tasks" : "notes");
  const std::string owned =
      " FROM " + table + " WHERE " + std::string(scope.key_column()) + " = ?1";
  // Each arm is answered by one of the title lookup indexes; the second repeats the partial
  // index's condition as written there.
  const std::string sql = "SELECT id, title" + owned + " AND title = ?2 COLLATE NOCASE UNION " +
                          "SELECT id, title" + owned + " AND " +
                          std::string(title_lookup::kUnplainTitle);
  // UNION, unlike UNION ALL, keeps one copy of a row that both arms return. NOCASE matches case
  // for ASCII letters only, and the second arm does not look at the key at all, so the result
  // holds candidates whose titles the caller must still compare. The scope's id serves both arms
  // through the one marker ?1.
  return fetch_rows(connection, sql, {scope.id, std::string(key)}, [](const Row& row) {
    return TitledRow{get_row_text(row, "id"), get_row_text(row, "title")};
  });
}

std::vector<NoteSummary> list_scope_notes_with_ids(Connection& connection, const ReadScope& scope,
                                                   const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  // The result follows the notes' usual order, not that of the ids. An id that is unknown or
  // belongs to another scope is left out without an error, and a repeated id gives one note, so
  // callers should match the results by id and not by place.
  const auto [condition, values] = scoped_ids(scope, ids);
  return fetch_rows(connection, notes_sql(scope.kind, condition), values, read_note_summary);
}

std::vector<TaskSummary> list_scope_tasks_with_ids(Connection& connection, const ReadScope& scope,
                                                   const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  // The same rules hold as for notes by id, and completed tasks are included because open_only is
  // false.
  const auto [condition, values] = scoped_ids(scope, ids);
  return fetch_rows(connection, tasks_sql(scope.kind, condition, false), values,
                    [&scope](const Row& row) { return read_task_summary(row, scope.kind); });
}

std::int64_t count_scope_notes_in_lists(Connection& connection, const ReadScope& scope,
                                        const std::vector<std::string>& list_ids) {
  if (list_ids.empty()) return 0;
  const std::string notes = scoped_table(scope, "notes");
  const std::string list_notes = scoped_table(scope, "list_notes");
  // The same bound array is tested twice. Take a note on lists A and B whose first membership is
  // A: asked for B alone, the inner select finds the note through B, but the last test sees A and
  // leaves it out, so it is not counted under a list that its summary does not show.
  const std::string in_lists = " IN (SELECT value FROM json_each(?2))";
  // From the memberships of the lists to their notes; a note counts where its list (the first
  // membership, as the notes' reads take it) is one of them.
  Statement statement = connection.prepare(
      "SELECT COUNT(*) AS n FROM " + notes + " WHERE id IN (SELECT note_id FROM " + list_notes +
      " WHERE list_id" + in_lists + ") AND +" + std::string(scope.key_column()) +
      " = ?1 AND (SELECT ln.list_id FROM " + list_notes + " ln WHERE ln.note_id = " + notes +
      ".id LIMIT 1)" + in_lists);
  // The numbered markers let the array, ?2, stand before the scope's id, ?1, in the SQL.
  statement.bind(1, scope.id).bind(2, nlohmann::json(list_ids).dump());
  // COUNT without GROUP BY returns one row even when nothing matches, so there is a row to read
  // without testing the result.
  statement.step();
  return get_row_integer(statement.row(), "n");
}

ListedTaskCounts count_scope_tasks_in_lists(Connection& connection, const ReadScope& scope,
                                            const std::vector<std::string>& list_ids) {
  if (list_ids.empty()) return {};
  // The comparison yields 1 or 0, so its sum counts the completed tasks. Over no rows SUM is NULL,
  // and get_row_integer would throw on that; COALESCE turns it into 0.
  Statement statement = connection.prepare(
      "SELECT COALESCE(SUM(status = 'completed'), 0) AS completed, COUNT(*) AS n FROM " +
      scoped_table(scope, "tasks") + " WHERE list_id IN (SELECT value FROM json_each(?2)) AND +" +
      std::string(scope.key_column()) + " = ?1");
  statement.bind(1, scope.id).bind(2, nlohmann::json(list_ids).dump());
  statement.step();
  const std::int64_t completed = get_row_integer(statement.row(), "completed");
  // The second number is what remains after the completed tasks: 5 tasks with 2 completed give 2
  // and 3. Any status other than completed falls into it.
  return {completed, get_row_integer(statement.row(), "n") - completed};
}

std::vector<ListSummary> list_item_lists(Connection& connection, const ReadScope& scope,
                                         bool task_lists) {
  // Lists at every depth come back in one flat sequence. The order_index is compared without
  // regard to the parent, so a caller that wants the tree builds it from parent_list_id.
  const std::string sql = "SELECT id, title, parent_list_id FROM " +
                          scoped_table(scope, task_lists ? "task_lists" : "note_lists") +
                          " WHERE " + std::string(scope.key_column()) +
                          " = ? ORDER BY order_index ASC, created_at ASC";
  return fetch_rows(connection, sql, {scope.id}, read_list_summary);
}

std::vector<LinkedFolderSummary> list_linked_folders(Connection& connection,
                                                     std::string_view context_id) {
  return fetch_rows(connection, linked_folders_sql("context_id = ?"), {std::string(context_id)},
                    read_linked_folder);
}

std::vector<FileLinkSummary> list_file_links(Connection& connection, std::string_view context_id) {
  return fetch_rows(connection, file_links_sql("context_id = ?"), {std::string(context_id)},
                    read_file_link);
}

std::optional<std::string> read_context_retro(Connection& connection, std::string_view context_id) {
  Statement statement = connection.prepare("SELECT retro FROM session_contexts WHERE id = ?");
  statement.bind(1, context_id);
  if (!statement.step()) return std::nullopt;
  // No value can mean either that the context does not exist or that its retro is NULL; a caller
  // that must tell these apart needs another query.
  return get_row_optional_text(statement.row(), "retro");
}

std::optional<std::string> read_context_status(Connection& connection,
                                               std::string_view context_id) {
  Statement statement = connection.prepare("SELECT status FROM session_contexts WHERE id = ?");
  statement.bind(1, context_id);
  // Here no value means just one thing, that there is no such context, because get_row_text throws
  // on a NULL status.
  if (!statement.step()) return std::nullopt;
  return get_row_text(statement.row(), "status");
}

std::vector<ContextTitle> list_context_titles(Connection& connection, std::string_view notebook_id,
                                              bool notes) {
  // The titles of all the notebook's contexts come in one sequence, latest update first, so those
  // of one context need not stand together. The join is there to reach the notebook, as the item
  // tables hold only the context's id.
  const std::string sql =
      std::string("SELECT i.context_id AS context_id, i.title AS title FROM ") +
      (notes ? "session_context_notes" : "session_context_tasks") +
      " i JOIN session_contexts c ON c.id = i.context_id WHERE c.project_id = ? ORDER BY "
      "i.updated_at DESC";
  return fetch_rows(connection, sql, {std::string(notebook_id)}, [](const Row& row) {
    return ContextTitle{get_row_text(row, "context_id"),
                        get_row_optional_text(row, "title").value_or("")};
  });
}

std::int64_t count_completed_tasks(Connection& connection, const ReadScope& scope) {
  const std::string sql = "SELECT COUNT(*) AS n FROM " + scoped_table(scope, "tasks") + " WHERE " +
                          std::string(scope.key_column()) + " = ? AND status = 'completed'";
  auto counts = fetch_rows(connection, sql, {scope.id},
                           [](const Row& row) { return get_row_integer(row, "n"); });
  // The count query yields one row even when it counts nothing, so the 0 only guards the call to
  // front.
  return counts.empty() ? 0 : counts.front();
}

std::vector<GroupSummary> list_context_groups(Connection& connection, std::string_view context_id) {
  // Looks from the context to its groups, the opposite way from list_group_members. The order is
  // the groups' own position, not the context's position within them.
  return fetch_rows(connection,
                    "SELECT g.id AS id, g.name AS name, g.description AS description FROM "
                    "context_groups g JOIN context_group_members m ON m.group_id = g.id WHERE "
                    "m.context_id = ? ORDER BY g.position ASC, g.name ASC",
                    {std::string(context_id)}, read_group_summary);
}

std::optional<std::string> read_selected_repo_id(Connection& connection,
                                                 std::string_view notebook_id) {
  Statement statement = connection.prepare("SELECT selected_repo_id FROM projects WHERE id = ?");
  statement.bind(1, notebook_id);
  // An unknown notebook and one with no repo selected both give no value. A stored id is returned
  // without a check that project_repos still has that repo.
  if (!statement.step()) return std::nullopt;
  return get_row_optional_text(statement.row(), "selected_repo_id");
}

std::vector<RepoRow> list_notebook_repo_rows(Connection& connection, std::string_view notebook_id) {
  // Repos with the same order_index come oldest first.
  return fetch_rows(connection,
                    "SELECT id, name, path, description FROM project_repos WHERE project_id = ? "
                    "ORDER BY order_index, created_at",
                    {std::string(notebook_id)}, read_repo_row);
}

}  // namespace tamsork_db::reads
