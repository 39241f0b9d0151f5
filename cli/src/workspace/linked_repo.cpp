/*
 * Finds the linked repository that is the deepest ancestor of the working folder by comparing
 * whole path components, and returns its notebook's id.
 */
#include "workspace/linked_repo.hpp"

#include <algorithm>

#include "tamsork_system/path_text.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::workspace {

std::optional<std::string> pick_linked_notebook(
    std::string_view working_folder, const std::vector<tamsork_db::reads::RepoLink>& links) {
  PathNormalizer normalizer;
  const std::string working = normalizer.normalize(working_folder);
  const auto working_parts = system::path_components(working);

  std::size_t best_depth = 0;
  std::optional<std::string> candidate;
  bool ambiguous = false;
  for (const auto& link : links) {
    const std::string repo = normalizer.normalize(link.path);
    const auto repo_parts = system::path_components(repo);
    // A path without components would be a prefix of every folder. The size test must come before
    // std::equal, which would otherwise read past the end of `working_parts`.
    if (repo_parts.empty() || repo_parts.size() > working_parts.size() ||
        !std::equal(repo_parts.begin(), repo_parts.end(), working_parts.begin())) {
      continue;
    }
    const std::size_t depth = repo_parts.size();
    if (!candidate || depth > best_depth) {
      best_depth = depth;
      candidate = link.project_id;
      // A deeper link clears a tie above it: A and B at depth 2, then A at depth 3, gives A.
      ambiguous = false;
    } else if (depth == best_depth && link.project_id != *candidate) {
      ambiguous = true;
    }
  }
  if (!candidate || ambiguous) return std::nullopt;
  return candidate;
}

}  // namespace tamsork::cli::workspace
