#pragma once

// The map of one context that `connect` and `show` print: its documents, notes, tasks, groups,
// the notebook's repositories and a closing word on the notebook's general notes and tasks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "read/documents.hpp"
#include "read/views.hpp"
#include "tamsork_db/command_reads.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::read {

using tamsork_db::reads::ListSummary;

// Compact (`connect`): long descriptions cut to a line, hidden folder members left out. Full
// (`show`, `connect --full`): everything whole.
enum class MapStyle { compact, full };

struct ContextMap {
  std::vector<DocEntry> documents;
  std::vector<NoteSummary> notes;
  std::vector<ListSummary> note_lists;
  std::vector<TaskSummary> tasks;
  std::vector<ListSummary> task_lists;
  std::vector<ContextGroupEntry> groups;
  std::vector<RepoSummary> repos;
  std::vector<NoteSummary> general_notes;
  std::vector<ListSummary> general_note_lists;
  std::vector<TaskSummary> general_tasks;  // completed ones are only counted
  std::vector<ListSummary> general_task_lists;
  std::string notebook_name;
  ContextSummary context;
  std::int64_t completed_general_tasks = 0;
  bool with_general = false;
};

// Resolves the context, reads everything the map shows and returns the finished text, with the
// linked-repository hint. Throws CliError and tamsork_db::Error.
std::string load_context_map(workspace::ToolDatabase& database,
                             const std::optional<std::string>& context, bool with_general,
                             MapStyle style);

// The text of a map, ending in "\n".
std::string render_context_map(const ContextMap& map, MapStyle style);

}  // namespace tamsork::cli::read
