#pragma once

// The indexes through which a write finds the tasks and notes that a typed title may name,
// without reading the other rows of their context or notebook. A title names-matches the typed
// one when both, trimmed of white space and lower-cased by Unicode rules, are equal. For a
// "plain" title (printable ASCII only, no space at either end) that is an ASCII case-blind
// equality, which SQLite's NOCASE answers with one seek; every other title is kept in a
// partial index of its own and compared by the caller. The migrations make the indexes; the
// lookups repeat the partial index's condition word for word, which lets SQLite use it.

#include <string_view>

namespace tamsork_db::title_lookup {

// The condition of the partial index: a title that is not plain.
inline constexpr std::string_view kUnplainTitle =
    "(title GLOB '*[^ -~]*' OR title GLOB ' *' OR title GLOB '* ')";

struct TitleIndexes {
  std::string_view table;
  std::string_view scope_column;  // the context or notebook the rows belong to
  std::string_view folded;        // (scope, title COLLATE NOCASE)
  std::string_view unplain;       // (scope, title, id) WHERE kUnplainTitle
};

inline constexpr TitleIndexes kTitleIndexes[] = {
    {"session_context_tasks", "context_id", "idx_session_context_tasks_title",
     "idx_session_context_tasks_unplain_title"},
    {"session_context_notes", "context_id", "idx_session_context_notes_title",
     "idx_session_context_notes_unplain_title"},
    {"project_tasks", "project_id", "idx_project_tasks_title", "idx_project_tasks_unplain_title"},
    {"project_notes", "project_id", "idx_project_notes_title", "idx_project_notes_unplain_title"},
};

}  // namespace tamsork_db::title_lookup
