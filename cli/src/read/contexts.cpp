/*
 * Lists contexts, either as they come from the database or ranked by a search over their names,
 * descriptions and titles. list_contexts_text picks one of three paths: no search lists the
 * resolved notebook, a search with a notebook option stays in that notebook, and any other search
 * goes through all notebooks. Both searches rank with search_contexts, one notebook at a time, and
 * contexts are printed through render_context_listing. The linked-repository hint is added only to
 * the plain listing.
 */
#include "read/contexts.hpp"

#include <algorithm>
#include <unordered_map>

#include "read/output/sections.hpp"
#include "read/output/text.hpp"
#include "tamsork_notebook/text.hpp"
#include "workspace/notebook.hpp"

namespace tamsork::cli::read {

using workspace::NotebookChoice;
using workspace::push_linked_repo_hint;
using workspace::resolve_notebook;
using workspace::ToolDatabase;

namespace {

namespace reads = tamsork_db::reads;
namespace text = tamsork_notebook::text;

constexpr std::size_t kDescriptionLimit = 110;
constexpr std::size_t kMatchLimit = 90;
constexpr std::size_t kMatchesShown = 3;

struct RankedHit {
  ContextSearchHit hit;
  std::size_t found;
  std::size_t score;
};

// Compares bytes, so both texts must already be in lower case. An empty word would be found in
// every text.
bool contains(const std::string& haystack, const std::string& word) {
  return haystack.find(word) != std::string::npos;
}

}  // namespace

std::vector<ContextSearchHit> search_contexts(tamsork_db::Connection& connection,
                                              std::string_view notebook_id,
                                              const std::vector<std::string>& words,
                                              const std::optional<std::string>& status) {
  // Titles are read for the whole notebook up front and grouped by context id. Notes are read
  // before tasks, so note titles come first when matches are chosen below.
  std::unordered_map<std::string, std::vector<std::string>> titles;
  for (bool notes : {true, false}) {
    for (auto& row : reads::list_context_titles(connection, notebook_id, notes)) {
      titles[row.context_id].push_back(std::move(row.title));
    }
  }

  std::vector<RankedHit> ranked;
  for (auto& context : reads::list_notebook_contexts(connection, notebook_id, status)) {
    const std::string name = text::to_lower(context.name);
    const std::string description = text::to_lower(context.description.value_or(""));
    const auto found_titles = titles.find(context.id);
    std::vector<std::string> lowered_titles;
    if (found_titles != titles.end()) {
      for (const auto& title : found_titles->second)
        lowered_titles.push_back(text::to_lower(title));
    }

    // For the words "api" and "login", a name "API work" with a title "Login bug" gives found 2
    // and score 4. It ranks above a context with "api" in both name and description, which has
    // found 1 and score 5.
    std::size_t found = 0;
    std::size_t score = 0;
    for (const std::string& word : words) {
      const bool in_name = contains(name, word);
      const bool in_description = contains(description, word);
      if (in_name) score += 3;
      if (in_description) score += 2;
      const bool in_title =
          std::any_of(lowered_titles.begin(), lowered_titles.end(),
                      [&word](const std::string& title) { return contains(title, word); });
      if (in_title || in_name || in_description) ++found;
      if (in_title) score += 1;
    }
    if (found == 0) continue;

    std::vector<std::string> matches;
    // lowered_titles runs parallel to found_titles->second, so index i picks the title as stored.
    // With no titles the loop does not run, and the end iterator is not followed.
    for (std::size_t i = 0; i < lowered_titles.size() && matches.size() < kMatchesShown; ++i) {
      const bool matching = std::any_of(words.begin(), words.end(), [&](const std::string& word) {
        return contains(lowered_titles[i], word);
      });
      if (matching) matches.push_back(found_titles->second[i]);
    }
    ranked.push_back({{std::move(context), std::move(matches)}, found, score});
  }

  // Stable, so contexts equal in both numbers keep the order the database read gave them.
  std::stable_sort(ranked.begin(), ranked.end(), [](const RankedHit& a, const RankedHit& b) {
    if (a.found != b.found) return a.found > b.found;
    return a.score > b.score;
  });
  std::vector<ContextSearchHit> hits;
  hits.reserve(ranked.size());
  for (auto& entry : ranked) hits.push_back(std::move(entry.hit));
  return hits;
}

std::string render_context_listing(const ContextSummary& context,
                                   const std::vector<std::string>& matches) {
  std::string out = context.name + " [" + context.status + "] " + context.id + "\n";
  if (context.description && !context.description->empty()) {
    out += "    " + cut_to_line(*context.description, kDescriptionLimit) + "\n";
  }
  for (const std::string& match : matches) {
    out += "    matches: " + cut_to_line(match, kMatchLimit) + "\n";
  }
  return out;
}

std::string list_contexts_text(ToolDatabase& database, const std::optional<std::string>& status,
                               const std::optional<std::string>& search) {
  if (!search) {
    const NotebookChoice choice = resolve_notebook(database);
    std::string out;
    for (const auto& context :
         reads::list_notebook_contexts(database.connection, choice.notebook->id, status)) {
      out += render_context_listing(context, {});
    }
    return push_linked_repo_hint(std::move(out), *choice.notebook, choice.picked_by_linked_repo);
  }

  const std::vector<std::string> words = search_words(*search);
  if (database.notebook_option) {
    const NotebookChoice choice = resolve_notebook(database);
    const std::string none =
        "No contexts in the " + choice.notebook->name + " notebook match \"" + *search + "\".\n";
    // A search text that yields no words gets the same answer as one without hits, and no contexts
    // are read.
    if (words.empty()) return none;
    const auto hits = search_contexts(database.connection, choice.notebook->id, words, status);
    if (hits.empty()) return none;
    std::string out;
    for (const auto& hit : hits) out += render_context_listing(hit.context, hit.matches);
    return out;
  }

  const std::string none = "No contexts in any notebook match \"" + *search + "\".\n";
  if (words.empty()) return none;
  std::vector<std::string> sections;
  // Ranking holds within one notebook only: sections follow the order of database.notebooks, and a
  // notebook without hits gets no heading.
  for (const auto& notebook : database.notebooks) {
    const auto hits = search_contexts(database.connection, notebook.id, words, status);
    if (hits.empty()) continue;
    std::string section = "In " + notebook.name + ":\n";
    for (const auto& hit : hits) section += render_context_listing(hit.context, hit.matches);
    sections.push_back(std::move(section));
  }
  if (sections.empty()) return none;
  std::string out;
  // A section already ends in a line feed, so one more between two of them makes a blank line.
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += "\n";
    out += sections[i];
  }
  return out;
}

}  // namespace tamsork::cli::read
