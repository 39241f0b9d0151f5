/*
 * Lists, creates and changes the contexts of a project and links folders to them. A listing reads
 * the contexts first, then gathers notes, folders and files for all of them by id and joins the
 * parts by position, so the first query alone decides the order of the result. Creating and
 * renaming keep the name check and the write in one transaction. Linking a folder writes its row
 * first and then lists the members from the resolved path.
 */
#include "tamsork_db/context_operations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <unordered_map>

#include "tamsork_db/context_details.hpp"
#include "tamsork_db/context_records.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/path_keys.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// Names that differ only in letter case or outer spaces share a key: " Plan A " and "plan a" both
// give "plan a".
std::string name_key(std::string_view name) {
  return tamsork_notebook::text::to_lower(tamsork_notebook::text::trim(name));
}

// The ORDER BY of a listing for the status asked for, compared exactly.
std::string_view listing_order(const std::optional<std::string>& status) {
  // An absent status equals none of these texts and falls through to the last order, as does a
  // status not named here.
  if (status == "active" || status == "next") {
    return " ORDER BY \"tab_order\" ASC, \"updated_at\" DESC, \"created_at\" DESC";
  }
  // SQLite treats NULL as smaller than any value, so contexts without a completion time come last
  // in this descending order.
  if (status == "completed") {
    return " ORDER BY \"completed_at\" DESC, \"updated_at\" DESC, \"created_at\" DESC";
  }
  return " ORDER BY \"updated_at\" DESC, \"created_at\" DESC";
}

// Runs `head` + " IN (?, …)" + `tail` over `ids` and hands every row to `read`. Each id's rows
// come from one statement, so their order within an id is kept however the ids are split.
template <typename Read>
void for_each_row_with_id_in(Connection& connection, std::string_view head, std::string_view tail,
                             const std::vector<std::string>& ids, Read&& read) {
  // " IN " is added straight after `head`, which must therefore end with the column's name and may
  // hold other conditions before it.
  for_each_id_slice(connection, std::string(head) + " IN ", tail, 0, ids,
                    [&](Statement& statement, int) {
                      while (statement.step()) read(statement.row());
                    });
}

}  // namespace

std::vector<SessionContext> list_project_contexts(Connection& connection,
                                                  std::string_view project_id,
                                                  const std::optional<std::string>& status) {
  const NotebookRef notebook = get_notebook(connection, project_id);

  std::vector<SessionContextRow> rows;
  {
    std::string sql = entities::select_all_sql<SessionContextRow>() + " WHERE \"project_id\" = ?";
    // The second placeholder exists only when a status was given, so the binding below must follow
    // the same condition.
    if (status) sql += " AND \"status\" = ?";
    sql += listing_order(status);
    Statement statement = connection.prepare(sql);
    statement.bind(1, project_id);
    if (status) statement.bind(2, *status);
    while (statement.step()) rows.push_back(read_session_context_row(statement.row()));
  }
  // Without contexts there are no ids to ask for, and the queries below are skipped.
  if (rows.empty()) return {};

  // A context's place in `rows` is its place in `ids` and in the note, folder and file vectors
  // below. `index_of` leads from an id to that place, since the later queries return rows by id
  // and not in the order of `rows`.
  std::vector<std::string> ids;
  std::unordered_map<std::string, std::size_t> index_of;
  ids.reserve(rows.size());
  for (const SessionContextRow& row : rows) {
    index_of.emplace(row.id, ids.size());
    ids.push_back(row.id);
  }

  // Appending keeps the order of the query, so each context's notes stay sorted by order_index.
  std::vector<std::vector<ContextNoteRow>> note_rows(rows.size());
  for_each_row_with_id_in(connection,
                          entities::select_all_sql<ContextNoteRow>() + " WHERE \"context_id\"",
                          " ORDER BY \"order_index\" ASC", ids, [&](const Row& row) {
                            ContextNoteRow note = read_context_note_row(row);
                            auto it = index_of.find(note.context_id);
                            if (it != index_of.end())
                              note_rows[it->second].push_back(std::move(note));
                          });

  // One query for the memberships of every listed context, not one per context.
  const auto memberships = context_note_list_memberships_of(connection, ids);
  std::vector<std::vector<ContextNote>> notes(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto of_context = memberships.find(ids[i]);
    for (ContextNoteRow& row : note_rows[i]) {
      // Stays empty for a note that is in no list. The look-up uses the note's id and so has to
      // come before the row is moved away.
      std::optional<std::string> list_id;
      if (of_context != memberships.end()) {
        if (auto it = of_context->second.find(row.id); it != of_context->second.end()) {
          list_id = it->second;
        }
      }
      notes[i].push_back(note_record_from_model(std::move(row), std::move(list_id)));
    }
  }

  std::vector<std::vector<ContextLinkedFolder>> folders(rows.size());
  for_each_row_with_id_in(connection,
                          entities::select_all_sql<ContextLinkedFolder>() + " WHERE \"context_id\"",
                          " ORDER BY \"created_at\" ASC", ids, [&](const Row& row) {
                            ContextLinkedFolder folder = read_linked_folder_row(row);
                            auto it = index_of.find(folder.context_id);
                            if (it != index_of.end())
                              folders[it->second].push_back(std::move(folder));
                          });

  // Explicit files only: 'folder_member' rows are left out of the listing, where a folder appears
  // as one linked path.
  std::vector<std::vector<ContextDocumentRow>> files(rows.size());
  for_each_row_with_id_in(connection,
                          entities::select_all_sql<ContextDocumentRow>() +
                              " WHERE \"link_type\" = 'file' AND \"context_id\"",
                          " ORDER BY \"order_index\" ASC", ids, [&](const Row& row) {
                            ContextDocumentRow file = read_context_document_row(row);
                            auto it = index_of.find(file.context_id);
                            if (it != index_of.end()) files[it->second].push_back(std::move(file));
                          });

  std::vector<SessionContext> contexts;
  contexts.reserve(rows.size());
  // Each part is taken from its vector at the same position, and rows, notes and folders are moved
  // out, so those vectors are spent after this loop.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<LinkedPath> linked =
        linked_paths_from_rows(notebook, std::move(folders[i]), files[i]);
    contexts.push_back(
        session_context_from_model(std::move(rows[i]), std::move(notes[i]), std::move(linked)));
  }
  return contexts;
}

SessionContext create_context(Connection& connection, std::string_view project_id,
                              std::string_view name, const std::optional<std::string>& description,
                              const std::optional<std::string>& kind) {
  // Parsed before the transaction opens, so the write lock covers only the check, the tab position
  // and the write.
  std::optional<std::string> parsed_kind = parse_context_kind(kind);

  // The name check and the insert hold the write lock together, so that two programs cannot
  // both pass the check with equal names.
  Transaction transaction(connection);
  // A new context has no row of its own to leave out of the comparison, hence the empty last
  // argument; a rename passes its own id there.
  ensure_unique_context_name(connection, project_id, name, std::nullopt);
  const std::int64_t now = time::now_unix_seconds();
  SessionContextRow row;
  row.id = new_uuid_v4();
  row.project_id = std::string(project_id);
  row.group_id = std::nullopt;
  row.name = std::string(name);
  row.description = description;
  row.status = "active";
  // Read under the same write lock as the insert, so two creations at once cannot be given the
  // same position.
  row.tab_order = next_active_tab_order(connection, project_id);
  row.is_welcome = false;
  row.kind = std::move(parsed_kind);
  row.created_at = now;
  row.updated_at = now;
  SessionContextRow stored =
      entities::insert(connection, SessionContextUpdateForm::from_record(row));
  // Belongs before the commit, so that its changes and the new row are kept together or not at
  // all.
  settle_tab_order_markers(connection);
  transaction.commit();
  // A context made just now has no notes or links, so empty lists stand in for the queries.
  return session_context_from_model(std::move(stored), {}, {});
}

// An absent name or kind leaves the field as it is, so neither can be cleared here; the
// description says through keeps() whether it is to change.
SessionContext update_context(Connection& connection, std::string_view context_id,
                              const std::optional<std::string>& name,
                              const DescriptionChange& description,
                              const std::optional<std::string>& kind) {
  std::optional<std::string> parsed_kind = parse_context_kind(kind);
  const std::int64_t now = time::now_unix_seconds();

  // Declared outside the block so that the context is assembled after the commit, when the write
  // lock has been given back.
  SessionContextRow stored;
  {
    // A rename checks and writes under one write lock, like a creation.
    Transaction transaction(connection);
    SessionContextRow row = get_context_row(connection, context_id);
    // A change of case or outer spaces only, such as "Plan" to "PLAN", skips the check because the
    // key stays the same, but the new spelling is still written below.
    if (name && name_key(*name) != name_key(row.name)) {
      ensure_unique_context_name(connection, row.project_id, *name, row.id);
    }
    SessionContextUpdateForm form = SessionContextUpdateForm::from_record(row);
    if (name) form.set(&SessionContextRow::name, *name);
    if (!description.keeps()) form.set(&SessionContextRow::description, description.value());
    if (parsed_kind) form.set(&SessionContextRow::kind, *parsed_kind);
    // Set on every call, even when no other field changes, which moves the context up in listings
    // sorted by updated_at.
    form.set(&SessionContextRow::updated_at, now);
    stored = entities::update(connection, std::move(form));
    transaction.commit();
  }
  return assemble_session_context(connection, std::move(stored));
}

SessionContext update_context_retro(Connection& connection, std::string_view context_id,
                                    std::string_view retro) {
  const std::int64_t now = time::now_unix_seconds();
  SessionContextRow row = get_context_row(connection, context_id);
  SessionContextUpdateForm form = SessionContextUpdateForm::from_record(row);
  // The text replaces the old one and is stored as it comes; an empty text is written as empty,
  // not as NULL.
  form.set(&SessionContextRow::retro, std::string(retro));
  form.set(&SessionContextRow::updated_at, now);
  SessionContextRow stored = entities::update(connection, std::move(form));
  return assemble_session_context(connection, std::move(stored));
}

// Checks the folder, stores its link and returns the resolved path with the time of the call,
// which is what the member listing needs. It lists nothing itself.
FolderLink record_folder_link(Connection& connection, std::string_view context_id,
                              std::string_view folder_path) {
  const SessionContextRow row = get_context_row(connection, context_id);
  const NotebookRef notebook = get_notebook(connection, row.project_id);

  const std::string path(folder_path);
  // stat follows symbolic links, so a link that leads to a folder is accepted. The mode is read
  // only after stat has succeeded, which the order of the conditions ensures.
  struct stat info {};
  // A text with a NUL byte would name a shorter path to the system; it names no folder.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode)) {
    throw Error::custom("Not a directory: " + path);
  }
  const std::string stored_path =
      notebook_relative_path(notebook.path, notebook.notebook_root_name, folder_path);
  // The empty stored path reads back as the notebook folder: the file system's root, whose
  // relative form it is, would be linked as the notebook folder instead.
  if (stored_path.empty() &&
      !normalize_path_separators(notebook_dir(notebook.path, notebook.notebook_root_name))
           .empty()) {
    // Not reached when the notebook folder is itself the root: the empty stored path then names
    // the right folder and is kept.
    throw Error::custom("Cannot link the root folder of the file system: " + path);
  }

  const std::int64_t now = time::now_unix_seconds();
  // A row that would break a unique constraint is skipped without an error, and the earlier row
  // keeps its created_at; the returned time is that of this call either way.
  connection
      .prepare(
          "INSERT OR IGNORE INTO session_context_linked_folders (id, context_id, folder_path, "
          "created_at) VALUES (?, ?, ?, ?)")
      .bind_all(new_uuid_v4(), context_id, stored_path, now)
      .run();
  return {resolved_path_text(notebook, stored_path), now};
}

std::vector<ContextDocument> link_folder_to_context(Connection& connection,
                                                    std::string_view context_id,
                                                    std::string_view folder_path) {
  // The link row is written before the members are listed. The members are only returned: the
  // listing gets no connection and so stores no rows for them.
  const FolderLink link = record_folder_link(connection, context_id, folder_path);
  return list_folder_member_documents(context_id, link.folder_path, link.linked_at, 0);
}

}  // namespace tamsork_db
