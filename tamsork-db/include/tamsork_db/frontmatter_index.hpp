#pragma once

// The front-matter index of the notebooks: one `fm_documents` row per Markdown document with
// its front matter as JSON, and one `fm_properties` row per value in it. Every write of the
// index goes through sync_frontmatter_documents. The operations write no log events; their
// callers log or report failures.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_notebook/notebook_documents.hpp"
#include "tamsork_notebook/yaml.hpp"

namespace tamsork_db {

// The artifact type the file tree shows for a document with this front matter: "map" when its
// `type` (tags looked through) is the text "map", "file" for any other text, none otherwise.
std::optional<std::string> tree_artifact_type(const tamsork_notebook::yaml::Value& front_matter);

// What one sync or indexing run did.
struct FrontmatterReindexResult {
  std::string project_id;
  std::uint64_t docs_indexed = 0;
  std::uint64_t properties_indexed = 0;
  std::uint64_t duration_ms = 0;
  std::vector<std::string> warnings;
};

// `projectId`, `docsIndexed`, `propertiesIndexed`, `durationMs`, `warnings`.
JsonObject frontmatter_reindex_result_json(const FrontmatterReindexResult& result);

// The notebook identity the index is keyed by.
struct ResolvedFrontmatterProject {
  std::string project_id;          // the registered notebook's id, or path_key_id of the path
  std::string project_path;        // the path as given
  std::string notebook_root_name;  // normalised; ".tamsork" for an unregistered folder
};

// Looks the notebook registered at exactly `project_path` up (no trimming, no case folding).
// Throws the database error of the lookup.
ResolvedFrontmatterProject resolve_project_for_path(Connection& connection,
                                                    std::string_view project_path);

// The notebook id a front-matter query filters on: `project_id` when given (even empty);
// else, with `project_path`, the id of the notebook registered at exactly that path, or its
// path_key_id when none is; none with neither. Throws the database error of its query.
std::optional<std::string> find_project_id_by_path(Connection& connection,
                                                   const std::optional<std::string>& project_id,
                                                   const std::optional<std::string>& project_path);

// The most values (scalars, and collections without members, at any depth) the front matter
// of one indexed document may hold. Each value is a property row with eight index entries; a
// document past this is not indexed, and its sync says so in a warning (a hostile or generated
// document would otherwise hold the database for seconds).
inline constexpr std::size_t kMostFrontmatterValues = 10'000;

// The warning of a document past kMostFrontmatterValues: "Front matter of <path> has more than
// 10000 values; the document is not indexed".
std::string too_many_values_warning(std::string_view path);

// Brings the index of the notebook at `project_path` in step with `documents` (only paths
// ending in ".md" count), then deletes the rows of `removed_paths`; a full sync also deletes
// every row of the notebook that `documents` did not name. A document past
// kMostFrontmatterValues is left out, its row deleted, with too_many_values_warning() first
// among the warnings. Documents whose front matter is
// unchanged are not written. All of it in one transaction: a failure leaves nothing written.
// Throws tamsork_db::Error (database kind) whose what() is the database error text.
FrontmatterReindexResult sync_frontmatter_documents(
    Connection& connection, std::string_view project_path,
    const std::vector<tamsork_notebook::FrontmatterDocumentEntry>& documents,
    const std::vector<std::string>& removed_paths, bool full_sync);

// index_notebook_frontmatter with the connection taken only for its database steps:
// `with_connection(f)` runs f(Connection&) and gives back f's result, so that a caller
// sharing one connection does not hold it while the notebook's files are read.
template <typename WithConnection>
FrontmatterReindexResult index_notebook_frontmatter_using(WithConnection&& with_connection,
                                                          std::string_view project_path) {
  const ResolvedFrontmatterProject project = with_connection(
      [&](Connection& connection) { return resolve_project_for_path(connection, project_path); });
  tamsork_notebook::NotebookDocuments documents = tamsork_notebook::read_notebook_documents(
      notebook_dir(project.project_path, project.notebook_root_name));
  FrontmatterReindexResult result = with_connection([&](Connection& connection) {
    return sync_frontmatter_documents(connection, project_path, documents.entries, {}, true);
  });
  result.warnings.insert(result.warnings.end(), documents.warnings.begin(),
                         documents.warnings.end());
  return result;
}

// Reads every Markdown file of the notebook folder of `project_path` and runs a full sync over
// them. A missing notebook folder is a notebook without documents. Folders and files that
// cannot be read become warnings after the sync's own. Throws the sync's database error.
inline FrontmatterReindexResult index_notebook_frontmatter(Connection& connection,
                                                           std::string_view project_path) {
  return index_notebook_frontmatter_using([&](auto&& step) { return step(connection); },
                                          project_path);
}

// What the index knows of a document for the file tree: the stamp of the file it read, and
// the front matter as the page receives it (tamsork_notebook::yaml::to_page_json; none when the
// document had no front matter) with its tree_artifact_type.
struct IndexedTreeDocument {
  tamsork_notebook::FileStamp stamp;
  std::optional<std::string> page_front_matter;  // JSON text
  std::optional<std::string> artifact_type;
};

// The documents of the notebook at `project_path` whose stamp the index holds, by resource
// path (the path below the notebook folder). Reads only; throws the database error.
std::unordered_map<std::string, IndexedTreeDocument> read_indexed_tree_documents(
    Connection& connection, std::string_view project_path);

// The `path` of every registered notebook, in the order the database gives them; a value that
// is not text reads as the empty text. Throws the database error of the query.
std::vector<std::string> registered_project_paths(Connection& connection);

// How full and how fresh the index is, for one notebook or for all.
struct FrontmatterIndexHealth {
  std::string project_id;                       // the notebook key, or "all"
  std::optional<std::int64_t> last_indexed_at;  // Unix milliseconds; none without documents
  std::int64_t doc_count = 0;
  std::int64_t property_count = 0;
  std::int64_t stale_doc_count = 0;  // documents whose file is gone
  std::int64_t warning_count = 0;

  friend bool operator==(const FrontmatterIndexHealth&, const FrontmatterIndexHealth&) = default;
};

// `projectId`, `lastIndexedAt`, `docCount`, `propertyCount`, `staleDocCount`, `warningCount`.
JsonObject frontmatter_index_health_json(const FrontmatterIndexHealth& health);

// Where an indexed document's file should be.
struct IndexedDocumentLocation {
  std::string project_path;
  std::string notebook_root_name;
  std::string resource_path;
};

// What the database says of the index: the figures and the documents' locations.
struct FrontmatterIndexFigures {
  std::optional<std::int64_t> last_indexed_at;
  std::int64_t doc_count = 0;
  std::int64_t property_count = 0;
  // Documents whose project or resource path is not text are left out.
  std::vector<IndexedDocumentLocation> locations;
};

// The figures of the documents of notebook `project_id`, or of the whole index without one.
// Reads only. Throws the database error of a query.
FrontmatterIndexFigures read_frontmatter_index_figures(
    Connection& connection, const std::optional<std::string>& project_id);

// How many of `locations` name a file whose metadata cannot be read (links followed).
std::int64_t count_missing_documents(const std::vector<IndexedDocumentLocation>& locations);

}  // namespace tamsork_db
