/*
 * Keeps the stored links of contexts in step with the files on disk. rewrite_context_paths and
 * clean_context_paths act on all contexts of a notebook after a path has moved or gone, the repair
 * functions re-point one link of one context, and the reconcile functions check one context
 * against a scan and can repair its file links. Paths from callers are turned into the stored form
 * before they are compared or written. The rewrite, clean and repair functions write inside a
 * transaction and commit as their last database step.
 */
#include "tamsork_db/context_link_maintenance.hpp"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "tamsork_db/context_records.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/path_keys.hpp"
#include "tamsork_db/time.hpp"

namespace tamsork_db {
namespace {

// The notebook's explicit file links, its linked folders and its contexts' last open
// documents, read through the context table so that one statement covers every context.
constexpr std::string_view kNotebookFileLinksSql =
    "SELECT d.id AS id, d.file_path AS file_path FROM session_context_documents d"
    " JOIN session_contexts c ON c.id = d.context_id"
    " WHERE c.project_id = ? AND d.link_type = 'file'";
// The context id is read along with the path because doubled folder links are judged per context.
constexpr std::string_view kNotebookFolderLinksSql =
    "SELECT f.id AS id, f.context_id AS context_id, f.folder_path AS folder_path"
    " FROM session_context_linked_folders f JOIN session_contexts c ON c.id = f.context_id"
    " WHERE c.project_id = ?";
// Contexts without a last open document are left out here, so read_stored_paths finds a text in
// each row.
constexpr std::string_view kNotebookLastOpenDocsSql =
    "SELECT id, last_open_doc_path FROM session_contexts"
    " WHERE project_id = ? AND last_open_doc_path IS NOT NULL";

// A row id with its path as stored. The id belongs to a document or to a context, depending on the
// statement that was read.
struct StoredPath {
  std::string id;
  std::string path;
};

struct StoredFolderLink {
  std::string id;
  std::string context_id;
  std::string folder_path;
};

// `path_column` must be the name under which `sql` returns the path. All rows are read before this
// returns, so callers can change the same table while they loop over the result.
std::vector<StoredPath> read_stored_paths(Connection& connection, std::string_view sql,
                                          std::string_view notebook_id,
                                          std::string_view path_column) {
  Statement statement = connection.prepare(sql);
  statement.bind(1, notebook_id);
  std::vector<StoredPath> paths;
  while (statement.step()) {
    const Row row = statement.row();
    paths.push_back({row.text("id"), row.text(path_column)});
  }
  return paths;
}

// Reads all links before returning, like read_stored_paths, since rewrite_folder_links deletes and
// updates rows of this table.
std::vector<StoredFolderLink> read_folder_links(Connection& connection,
                                                std::string_view notebook_id) {
  Statement statement = connection.prepare(kNotebookFolderLinksSql);
  statement.bind(1, notebook_id);
  std::vector<StoredFolderLink> links;
  while (statement.step()) {
    const Row row = statement.row();
    links.push_back({row.text("id"), row.text("context_id"), row.text("folder_path")});
  }
  return links;
}

// The stored forms of one change, and how a stored path is matched against it.
struct PathChange {
  // Both paths are in the stored form, as path_change makes them. clean_context_paths passes one
  // path for both, because it uses only covers().
  std::string old_path;
  std::string new_path;
  PathKind kind = PathKind::file;

  // The stored path after the change, or nullopt when the change does not touch it.
  std::optional<std::string> moved(std::string_view stored) const {
    if (kind == PathKind::folder)
      return tamsork_notebook::rebase_path_prefix(stored, old_path, new_path);
    // A file change touches only the file itself. Keys are compared instead of texts, so two
    // spellings with the same key match; the result is new_path as it stands.
    if (tamsork_notebook::path_key(stored) == tamsork_notebook::path_key(old_path)) return new_path;
    return std::nullopt;
  }

  // Answers whether a stored path is the file, or lies within the folder, for callers that remove
  // links and need no new path.
  bool covers(std::string_view stored) const {
    if (kind == PathKind::folder) return tamsork_notebook::path_is_within(stored, old_path);
    return tamsork_notebook::path_key(stored) == tamsork_notebook::path_key(old_path);
  }
};

void rewrite_file_links(Connection& connection, std::string_view notebook_id,
                        const PathChange& change, std::int64_t now) {
  // NULLIF turns an empty new name into NULL, and COALESCE then falls back to the old one: 'b.md'
  // replaces the name, '' keeps it.
  Statement update = connection.prepare(
      "UPDATE session_context_documents SET file_path = ?,"
      " file_name = COALESCE(NULLIF(?, ''), file_name), updated_at = ? WHERE id = ?");
  for (const StoredPath& link :
       read_stored_paths(connection, kNotebookFileLinksSql, notebook_id, "file_path")) {
    const std::optional<std::string> moved = change.moved(link.path);
    if (!moved) continue;
    // The one prepared statement serves all rows, so it is reset before new values are bound.
    // Links that the change does not touch are skipped above and keep their updated_at.
    update.reset();
    update.bind_all(*moved, tamsork_notebook::normalized_file_name(*moved), now, link.id).run();
  }
}

// A folder link moved onto a folder its context already links is dropped, not doubled.
void rewrite_folder_links(Connection& connection, std::string_view notebook_id,
                          const PathChange& change) {
  // `pending` holds pointers into this vector, so it must not grow or shrink until the last loop
  // is done.
  std::vector<StoredFolderLink> links = read_folder_links(connection, notebook_id);
  std::set<std::pair<std::string, std::string>> claimed;
  std::vector<std::pair<const StoredFolderLink*, std::string>> pending;
  // Links that stay put claim their folders first, and moved links are placed only afterwards, so
  // the outcome for them does not depend on the row order. If c1 links a and b, and a becomes b,
  // the row of b has claimed (c1, b) and the row of a is deleted.
  for (const StoredFolderLink& link : links) {
    std::optional<std::string> moved = change.moved(link.folder_path);
    if (moved) {
      pending.emplace_back(&link, std::move(*moved));
    } else {
      claimed.emplace(link.context_id, tamsork_notebook::path_key(link.folder_path));
    }
  }
  Statement remove = connection.prepare("DELETE FROM session_context_linked_folders WHERE id = ?");
  Statement update =
      connection.prepare("UPDATE session_context_linked_folders SET folder_path = ? WHERE id = ?");
  for (const auto& [link, moved] : pending) {
    // emplace reports false when this context already holds the folder, be it by an untouched link
    // or by one moved earlier in this loop. Another context may hold the same folder, as its id
    // makes a different pair.
    if (!claimed.emplace(link->context_id, tamsork_notebook::path_key(moved)).second) {
      remove.reset();
      remove.bind_all(link->id).run();
    } else {
      update.reset();
      update.bind_all(moved, link->id).run();
    }
  }
}

// Only contexts whose last open document is touched get a new path and a new updated_at.
void rewrite_last_open_documents(Connection& connection, std::string_view notebook_id,
                                 const PathChange& change, std::int64_t now) {
  Statement update = connection.prepare(
      "UPDATE session_contexts SET last_open_doc_path = ?, updated_at = ? WHERE id = ?");
  for (const StoredPath& context :
       read_stored_paths(connection, kNotebookLastOpenDocsSql, notebook_id, "last_open_doc_path")) {
    const std::optional<std::string> moved = change.moved(context.path);
    if (!moved) continue;
    update.reset();
    update.bind_all(*moved, now, context.id).run();
  }
}

// Deletes the rows with these ids, a slice of them per statement.
void delete_rows(Connection& connection, std::string_view table,
                 const std::vector<std::string>& ids) {
  // A table name cannot be a bound parameter, so it is joined into the SQL text; pass a fixed name
  // from the code, as clean_context_paths does.
  for_each_id_slice(connection, "DELETE FROM " + std::string(table) + " WHERE id IN ", ids,
                    [](Statement& statement) { statement.run(); });
}

// Brings both paths into the stored form. Without this step, full paths from a caller would be
// compared with notebook-relative ones.
PathChange path_change(const NotebookRef& notebook, std::string_view old_path,
                       std::string_view new_path, PathKind kind) {
  return {notebook_relative_path(notebook.path, notebook.notebook_root_name, old_path),
          notebook_relative_path(notebook.path, notebook.notebook_root_name, new_path), kind};
}

bool exists_following_links(std::string_view path) {
  // stat looks at the target of a symbolic link, so a link that points to nothing counts as
  // absent. The view is copied because stat needs a terminated string.
  struct stat info {};
  return ::stat(std::string(path).c_str(), &info) == 0;
}

// Follows symbolic links too; a path that cannot be examined counts as no directory, and the error
// is dropped.
bool is_directory_following_links(std::string_view path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(std::string(path)), error);
}

// Re-points a file link row at `full_path`, keeping every column but the path, the name (when
// the new one is not empty) and updated_at. Throws "None of the records are updated" when the
// row is gone.
ContextDocumentRow repoint_file_link(Connection& connection, const NotebookRef& notebook,
                                     std::string_view document_id, std::string_view full_path,
                                     std::int64_t now) {
  std::string stored =
      notebook_relative_path(notebook.path, notebook.notebook_root_name, full_path);
  // The name is taken from the stored path before that string is moved into the form below.
  std::string name = tamsork_notebook::normalized_file_name(stored);
  ContextDocumentUpdateForm form;
  form.set(&ContextDocumentRow::id, std::string(document_id));
  form.set(&ContextDocumentRow::file_path, std::move(stored));
  if (!name.empty()) form.set(&ContextDocumentRow::file_name, std::move(name));
  form.set(&ContextDocumentRow::updated_at, now);
  return entities::update(connection, std::move(form));
}

}  // namespace

// Any text other than exactly "folder" means a file, the empty text included, and then rewrite and
// clean leave the folder links alone.
PathKind parse_path_kind(std::string_view text) {
  return text == "folder" ? PathKind::folder : PathKind::file;
}

void rewrite_context_paths(Connection& connection, std::string_view notebook_id,
                           std::string_view old_path, std::string_view new_path, PathKind kind) {
  const NotebookRef notebook = get_notebook(connection, notebook_id);
  const PathChange change = path_change(notebook, old_path, new_path, kind);
  // One time is taken for the whole change, so the documents and contexts it touches share the
  // same updated_at.
  const std::int64_t now = time::now_unix_seconds();

  Transaction transaction(connection);
  rewrite_file_links(connection, notebook_id, change, now);
  // A folder link can be touched only by a folder change, while file links and last open documents
  // are checked for both kinds.
  if (kind == PathKind::folder) rewrite_folder_links(connection, notebook_id, change);
  rewrite_last_open_documents(connection, notebook_id, change, now);
  transaction.commit();
}

void clean_context_paths(Connection& connection, std::string_view notebook_id,
                         std::string_view path, PathKind kind) {
  const NotebookRef notebook = get_notebook(connection, notebook_id);
  const PathChange change = path_change(notebook, path, path, kind);
  const std::int64_t now = time::now_unix_seconds();

  Transaction transaction(connection);
  // The ids are collected first and deleted afterwards in slices, because the match is made by
  // path key in this code and not in SQL.
  std::vector<std::string> covered;
  for (const StoredPath& link :
       read_stored_paths(connection, kNotebookFileLinksSql, notebook_id, "file_path")) {
    if (change.covers(link.path)) covered.push_back(link.id);
  }
  delete_rows(connection, "session_context_documents", covered);
  if (kind == PathKind::folder) {
    // The list is used again and must be emptied, or document ids would be looked up in the folder
    // table.
    covered.clear();
    for (const StoredFolderLink& link : read_folder_links(connection, notebook_id)) {
      if (change.covers(link.folder_path)) covered.push_back(link.id);
    }
    delete_rows(connection, "session_context_linked_folders", covered);
  }
  // The context itself stays; only its pointer to the removed document is cleared, and contexts
  // pointing elsewhere keep their updated_at.
  Statement clear = connection.prepare(
      "UPDATE session_contexts SET last_open_doc_path = NULL, updated_at = ? WHERE id = ?");
  for (const StoredPath& context :
       read_stored_paths(connection, kNotebookLastOpenDocsSql, notebook_id, "last_open_doc_path")) {
    if (!change.covers(context.path)) continue;
    clear.reset();
    clear.bind_all(now, context.id).run();
  }
  transaction.commit();
}

ContextDocument repair_context_file_link(Connection& connection, std::string_view context_id,
                                         std::string_view document_id, std::string_view new_path) {
  // The checks and the update in one transaction: another program's write cannot come between.
  Transaction transaction(connection);
  const std::optional<ContextDocumentRow> row =
      entities::find_by_id<ContextDocumentRow>(connection, document_id);
  if (!row) throw Error::not_found("Document not found: " + std::string(document_id));
  // The document id alone would find a row of any context, so the owner is compared before
  // anything is written.
  if (row->context_id != context_id) {
    throw Error::custom("Document does not belong to this context");
  }
  if (row->link_type != "file") throw Error::custom("Only explicit file links can be repaired");
  // The path is checked as the caller gave it; repoint_file_link makes the stored form afterwards.
  if (!exists_following_links(new_path)) {
    throw Error::custom("File does not exist: " + std::string(new_path));
  }
  const SessionContextRow context = get_context_row(connection, context_id);
  const NotebookRef notebook = get_notebook(connection, context.project_id);
  ContextDocumentRow updated =
      repoint_file_link(connection, notebook, document_id, new_path, time::now_unix_seconds());
  transaction.commit();
  // The row now holds the stored form, while the caller gets the document with its paths resolved.
  return context_document_from_model(std::move(updated), notebook);
}

void repair_context_folder_link(Connection& connection, std::string_view context_id,
                                std::string_view old_folder_path,
                                std::string_view new_folder_path) {
  // The new folder must exist before any row is touched; the old one is not looked up on disk,
  // since it is normally gone.
  if (!is_directory_following_links(new_folder_path)) {
    throw Error::custom("Not a directory: " + std::string(new_folder_path));
  }
  Transaction transaction(connection);
  const SessionContextRow context = get_context_row(connection, context_id);
  const NotebookRef notebook = get_notebook(connection, context.project_id);
  const std::string old_stored =
      notebook_relative_path(notebook.path, notebook.notebook_root_name, old_folder_path);
  const std::string new_stored =
      notebook_relative_path(notebook.path, notebook.notebook_root_name, new_folder_path);
  // Deleting the new folder's row first would unlink the folder for good.
  if (old_stored == new_stored) return;

  // A link this context already has to the new folder is removed first, so that the update does
  // not double it. With a and b linked and a repaired to b, the row of b goes and the row of a,
  // keeping its id, now says b. Rows are matched by their exact stored text, not by path key.
  connection
      .prepare(
          "DELETE FROM session_context_linked_folders WHERE context_id = ? AND folder_path = ?")
      .bind_all(context_id, new_stored)
      .run();
  // run() gives the number of changed rows, which shows whether the old folder was linked at all.
  const std::int64_t renamed = connection
                                   .prepare(
                                       "UPDATE session_context_linked_folders SET folder_path = ?"
                                       " WHERE context_id = ? AND folder_path = ?")
                                   .bind_all(new_stored, context_id, old_stored)
                                   .run();
  // Without the old row the delete above would only have lost the new folder's link.
  if (renamed == 0) {
    throw Error::custom("Folder is not linked to this context: " + std::string(old_folder_path));
  }
  transaction.commit();
}

JsonObject serialize_reconcile_report(const ContextLinkReconcileReport& report) {
  JsonObject object = JsonObject::object();
  json_field_i64(object, "repairedFiles", report.repaired_files);
  json_field_i64(object, "missingFiles", report.missing_files);
  json_field_i64(object, "missingFolders", report.missing_folders);
  return object;
}

// Checks the links of one context against a scan that the caller already has; the scan must be of
// target.notebook_folder. File links can be repaired on the way, folder links are only counted.
ContextLinkReconcileReport reconcile_context_links_with_scan(
    Connection& connection, const ContextDetailsTarget& target,
    const tamsork_notebook::NotebookScan& scan, bool apply_safe_repairs) {
  const NotebookRef& notebook = target.notebook;
  const std::string& context_id = target.row.id;
  const std::int64_t now = time::now_unix_seconds();
  ContextLinkReconcileReport report;

  // The check is a lambda so that the same code serves both a run that may write and one that only
  // counts.
  auto check_file_links = [&] {
    Statement statement =
        connection.prepare(entities::select_all_sql<ContextDocumentRow>() +
                           " WHERE \"context_id\" = ? AND \"link_type\" = 'file'");
    statement.bind(1, context_id);
    // All rows are read before the first repair, because repoint_file_link updates the table this
    // statement reads.
    std::vector<ContextDocumentRow> rows;
    while (statement.step()) rows.push_back(read_context_document_row(statement.row()));
    for (const ContextDocumentRow& row : rows) {
      const std::string path = resolved_path_text(notebook, row.file_path);
      if (linked_file_present(scan, target.notebook_folder, path)) continue;
      const std::optional<std::string> candidate =
          tamsork_notebook::unique_relocation_candidate(scan, row.file_name, path);
      // Without permission to repair, a link with a candidate counts as missing too. Of three
      // broken links, one with a candidate, a repairing run reports 1 repaired and 2 missing, a
      // mere check 0 and 3.
      if (!candidate || !apply_safe_repairs) {
        ++report.missing_files;
        continue;
      }
      repoint_file_link(connection, notebook, row.id, *candidate, now);
      ++report.repaired_files;
    }
  };
  if (apply_safe_repairs) {
    run_keeping_written(connection, check_file_links);
  } else {
    check_file_links();
  }

  // Nested folder links are not dropped here, so this count can be higher than the number of
  // folder issues that collect_context_details reports.
  for (const ResolvedLinkedFolder& folder :
       list_linked_folder_paths(connection, notebook, context_id)) {
    if (!linked_folder_present(scan, target.notebook_folder, folder.folder_path))
      ++report.missing_folders;
  }
  return report;
}

// Makes its own scan for callers that have none, then leaves the work to
// reconcile_context_links_with_scan. A failed scan throws before any link is checked or changed.
ContextLinkReconcileReport reconcile_context_links(Connection& connection,
                                                   std::string_view context_id,
                                                   bool apply_safe_repairs) {
  const ContextDetailsTarget target = load_context_details_target(connection, context_id);
  tamsork_notebook::NotebookScan scan;
  try {
    scan = tamsork_notebook::scan_notebook_blocking_task(target.notebook_folder);
  } catch (const std::exception& e) {
    throw notebook_scan_failed(e.what());
  }
  return reconcile_context_links_with_scan(connection, target, scan, apply_safe_repairs);
}

}  // namespace tamsork_db
