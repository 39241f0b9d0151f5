#include "tamsork_db/frontmatter_index.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "tamsork_db/frontmatter_filters.hpp"
#include "tamsork_db/frontmatter_values.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/parallel.hpp"

namespace tamsork_db {
namespace {

constexpr std::string_view kNoChangesWarning = "No frontmatter changes detected";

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
    const std::string_view trimmed =
        tamsork_notebook::text::trim(type->get_ref<const std::string&>());
    if (!trimmed.empty()) return trimmed == "map" ? "map" : "file";
  }
  std::string path(resource_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view rest(path);
  while (rest.starts_with("./")) rest.remove_prefix(2);
  if (rest.starts_with(".tamsork/")) rest.remove_prefix(9);
  if (rest.starts_with("tamsork/")) rest.remove_prefix(8);
  return rest.starts_with("maps/") ? "map" : "file";
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// What the index holds of each of the notebook's documents, by resource path. A digest that
// is not text reads as none, so that its document is written again.
struct StoredDocument {
  std::optional<std::string> digest;
  std::optional<tamsork_notebook::FileStamp> stamp;
};
using StoredDigests = std::unordered_map<std::string, StoredDocument>;

constexpr std::string_view kStoredColumns =
    "SELECT resource_path, frontmatter_hash, file_size, file_mtime_ns FROM fm_documents";

std::optional<tamsork_notebook::FileStamp> stamp_columns(sqlite3_stmt* statement, int size_column) {
  if (sqlite3_column_type(statement, size_column) != SQLITE_INTEGER ||
      sqlite3_column_type(statement, size_column + 1) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  return tamsork_notebook::FileStamp{sqlite3_column_int64(statement, size_column),
                                     sqlite3_column_int64(statement, size_column + 1)};
}

void read_digest_rows(Statement& statement, StoredDigests& stored) {
  while (statement.step()) {
    sqlite3_stmt* raw = statement.row().handle();
    std::optional<std::string> path = text_column(raw, 0);
    if (!path) continue;
    stored.emplace(std::move(*path), StoredDocument{text_column(raw, 1), stamp_columns(raw, 2)});
  }
}

// A full sync covers the whole notebook, so every row of it is read at once; an incremental
// one reads only the rows of the paths it was given.
StoredDigests read_stored_digests(Connection& connection, const std::string& project_id,
                                  const std::vector<std::string>& resource_paths,
                                  bool whole_notebook) {
  StoredDigests stored;
  if (whole_notebook) {
    Statement statement = connection.prepare(std::string(kStoredColumns) + " WHERE project_id = ?");
    statement.bind(1, project_id);
    read_digest_rows(statement, stored);
    return stored;
  }
  std::vector<std::string> unique(resource_paths);
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  for_each_id_slice(connection, std::string(kStoredColumns) + " WHERE resource_path IN ",
                    " AND project_id = ?", 1, std::span<const std::string>(unique),
                    [&](Statement& statement, int next) {
                      statement.bind(next, project_id);
                      read_digest_rows(statement, stored);
                    });
  return stored;
}

// The front matter as the index stores it: a JSON object, members in key order at every
// depth (yaml_to_json_value orders them), or the empty object.
JsonObject front_matter_object(const std::optional<tamsork_notebook::yaml::Value>& front_matter) {
  if (front_matter) {
    JsonObject converted = yaml_to_json_value(*front_matter);
    if (converted.is_object()) return converted;
  }
  return JsonObject::object();
}

std::string front_matter_text(const JsonObject& object) {
  try {
    return compact_json_text(object);
  } catch (const JsonObject::exception&) {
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

// Whether `value` holds more than `most` values (scalars, and collections without members),
// counting no further than needed.
bool has_more_values_than(const tamsork_notebook::yaml::Value& value, std::size_t most,
                          std::size_t& counted) {
  switch (value.kind) {
    case tamsork_notebook::yaml::Value::Kind::sequence:
      if (value.items.empty()) break;
      for (const tamsork_notebook::yaml::Value& item : value.items) {
        if (has_more_values_than(item, most, counted)) return true;
      }
      return false;
    case tamsork_notebook::yaml::Value::Kind::mapping:
      if (value.entries.empty()) break;
      for (const auto& [key, member] : value.entries) {
        if (has_more_values_than(member, most, counted)) return true;
      }
      return false;
    case tamsork_notebook::yaml::Value::Kind::tagged:
      if (value.items.empty()) break;
      return has_more_values_than(value.items.front(), most, counted);
    default:
      break;
  }
  return ++counted > most;
}

bool too_many_values(const std::optional<tamsork_notebook::yaml::Value>& front_matter) {
  std::size_t counted = 0;
  return front_matter && has_more_values_than(*front_matter, kMostFrontmatterValues, counted);
}

// The stored form of one document's front matter.
struct DocumentForm {
  JsonObject front_matter;
  std::string json;
  std::string digest;
};

DocumentForm document_form(const tamsork_notebook::FrontmatterDocumentEntry& entry) {
  DocumentForm form;
  form.front_matter = front_matter_object(entry.front_matter);
  form.json = front_matter_text(form.front_matter);
  form.digest = sha256_hex(form.json);
  return form;
}

const tamsork_notebook::yaml::Value& without_tags(const tamsork_notebook::yaml::Value& value) {
  const tamsork_notebook::yaml::Value* inner = &value;
  while (inner->kind == tamsork_notebook::yaml::Value::Kind::tagged && !inner->items.empty()) {
    inner = &inner->items.front();
  }
  return *inner;
}

// What the file tree shows of a document, kept beside its row with the file's stamp. A front
// matter the page cannot receive (a key that is not text) keeps no stamp, so the tree reads
// the file and reports it as before.
struct TreeView {
  std::optional<tamsork_notebook::FileStamp> stamp;
  std::optional<std::string> page_front_matter;
  std::optional<std::string> artifact_type;
};

TreeView tree_view(const tamsork_notebook::FrontmatterDocumentEntry& entry) {
  TreeView view;
  if (!entry.stamp) return view;
  if (entry.front_matter) {
    try {
      view.page_front_matter =
          compact_json_text(tamsork_notebook::yaml::to_page_json(*entry.front_matter));
    } catch (const std::exception&) {
      return view;
    }
    view.artifact_type = tree_artifact_type(*entry.front_matter);
  }
  view.stamp = entry.stamp;
  return view;
}

// A document whose row is to be written, with everything the statements bind.
struct DocumentWrite {
  const tamsork_notebook::FrontmatterDocumentEntry* entry = nullptr;
  const std::string* resource_path = nullptr;
  DocumentForm form;
  bool stored_before = false;  // a row exists, whose old property rows must go
  std::string doc_id;
  std::string type;
  std::vector<PropertyRow> rows;
  std::vector<std::size_t> kept;          // positions in `rows` that are stored
  std::vector<std::string> property_ids;  // one per kept row
  TreeView view;
};

void complete_write(DocumentWrite& write, const std::string& notebook_id) {
  write.view = tree_view(*write.entry);
  write.doc_id = "doc-" + sha256_hex_joined({notebook_id, *write.resource_path}).substr(0, 32);
  write.type = resource_type(write.form.front_matter, *write.resource_path);
  for (auto it = write.form.front_matter.begin(); it != write.form.front_matter.end(); ++it) {
    flatten_frontmatter_value(it.value(), it.key(), it.key(), 0, 0, write.rows);
  }
  write.kept = distinct_rows(write.rows);
  write.property_ids.reserve(write.kept.size());
  for (const std::size_t i : write.kept) {
    const PropertyRow& row = write.rows[i];
    write.property_ids.push_back(
        "prop-" + sha256_hex_joined({write.doc_id, row.key_path, std::to_string(row.ordinal),
                                     row.value_hash, std::to_string(i)})
                      .substr(0, 32));
  }
}

// Gives the connection a page cache in proportion to a large sync, then the old size again.
// The property table's eight indexes outgrow the default cache within a few hundred
// documents; past that, every insert evicts pages that the next ones read back, and a dirty
// page pushed out mid-transaction first waits for the journal to reach the disk.
class LargeWriteCache {
 public:
  // About what one document's rows take in the table and its indexes, with room to spare.
  static constexpr std::int64_t kKibPerDocument = 8;
  static constexpr std::int64_t kMostKib = 256 * 1024;
  static constexpr std::size_t kFewestDocuments = 1000;

  LargeWriteCache(Connection& connection, std::size_t documents) : connection_(connection) {
    if (documents < kFewestDocuments) return;
    const std::optional<std::int64_t> current = pragma_value(connection, "cache_size");
    const std::optional<std::int64_t> page_size = pragma_value(connection, "page_size");
    if (!current || !page_size) return;
    // A negative size counts KiB, a positive one pages.
    const std::int64_t current_kib = *current < 0 ? -*current : *current * *page_size / 1024;
    const std::int64_t kib =
        std::min(kMostKib, static_cast<std::int64_t>(documents) * kKibPerDocument);
    if (current_kib >= kib) return;
    connection.execute("PRAGMA cache_size = " + std::to_string(-kib));
    previous_ = current;
  }
  LargeWriteCache(const LargeWriteCache&) = delete;
  LargeWriteCache& operator=(const LargeWriteCache&) = delete;
  ~LargeWriteCache() {
    if (!previous_) return;
    try {
      connection_.execute("PRAGMA cache_size = " + std::to_string(*previous_));
    } catch (const Error&) {
      // Only the cache's size is at stake; the sync's own outcome is what the caller sees.
    }
  }

 private:
  static std::optional<std::int64_t> pragma_value(Connection& connection, std::string_view name) {
    Statement statement = connection.prepare("PRAGMA " + std::string(name));
    if (!statement.step()) return std::nullopt;
    return sqlite3_column_int64(statement.row().handle(), 0);
  }

  Connection& connection_;
  std::optional<std::int64_t> previous_;
};

// The insert of property rows. It is the statement a large sync runs most (ten times per
// document or more), so its texts are bound without the copy that Statement::bind makes:
// they stay alive and unchanged in the caller's rows until the insert has run, and the
// bindings are cleared right after.
class PropertyInsert {
 public:
  explicit PropertyInsert(Connection& connection) : db_(connection.handle()) {
    static constexpr std::string_view kSql =
        "INSERT INTO fm_properties (id, doc_id, project_id, key_root, key_path, value_type,"
        " value_text, value_text_norm, value_num, value_bool, value_json, ordinal, depth,"
        " value_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    const int rc =
        sqlite3_prepare_v2(db_, kSql.data(), static_cast<int>(kSql.size()), &statement_, nullptr);
    if (rc != SQLITE_OK) throw Error(ErrorKind::query, sqlite3_errmsg(db_), rc);
  }
  PropertyInsert(const PropertyInsert&) = delete;
  PropertyInsert& operator=(const PropertyInsert&) = delete;
  ~PropertyInsert() { sqlite3_finalize(statement_); }

  void run(const std::string& id, const std::string& doc_id, const std::string& project_id,
           const PropertyRow& row) {
    int rc = SQLITE_OK;
    // Pointers, not optionals: an optional parameter would bind a temporary copy.
    const auto text = [&](int index, const std::string* value) {
      if (rc != SQLITE_OK) return;
      rc = value != nullptr ? sqlite3_bind_text64(statement_, index, value->data(), value->size(),
                                                  SQLITE_STATIC, SQLITE_UTF8)
                            : sqlite3_bind_null(statement_, index);
    };
    const auto optional_text = [](const std::optional<std::string>& value) {
      return value ? &*value : nullptr;
    };
    const auto integer = [&](int index, std::optional<std::int64_t> value) {
      if (rc != SQLITE_OK) return;
      rc = value ? sqlite3_bind_int64(statement_, index, *value)
                 : sqlite3_bind_null(statement_, index);
    };
    text(1, &id);
    text(2, &doc_id);
    text(3, &project_id);
    text(4, &row.key_root);
    text(5, &row.key_path);
    text(6, &row.value_type);
    text(7, optional_text(row.value_text));
    text(8, optional_text(row.value_text_norm));
    if (rc == SQLITE_OK) {
      rc = row.value_num ? sqlite3_bind_double(statement_, 9, *row.value_num)
                         : sqlite3_bind_null(statement_, 9);
    }
    integer(10, row.value_bool);
    text(11, optional_text(row.value_json));
    integer(12, row.ordinal);
    integer(13, row.depth);
    text(14, &row.value_hash);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    if (rc != SQLITE_DONE && rc != SQLITE_OK) {
      throw Error(ErrorKind::execution, sqlite3_errmsg(db_), rc);
    }
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// The statements of one sync, prepared once.
class IndexWriter {
 public:
  IndexWriter(Connection& connection, const std::string& notebook_id,
              const std::string& project_path, std::int64_t now)
      : notebook_id_(notebook_id),
        project_path_(project_path),
        now_(now),
        upsert_document_(connection.prepare(
            "INSERT INTO fm_documents (id, project_id, project_path, resource_path,"
            " resource_name, resource_type, frontmatter_json, frontmatter_hash, indexed_at,"
            " updated_at, file_size, file_mtime_ns, page_front_matter, page_artifact_type)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
            " ON CONFLICT(project_id, resource_path) DO UPDATE SET"
            " resource_name = excluded.resource_name, resource_type = excluded.resource_type,"
            " frontmatter_json = excluded.frontmatter_json,"
            " frontmatter_hash = excluded.frontmatter_hash, indexed_at = excluded.indexed_at,"
            " updated_at = excluded.updated_at, file_size = excluded.file_size,"
            " file_mtime_ns = excluded.file_mtime_ns,"
            " page_front_matter = excluded.page_front_matter,"
            " page_artifact_type = excluded.page_artifact_type")),
        restamp_document_(connection.prepare(
            "UPDATE fm_documents SET file_size = ?, file_mtime_ns = ?, page_front_matter = ?,"
            " page_artifact_type = ? WHERE project_id = ? AND resource_path = ?")),
        delete_properties_(connection.prepare("DELETE FROM fm_properties WHERE doc_id = ?")),
        insert_property_(connection) {}

  void write(const DocumentWrite& write) {
    const std::optional<tamsork_notebook::FileStamp>& stamp = write.view.stamp;
    upsert_document_.reset();
    upsert_document_
        .bind_all(write.doc_id, notebook_id_, project_path_, *write.resource_path,
                  write.entry->name, write.type, write.form.json, write.form.digest, now_, now_,
                  stamp ? std::optional(stamp->size) : std::nullopt,
                  stamp ? std::optional(stamp->modified_ns) : std::nullopt,
                  write.view.page_front_matter, write.view.artifact_type)
        .run();
    // A document without a row has no property rows either: the foreign key sees to that.
    if (write.stored_before) {
      delete_properties_.reset();
      delete_properties_.bind(1, write.doc_id).run();
    }
    for (std::size_t k = 0; k < write.kept.size(); ++k) {
      insert_property_.run(write.property_ids[k], write.doc_id, notebook_id_,
                           write.rows[write.kept[k]]);
    }
  }

  // An unchanged document read from a file whose stamp moved: only what the tree reads.
  void restamp(const std::string& resource_path, const TreeView& view) {
    restamp_document_.reset();
    restamp_document_
        .bind_all(view.stamp ? std::optional(view.stamp->size) : std::nullopt,
                  view.stamp ? std::optional(view.stamp->modified_ns) : std::nullopt,
                  view.page_front_matter, view.artifact_type, notebook_id_, resource_path)
        .run();
  }

 private:
  const std::string& notebook_id_;
  const std::string& project_path_;
  std::int64_t now_;
  Statement upsert_document_;
  Statement restamp_document_;
  Statement delete_properties_;
  PropertyInsert insert_property_;
};

// Documents are handled in slices: the work that needs no database (JSON text, digests, rows
// and ids) runs on several threads, then the slice's changed documents are written in the
// order of their ids, which keeps the inserts into the doc_id indexes close together.
constexpr std::size_t kSliceSize = 1024;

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

ResolvedFrontmatterProject resolve_project_for_path(Connection& connection,
                                                    std::string_view project_path) {
  if (std::optional<NotebookRef> notebook = find_notebook_by_path(connection, project_path)) {
    return {notebook->id, std::string(project_path),
            normalize_notebook_root_name(notebook->notebook_root_name)};
  }
  return {path_key_id(project_path), std::string(project_path),
          std::string(kDefaultNotebookRootName)};
}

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

FrontmatterReindexResult sync_frontmatter_documents(
    Connection& connection, std::string_view project_path,
    const std::vector<tamsork_notebook::FrontmatterDocumentEntry>& documents,
    const std::vector<std::string>& removed_paths, bool full_sync) {
  const auto start = std::chrono::steady_clock::now();
  const ResolvedFrontmatterProject project = resolve_project_for_path(connection, project_path);
  const std::string& notebook_id = project.project_id;
  const std::int64_t now = time::now_unix_millis();

  // The entries that count, and their resource paths.
  FrontmatterReindexResult result;
  result.project_id = notebook_id;

  std::vector<std::size_t> counted;
  std::vector<std::string> kept_list;
  std::vector<std::string> refused;  // too large to index: their rows go
  for (std::size_t n = 0; n < documents.size(); ++n) {
    if (!documents[n].path.ends_with(".md")) continue;
    std::string resource_path =
        notebook_relative_path(project.project_path, project.notebook_root_name, documents[n].path);
    if (too_many_values(documents[n].front_matter)) {
      result.warnings.push_back(too_many_values_warning(documents[n].path));
      refused.push_back(std::move(resource_path));
      continue;
    }
    counted.push_back(n);
    kept_list.push_back(std::move(resource_path));
  }

  const LargeWriteCache cache(connection, counted.size());
  Transaction transaction(connection);
  StoredDigests stored =
      read_stored_digests(connection, notebook_id, kept_list, full_sync && !kept_list.empty());
  IndexWriter writer(connection, notebook_id, project.project_path, now);

  std::vector<DocumentWrite> writes;
  const auto write_all = [&] {
    tamsork::system::for_each_index_in_parallel(
        writes.size(), [&](std::size_t i) { complete_write(writes[i], notebook_id); });
    std::vector<const DocumentWrite*> by_id;
    by_id.reserve(writes.size());
    for (const DocumentWrite& write : writes) by_id.push_back(&write);
    std::sort(by_id.begin(), by_id.end(),
              [](const DocumentWrite* a, const DocumentWrite* b) { return a->doc_id < b->doc_id; });
    for (const DocumentWrite* write : by_id) {
      writer.write(*write);
      result.docs_indexed += 1;
      result.properties_indexed += write->kept.size();
    }
    writes.clear();
  };

  std::vector<DocumentForm> forms;
  for (std::size_t first = 0; first < counted.size(); first += kSliceSize) {
    const std::size_t size = std::min(kSliceSize, counted.size() - first);
    forms.assign(size, {});
    // A document read from a file whose stamp is the stored one is the document indexed then:
    // its front matter need not be converted again.
    const auto unchanged_file = [&](std::size_t i) {
      const std::optional<tamsork_notebook::FileStamp>& stamp = documents[counted[first + i]].stamp;
      const auto found = stored.find(kept_list[first + i]);
      return stamp && found != stored.end() && found->second.digest && found->second.stamp == stamp;
    };
    std::vector<char> formed(size, 0);
    tamsork::system::for_each_index_in_parallel(size, [&](std::size_t i) {
      if (unchanged_file(i)) return;
      forms[i] = document_form(documents[counted[first + i]]);
      formed[i] = 1;
    });
    std::unordered_set<std::string_view> pending;
    for (std::size_t i = 0; i < size; ++i) {
      const std::string& resource_path = kept_list[first + i];
      const tamsork_notebook::FrontmatterDocumentEntry& entry = documents[counted[first + i]];
      // Checked again: an earlier entry of the same path in this call may have been written.
      if (unchanged_file(i)) continue;
      if (!formed[i]) forms[i] = document_form(entry);
      DocumentForm& form = forms[i];
      const auto found = stored.find(resource_path);
      if (found != stored.end() && found->second.digest == form.digest) {
        if (entry.stamp && found->second.stamp != entry.stamp) {
          writer.restamp(resource_path, tree_view(entry));
          found->second.stamp = entry.stamp;
        }
        continue;
      }
      const bool stored_before = found != stored.end();
      // The same path again in this call: the earlier version is written first, as it would
      // have been had the entries been written one by one.
      if (pending.contains(resource_path)) {
        write_all();
        pending.clear();
      }
      pending.insert(resource_path);
      stored.insert_or_assign(resource_path, StoredDocument{form.digest, entry.stamp});
      DocumentWrite write;
      write.entry = &entry;
      write.resource_path = &resource_path;
      write.stored_before = stored_before;
      write.form = std::move(form);
      writes.push_back(std::move(write));
    }
    write_all();
  }

  for (const std::string& removed : removed_paths) {
    refused.push_back(
        notebook_relative_path(project.project_path, project.notebook_root_name, removed));
  }
  if (!refused.empty()) {
    Statement remove =
        connection.prepare("DELETE FROM fm_documents WHERE project_id = ? AND resource_path = ?");
    for (const std::string& resource_path : refused) {
      remove.reset();
      remove.bind_all(notebook_id, resource_path).run();
    }
  }

  if (full_sync) {
    if (kept_list.empty()) {
      delete_project_documents_statement(connection, notebook_id).run();
    } else {
      // The rows to drop are known from the digests read above (the whole notebook), so the
      // delete names them instead of binding every kept path: a notebook may keep more paths
      // than one statement may bind.
      const std::unordered_set<std::string> kept(kept_list.begin(), kept_list.end());
      std::vector<std::string> stale;
      for (const auto& [path, document] : stored) {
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
  if (result.docs_indexed == 0 && !documents.empty()) {
    result.warnings.emplace_back(kNoChangesWarning);
  }
  return result;
}

std::string too_many_values_warning(std::string_view path) {
  return "Front matter of " + utf8::lossy(path) + " has more than " +
         std::to_string(kMostFrontmatterValues) + " values; the document is not indexed";
}

std::optional<std::string> tree_artifact_type(const tamsork_notebook::yaml::Value& front_matter) {
  const tamsork_notebook::yaml::Value& mapping = without_tags(front_matter);
  if (!mapping.is_mapping()) return std::nullopt;
  const tamsork_notebook::yaml::Value* type = mapping.find("type");
  if (type == nullptr) return std::nullopt;
  const tamsork_notebook::yaml::Value& value = without_tags(*type);
  if (value.kind != tamsork_notebook::yaml::Value::Kind::string) return std::nullopt;
  return value.text == "map" ? "map" : "file";
}

std::unordered_map<std::string, IndexedTreeDocument> read_indexed_tree_documents(
    Connection& connection, std::string_view project_path) {
  const ResolvedFrontmatterProject project = resolve_project_for_path(connection, project_path);
  Statement statement = connection.prepare(
      "SELECT resource_path, file_size, file_mtime_ns, page_front_matter, page_artifact_type"
      " FROM fm_documents WHERE project_id = ? AND file_size IS NOT NULL");
  statement.bind(1, project.project_id);
  std::unordered_map<std::string, IndexedTreeDocument> documents;
  while (statement.step()) {
    sqlite3_stmt* raw = statement.row().handle();
    std::optional<std::string> path = text_column(raw, 0);
    std::optional<tamsork_notebook::FileStamp> stamp = stamp_columns(raw, 1);
    if (!path || !stamp) continue;
    documents.emplace(std::move(*path),
                      IndexedTreeDocument{*stamp, text_column(raw, 3), text_column(raw, 4)});
  }
  return documents;
}

std::vector<std::string> registered_project_paths(Connection& connection) {
  std::vector<std::string> paths;
  Statement statement = connection.prepare("SELECT path FROM projects");
  while (statement.step()) {
    paths.push_back(text_column(statement.row().handle(), 0).value_or(""));
  }
  return paths;
}

JsonObject frontmatter_index_health_json(const FrontmatterIndexHealth& health) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "projectId", health.project_id);
  object["lastIndexedAt"] =
      health.last_indexed_at ? JsonObject(*health.last_indexed_at) : JsonObject(nullptr);
  object["docCount"] = health.doc_count;
  object["propertyCount"] = health.property_count;
  object["staleDocCount"] = health.stale_doc_count;
  object["warningCount"] = health.warning_count;
  return object;
}

FrontmatterIndexFigures read_frontmatter_index_figures(
    Connection& connection, const std::optional<std::string>& project_id) {
  const FilterSql filter = build_filter_clause_sql(project_id, {});
  const auto prepare = [&](std::string_view select) {
    Statement statement = connection.prepare(std::string(select) + filter.condition);
    bind_filter_values(statement, 1, filter.values);
    return statement;
  };

  FrontmatterIndexFigures figures;
  Statement documents = prepare(
      "SELECT COUNT(*) AS doc_count, MAX(d.indexed_at) AS last_indexed_at"
      " FROM fm_documents d WHERE ");
  if (documents.step()) {
    const Row row = documents.row();
    figures.doc_count = read_count_column(row, "doc_count");
    if (sqlite3_column_type(row.handle(), 1) == SQLITE_INTEGER) {
      figures.last_indexed_at = sqlite3_column_int64(row.handle(), 1);
    }
  }

  Statement properties = prepare(
      "SELECT COUNT(*) AS property_count FROM fm_properties p"
      " JOIN fm_documents d ON d.id = p.doc_id WHERE ");
  if (properties.step())
    figures.property_count = read_count_column(properties.row(), "property_count");

  Statement locations = prepare(
      "SELECT d.resource_path, d.project_path,"
      " COALESCE(p.notebook_root_name, '.tamsork') AS notebook_root_name"
      " FROM fm_documents d LEFT JOIN projects p ON p.id = d.project_id WHERE ");
  while (locations.step()) {
    sqlite3_stmt* row = locations.row().handle();
    std::optional<std::string> resource_path = text_column(row, 0);
    std::optional<std::string> project_path = text_column(row, 1);
    if (!resource_path || !project_path) continue;
    figures.locations.push_back(
        {std::move(*project_path),
         text_column(row, 2).value_or(std::string(kDefaultNotebookRootName)),
         std::move(*resource_path)});
  }
  return figures;
}

std::int64_t count_missing_documents(const std::vector<IndexedDocumentLocation>& locations) {
  std::int64_t missing = 0;
  for (const IndexedDocumentLocation& location : locations) {
    const std::string path = resolve_notebook_path(
        location.project_path, location.notebook_root_name, location.resource_path);
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) ++missing;
  }
  return missing;
}

}  // namespace tamsork_db
