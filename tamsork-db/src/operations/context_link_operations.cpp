/*
 * Links files and folders to a context, keeps the order of its file links, and tells which
 * contexts hold a given path. Paths handed in are turned by notebook_relative_path into the form
 * the tables hold, and the look-ups, deletes and comparisons work on that stored form. Explicit
 * files are 'file' rows of session_context_documents, while folders have rows in
 * session_context_linked_folders and their members are listed without the database. A folder
 * refresh therefore has two steps: a database read that builds a target, then a listing that takes
 * no connection. Claims and impact share the helpers that load a project's contexts and walk their
 * link rows.
 */
#include "tamsork_db/context_link_operations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "tamsork_db/context_details.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/logging.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/path_keys.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_db/uuid.hpp"

namespace tamsork_db {
namespace {

// The last component of a path as the system splits it ("/" only; "." steps dropped), or the
// empty text for a path that ends at the root, at a leading "." or at "..".
std::string last_path_component(std::string_view path) {
  // Each real part replaces the one before it, so empty and "." parts leave the last name
  // standing: "/notes/plan.md/./" is read as "", "notes", "plan.md" and ".", and gives "plan.md".
  std::string_view last;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // The rest must be emptied by hand when no slash is left: npos + 1 wraps to 0, so substr would
    // return the same text again and the loop would never end.
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (!part.empty() && part != ".") last = part;
  }
  // Only a ".." in last place empties the result: "a/../b" still gives "b".
  if (last == "..") return {};
  // A file name on the system is a run of bytes that need not be valid UTF-8, hence the conversion
  // before it is kept as text.
  return utf8::lossy(last);
}

// True when something exists at `path`, symbolic links followed. A text with a NUL byte would
// name a shorter path to the system, so it names nothing.
bool exists_following_links(const std::string& path) {
  struct stat info {};
  // Folders pass as well as regular files, and any failure of stat counts as absence, a parent
  // folder without search permission included.
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

// Turns a missing row into a not-found error, so that callers can go on to their checks without
// handling an empty result.
ContextDocumentRow find_document(Connection& connection, std::string_view document_id) {
  std::optional<ContextDocumentRow> row =
      entities::find_by_id<ContextDocumentRow>(connection, document_id);
  if (!row) throw Error::not_found("Document not found: " + std::string(document_id));
  return std::move(*row);
}

// The checks that reordering and unlinking make of a document named by the page.
void check_explicit_link_of(const ContextDocumentRow& row, std::string_view context_id,
                            const char* not_a_file_link) {
  // The owner is checked before the link type, so a document of another context is reported as
  // foreign whatever its type is. Both checks throw, and callers must run them before they write
  // the row.
  if (row.context_id != context_id) throw Error::custom("Document does not belong to this map");
  if (row.link_type != "file") throw Error::custom(not_a_file_link);
}

// Unlinking and refreshing compare paths by plain equality in SQL, so this must give the same form
// that was stored when the folder was linked. A change in one place without the other would leave
// existing links unfindable.
std::string stored_folder_form(const NotebookRef& notebook, std::string_view source_path) {
  return notebook_relative_path(notebook.path, notebook.notebook_root_name, source_path);
}

// A context of the notebook as the claims and the impact read it.
struct NotebookContext {
  std::string id;
  std::string name;
  std::string status;
  // Empty when the column is NULL; the impact then skips the context in its last-open count.
  std::optional<std::string> last_open_doc_path;
};

// The query sets no order, so the contexts come in no promised sequence and a caller that needs
// one must sort.
std::vector<NotebookContext> list_notebook_contexts(Connection& connection,
                                                    std::string_view project_id) {
  Statement statement = connection.prepare(
      "SELECT id, name, status, last_open_doc_path FROM session_contexts WHERE project_id = ?");
  statement.bind(1, project_id);
  std::vector<NotebookContext> contexts;
  while (statement.step()) {
    const Row row = statement.row();
    contexts.push_back(
        {row.text("id"), row.text("name"), row.text("status"), row.opt_text("last_open_doc_path")});
  }
  return contexts;
}

std::vector<std::string> ids_of(const std::vector<NotebookContext>& contexts) {
  std::vector<std::string> ids;
  ids.reserve(contexts.size());
  for (const NotebookContext& context : contexts) ids.push_back(context.id);
  return ids;
}

// Calls `each(context_id, path)` for every row of `select_head` + "(?, …)" over the ids.
template <typename Each>
void for_each_link_row(Connection& connection, std::string_view select_head,
                       const std::vector<std::string>& context_ids, std::string_view path_column,
                       Each&& each) {
  // The ids may be spread over several statements, each passed to this callback in turn, so rows
  // come slice by slice with no overall order. `select_head` has to select context_id as well as
  // `path_column` and end right where the list of ids begins.
  for_each_id_slice(connection, select_head, context_ids, [&](Statement& statement) {
    while (statement.step()) {
      const Row row = statement.row();
      each(row.text("context_id"), row.text(path_column));
    }
  });
}

}  // namespace

// Listing -----------------------------------------------------------------------------------

std::vector<ContextDocument> get_context_documents(Connection& connection,
                                                   std::string_view context_id) {
  // The context row gives the project and the project gives the notebook, which is needed because
  // linked paths are stored relative to it.
  const SessionContextRow row = get_context_row(connection, context_id);
  const NotebookRef notebook = get_notebook(connection, row.project_id);
  return list_context_documents(connection, row.id, notebook);
}

// The last call picks the overload that also takes a notebook, so this is no recursion.
ContextDocumentsPlan plan_context_documents(Connection& connection, std::string_view context_id) {
  const SessionContextRow context = get_context_row(connection, context_id);
  const NotebookRef notebook = get_notebook(connection, context.project_id);
  return plan_context_documents(connection, context.id, notebook);
}

// Linking and ordering ------------------------------------------------------------------------

ContextDocument link_file_to_context(Connection& connection, std::string_view context_id,
                                     std::string_view file_path) {
  const SessionContextRow context = get_context_row(connection, context_id);
  const NotebookRef notebook = get_notebook(connection, context.project_id);

  const std::string path(file_path);
  // The path is checked as the caller gave it, before the conversion, because the system knows
  // nothing of notebook-relative forms.
  if (!exists_following_links(path)) throw Error::custom("File does not exist: " + path);
  const std::string stored_path =
      notebook_relative_path(notebook.path, notebook.notebook_root_name, file_path);

  // The look-up, the next position and the insert hold the write lock together: two links
  // made at once neither collide on the unique index nor take the same position.
  Transaction transaction(connection);
  // Declared outside the block so that the row outlives the look-up statement, which ends before
  // the insert or the commit runs.
  std::optional<ContextDocumentRow> existing;
  {
    // No filter on link_type: a row of any type with this path counts as linked already and is
    // returned unchanged. Linking the same file twice thus adds no row and does not move the first
    // one.
    Statement lookup = connection.prepare(entities::select_all_sql<ContextDocumentRow>() +
                                          " WHERE \"context_id\" = ? AND \"file_path\" = ?"
                                          " LIMIT 1");
    lookup.bind_all(context_id, stored_path);
    if (lookup.step()) existing = read_context_document_row(lookup.row());
  }
  if (existing) {
    // Nothing has been written on this path; the commit only ends the transaction and gives the
    // write lock back.
    transaction.commit();
    return context_document_from_model(std::move(*existing), notebook);
  }

  const std::int64_t now = time::now_unix_seconds();
  // Counted in 64 bits: a position past the 32-bit range fails when the row is read back, and
  // the transaction then takes the insert away again.
  std::int64_t position = 0;
  {
    // One past the highest position among the explicit files: 0, 1 and 4 give 5, so gaps are not
    // filled. With no file links MAX is NULL, the sum is NULL too, and COALESCE makes it 0.
    Statement next = connection.prepare(
        "SELECT COALESCE(MAX(order_index) + 1, 0) AS next FROM session_context_documents"
        " WHERE context_id = ? AND link_type = 'file'");
    next.bind(1, context_id);
    if (next.step()) position = next.row().int64("next");
  }

  const std::string id = new_uuid_v4();
  // The seven bound values follow the column order with the three literals ('file', NULL and '')
  // left out. file_path takes the stored form, while file_name is cut from the path as given.
  connection
      .prepare(
          "INSERT INTO session_context_documents (id, context_id, file_path, file_name, "
          "link_type, source_path, relative_folder, order_index, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, 'file', NULL, '', ?, ?, ?)")
      .bind_all(id, context_id, stored_path, last_path_component(file_path), position, now, now)
      .run();
  // Read back before the commit, so the caller gets the row as the table holds it and a throw here
  // leaves no link behind.
  std::optional<ContextDocumentRow> stored =
      entities::find_by_id<ContextDocumentRow>(connection, id);
  if (!stored) throw Error::not_found("Failed to find inserted item");
  transaction.commit();
  return context_document_from_model(std::move(*stored), notebook);
}

// Gives each document its place in the list as its position: {c, a, b} become 0, 1 and 2. Links
// that are not in the list keep their old order_index, which may equal a new one, so the list
// should name all file links of the context. An id given twice ends at its later place.
void reorder_context_documents(Connection& connection, std::string_view context_id,
                               const std::vector<std::string>& document_ids_in_order) {
  const std::int64_t now = time::now_unix_seconds();
  run_keeping_written(connection, [&] {
    Statement write = connection.prepare(
        "UPDATE session_context_documents SET order_index = ?, updated_at = ? WHERE id = ?");
    std::int64_t position = 0;
    for (const std::string& document_id : document_ids_in_order) {
      // Each document is checked just before its own update, so a bad id throws after the updates
      // of the ids ahead of it have run; an empty list writes nothing.
      const ContextDocumentRow row = find_document(connection, document_id);
      check_explicit_link_of(row, context_id, "Only explicit file links can be reordered");
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset has to come before the binding in each round.
      write.reset();
      write.bind_all(position++, now, row.id).run();
    }
  });
}

// Unlinking and refreshing ------------------------------------------------------------------

void unlink_file_from_context(Connection& connection, std::string_view context_id,
                              std::string_view document_id) {
  // The checks and the delete hold the write lock together, so the row deleted is the row
  // checked.
  Transaction transaction(connection);
  // A throw from the look-up or the check leaves the function before the delete and the commit.
  const ContextDocumentRow row = find_document(connection, document_id);
  check_explicit_link_of(row, context_id, "Only explicit file links can be unlinked directly");
  // The other positions are not closed up: removing 1 from 0, 1, 2 leaves 0 and 2, which keeps
  // their order, and the next file linked gets 3.
  connection.prepare("DELETE FROM session_context_documents WHERE id = ?").bind(1, row.id).run();
  transaction.commit();
}

// Does not ask whether the folder exists, unlike linking, so a link can be removed after its
// folder is gone from the disk. A path that is not linked matches no rows and is no error.
void unlink_folder_from_context(Connection& connection, std::string_view context_id,
                                std::string_view source_path) {
  const SessionContextRow context = get_context_row(connection, context_id);
  const NotebookRef notebook = get_notebook(connection, context.project_id);
  const std::string stored_path = stored_folder_form(notebook, source_path);

  // Both deletes or neither: a link without its legacy members, or the reverse, is no state
  // anyone asked for.
  Transaction transaction(connection);
  // Members are found by the folder they came from, not by their own path, and the link type is
  // part of the condition, so files inside the folder that were linked explicitly stay linked.
  connection
      .prepare(
          "DELETE FROM session_context_documents WHERE context_id = ? AND source_path = ?"
          " AND link_type = 'folder_member'")
      .bind_all(context_id, stored_path)
      .run();
  connection
      .prepare(
          "DELETE FROM session_context_linked_folders WHERE context_id = ? AND folder_path = ?")
      .bind_all(context_id, stored_path)
      .run();
  transaction.commit();
}

// Does all the database work of a refresh and puts what the listing needs into the target, so
// list_refreshed_folder can run without a connection.
FolderRefreshTarget load_folder_refresh_target(Connection& connection, std::string_view context_id,
                                               std::string_view source_path) {
  const SessionContextRow context = get_context_row(connection, context_id);
  const NotebookRef notebook = get_notebook(connection, context.project_id);
  const std::string stored_path = stored_folder_form(notebook, source_path);
  // The target holds the resolved path for use on the disk, while the query below needs the stored
  // form. The 0 only fills `dated` until that query has run.
  FolderRefreshTarget target{context.id, resolved_path_text(notebook, stored_path), 0};
  logging::info(logging::kContextOperations,
                "Refreshing map folder links: map=" + context.id + ", path=" + target.folder_path);

  Statement link = connection.prepare(
      "SELECT created_at FROM session_context_linked_folders"
      " WHERE context_id = ? AND folder_path = ? LIMIT 1");
  link.bind_all(context_id, stored_path);
  // Members take the time at which their folder was linked. A folder without a link row is still
  // accepted and gets the present time instead.
  target.dated = link.step() ? link.row().int64("created_at") : time::now_unix_seconds();
  return target;
}

std::vector<ContextDocument> list_refreshed_folder(const FolderRefreshTarget& target) {
  // With an error code is_directory does not throw: a folder that is missing or cannot be examined
  // gives false, and the caller gets a warning in the log and an empty list.
  std::error_code ec;
  // A text with a NUL byte would name a shorter path to the system: it names no folder.
  if (target.folder_path.find('\0') != std::string::npos ||
      !std::filesystem::is_directory(target.folder_path, ec)) {
    logging::warn(logging::kContextOperations, "Context folder not found: " + target.folder_path);
    return {};
  }
  return list_folder_member_documents(target.context_id, target.folder_path, target.dated, 0);
}

// Runs both steps in a row; a caller that should not keep the connection busy during the listing
// can call them separately.
std::vector<ContextDocument> refresh_context_folder_links(Connection& connection,
                                                          std::string_view context_id,
                                                          std::string_view source_path) {
  return list_refreshed_folder(load_folder_refresh_target(connection, context_id, source_path));
}

// Path claims and impact --------------------------------------------------------------------

std::vector<ContextPathClaim> get_project_context_path_claims(Connection& connection,
                                                              std::string_view project_id) {
  const std::vector<NotebookContext> contexts = list_notebook_contexts(connection, project_id);
  if (contexts.empty()) return {};
  // Keys and pointers refer into `contexts`, which therefore must not change or go away while the
  // map is in use.
  std::unordered_map<std::string_view, const NotebookContext*> by_id;
  for (const NotebookContext& context : contexts) by_id.emplace(context.id, &context);
  const std::vector<std::string> ids = ids_of(contexts);

  std::vector<ContextPathClaim> claims;
  // Makes the row callback for one kind of path. `kind` is captured by value because the parameter
  // ends when the outer call returns, whereas `claims` and `by_id` live in the function and may be
  // held by reference.
  const auto claim = [&](std::string_view kind) {
    return [&, kind](const std::string& context_id, std::string path) {
      const auto it = by_id.find(context_id);
      if (it == by_id.end()) return;
      claims.push_back(
          {context_id, it->second->name, it->second->status, std::move(path), std::string(kind)});
    };
  };
  // Reads every link type, so 'folder_member' rows yield "file" claims too; the impact below
  // counts 'file' rows only. File claims come before folder claims in the result.
  for_each_link_row(connection,
                    "SELECT context_id, file_path FROM session_context_documents"
                    " WHERE context_id IN ",
                    ids, "file_path", claim("file"));
  for_each_link_row(connection,
                    "SELECT context_id, folder_path FROM session_context_linked_folders"
                    " WHERE context_id IN ",
                    ids, "folder_path", claim("folder"));
  return claims;
}

std::vector<ContextPathImpact> get_context_path_impact(Connection& connection,
                                                       std::string_view project_id,
                                                       std::string_view path,
                                                       std::string_view path_kind) {
  const NotebookRef notebook = get_notebook(connection, project_id);
  const std::string candidate =
      notebook_relative_path(notebook.path, notebook.notebook_root_name, path);
  const std::string candidate_key = tamsork_notebook::path_key(candidate);
  // Any other kind, a misspelt one included, is handled as a single file and compared by key.
  const bool folder_mode = path_kind == "folder";
  // Folder mode asks whether the stored path lies within the candidate, so the argument order
  // matters. Otherwise the two keys must be equal, with the candidate's computed once above.
  const auto matches = [&](std::string_view stored) {
    return folder_mode ? tamsork_notebook::path_is_within(stored, candidate)
                       : tamsork_notebook::path_key(stored) == candidate_key;
  };

  const std::vector<NotebookContext> contexts = list_notebook_contexts(connection, project_id);
  if (contexts.empty()) return {};
  const std::vector<std::string> ids = ids_of(contexts);

  // An entry appears at a context's first match, so every entry has a count above 0.
  std::unordered_map<std::string, ContextPathImpact> counts;
  // The call itself creates a missing entry, with its counts at 0, so it may only be made after a
  // match; a call ahead of the test would report contexts that are not affected.
  const auto count_of = [&](const std::string& context_id) -> ContextPathImpact& {
    return counts.try_emplace(context_id).first->second;
  };

  for_each_link_row(connection,
                    "SELECT context_id, file_path FROM session_context_documents"
                    " WHERE link_type = 'file' AND context_id IN ",
                    ids, "file_path", [&](const std::string& context_id, const std::string& file) {
                      if (matches(file)) ++count_of(context_id).explicit_file_count;
                    });
  // A linked folder cannot be the single file asked about, so folder links are read in folder mode
  // only.
  if (folder_mode) {
    for_each_link_row(connection,
                      "SELECT context_id, folder_path FROM session_context_linked_folders"
                      " WHERE context_id IN ",
                      ids, "folder_path",
                      [&](const std::string& context_id, const std::string& folder) {
                        if (matches(folder)) ++count_of(context_id).linked_folder_count;
                      });
  }
  // Runs in both modes and meets each context once, so it adds at most 1 to a context. A context
  // can enter the result through this alone, without any link.
  for (const NotebookContext& context : contexts) {
    if (context.last_open_doc_path && matches(*context.last_open_doc_path)) {
      ++count_of(context.id).last_open_doc_count;
    }
  }

  std::unordered_map<std::string_view, std::string_view> names;
  for (const NotebookContext& context : contexts) names.emplace(context.id, context.name);
  std::vector<ContextPathImpact> impacts;
  impacts.reserve(counts.size());
  // The entries are moved out, so `counts` must not be read afterwards. The map yields them in no
  // fixed order, which is why the sort below is needed.
  for (auto& [context_id, impact] : counts) {
    impact.context_id = context_id;
    if (const auto name = names.find(context_id); name != names.end()) {
      impact.context_name = std::string(name->second);
    }
    impacts.push_back(std::move(impact));
  }
  // std::string compares as unsigned bytes: "Beta" before "alpha".
  std::stable_sort(impacts.begin(), impacts.end(),
                   [](const ContextPathImpact& a, const ContextPathImpact& b) {
                     return a.context_name < b.context_name;
                   });
  return impacts;
}

// `pathKind` carries the "file" or "folder" that get_project_context_path_claims put in, and
// `path` is the stored form, not a resolved one.
JsonObject serialize_context_path_claim(const ContextPathClaim& claim) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "contextId", claim.context_id);
  json_field_string(object, "contextName", claim.context_name);
  json_field_string(object, "contextStatus", claim.context_status);
  json_field_string(object, "path", claim.path);
  json_field_string(object, "pathKind", claim.path_kind);
  return object;
}

// When the question was about a single file, linkedFolderCount is 0 because folder links were not
// read, not because the context has none.
JsonObject serialize_context_path_impact(const ContextPathImpact& impact) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "contextId", impact.context_id);
  json_field_string(object, "contextName", impact.context_name);
  json_field_i64(object, "explicitFileCount", impact.explicit_file_count);
  json_field_i64(object, "linkedFolderCount", impact.linked_folder_count);
  json_field_i64(object, "lastOpenDocCount", impact.last_open_doc_count);
  return object;
}

}  // namespace tamsork_db
