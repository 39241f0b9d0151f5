#pragma once

// Notes and tasks printed as sections: a heading with a count and a summary, then the items in
// the tree of their lists (at most 40 item lines). Also the task filter behind --status and
// --search, and the search words of list-contexts.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/command_reads.hpp"

namespace tamsork::cli::read {

using tamsork_db::reads::ListSummary;
using tamsork_db::reads::NoteSummary;
using tamsork_db::reads::TaskSummary;

// Item lines a section stops at; the rest is counted in "- ... <n> more".
inline constexpr std::size_t kSectionItemLimit = 40;

// One printed note or task: the list it sits in and its finished line.
struct SectionItem {
  std::optional<std::string> list_id;
  std::string line;
};

std::vector<std::string> render_notes_section(std::string_view heading,
                                              std::span<const NoteSummary> notes,
                                              std::span<const ListSummary> lists,
                                              bool show_empty_lists);
std::vector<std::string> render_tasks_section(std::string_view heading,
                                              std::span<const TaskSummary> tasks,
                                              std::span<const ListSummary> lists,
                                              bool show_empty_lists);
// The heading line ("<heading> (<n>)" or "<heading> (<n> - <summary>)"), the tree of items and
// lists, and the "more" line when items were left out.
std::vector<std::string> render_list_section(std::string_view heading, std::string_view summary,
                                             std::span<const SectionItem> items,
                                             std::span<const ListSummary> lists,
                                             bool show_empty_lists);

// "urgent 1, open 2": tasks counted by stored status (empty counts as open).
std::string task_status_summary(std::span<const TaskSummary> tasks);
// "[<status>] <title><done suffix>", then " - <description>" when there is one.
std::string render_task_line(const TaskSummary& task);
// " (done <date>)" for a completed task with a completion time, else empty. Whole seconds show
// the local date (TZ honoured); a stored text shows its own first ten characters.
std::string done_suffix(const TaskSummary& task);

// Items in this list and every list below it.
std::size_t count_list_items(std::span<const SectionItem> items, std::span<const ListSummary> lists,
                             std::string_view list_id);

// Keeps the tasks with `status` (empty counts as open) and those containing every word of a
// non-empty `search` in their title, description or list title.
void retain_tasks_matching(std::vector<TaskSummary>& tasks, std::span<const ListSummary> lists,
                           const std::optional<std::string>& status,
                           const std::optional<std::string>& search);
bool task_matches_words(std::span<const ListSummary> lists, std::string_view search,
                        const TaskSummary& task);

// The lower-cased words of a search text, without stop words and repeats, in order.
std::vector<std::string> search_words(std::string_view text);

}  // namespace tamsork::cli::read
