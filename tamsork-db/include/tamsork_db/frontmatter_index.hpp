#pragma once

// The front-matter index of the notebooks: one `fm_documents` row per Markdown document with
// its front matter as JSON, and one `fm_properties` row per value in it. Every write of the
// index goes through sync_frontmatter_documents. The operations write no log events; their
// callers log or report failures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_db/yaml.hpp"

namespace tamsork_db {

// One document handed to the sync, already read and split.
struct FrontmatterDocumentEntry {
  std::string name;  // stored as `resource_name`: the file stem
  std::string path;  // the document's full path as text
  std::optional<yaml::Value> front_matter;
};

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

// Brings the index of the notebook at `project_path` in step with `documents` (only paths
// ending in ".md" count), then deletes the rows of `removed_paths`; a full sync also deletes
// every row of the notebook that `documents` did not name. Documents whose front matter is
// unchanged are not written. All of it in one transaction: a failure leaves nothing written.
// Throws tamsork_db::Error (database kind) whose what() is the database error text.
FrontmatterReindexResult sync_frontmatter_documents(
    Connection& connection, std::string_view project_path,
    const std::vector<FrontmatterDocumentEntry>& documents,
    const std::vector<std::string>& removed_paths, bool full_sync);

// Reads every Markdown file of the notebook folder of `project_path` and runs a full sync over
// them. A missing notebook folder is a notebook without documents. Folders and files that
// cannot be read become warnings after the sync's own. Throws the sync's database error.
FrontmatterReindexResult index_notebook_frontmatter(Connection& connection,
                                                    std::string_view project_path);

}  // namespace tamsork_db
