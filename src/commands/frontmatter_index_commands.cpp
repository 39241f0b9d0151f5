#include "commands/frontmatter_index_commands.hpp"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_rows.hpp"
#include "tamsork_db/frontmatter_index.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
using tamsork_db::FrontmatterReindexResult;

constexpr std::string_view kUnsupportedExtension = "Unsupported extension for frontmatter indexing";

// The indexer of one notebook, holding the shared connection only for its database steps,
// never while it reads the notebook's files.
FrontmatterReindexResult index_notebook(CommandContext& ctx, std::string_view project_path) {
  return tamsork_db::index_notebook_frontmatter_using(
      [&](auto&& step) { return db_operation_own_errors(ctx, step); }, project_path);
}

// True when the file system has metadata for `path`, links followed. A text with a NUL byte
// names no file.
bool exists(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

Json reindex_notebook(CommandContext& ctx, const std::optional<std::string>& project_path) {
  if (!project_path) throw CommandError("project_path is required for notebook reindex");
  try {
    return tamsork_db::frontmatter_reindex_result_json(index_notebook(ctx, *project_path));
  } catch (const tamsork_db::Error& e) {
    throw CommandError(
        tamsork_db::utf8::lossy(std::string("Notebook frontmatter reindex failed: ") + e.what()));
  }
}

FrontmatterReindexResult reindex_document(CommandContext& ctx, const std::string& project_path,
                                          const std::string& resource_path) {
  if (!resource_path.ends_with(".md")) {
    FrontmatterReindexResult result;
    result.project_id = db_operation_own_errors(ctx, [&](Connection& c) {
      return tamsork_db::resolve_project_for_path(c, project_path).project_id;
    });
    result.warnings.emplace_back(kUnsupportedExtension);
    return result;
  }
  // The path is taken as the file system reads it, not resolved against the notebook folder.
  if (!exists(resource_path)) {
    return db_operation_own_errors(ctx, [&](Connection& c) {
      return tamsork_db::sync_frontmatter_documents(c, project_path, {}, {resource_path}, false);
    });
  }
  std::string cause;
  std::optional<tamsork_notebook::FrontmatterDocumentEntry> entry =
      tamsork_notebook::read_frontmatter_document(resource_path, cause);
  if (!entry) throw tamsork_db::Error::custom("Failed to read " + resource_path + ": " + cause);
  return db_operation_own_errors(ctx, [&](Connection& c) {
    return tamsork_db::sync_frontmatter_documents(c, project_path, {*entry}, {}, false);
  });
}

Json reindex_document(CommandContext& ctx, const std::optional<std::string>& project_path,
                      const std::optional<std::string>& resource_path) {
  if (!project_path) throw CommandError("project_path is required for document reindex");
  if (!resource_path) throw CommandError("resource_path is required for document reindex");
  try {
    return tamsork_db::frontmatter_reindex_result_json(
        reindex_document(ctx, *project_path, *resource_path));
  } catch (const tamsork_db::Error& e) {
    throw CommandError(
        tamsork_db::utf8::lossy(std::string("Document frontmatter reindex failed: ") + e.what()));
  }
}

// Every registered notebook in turn; a notebook that fails becomes a warning and the others
// go on. What earlier notebooks wrote stays.
Json reindex_all(CommandContext& ctx) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> paths =
      db_operation_with_prefix(ctx, "Global frontmatter reindex failed: ", [](Connection& c) {
        return tamsork_db::registered_project_paths(c);
      });
  FrontmatterReindexResult total;
  total.project_id = "all";
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    try {
      FrontmatterReindexResult result = index_notebook(ctx, path);
      total.docs_indexed += result.docs_indexed;
      total.properties_indexed += result.properties_indexed;
      for (std::string& warning : result.warnings) total.warnings.push_back(std::move(warning));
    } catch (const tamsork_db::Error& e) {
      total.warnings.push_back(tamsork_db::utf8::lossy(path + ": " + e.what()));
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  total.duration_ms =
      elapsed.count() < 0
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return tamsork_db::frontmatter_reindex_result_json(total);
}

Json reindex_frontmatter(CommandContext& ctx) {
  const std::optional<std::string> project_path = ctx.args.opt_string("projectPath");
  const std::string mode = ctx.args.opt_string("mode").value_or("project");
  const std::optional<std::string> resource_path = ctx.args.opt_string("resourcePath");
  if (mode == "all") return reindex_all(ctx);
  if (mode == "document") return reindex_document(ctx, project_path, resource_path);
  return reindex_notebook(ctx, project_path);
}

Json frontmatter_index_health(CommandContext& ctx) {
  constexpr std::string_view kFailed = "Frontmatter health query failed: ";
  const std::optional<std::string> project_id = ctx.args.opt_string("projectId");
  const std::optional<std::string> project_path = ctx.args.opt_string("projectPath");
  const auto [notebook_id, figures] = db_read_with_prefix(ctx, kFailed, [&](Connection& c) {
    std::optional<std::string> id =
        tamsork_db::find_project_id_by_path(c, project_id, project_path);
    tamsork_db::FrontmatterIndexFigures read = tamsork_db::read_frontmatter_index_figures(c, id);
    return std::make_pair(std::move(id), std::move(read));
  });
  // The files are checked after the connection is given back.
  tamsork_db::FrontmatterIndexHealth health;
  health.project_id = notebook_id.value_or("all");
  health.last_indexed_at = figures.last_indexed_at;
  health.doc_count = figures.doc_count;
  health.property_count = figures.property_count;
  health.stale_doc_count = tamsork_db::count_missing_documents(figures.locations);
  return tamsork_db::frontmatter_index_health_json(health);
}

}  // namespace

// Both read the notebook's files: reindexing reads each document, the health looks at each
// indexed document's file. Their database steps take the shared connection on the pool.
std::vector<CommandRow> frontmatter_index_command_rows() {
  const std::vector<ArgSpec> reindex{
      {"projectPath", kString, true}, {"mode", kString, true}, {"resourcePath", kString, true}};
  const std::vector<ArgSpec> index_health{{"projectId", kString, true},
                                          {"projectPath", kString, true}};
  const std::vector<StateName> index_states{StateName::db};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(blocking_row("reindex_frontmatter", reindex, index_states, {}, reindex_frontmatter));
  rows.push_back(blocking_row("get_frontmatter_index_health", index_health, index_states, {}, frontmatter_index_health));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
