/*
 * Gathers what a context holds, namely its row, documents, notes, lists, linked folders and tasks,
 * and turns it into JSON. get_context_details loads the row and notebook, scans the notebook
 * folder once and passes both to collect_context_details, so link checks inside the notebook read
 * that one scan instead of the disk. Documents come from two sources: stored rows of link type
 * "file", and files found by walking the linked folders, which get made-up ids and no row. Linked
 * folders are first cut down to the outermost ones, so that nested links do not list the same
 * files twice.
 */
#include "tamsork_db/context_details.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <tuple>
#include <utility>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/path_keys.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;

// Both outcomes of document_issue carry this text; only the status and the candidate tell a
// repairable link from a missing one.
constexpr std::string_view kMovedDocumentMessage = "This linked document is not at its saved path.";
constexpr std::string_view kMissingFolderMessage = "Folder not found";

// The number of non-empty components of a path key split at "/".
std::size_t key_depth(std::string_view key) {
  // The count rises at the first character after a slash, so leading, doubled and trailing slashes
  // add nothing: "/a//b/" gives 2.
  std::size_t depth = 0;
  bool in_component = false;
  for (char c : key) {
    if (c == '/') {
      in_component = false;
    } else if (!in_component) {
      in_component = true;
      ++depth;
    }
  }
  return depth;
}

// `folder` relative to `root` as text; empty when it is the root or not below it.
std::string folder_below_root(const fs::path& folder, std::string_view root) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  // The view borrows the storage of `folder`, so nothing is copied until the end. For root
  // "/n/docs/", cut to "/n/docs" above, the folder "/n/docs/a/b" gives "a/b"; a root of "/" is cut
  // to nothing, and "/a" still gives "a".
  std::string_view text = folder.native();
  // The size test comes first so that the index after the prefix is in range. That next character
  // must be a slash, or "/n/docs2" would count as below "/n/docs".
  if (text.size() <= root.size() || text.compare(0, root.size(), root) != 0 ||
      text[root.size()] != '/') {
    return {};
  }
  text.remove_prefix(root.size());
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  return utf8::lossy(text);
}

// One walked file with the key it is sorted by. The strings are moved out again when
// list_folder_member_documents builds its documents.
struct FolderFile {
  std::string path;
  std::string name;
  std::string relative_folder;
  std::string key;
};

// Every regular file below `folder`, links to folders followed wherever they lead.
std::vector<FolderFile> collect_folder_files(const std::string& folder) {
  std::vector<FolderFile> files;
  tamsork_notebook::walk_folder_tree(
      folder, false, [&](const tamsork_notebook::FolderWalkEntry& entry) {
        if (entry.is_folder) return;
        std::string path = utf8::lossy(entry.path.native());
        // The key has to be taken before `path` is moved into the entry below.
        std::string key = tamsork_notebook::path_key(path);
        files.push_back({std::move(path), utf8::lossy(entry.path.filename().native()),
                         folder_below_root(entry.folder, folder), std::move(key)});
      });
  return files;
}

// Reads the note lists of a context by their stored order_index; a context without lists gives an
// empty vector.
std::vector<ContextNoteList> list_context_note_lists(Connection& connection,
                                                     std::string_view context_id) {
  Statement statement =
      connection.prepare(entities::select_all_sql<ContextNoteList>() +
                         " WHERE \"context_id\" = ? ORDER BY \"order_index\" ASC");
  statement.bind(1, context_id);
  std::vector<ContextNoteList> lists;
  while (statement.step()) {
    lists.push_back(read_context_list_row<ContextNoteList>(statement.row()));
  }
  return lists;
}

// Only a link whose file is gone is offered a file of the same name in the notebook.
std::optional<LinkIssue> document_issue(const ContextDocument& document,
                                        const tamsork_notebook::NotebookScan& scan,
                                        std::string_view notebook_folder) {
  if (linked_file_present(scan, notebook_folder, document.file_path)) return std::nullopt;
  std::optional<std::string> candidate =
      tamsork_notebook::unique_relocation_candidate(scan, document.file_name, document.file_path);
  // Braced initialisers run from left to right, so the status is chosen while `candidate` is still
  // intact and the move comes last.
  return LinkIssue{candidate ? "repairable" : "missing", std::string(kMovedDocumentMessage),
                   std::move(candidate)};
}

}  // namespace

// Turns a stored row into a document with its paths resolved against the notebook, the form that
// the presence checks and the folder comparisons work on.
ContextDocument context_document_from_model(ContextDocumentRow row, const NotebookRef& notebook) {
  ContextDocument document;
  // Assigning through the row part fills all stored columns at once and leaves what
  // ContextDocument adds, such as the issue, at its default.
  static_cast<ContextDocumentRow&>(document) = std::move(row);
  document.file_path = resolved_path_text(notebook, document.file_path);
  if (document.source_path) {
    document.source_path = resolved_path_text(notebook, *document.source_path);
  }
  return document;
}

// Keeps the folders that lie below no other kept folder. With keys /n/a/b made at 10, /n/a at 20
// and /n/c at 5, the first sort gives /n/c, /n/a, /n/a/b; the last is dropped as it lies within
// /n/a, and the result is /n/c, /n/a.
std::vector<ResolvedLinkedFolder> drop_nested_folders(std::vector<ResolvedLinkedFolder> folders) {
  struct Keyed {
    ResolvedLinkedFolder folder;
    std::string key;
    std::size_t depth;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(folders.size());
  for (ResolvedLinkedFolder& folder : folders) {
    // Key and depth are worked out once per folder, before the folder is moved, so that the sorts
    // need not build them for each comparison.
    std::string key = tamsork_notebook::path_key(folder.folder_path);
    const std::size_t depth = key_depth(key);
    keyed.push_back({std::move(folder), std::move(key), depth});
  }
  // Shallow folders go first, so an outer folder is already in `kept` when one below it is tried.
  // At equal depth the older folder goes first, then the smaller key.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.depth, a.folder.created_at, a.key) <
           std::tie(b.depth, b.folder.created_at, b.key);
  });
  std::vector<Keyed> kept;
  for (Keyed& candidate : keyed) {
    // Comparing with the kept folders is enough: a dropped folder lies within a kept one, and so
    // does whatever lies below the dropped one.
    const bool nested = std::any_of(kept.begin(), kept.end(), [&](const Keyed& outer) {
      return tamsork_notebook::path_is_within(candidate.folder.folder_path,
                                              outer.folder.folder_path);
    });
    if (!nested) kept.push_back(std::move(candidate));
  }
  // The order by depth served only the check above; callers get the folders by creation time, with
  // the key breaking ties.
  std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.folder.created_at, a.key) < std::tie(b.folder.created_at, b.key);
  });
  std::vector<ResolvedLinkedFolder> result;
  result.reserve(kept.size());
  for (Keyed& k : kept) result.push_back(std::move(k.folder));
  return result;
}

// Makes one document per file below `folder_path` without using the database. `time` fills both
// time fields; list_planned_documents passes the creation time of the folder link.
std::vector<ContextDocument> list_folder_member_documents(std::string_view context_id,
                                                          const std::string& folder_path,
                                                          std::int64_t time,
                                                          std::int32_t first_position) {
  // With an error code, a path that is gone or cannot be read gives an empty list instead of an
  // exception.
  std::error_code ec;
  if (!fs::is_directory(folder_path, ec)) return {};
  std::vector<FolderFile> files = collect_folder_files(folder_path);
  // Sorting by key keeps the positions given below independent of the order in which the walk
  // meets the files.
  std::stable_sort(files.begin(), files.end(),
                   [](const FolderFile& a, const FolderFile& b) { return a.key < b.key; });
  // The id is built from the context, the folder key and the file key, so the same file gets the
  // same id on each listing. Context "c1", folder key "/n/a" and file key "/n/a/x.md" give
  // "virtual-folder-member::c1::/n/a::/n/a/x.md".
  const std::string id_prefix = "virtual-folder-member::" + std::string(context_id) +
                                "::" + tamsork_notebook::path_key(folder_path) + "::";
  std::vector<ContextDocument> documents;
  documents.reserve(files.size());
  std::int32_t position = first_position;
  for (FolderFile& file : files) {
    ContextDocument document;
    document.id = id_prefix + file.key;
    document.context_id = std::string(context_id);
    document.file_path = std::move(file.path);
    document.file_name = std::move(file.name);
    // This type differs from "file", which is how collect_context_details knows to leave these
    // documents out of its link check.
    document.link_type = "folder_member";
    document.source_path = folder_path;
    document.relative_folder = std::move(file.relative_folder);
    document.order_index = position++;
    document.created_at = time;
    document.updated_at = time;
    documents.push_back(std::move(document));
  }
  return documents;
}

// Does the database half of a listing and leaves the disk walk to list_planned_documents. The plan
// owns its strings, the context id included, so the second half needs no connection.
ContextDocumentsPlan plan_context_documents(Connection& connection, std::string_view context_id,
                                            const NotebookRef& notebook) {
  Statement statement = connection.prepare(
      entities::select_all_sql<ContextDocumentRow>() +
      " WHERE \"context_id\" = ? AND \"link_type\" = 'file' ORDER BY \"order_index\" ASC");
  statement.bind(1, context_id);
  std::vector<ContextDocumentRow> rows;
  while (statement.step()) rows.push_back(read_context_document_row(statement.row()));

  ContextDocumentsPlan plan;
  plan.context_id = std::string(context_id);
  plan.folders = drop_nested_folders(list_linked_folder_paths(connection, notebook, context_id));
  for (ContextDocumentRow& row : rows) {
    ContextDocument document = context_document_from_model(std::move(row), notebook);
    // An explicit link into a linked folder is left out because the folder walk lists that file:
    // with /n/a linked, /n/a/x.md appears once, as a folder member.
    const bool covered = std::any_of(
        plan.folders.begin(), plan.folders.end(), [&](const ResolvedLinkedFolder& folder) {
          return tamsork_notebook::path_is_within(document.file_path, folder.folder_path);
        });
    if (!covered) plan.explicit_documents.push_back(std::move(document));
  }
  return plan;
}

std::vector<ContextDocument> list_planned_documents(ContextDocumentsPlan plan) {
  std::vector<ContextDocument> documents = std::move(plan.explicit_documents);
  // Members are numbered on from the count of explicit links listed, not their largest index.
  auto position = static_cast<std::int32_t>(documents.size());
  // With 3 explicit links and folders of 2 and 4 files, the members of the first folder get
  // positions 3 and 4, those of the second 5 to 8.
  for (const ResolvedLinkedFolder& folder : plan.folders) {
    std::vector<ContextDocument> members = list_folder_member_documents(
        plan.context_id, folder.folder_path, folder.created_at, position);
    position += static_cast<std::int32_t>(members.size());
    std::move(members.begin(), members.end(), std::back_inserter(documents));
  }
  return documents;
}

std::vector<ContextDocument> list_context_documents(Connection& connection,
                                                    std::string_view context_id,
                                                    const NotebookRef& notebook) {
  return list_planned_documents(plan_context_documents(connection, context_id, notebook));
}

// The row comes first because its project_id names the notebook, and the folder is worked out
// before `notebook` is moved into the result.
ContextDetailsTarget load_context_details_target(Connection& connection,
                                                 std::string_view context_id) {
  SessionContextRow row = get_context_row(connection, context_id);
  NotebookRef notebook = get_notebook(connection, row.project_id);
  std::string folder = notebook_dir(notebook.path, notebook.notebook_root_name);
  return {std::move(row), std::move(notebook), std::move(folder)};
}

// The scan covers only the notebook folder, so a path outside it is looked up on the disk. Inside,
// the answer is as old as the scan: a file made since then counts as absent.
bool linked_file_present(const tamsork_notebook::NotebookScan& scan,
                         std::string_view notebook_folder, std::string_view path) {
  if (tamsork_notebook::path_is_within(path, notebook_folder)) {
    return tamsork_notebook::notebook_scan_has_file(scan, path);
  }
  // A path that cannot be examined counts as absent; the error itself is dropped.
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

// Splits inside and outside like linked_file_present. On the disk, a plain file at the path does
// not count as the folder.
bool linked_folder_present(const tamsork_notebook::NotebookScan& scan,
                           std::string_view notebook_folder, std::string_view path) {
  if (tamsork_notebook::path_is_within(path, notebook_folder)) {
    return tamsork_notebook::notebook_scan_has_folder(scan, path);
  }
  std::error_code ec;
  return fs::is_directory(fs::path(path), ec);
}

// Builds the error but does not throw it; both functions that scan for themselves use it, so their
// failures read alike.
Error notebook_scan_failed(std::string_view cause) {
  return Error::custom("Failed to scan notebook: " + std::string(cause));
}

// Takes the target by value because the row's strings end up in the result. `scan` must come from
// target.notebook_folder, or links that are in place would be reported as gone.
ContextDetails collect_context_details(Connection& connection, ContextDetailsTarget target,
                                       const tamsork_notebook::NotebookScan& scan) {
  SessionContextRow& row = target.row;
  const NotebookRef& notebook = target.notebook;

  std::vector<ContextDocument> documents = list_context_documents(connection, row.id, notebook);
  for (ContextDocument& document : documents) {
    // Files found under a linked folder were just listed from the disk: nothing to check.
    if (document.link_type == "file") {
      document.issue = document_issue(document, scan, target.notebook_folder);
    }
  }
  std::vector<ContextNote> notes = list_context_notes(connection, row.id);
  std::vector<ContextNoteList> lists = list_context_note_lists(connection, row.id);

  std::vector<LinkedFolderDetail> linked_folders;
  std::vector<std::string> linked_folder_paths;
  // The returned vector lives until the loop ends, so the strings of its elements can be moved
  // out.
  for (ResolvedLinkedFolder& folder :
       drop_nested_folders(list_linked_folder_paths(connection, notebook, row.id))) {
    LinkedFolderDetail detail{std::move(folder.id), std::move(folder.folder_path),
                              folder.created_at, std::nullopt};
    // A folder that is gone stays in the list with an issue. No candidate is searched for, so a
    // folder is never marked "repairable" here.
    if (!linked_folder_present(scan, target.notebook_folder, detail.folder_path)) {
      detail.issue = LinkIssue{"missing", std::string(kMissingFolderMessage), std::nullopt};
    }
    // The path is copied before `detail` is moved away. Both vectors grow together, so equal
    // indexes mean the same folder.
    linked_folder_paths.push_back(detail.folder_path);
    linked_folders.push_back(std::move(detail));
  }

  std::vector<ContextTask> tasks = list_context_tasks(connection, row.id);
  std::optional<std::string> last_open_doc_path;
  if (row.last_open_doc_path) {
    last_open_doc_path = resolved_path_text(notebook, *row.last_open_doc_path);
  }

  // The values are matched to fields by position, so their order must follow the declaration of
  // ContextDetails. row.id is moved only now, after the last query that needs it.
  return ContextDetails{std::move(row.id),
                        std::move(row.project_id),
                        std::move(row.name),
                        std::move(row.description),
                        row.created_at,
                        row.updated_at,
                        row.completed_at,
                        std::move(row.retro),
                        std::move(row.status),
                        row.tab_order,
                        std::move(row.view),
                        std::move(last_open_doc_path),
                        std::move(documents),
                        std::move(notes),
                        std::move(lists),
                        std::move(linked_folder_paths),
                        std::move(linked_folders),
                        std::move(tasks)};
}

ContextDetails get_context_details(Connection& connection, std::string_view context_id) {
  ContextDetailsTarget target = load_context_details_target(connection, context_id);
  tamsork_notebook::NotebookScan scan;
  // Only the scan is inside the try block, so errors from the database calls keep their own type
  // and text.
  try {
    scan = tamsork_notebook::scan_notebook_blocking_task(target.notebook_folder);
  } catch (const std::exception& e) {
    throw notebook_scan_failed(e.what());
  }
  return collect_context_details(connection, std::move(target), scan);
}

JsonObject serialize_linked_folder_detail(const LinkedFolderDetail& folder) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "id", folder.id);
  json_field_string(object, "folderPath", folder.folder_path);
  json_field_i64(object, "createdAt", folder.created_at);
  // Nothing is written about an issue when the folder was found.
  if (folder.issue) json_field_issue(object, folder.issue);
  return object;
}

JsonObject serialize_context_details(const ContextDetails& details) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "id", details.id);
  json_field_string(object, "projectId", details.project_id);
  json_field_string(object, "name", details.name);
  json_field_opt_string(object, "description", details.description);
  json_field_i64(object, "createdAt", details.created_at);
  json_field_i64(object, "updatedAt", details.updated_at);
  json_field_opt_int64(object, "completedAt", details.completed_at);
  json_field_opt_string(object, "retro", details.retro);
  json_field_string(object, "status", details.status);
  json_field_opt_i32(object, "tabOrder", details.tab_order);
  json_field_opt_string(object, "view", details.view);
  json_field_opt_string(object, "lastOpenDocPath", details.last_open_doc_path);
  json_field_documents(object, details.documents);
  json_field_notes(object, details.notes);
  json_field_lists(object, details.lists);
  json_field_strings(object, "linkedFolderPaths", details.linked_folder_paths);
  // The array is filled apart from the object, so a context without linked folders still gets
  // "linkedFolders", as an empty array.
  JsonObject folders = JsonObject::array();
  for (const LinkedFolderDetail& folder : details.linked_folders) {
    folders.push_back(serialize_linked_folder_detail(folder));
  }
  json_field_value(object, "linkedFolders", folders);
  json_field_tasks(object, details.tasks);
  return object;
}

}  // namespace tamsork_db
