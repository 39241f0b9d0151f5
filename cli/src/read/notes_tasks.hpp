#pragma once

// The texts of `list-notebooks`, `notes`, `tasks`, `general-notes` and `general-tasks`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/command_reads.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::read {

// One line per notebook, "<name> <path>", most recently updated first; empty for none.
std::string notebook_lines(const std::vector<tamsork_db::reads::NotebookSummary>& notebooks);

// `header`, then the notes of `scope` (only those of `note_type` when it is given and not
// empty) in the tree of their lists. Throws tamsork_db::Error.
std::string read_notes_view(const tamsork_db::reads::ReadScope& scope, std::string header,
                            tamsork_db::Connection& connection, std::string_view heading,
                            const std::optional<std::string>& note_type);

// `notes`: the context's notes, or with any scope but "context" the notebook's general notes.
std::string notes_text(workspace::ToolDatabase& database, const std::optional<std::string>& query,
                       const std::optional<std::string>& note_type, std::string_view scope);

// `tasks` for a context: every status, filtered by `status` and `search`, in query order.
std::string context_tasks_text(workspace::ToolDatabase& database,
                               const std::optional<std::string>& query,
                               const std::optional<std::string>& status,
                               const std::optional<std::string>& search);

// `general-tasks`: open ones, or the completed ones newest first with `status` "completed";
// a search looks at every task.
std::string general_tasks_text(workspace::ToolDatabase& database,
                               const std::optional<std::string>& status,
                               const std::optional<std::string>& search);

// Newest completion first (else newest update; tasks with neither last), stable.
void sort_by_completion(std::vector<tamsork_db::reads::TaskSummary>& tasks);

}  // namespace tamsork::cli::read
