/*
 * Turns notes and tasks into a heading followed by an indented tree of lists, and holds the task
 * filter and the splitting of search texts into words. The notes and tasks renderers reduce their
 * records to SectionItem values, so that render_list_section can print both in the same way. It
 * runs a TreeWalk, which appends the lines and counts the printed items, and then reports the rest
 * as "more". The task line, the status summary and the status filter all read a status through
 * shown_status, so they agree that an empty one means open.
 */
#include "read/output/sections.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <set>
#include <variant>

#include "read/output/text.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork::cli::read {
namespace {

namespace text = tamsork_notebook::text;

// The order of statuses in the heading summary; a status not named here follows after these.
constexpr std::string_view kTaskStatusOrder[] = {"urgent", "in_progress", "open", "completed"};

// Must stay in lower case: search_words compares them with words it has already lower-cased.
constexpr std::string_view kStopWords[] = {
    "a",    "an",   "in",   "is",   "it",    "of",     "on",      "or",      "to",
    "we",   "and",  "for",  "one",  "the",   "was",    "from",    "into",    "that",
    "this", "were", "what", "with", "about", "worked", "context", "contexts"};

std::string shown_status(const TaskSummary& task) {
  return task.status.empty() ? "open" : task.status;
}

// The calendar date of `seconds` in the local time zone as an ISO 8601 date; empty when the
// date cannot be represented.
std::string local_date(std::int64_t seconds) {
  const auto instant = static_cast<std::time_t>(seconds);
  // Comparing the value after the cast catches seconds that a narrower time_t could not hold,
  // which would otherwise print a wrong date.
  if (static_cast<std::int64_t>(instant) != seconds) return "";
  std::tm local{};
  // POSIX does not require localtime_r to read TZ itself, so the zone is loaded first.
  tzset();
  if (localtime_r(&instant, &local) == nullptr) return "";
  // Widened before the addition, because tm_year is an int and adding 1900 near its maximum would
  // overflow.
  const std::int64_t year = static_cast<std::int64_t>(local.tm_year) + 1900;
  char buffer[64];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buffer, sizeof buffer, "%04" PRId64 "-%02d-%02d", year, local.tm_mon + 1,
                  local.tm_mday);
  } else {
    // Years outside 0 to 9999 carry an explicit sign, so year 12345 starts with "+12345".
    std::snprintf(buffer, sizeof buffer, "%c%04" PRId64 "-%02d-%02d", year < 0 ? '-' : '+',
                  year < 0 ? -year : year, local.tm_mon + 1, local.tm_mday);
  }
  return buffer;
}

bool has_list(std::span<const ListSummary> lists, std::string_view id) {
  return std::any_of(lists.begin(), lists.end(),
                     [id](const ListSummary& list) { return list.id == id; });
}

// Adds the items directly in the list to those of each child list, recursively. If list A holds 2
// items and its child B holds 3, A counts 5 and B counts 3. `seen` is shared by the whole
// recursion, so a list is counted once at most; its views point into `lists` and the first
// `list_id`, which must outlive it.
std::size_t count_below(std::span<const SectionItem> items, std::span<const ListSummary> lists,
                        std::string_view list_id, std::set<std::string_view>& seen) {
  // Parent links that loop back must not recurse without end.
  if (!seen.insert(list_id).second) return 0;
  std::size_t count = std::count_if(items.begin(), items.end(), [list_id](const SectionItem& i) {
    return i.list_id && *i.list_id == list_id;
  });
  for (const ListSummary& list : lists) {
    if (list.parent_list_id && *list.parent_list_id == list_id) {
      count += count_below(items, lists, list.id, seen);
    }
  }
  return count;
}

// Prints the tree depth first into `lines`. `printed` runs across all levels, so the item limit
// holds for the section and not for each list. `open_lists` holds just the lists on the path from
// the root to the current level.
struct TreeWalk {
  std::span<const SectionItem> items;
  std::span<const ListSummary> lists;
  bool show_empty_lists;
  std::vector<std::string>& lines;
  std::size_t printed = 0;
  std::set<std::string_view> open_lists{};

  // Without a parent, this accepts items that have no list and also items whose list is not in
  // `lists`, so the latter appear at the top level instead of vanishing.
  bool item_belongs(const SectionItem& item, const std::optional<std::string_view>& parent) {
    if (parent) return item.list_id && *item.list_id == *parent;
    return !item.list_id || !has_list(lists, *item.list_id);
  }

  void walk(const std::optional<std::string_view>& parent, std::size_t depth) {
    const std::string indent(depth * 2, ' ');
    for (const SectionItem& item : items) {
      if (!item_belongs(item, parent)) continue;
      // The limit ends this level at once: no more items and none of its lists.
      if (printed >= kSectionItemLimit) return;
      // Only item lines count towards the limit. After the 40th item a list heading can still be
      // printed, with the full count of its items.
      lines.push_back(indent + "- " + item.line);
      ++printed;
    }
    for (const ListSummary& list : lists) {
      const bool child = parent ? list.parent_list_id && *list.parent_list_id == *parent
                                : !list.parent_list_id.has_value();
      // A list that is already open further up is skipped; parent links that form a loop would
      // otherwise recurse without end.
      if (!child || open_lists.contains(list.id)) continue;
      // The count covers sub-lists too, so a list with no items of its own is still printed when a
      // list below it has some.
      const std::size_t count = count_list_items(items, lists, list.id);
      if (count == 0 && !show_empty_lists) continue;
      lines.push_back(indent + "- \u25B8 " + list.title + " (" + std::to_string(count) + ")");
      open_lists.insert(list.id);
      walk(std::string_view(list.id), depth + 1);
      // Closed again after its subtree, so that the set keeps describing the current path.
      open_lists.erase(list.id);
    }
  }
};

}  // namespace

std::size_t count_list_items(std::span<const SectionItem> items, std::span<const ListSummary> lists,
                             std::string_view list_id) {
  // Each count starts with a fresh set; one kept from an earlier call would make lists already
  // counted there return 0.
  std::set<std::string_view> seen;
  return count_below(items, lists, list_id, seen);
}

std::vector<std::string> render_list_section(std::string_view heading, std::string_view summary,
                                             std::span<const SectionItem> items,
                                             std::span<const ListSummary> lists,
                                             bool show_empty_lists) {
  std::vector<std::string> lines;
  const std::size_t total = items.size();
  std::string head = std::string(heading) + " (" + std::to_string(total);
  if (!summary.empty()) head += " - " + std::string(summary);
  lines.push_back(head + ")");
  TreeWalk tree{items, lists, show_empty_lists, lines};
  tree.walk(std::nullopt, 0);
  // With 45 items and 40 printed this adds "- ... 5 more". It covers every item the walk did not
  // print.
  if (total > tree.printed) {
    lines.push_back("- ... " + std::to_string(total - tree.printed) + " more");
  }
  return lines;
}

std::vector<std::string> render_notes_section(std::string_view heading,
                                              std::span<const NoteSummary> notes,
                                              std::span<const ListSummary> lists,
                                              bool show_empty_lists) {
  std::vector<SectionItem> items;
  items.reserve(notes.size());
  // Items keep the order of `notes`, which becomes their order within each list.
  for (const NoteSummary& note : notes) items.push_back({note.list_id, render_note_line(note)});
  return render_list_section(heading, note_type_summary(notes), items, lists, show_empty_lists);
}

std::vector<std::string> render_tasks_section(std::string_view heading,
                                              std::span<const TaskSummary> tasks,
                                              std::span<const ListSummary> lists,
                                              bool show_empty_lists) {
  std::vector<SectionItem> items;
  items.reserve(tasks.size());
  for (const TaskSummary& task : tasks) items.push_back({task.list_id, render_task_line(task)});
  return render_list_section(heading, task_status_summary(tasks), items, lists, show_empty_lists);
}

std::string task_status_summary(std::span<const TaskSummary> tasks) {
  std::vector<std::string> statuses;
  statuses.reserve(tasks.size());
  for (const TaskSummary& task : tasks) statuses.push_back(shown_status(task));
  return key_count_summary(statuses, kTaskStatusOrder);
}

std::string render_task_line(const TaskSummary& task) {
  std::string line = "[" + shown_status(task) + "] " + task.title + done_suffix(task);
  if (task.description && !task.description->empty()) line += " - " + *task.description;
  return line;
}

std::string done_suffix(const TaskSummary& task) {
  if (task.status != "completed" || !task.completed_at) return "";
  if (const auto* stored = std::get_if<std::string>(&*task.completed_at)) {
    if (stored->empty()) return "";
    return " (done " + first_chars(*stored, 10) + ")";
  }
  const std::string date = local_date(std::get<std::int64_t>(*task.completed_at));
  // A time that has no representable date drops the whole suffix instead of printing empty
  // brackets.
  return date.empty() ? "" : " (done " + date + ")";
}

void retain_tasks_matching(std::vector<TaskSummary>& tasks, std::span<const ListSummary> lists,
                           const std::optional<std::string>& status,
                           const std::optional<std::string>& search) {
  // The status must match exactly, including case. Both filters apply when both are given, and the
  // remaining tasks keep their order.
  if (status) {
    std::erase_if(tasks,
                  [&status](const TaskSummary& task) { return shown_status(task) != *status; });
  }
  if (search && !search->empty()) {
    std::erase_if(
        tasks, [&](const TaskSummary& task) { return !task_matches_words(lists, *search, task); });
  }
}

bool task_matches_words(std::span<const ListSummary> lists, std::string_view search,
                        const TaskSummary& task) {
  std::string list_title;
  if (task.list_id) {
    for (const ListSummary& list : lists) {
      if (list.id == *task.list_id) {
        list_title = list.title;
        break;
      }
    }
  }
  // The line breaks keep the fields apart: title "ab" and description "cd" do not match the word
  // "bc". A search word holds no white space, so it can never match across a break.
  const std::string haystack =
      text::to_lower(task.title + "\n" + task.description.value_or("") + "\n" + list_title);
  // Words match anywhere, so "log" finds "catalog", and their order does not matter. A search of
  // only white space has no words and matches every task.
  for (const std::string& piece : split_white_space(text::to_lower(search))) {
    if (haystack.find(piece) == std::string::npos) return false;
  }
  return true;
}

// Splits at every character that is not a word character. "Fix the src/Main.cpp, fix" gives "fix"
// and "src/main.cpp": "the" is a stop word, the comma ends the path, and the second "fix" is a
// repeat.
std::vector<std::string> search_words(std::string_view value) {
  auto is_word_char = [](char32_t c) {
    // These marks belong to words so that paths, file names and hyphenated names stay in one
    // piece.
    if (std::u32string_view(U"-./_~").find(c) != std::u32string_view::npos) return true;
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(code);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
  };
  std::vector<std::string> words;
  auto take = [&words](const std::u32string& chars) {
    if (chars.empty()) return;
    std::string word = from_chars(chars);
    // Only a whole word is compared, so "in-progress" stays although it begins with "in".
    const bool stop =
        std::find(std::begin(kStopWords), std::end(kStopWords), word) != std::end(kStopWords);
    if (!stop && std::find(words.begin(), words.end(), word) == words.end()) {
      words.push_back(std::move(word));
    }
  };
  std::u32string current;
  for (char32_t c : to_chars(text::to_lower(value))) {
    if (is_word_char(c)) {
      current.push_back(c);
    } else {
      take(current);
      current.clear();
    }
  }
  // The last word has no separator after it and would be lost without this call.
  take(current);
  return words;
}

}  // namespace tamsork::cli::read
