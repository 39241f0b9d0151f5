/*
 * Keeps the front matter tables in step with the markdown documents of a notebook.
 * index_notebook_frontmatter reads the files from disk and passes them as a full sync to
 * sync_frontmatter_documents, which can also be called with just the changed and removed paths.
 * The sync compares the digest of each document's JSON with the stored one, rewrites the document
 * and its property rows only where they differ, and then deletes what is gone, all in one
 * transaction. Rows belong to a project id that comes from the database or, for an unknown path,
 * from a hash of that path.
 */
#include "tamsork_db/frontmatter_index.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "tamsork_db/frontmatter_values.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/text.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork_db {
namespace {

constexpr std::string_view kNoChangesWarning = "No frontmatter changes detected";

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Returns none for NULL and for every other type that is not text. The type is asked first because
// sqlite3_column_text may convert the value, and the byte count is asked last because it then
// measures that same text, including any zero bytes inside it.
std::optional<std::string> text_column(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = sqlite3_column_text(statement, column);
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// "map" or "file": a non-blank `type` text decides, else whether the path lies in maps/.
std::string resource_type(const JsonObject& front_matter, std::string_view resource_path) {
  const auto type = front_matter.find("type");
  if (type != front_matter.end() && type->is_string()) {
    const std::string_view trimmed = text::trim(type->get_ref<const std::string&>());
    // Any other type wins over the folder too: a document in maps/ with type: note is a "file".
    if (!trimmed.empty()) return trimmed == "map" ? "map" : "file";
  }
  std::string path(resource_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view rest(path);
  while (starts_with(rest, "./")) rest.remove_prefix(2);
  if (starts_with(rest, ".tamsork/")) rest.remove_prefix(9);
  if (starts_with(rest, "tamsork/")) rest.remove_prefix(8);
  return starts_with(rest, "maps/") ? "map" : "file";
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A negative count would turn into a huge number in the unsigned cast.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The stored digests of the notebook's documents, by resource path; a path whose digest is
// not text maps to none, so that its document is written again.
using StoredDigests = std::unordered_map<std::string, std::optional<std::string>>;

// Expects the path in column 0 and the digest in column 1, as both queries in read_stored_digests
// select them. Rows without a text path are passed over.
void read_digest_rows(Statement& statement, StoredDigests& stored) {
  while (statement.step()) {
    sqlite3_stmt* raw = statement.row().handle();
    std::optional<std::string> path = text_column(raw, 0);
    if (!path) continue;
    stored.emplace(std::move(*path), text_column(raw, 1));
  }
}

// A full sync covers the whole notebook, so every row of it is read at once; an incremental
// one reads only the rows of the paths it was given.
StoredDigests read_stored_digests(Connection& connection, const std::string& project_id,
                                  const std::vector<std::string>& resource_paths,
                                  bool whole_notebook) {
  StoredDigests stored;
  if (whole_notebook) {
    Statement statement = connection.prepare(
        "SELECT resource_path, frontmatter_hash FROM fm_documents WHERE project_id = ?");
    statement.bind(1, project_id);
    read_digest_rows(statement, stored);
    return stored;
  }
  // The caller's list may name a path twice; sorting and removing repeats means each path is bound
  // once.
  std::vector<std::string> unique(resource_paths);
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  for_each_id_slice(
      connection,
      "SELECT resource_path, frontmatter_hash FROM fm_documents WHERE resource_path IN ",
      " AND project_id = ?", 1, std::span<const std::string>(unique),
      [&](Statement& statement, int next) {
        // The project id follows the paths in the statement, so its position depends on the size
        // of the slice and is passed in as next.
        statement.bind(next, project_id);
        read_digest_rows(statement, stored);
      });
  return stored;
}

// The front matter as the index stores it: a JSON object, members in key order at every depth
// (yaml_to_json_value orders them), or the empty object.
JsonObject front_matter_object(const std::optional<yaml::Value>& front_matter) {
  if (front_matter) {
    JsonObject converted = yaml_to_json_value(*front_matter);
    if (converted.is_object()) return converted;
  }
  return JsonObject::object();
}

// Printing can throw, for example on text that is not UTF-8. The exception would otherwise leave
// the sync and stop it for every document, so "{}" stands in for that one.
std::string front_matter_text(const JsonObject& object) {
  try {
    return compact_json_text(object);
  } catch (const std::exception&) {
    return "{}";
  }
}

// Rows that the unique key (doc_id, key_path, ordinal, value_hash) would refuse, such as the
// two equal elements of `m: [[a], [a]]`, would fail the whole sync; only the first is kept.
std::vector<std::size_t> distinct_rows(const std::vector<PropertyRow>& rows) {
  std::set<std::tuple<std::string_view, std::int32_t, std::string_view>> seen;
  std::vector<std::size_t> kept;
  kept.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (seen.emplace(rows[i].key_path, rows[i].ordinal, rows[i].value_hash).second) {
      kept.push_back(i);
    }
  }
  return kept;
}

// The file stem of the last component of `path`: up to its last "." unless that "." is the
// name's first character; empty when the name is not UTF-8.
std::string file_stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!utf8::is_valid(name) || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace

JsonObject frontmatter_reindex_result_json(const FrontmatterReindexResult& result) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "projectId", result.project_id);
  json_field_u64(object, "docsIndexed", result.docs_indexed);
  json_field_u64(object, "propertiesIndexed", result.properties_indexed);
  json_field_u64(object, "durationMs", result.duration_ms);
  json_field_strings(object, "warnings", result.warnings);
  return object;
}

// A path that belongs to no known notebook still gets an id, derived from the path itself, and the
// default root name. Such a folder can therefore be indexed, and later calls with the same path
// reach the same rows.
ResolvedFrontmatterProject resolve_project_for_path(Connection& connection,
                                                    std::string_view project_path) {
  if (std::optional<NotebookRef> notebook = find_notebook_by_path(connection, project_path)) {
    return {notebook->id, std::string(project_path),
            normalize_notebook_root_name(notebook->notebook_root_name)};
  }
  return {path_key_id(project_path), std::string(project_path),
          std::string(kDefaultNotebookRootName)};
}

// A given id is returned as it is, without a look-up, and takes precedence over the path. None
// comes back only when both are absent. A path with no project falls back to path_key_id, as in
// resolve_project_for_path; the two must agree, or rows written under one id would be looked for
// under another.
std::optional<std::string> find_project_id_by_path(Connection& connection,
                                                   const std::optional<std::string>& project_id,
                                                   const std::optional<std::string>& project_path) {
  if (project_id) return project_id;
  if (!project_path) return std::nullopt;
  Statement statement = connection.prepare("SELECT id FROM projects WHERE path = ? LIMIT 1");
  statement.bind(1, *project_path);
  if (statement.step()) {
    if (std::optional<std::string> id = text_column(statement.row().handle(), 0)) return id;
  }
  return path_key_id(*project_path);
}

// Brings the index up to date with the given entries. With full_sync the entries stand for the
// whole notebook and every other document of it is dropped; without it, only the entries and
// removed_paths are touched. The counts in the result cover documents that were written, not those
// skipped as unchanged or deleted.
FrontmatterReindexResult sync_frontmatter_documents(
    Connection& connection, std::string_view project_path,
    const std::vector<FrontmatterDocumentEntry>& documents,
    const std::vector<std::string>& removed_paths, bool full_sync) {
  const auto start = std::chrono::steady_clock::now();
  const ResolvedFrontmatterProject project = resolve_project_for_path(connection, project_path);
  const std::string& notebook_id = project.project_id;
  // One time stamp serves the whole call, so all documents written by it carry the same indexed_at
  // and updated_at.
  const std::int64_t now = time::now_unix_millis();

  // The resource path of every entry that counts; none for the others.
  std::vector<std::optional<std::string>> resource_paths;
  std::vector<std::string> kept_list;
  resource_paths.reserve(documents.size());
  for (const FrontmatterDocumentEntry& entry : documents) {
    // The comparison is exact, so "A.MD" does not count as a markdown document here.
    if (!ends_with(entry.path, ".md")) {
      resource_paths.emplace_back();
      continue;
    }
    resource_paths.emplace_back(
        notebook_relative_path(project.project_path, project.notebook_root_name, entry.path));
    kept_list.push_back(*resource_paths.back());
  }

  FrontmatterReindexResult result;
  result.project_id = notebook_id;

  // The digests are read in the same transaction as the writes that depend on them, so the
  // comparison and the update see one state of the database.
  Transaction transaction(connection);
  // A full sync that keeps nothing deletes every row of the project further down, so it has no
  // need to read the whole notebook first.
  StoredDigests stored =
      read_stored_digests(connection, notebook_id, kept_list, full_sync && !kept_list.empty());

  // On conflict the id, project and paths stay as they are and only the derived columns change.
  // The three statements are prepared once and reused for each document; SQLite requires a reset
  // before parameters can be bound again.
  Statement upsert_document = connection.prepare(
      "INSERT INTO fm_documents (id, project_id, project_path, resource_path, resource_name,"
      " resource_type, frontmatter_json, frontmatter_hash, indexed_at, updated_at)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
      " ON CONFLICT(project_id, resource_path) DO UPDATE SET"
      " resource_name = excluded.resource_name, resource_type = excluded.resource_type,"
      " frontmatter_json = excluded.frontmatter_json,"
      " frontmatter_hash = excluded.frontmatter_hash, indexed_at = excluded.indexed_at,"
      " updated_at = excluded.updated_at");
  Statement delete_properties = connection.prepare("DELETE FROM fm_properties WHERE doc_id = ?");
  Statement insert_property = connection.prepare(
      "INSERT INTO fm_properties (id, doc_id, project_id, key_root, key_path, value_type,"
      " value_text, value_text_norm, value_num, value_bool, value_json, ordinal, depth,"
      " value_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

  std::vector<PropertyRow> rows;
  for (std::size_t n = 0; n < documents.size(); ++n) {
    if (!resource_paths[n]) continue;
    const FrontmatterDocumentEntry& entry = documents[n];
    const std::string& resource_path = *resource_paths[n];

    const JsonObject front_matter = front_matter_object(entry.front_matter);
    const std::string json = front_matter_text(front_matter);
    const std::string digest = sha256_hex(json);
    const auto found = stored.find(resource_path);
    // An unchanged digest skips the document entirely, so its row keeps its old time stamps and
    // its properties are left alone. A stored digest of none never equals the new one, which
    // forces a rewrite.
    if (found != stored.end() && found->second == digest) continue;

    // The id depends only on project and path, so a document that is written again gets the same
    // id and the delete below finds its old properties.
    const std::string doc_id =
        "doc-" + sha256_hex(notebook_id + "::" + resource_path).substr(0, 32);

    upsert_document.reset();
    upsert_document
        .bind_all(doc_id, notebook_id, project.project_path, resource_path, entry.name,
                  resource_type(front_matter, resource_path), json, digest, now, now)
        .run();

    delete_properties.reset();
    // Old properties go before new ones are inserted. Values that disappeared from the front
    // matter would otherwise stay, and unchanged ones would collide with the unique key.
    delete_properties.bind(1, doc_id).run();

    rows.clear();
    for (auto it = front_matter.begin(); it != front_matter.end(); ++it) {
      // Each top-level key starts as both root and path, at depth 0 and ordinal 0. For tags: [a,
      // b] this yields two rows at path tags, with depth 1 and ordinals 0 and 1.
      flatten_frontmatter_value(it.value(), it.key(), it.key(), 0, 0, rows);
    }
    const std::vector<std::size_t> kept_rows = distinct_rows(rows);
    for (const std::size_t i : kept_rows) {
      const PropertyRow& row = rows[i];
      // The position i is part of the id, so a property's id can change when another one is added
      // ahead of it, even though its own value stays the same.
      const std::string property_id =
          "prop-" + sha256_hex(doc_id + "::" + row.key_path + "::" + std::to_string(row.ordinal) +
                               "::" + row.value_hash + "::" + std::to_string(i))
                        .substr(0, 32);
      insert_property.reset();
      insert_property
          .bind_all(property_id, doc_id, notebook_id, row.key_root, row.key_path, row.value_type,
                    row.value_text, row.value_text_norm, row.value_num, row.value_bool,
                    row.value_json, row.ordinal, row.depth, row.value_hash)
          .run();
    }

    result.docs_indexed += 1;
    result.properties_indexed += kept_rows.size();
    // A second entry for the same path in this call finds this digest and is skipped.
    stored[resource_path] = digest;
  }

  // Removals run after the writes, so a path that is both in documents and in removed_paths ends
  // up deleted.
  if (!removed_paths.empty()) {
    Statement remove =
        connection.prepare("DELETE FROM fm_documents WHERE project_id = ? AND resource_path = ?");
    for (const std::string& removed : removed_paths) {
      remove.reset();
      remove
          .bind_all(notebook_id, notebook_relative_path(project.project_path,
                                                        project.notebook_root_name, removed))
          .run();
    }
  }

  if (full_sync) {
    if (kept_list.empty()) {
      // A full sync without a single markdown entry means that the notebook is empty, so all of
      // its documents go.
      delete_project_documents_statement(connection, notebook_id).run();
    } else {
      // The rows to drop are known from the digests read above (the whole notebook), so the
      // delete names them instead of binding every kept path: a notebook may keep more paths
      // than one statement may bind.
      const std::unordered_set<std::string> kept(kept_list.begin(), kept_list.end());
      std::vector<std::string> stale;
      // Paths added to stored during the loop above are in kept as well, so nothing just written
      // is taken for stale. With a.md and b.md stored and only b.md and c.md kept, a.md alone is
      // dropped.
      for (const auto& [path, digest] : stored) {
        if (!kept.contains(path)) stale.push_back(path);
      }
      for_each_id_slice(connection, "DELETE FROM fm_documents WHERE resource_path IN ",
                        " AND project_id = ?", 1, std::span<const std::string>(stale),
                        [&](Statement& statement, int next) {
                          statement.bind(next, notebook_id);
                          statement.run();
                        });
    }
  }

  transaction.commit();
  result.duration_ms = elapsed_ms(start);
  // This also holds when entries were given but none of them ends in .md. A call that only removes
  // paths has no entries and gets no warning.
  if (result.docs_indexed == 0 && !documents.empty()) {
    result.warnings.emplace_back(kNoChangesWarning);
  }
  return result;
}

// Rebuilds the index of one notebook from its files. The project is resolved here just to find the
// folder; the sync resolves the same path again for itself. Files that cannot be read are reported
// in the warnings and do not stop the others.
FrontmatterReindexResult index_notebook_frontmatter(Connection& connection,
                                                    std::string_view project_path) {
  const ResolvedFrontmatterProject project = resolve_project_for_path(connection, project_path);
  const std::string folder = notebook_dir(project.project_path, project.notebook_root_name);

  std::vector<std::string> files;
  std::vector<std::string> walk_warnings;
  struct stat metadata {};
  // A folder that does not exist gives no files and no walk warnings, and the full sync then
  // clears what was indexed for the project.
  if (::stat(folder.c_str(), &metadata) == 0) {
    collect_notebook_markdown_files(folder, files, walk_warnings);
  }

  std::vector<FrontmatterDocumentEntry> entries;
  std::vector<std::string> read_warnings;
  entries.reserve(files.size());
  for (const std::string& file : files) {
    std::string cause;
    std::optional<std::string> text = tamsork::system::read_utf8_file(file, cause);
    const std::string path_text = utf8::lossy(file);
    if (!text) {
      read_warnings.push_back("Failed to read " + path_text + ": " + cause);
      // Without an entry the file is not among the kept paths, so the full sync also drops any row
      // it had; the warning tells why the document is absent.
      continue;
    }
    // The stem is taken from the raw file name, which is empty if that is not UTF-8, while the
    // path is stored in its lossy UTF-8 form.
    entries.push_back({file_stem(file), path_text, split_frontmatter_block(*text)});
  }

  FrontmatterReindexResult result =
      sync_frontmatter_documents(connection, project_path, entries, {}, true);
  // The sync's own warnings come first, followed by those of the folder walk and then the read
  // failures.
  result.warnings.insert(result.warnings.end(), walk_warnings.begin(), walk_warnings.end());
  result.warnings.insert(result.warnings.end(), read_warnings.begin(), read_warnings.end());
  return result;
}

}  // namespace tamsork_db
