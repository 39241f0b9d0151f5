/*
 * Builds the printed text of the note and task commands. Each command resolves a context or the
 * notebook, reads that scope's notes or tasks together with its item lists, filters them in
 * memory, and puts a header line in front of the rendered section. Filtering comes before
 * rendering, so the count and summary in the heading describe just the entries that are left. The
 * finished text goes through push_linked_repo_hint last.
 */
#include "read/notes_tasks.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "read/output/sections.hpp"
#include "read/output/text.hpp"
#include "tamsork_notebook/text.hpp"
#include "workspace/notebook.hpp"
#include "workspace/targets.hpp"

namespace tamsork::cli::read {

using workspace::context_header;
using workspace::load_read_target;
using workspace::notebook_header;
using workspace::NotebookChoice;
using workspace::push_linked_repo_hint;
using workspace::ReadTarget;
using workspace::resolve_notebook;
using workspace::ToolDatabase;

namespace {

namespace reads = tamsork_db::reads;

// The completion key as text: whole numbers zero-padded to 20 characters, so that keys of
// non-negative numbers compare in numeric order.
std::string completion_key(const TaskSummary& task) {
  const auto& time = task.completed_at ? task.completed_at : task.updated_at;
  // The empty key is smaller than any other text, so the descending sort puts tasks with neither
  // time at the end.
  if (!time) return "";
  if (const auto* stored = std::get_if<std::string>(&*time)) return *stored;
  const std::int64_t value = std::get<std::int64_t>(*time);
  char buffer[32];
  // The magnitude is taken in unsigned arithmetic because negating the smallest 64-bit value would
  // overflow a signed one. It has at most 19 digits, so the sign and the digits fill 20
  // characters: -5 becomes "-0000000000000000005".
  if (value < 0) {
    std::snprintf(buffer, sizeof buffer, "-%019" PRIu64,
                  static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value));
  } else {
    // Without the padding "9" would sort above "10" as text. The largest 64-bit value has 19
    // digits, so 20 places hold every non-negative number.
    std::snprintf(buffer, sizeof buffer, "%020" PRId64, value);
  }
  return buffer;
}

}  // namespace

// Keeps the order of `notebooks`; nothing is sorted here.
std::string notebook_lines(const std::vector<tamsork_db::reads::NotebookSummary>& notebooks) {
  std::string out;
  for (const auto& notebook : notebooks) out += notebook.name + " " + notebook.path + "\n";
  return out;
}

std::string read_notes_view(const reads::ReadScope& scope, std::string header,
                            tamsork_db::Connection& connection, std::string_view heading,
                            const std::optional<std::string>& note_type) {
  auto notes = reads::list_scope_notes(connection, scope);
  const auto lists = reads::list_item_lists(connection, scope, false);
  // An empty type counts as no filter. Empty lists are shown only without a filter, since
  // filtering would otherwise leave headings with a count of 0 for lists whose notes were just
  // removed.
  const bool filtered = note_type && !note_type->empty();
  if (filtered) {
    std::string wanted = tamsork_notebook::text::to_lower(tamsork_notebook::text::trim(*note_type));
    // Stored types are compared after normalize_note_type, which turns "memory" into "insight";
    // without the same mapping here a request for "memory" would match nothing. A request for
    // "note" also keeps notes whose stored type is unknown, because those normalize to "note".
    if (wanted == "memory") wanted = "insight";
    std::erase_if(notes, [&wanted](const NoteSummary& note) {
      return normalize_note_type(note.note_type) != wanted;
    });
  }
  return header + text_lines(render_notes_section(heading, notes, lists, !filtered));
}

std::string notes_text(ToolDatabase& database, const std::optional<std::string>& query,
                       const std::optional<std::string>& note_type, std::string_view scope) {
  // `query` matters only in this branch; any other scope reads the notebook's own notes.
  if (scope == "context") {
    const ReadTarget target = load_read_target(database, query);
    std::string text =
        read_notes_view(reads::ReadScope::context(target.context.id),
                        context_header(target.context), database.connection, "Notes", note_type);
    return push_linked_repo_hint(std::move(text), *target.notebook, target.picked_by_linked_repo);
  }
  const NotebookChoice choice = resolve_notebook(database);
  std::string text = read_notes_view(reads::ReadScope::notebook(choice.notebook->id),
                                     notebook_header(*choice.notebook), database.connection,
                                     "General notes", note_type);
  return push_linked_repo_hint(std::move(text), *choice.notebook, choice.picked_by_linked_repo);
}

std::string context_tasks_text(ToolDatabase& database, const std::optional<std::string>& query,
                               const std::optional<std::string>& status,
                               const std::optional<std::string>& search) {
  const ReadTarget target = load_read_target(database, query);
  const auto scope = reads::ReadScope::context(target.context.id);
  // The false asks for tasks of every status, so that the filter below can select completed ones
  // too.
  auto tasks = reads::list_scope_tasks(database.connection, scope, false);
  const auto lists = reads::list_item_lists(database.connection, scope, true);
  retain_tasks_matching(tasks, lists, status, search);
  const bool show_empty_lists = !status && (!search || search->empty());
  std::string text = context_header(target.context) +
                     text_lines(render_tasks_section("Tasks", tasks, lists, show_empty_lists));
  return push_linked_repo_hint(std::move(text), *target.notebook, target.picked_by_linked_repo);
}

std::string general_tasks_text(ToolDatabase& database, const std::optional<std::string>& status,
                               const std::optional<std::string>& search) {
  const NotebookChoice choice = resolve_notebook(database);
  const bool searching = search && !search->empty();
  // Only the plain listing may leave completed tasks out of the query. A search or the status
  // "completed" needs them read, as the filter below can only remove tasks and not add any.
  const bool open_only = !searching && status != "completed";
  const auto scope = reads::ReadScope::notebook(choice.notebook->id);
  auto tasks = reads::list_scope_tasks(database.connection, scope, open_only);
  const auto lists = reads::list_item_lists(database.connection, scope, true);
  retain_tasks_matching(tasks, lists, status, search);
  // Sorting follows the filter, so keys are built just for tasks that stay. The section keeps this
  // order within each list.
  if (status == "completed") sort_by_completion(tasks);
  const bool show_empty_lists = !status && !searching;
  std::string text =
      notebook_header(*choice.notebook) +
      text_lines(render_tasks_section("General tasks", tasks, lists, show_empty_lists));
  return push_linked_repo_hint(std::move(text), *choice.notebook, choice.picked_by_linked_repo);
}

// Builds each key once and sorts it together with its task, instead of formatting keys again in
// every comparison. The key is complete before the pair takes over the task's contents, so it
// never reads a moved-from task.
void sort_by_completion(std::vector<TaskSummary>& tasks) {
  std::vector<std::pair<std::string, TaskSummary>> keyed;
  keyed.reserve(tasks.size());
  for (auto& task : tasks) keyed.emplace_back(completion_key(task), std::move(task));
  // std::string compares as unsigned bytes, and a longer key with the same start is larger.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // The elements still in `tasks` were moved from, so they are dropped before the sorted ones are
  // moved back.
  tasks.clear();
  for (auto& [key, task] : keyed) tasks.push_back(std::move(task));
}

}  // namespace tamsork::cli::read
