#include "tamsork_db/context_state_operations.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/context_records.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

constexpr std::string_view kActive = "active";
constexpr std::string_view kNext = "next";
constexpr std::string_view kCompleted = "completed";
constexpr std::string_view kArchived = "archived";

using Form = SessionContextUpdateForm;

// Looks the context up and asks `change` for the write its row calls for (none: leave it
// alone). Lookup, whatever `change` reads (a tab slot) and the write run in one transaction,
// so that a slot cannot be taken by another writer between its read and its use. Returns the
// row as stored afterwards.
template <typename F>
SessionContextRow change_context_row(Connection& connection, std::string_view context_id,
                                     F&& change) {
  Transaction transaction(connection);
  SessionContextRow row = get_context_row(connection, context_id);
  std::optional<Form> form = change(row);
  if (form) {
    row = entities::update(connection, std::move(*form));
    settle_tab_order_markers(connection);
  }
  transaction.commit();
  return row;
}

// The write that gives a context `status` with `tab_order`, as of `now`.
Form status_form(const SessionContextRow& row, std::string_view status,
                 std::optional<std::int32_t> tab_order, std::int64_t now) {
  Form form = Form::from_record(row);
  form.set(&SessionContextRow::status, std::string(status));
  form.set(&SessionContextRow::tab_order, tab_order);
  form.set(&SessionContextRow::updated_at, now);
  return form;
}

// True when every id names a context of the notebook with exactly `status`, and none is
// listed twice.
bool all_contexts_match(Connection& connection, std::string_view project_id,
                        std::string_view status, const std::vector<std::string>& ids) {
  // A repeated id would match one row only; it is refused here so that the count below
  // needs no cross-slice bookkeeping.
  const std::unordered_set<std::string_view> distinct(ids.begin(), ids.end());
  if (distinct.size() != ids.size()) return false;
  std::size_t matched = 0;
  for_each_id_slice(connection, "SELECT COUNT(*) AS matched FROM session_contexts WHERE id IN ",
                    " AND project_id = ? AND status = ?", 2, ids,
                    [&](Statement& statement, int next) {
                      statement.bind(next, project_id);
                      statement.bind(next + 1, status);
                      if (statement.step()) {
                        matched += static_cast<std::size_t>(statement.row().int64("matched"));
                      }
                    });
  return matched == ids.size();
}

// The accepted notebook views: "active", "next", or a group by its id.
bool is_known_context_view(std::string_view view) {
  constexpr std::string_view kGroupPrefix = "group:";
  if (view == kActive || view == kNext) return true;
  return view.size() > kGroupPrefix.size() && view.substr(0, kGroupPrefix.size()) == kGroupPrefix;
}

}  // namespace

// Status and Welcome flag ---------------------------------------------------------------------

SessionContext set_context_next(Connection& connection, std::string_view context_id, bool to_next) {
  SessionContextRow row = change_context_row(
      connection, context_id, [&](const SessionContextRow& stored) -> std::optional<Form> {
        if (stored.status == kCompleted) {
          throw Error::custom("Reopen a completed context before moving it to Next");
        }
        if (to_next && stored.is_welcome) {
          throw Error::custom("The Welcome context can't move to Next");
        }
        const std::string_view target = to_next ? kNext : kActive;
        if (stored.status == target) return std::nullopt;
        // Read before the write, so the moving context is not counted in its new status.
        const std::int32_t slot = next_tab_order_for_status(connection, stored.project_id, target);
        return status_form(stored, target, slot, time::now_unix_seconds());
      });
  return assemble_session_context(connection, std::move(row));
}

SessionContext set_context_archived(Connection& connection, std::string_view context_id,
                                    bool archived) {
  const std::int64_t now = time::now_unix_seconds();
  SessionContextRow row = change_context_row(
      connection, context_id, [&](const SessionContextRow& stored) -> std::optional<Form> {
        if (archived) return status_form(stored, kArchived, std::nullopt, now);
        // An active context counts in its own slot here, and so moves to the last tab.
        return status_form(stored, kActive, next_active_tab_order(connection, stored.project_id),
                           now);
      });
  return assemble_session_context(connection, std::move(row));
}

SessionContext set_context_completed(Connection& connection, std::string_view context_id,
                                     bool completed, const std::optional<std::string>& retro) {
  const std::int64_t now = time::now_unix_seconds();
  SessionContextRow row = change_context_row(
      connection, context_id, [&](const SessionContextRow& stored) -> std::optional<Form> {
        if (completed) {
          Form form = status_form(stored, kCompleted, std::nullopt, now);
          form.set(&SessionContextRow::completed_at, std::optional<std::int64_t>(now));
          form.set(&SessionContextRow::retro, retro);
          return form;
        }
        Form form =
            status_form(stored, kActive, next_active_tab_order(connection, stored.project_id), now);
        form.set(&SessionContextRow::completed_at, std::optional<std::int64_t>());
        return form;
      });
  return assemble_session_context(connection, std::move(row));
}

void mark_context_as_welcome(Connection& connection, std::string_view context_id) {
  change_context_row(connection, context_id,
                     [](const SessionContextRow& stored) -> std::optional<Form> {
                       Form form = Form::from_record(stored);
                       form.set(&SessionContextRow::is_welcome, true);
                       return form;
                     });
}

// Tabs and deletion ---------------------------------------------------------------------------

SessionContext set_context_tab_visible(Connection& connection, std::string_view context_id,
                                       bool visible) {
  const std::int64_t now = time::now_unix_seconds();
  SessionContextRow row = change_context_row(
      connection, context_id, [&](const SessionContextRow& stored) -> std::optional<Form> {
        // Only a completed context's tab is the user's to show; the others follow status.
        if (stored.status != kCompleted) return std::nullopt;
        Form form = Form::from_record(stored);
        std::optional<std::int32_t> tab_order;
        if (visible) tab_order = next_tab_order_of_notebook(connection, stored.project_id);
        form.set(&SessionContextRow::tab_order, tab_order);
        form.set(&SessionContextRow::updated_at, now);
        return form;
      });
  return assemble_session_context(connection, std::move(row));
}

void reorder_context_tabs(Connection& connection, std::string_view project_id,
                          const std::vector<std::string>& ordered_context_ids,
                          std::string_view status) {
  if (status != kActive && status != kNext) {
    throw Error::custom("Contexts in '" + std::string(status) + "' have no tab order");
  }
  if (ordered_context_ids.empty()) return;
  // The check shares the writes' transaction: a context that changes status or notebook
  // meanwhile cannot slip between them.
  Transaction transaction(connection);
  if (!all_contexts_match(connection, project_id, status, ordered_context_ids)) {
    throw Error::custom("Reorder list contains invalid or non-" + std::string(status) +
                        " contexts");
  }
  const std::int64_t now = time::now_unix_seconds();
  Statement update = connection.prepare(
      "UPDATE session_contexts SET tab_order = ?, updated_at = ? "
      "WHERE id = ? AND project_id = ? AND status = ?");
  std::int64_t position = 0;
  for (const std::string& id : ordered_context_ids) {
    update.reset();
    update.bind_all(position++, now, id, project_id, status);
    update.run();
  }
  settle_tab_order_markers(connection);
  transaction.commit();
}

void delete_context_rows(Connection& connection, std::string_view context_id) {
  // Contents first, the context last; the list memberships of notes go with the notes.
  static constexpr std::array<std::string_view, 8> kDeletions{
      "DELETE FROM session_context_notes WHERE context_id = ?",
      "DELETE FROM session_context_note_lists WHERE context_id = ?",
      "DELETE FROM session_context_tasks WHERE context_id = ?",
      "DELETE FROM session_context_task_lists WHERE context_id = ?",
      "DELETE FROM session_context_documents WHERE context_id = ?",
      "DELETE FROM session_context_linked_folders WHERE context_id = ?",
      "DELETE FROM context_group_members WHERE context_id = ?",
      "DELETE FROM session_contexts WHERE id = ?",
  };
  for (std::string_view sql : kDeletions) {
    Statement statement = connection.prepare(sql);
    statement.bind(1, context_id);
    statement.run();
  }
}

void delete_context(Connection& connection, std::string_view context_id) {
  delete_context_rows(connection, context_id);
  settle_tab_order_markers(connection);
}

// View state ------------------------------------------------------------------------------------

SessionContext update_context_view_state(Connection& connection, std::string_view context_id,
                                         const std::optional<std::string>& view,
                                         const std::optional<std::string>& last_open_doc_path,
                                         bool clear_view, bool clear_last_open_doc_path) {
  const std::int64_t now = time::now_unix_seconds();
  SessionContextRow row = get_context_row(connection, context_id);
  // Looked up even when the document does not change: a context whose notebook is gone is
  // refused before anything is written.
  const NotebookRef notebook = get_notebook(connection, row.project_id);

  Form form = Form::from_record(row);
  if (clear_view) {
    form.set(&SessionContextRow::view, std::optional<std::string>());
  } else if (view) {
    form.set(&SessionContextRow::view, view);
  }
  if (clear_last_open_doc_path) {
    form.set(&SessionContextRow::last_open_doc_path, std::optional<std::string>());
  } else if (last_open_doc_path) {
    form.set(
        &SessionContextRow::last_open_doc_path,
        notebook_relative_path(notebook.path, notebook.notebook_root_name, *last_open_doc_path));
  }
  form.set(&SessionContextRow::updated_at, now);
  row = entities::update(connection, std::move(form));

  std::vector<ContextNote> notes = list_context_notes(connection, row.id);
  std::vector<LinkedPath> linked_paths = build_linked_paths(connection, notebook, row.id);
  return session_context_from_model(std::move(row), std::move(notes), std::move(linked_paths));
}

std::optional<std::string> get_project_context_view(Connection& connection,
                                                    std::string_view project_id) {
  Statement statement = connection.prepare("SELECT context_view FROM projects WHERE id = ?");
  statement.bind(1, project_id);
  if (!statement.step()) return std::nullopt;
  return entities::try_get_optional_string(statement.row(), "context_view");
}

void set_project_context_view(Connection& connection, std::string_view project_id,
                              const std::optional<std::string>& view) {
  std::optional<std::string> value;
  if (view) {
    const std::string_view trimmed = tamsork_notebook::text::trim(*view);
    if (!trimmed.empty()) value = std::string(trimmed);
  }
  if (value && !is_known_context_view(*value)) {
    throw Error::custom("Unknown context view: " + *value);
  }
  // One statement finds and writes the row, so a notebook deleted meanwhile is reported
  // missing rather than silently skipped.
  Statement statement = connection.prepare("UPDATE projects SET context_view = ? WHERE id = ?");
  statement.bind_all(value, project_id);
  if (statement.run() == 0) {
    throw Error(ErrorKind::record_not_found, "Notebook not found: " + std::string(project_id));
  }
}

}  // namespace tamsork_db
