#pragma once

// `list-contexts`: a notebook's contexts, or the contexts of one or every notebook found by what
// they are about (name, description, note and task titles), best first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/command_reads.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::read {

using tamsork_db::reads::ContextSummary;

struct ContextSearchHit {
  ContextSummary context;
  std::vector<std::string> matches;  // up to three matching note or task titles, as stored
};

// The contexts of a notebook that contain any of `words` (lower-cased), more words found first,
// then the higher score (name 3, description 2, a title 1 per word). Throws tamsork_db::Error.
std::vector<ContextSearchHit> search_contexts(tamsork_db::Connection& connection,
                                              std::string_view notebook_id,
                                              const std::vector<std::string>& words,
                                              const std::optional<std::string>& status);

// "<name> [<status>] <id>", the description on one line, and a "matches:" line per match.
std::string render_context_listing(const ContextSummary& context,
                                   const std::vector<std::string>& matches);

// The whole text of `list-contexts`. Throws CliError and tamsork_db::Error.
std::string list_contexts_text(workspace::ToolDatabase& database,
                               const std::optional<std::string>& status,
                               const std::optional<std::string>& search);

}  // namespace tamsork::cli::read
