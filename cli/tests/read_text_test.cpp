// The text functions and sections of the read views: note types, cuts, padding, summaries, the
// list tree with its 40-item limit, done dates, the task filter and the search words.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "read/output/sections.hpp"
#include "read/output/text.hpp"
#include "test_support.hpp"

namespace tamsork::cli::read {
namespace {

using tamsork_db::reads::StoredTime;
using tamsork_db::testing::ScopedEnv;
using Lines = std::vector<std::string>;

// Checks how stored notes, tasks and lists turn into the lines a reader sees, using records built
// in memory and literal expected text. Two small builders fill in default fields, so a case spells
// out just what it depends on. The section renderers take the items together with the lists, and
// join them by list id and parent id to form the tree. Key ordering and the task filter change the
// vector they are given, so their cases look at that vector afterwards. Cases that depend on the
// home folder or the time zone set HOME or TZ themselves.
NoteSummary note(std::string type, std::string title = "T",
                 std::optional<std::string> description = std::nullopt,
                 std::optional<std::string> list = std::nullopt) {
  // Braced initialisers are evaluated from left to right, so the id is built from the title before
  // the title is moved away. Putting a moved field ahead of it would leave the id without its
  // text.
  return {"id-" + title, std::move(type), std::move(title), std::move(description),
          std::move(list)};
}

// There is no parameter for the description; a test that needs one sets it on the returned record.
// The id is built before the title is moved, as in note().
TaskSummary task(std::string status, std::string title = "T",
                 std::optional<std::string> list = std::nullopt,
                 std::optional<StoredTime> completed_at = std::nullopt) {
  return {"id-" + title,   std::move(status),       std::move(title), std::nullopt,
          std::move(list), std::move(completed_at), std::nullopt};
}

TEST(NoteTypeTest, StoredTypesNormalise) {
  // Types are trimmed and compared without case. Two stored names map to others, memory to insight
  // and objective to idea, and an unknown or blank type becomes a plain note.
  const struct {
    const char* stored;
    const char* type;
  } cases[] = {
      {"Memory", "insight"}, {" insight ", "insight"}, {"INSIGHT", "insight"},
      {"Objective", "idea"}, {"idea", "idea"},         {"decision", "decision"},
      {"flag", "flag"},      {"question", "question"}, {"reminder", "note"},
      {"", "note"},          {" \t", "note"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_note_type(c.stored), c.type) << "'" << c.stored << "'";
  }
}

TEST(NoteTypeTest, LineAndSummary) {
  // An empty description is treated like a missing one and leaves no dangling " - ". Line breaks
  // in a description are kept here, since this function does not cut or join text.
  EXPECT_EQ(render_note_line(note("memory", "Cache", "")), "[insight] Cache");
  EXPECT_EQ(render_note_line(note("flag", "Risk", "two\nlines")), "[flag] Risk - two\nlines");
  const std::vector<NoteSummary> notes{note("note", "a"), note("flag", "b"), note("flag", "c"),
                                       note("decision", "d")};
  EXPECT_EQ(note_type_summary(notes), "decision 1, flag 2, note 1");
  EXPECT_EQ(note_type_summary({}), "");
}

TEST(TextCutTest, ShortenTextCutsAtAWordToOneLine) {
  const std::string exact(160, 'x');
  // The flag tells whether anything was cut. Exactly 160 characters pass untouched; a longer text
  // with no space to cut at is cut hard at 160, and the mark is added on top of that limit.
  EXPECT_EQ(shorten_text(exact), std::pair(exact, false));
  EXPECT_EQ(shorten_text(std::string(200, 'y')),
            std::pair(std::string(160, 'y') + " \u2026", true));
  EXPECT_EQ(shorten_text("short\n  text "), std::pair(std::string("short text"), false));
  // The cut falls after "end," at the last space within 160 characters; the comma goes.
  const std::string words = std::string(150, 'a') + " end, " + std::string(20, 'b');
  EXPECT_EQ(shorten_text(words), std::pair(std::string(150, 'a') + " end \u2026", true));
  // A full stop before the cut stays, unlike the comma above.
  const std::string stop = std::string(150, 'a') + " end. " + std::string(20, 'b');
  EXPECT_EQ(shorten_text(stop).first, std::string(150, 'a') + " end. \u2026");
}

TEST(TextCutTest, CutToLineCountsCharacters) {
  // 110 characters but 112 bytes, so a limit counted in bytes would cut it.
  const std::string accented = std::string(108, 'a') + "\u00E9\u00E9";  // 110 characters
  EXPECT_EQ(cut_to_line(accented, 110), accented);
  // White space is collapsed before measuring: the eight spaces become one, which leaves 104
  // characters and nothing to cut.
  const std::string longer = std::string(100, 'a') + "        " + "bcd";  // 111 characters
  EXPECT_EQ(cut_to_line(longer, 110), std::string(100, 'a') + " bcd");
  // Here the mark counts towards the limit and follows the text directly. The space before "bc" is
  // dropped too, so the result has 109 characters.
  const std::string over = std::string(108, 'a') + " bc";  // 111 characters
  EXPECT_EQ(cut_to_line(over, 110), std::string(108, 'a') + "\u2026");
  EXPECT_EQ(cut_to_line("two\nlines\there", 110), "two lines here");
}

TEST(TextCutTest, PaddingFirstCharsAndHome) {
  // Width is counted in characters: the word has four, in five bytes, and gets two spaces. Text
  // that is already wider is returned whole, not cut.
  EXPECT_EQ(pad_to_width("caf\u00E9", 6), "caf\u00E9  ");
  EXPECT_EQ(pad_to_width("toolong", 3), "toolong");
  EXPECT_EQ(first_chars("\u00E9t\u00E9", 2), "\u00E9t");
  EXPECT_EQ(first_chars("ab", 0), "");

  ScopedEnv home("HOME", "/Users/ana");
  EXPECT_EQ(shorten_home("/Users/ana"), "~");
  EXPECT_EQ(shorten_home("/Users/ana/code/api"), "~/code/api");
  // The home folder must match up to a separator, or this would become "~bel".
  EXPECT_EQ(shorten_home("/Users/anabel"), "/Users/anabel");
  ScopedEnv unset("HOME", std::nullopt);
  EXPECT_EQ(shorten_home("/Users/ana/code"), "/Users/ana/code");
  // An empty HOME shortens nothing, rather than putting "~" before every absolute path.
  ScopedEnv empty("HOME", "");
  EXPECT_EQ(shorten_home("/Users/ana/code"), "/Users/ana/code");
}

TEST(TextCutTest, KeyCountsFollowTheOrderListAndKeepUnknownKeysInTheirOrder) {
  constexpr std::string_view order[] = {"active", "next", "completed", "archived"};
  std::vector<KeyCount> pairs{{"next", 1}, {"custom", 2}, {"active", 3}, {"paused", 1}};
  // Keys named in the order list come first, in its order. The others follow in the order they
  // had, custom before paused, and names in the list without a count add no entry.
  order_key_counts(pairs, order);
  EXPECT_EQ(pairs,
            (std::vector<KeyCount>{{"active", 3}, {"next", 1}, {"custom", 2}, {"paused", 1}}));
}

TEST(ListSectionTest, HeadingAndEmptySections) {
  EXPECT_EQ(render_notes_section("Notes", {}, {}, true), Lines{"Notes (0)"});
  const std::vector<ListSummary> lists{{"a", "Alpha", std::nullopt}, {"b", "Beta", "a"}};
  // The last argument decides whether lists without items are shown. Beta names Alpha as its
  // parent by id, hence the deeper indent.
  EXPECT_EQ(render_notes_section("Notes", {}, lists, true),
            (Lines{"Notes (0)", "- \u25B8 Alpha (0)", "  - \u25B8 Beta (0)"}));
  EXPECT_EQ(render_notes_section("Notes", {}, lists, false), Lines{"Notes (0)"});
}

TEST(ListSectionTest, ItemsSitInTheTreeOfTheirLists) {
  // Sub stands before its parent Top, so the tree cannot depend on parents coming first.
  const std::vector<ListSummary> lists{
      {"sub", "Sub", "top"}, {"top", "Top", std::nullopt}, {"orphan", "Orphan", "gone"}};
  const std::vector<NoteSummary> notes{note("note", "loose"), note("idea", "deep", "d", "sub"),
                                       note("note", "stray", std::nullopt, "unknown"),
                                       note("note", "lost", std::nullopt, "orphan")};
  // "stray" names no list and sits at the top; "lost" sits under a list whose parent is gone,
  // so it is counted but never printed.
  EXPECT_EQ(
      render_notes_section("Notes", notes, lists, false),
      (Lines{"Notes (4 - idea 1, note 3)", "- [note] loose", "- [note] stray", "- \u25B8 Top (1)",
             "  - \u25B8 Sub (1)", "    - [idea] deep - d", "- ... 1 more"}));
}

TEST(ListSectionTest, FortyItemLinesAtMostAndListsAfterTheLimitKeepTheirCounts) {
  std::vector<ListSummary> lists{{"first", "First", std::nullopt},
                                 {"second", "Second", std::nullopt}};
  std::vector<TaskSummary> tasks;
  for (int i = 0; i < 41; ++i) tasks.push_back(task("open", "in" + std::to_string(i), "first"));
  tasks.push_back(task("open", "later", "second"));
  const Lines lines = render_tasks_section("Tasks", tasks, lists, true);
  // Heading, First, its 40 printed tasks, Second and the closing line: 44 in all. The limit
  // applies to item lines, so Second still gets its heading. The 2 left over are in40 and later.
  ASSERT_EQ(lines.size(), 1u + 1u + 40u + 1u + 1u);
  EXPECT_EQ(lines[0], "Tasks (42 - open 42)");
  EXPECT_EQ(lines[1], "- \u25B8 First (41)");
  EXPECT_EQ(lines[41], "  - [open] in39");
  EXPECT_EQ(lines[42], "- \u25B8 Second (1)");
  EXPECT_EQ(lines[43], "- ... 2 more");

  std::vector<NoteSummary> loose;
  for (int i = 0; i < 41; ++i) loose.push_back(note("note", std::to_string(i)));
  const Lines few = render_notes_section("Notes", loose, {}, true);
  EXPECT_EQ(few.back(), "- ... 1 more");
  EXPECT_EQ(few.size(), 42u);
}

TEST(TaskLineTest, StatusSummaryAndLines) {
  const std::vector<TaskSummary> tasks{task("open", "a"), task("", "b"), task("completed", "c"),
                                       task("urgent", "d"), task("blocked", "e")};
  // A blank status counts as open, so a and b make open 2. The order does not follow the input,
  // where urgent comes fourth.
  EXPECT_EQ(task_status_summary(tasks), "urgent 1, open 2, completed 1, blocked 1");
  TaskSummary described = task("in_progress", "Fix");
  described.description = "now";
  EXPECT_EQ(render_task_line(described), "[in_progress] Fix - now");
  EXPECT_EQ(render_task_line(task("", "Blank")), "[open] Blank");
}

TEST(TaskLineTest, DoneDatesFollowTheirStoredForm) {
  // The sign in a POSIX zone is reversed: JST-9 is nine hours ahead of UTC. The stored text keeps
  // the date it is written with, while the seconds are converted to local time, where 23:30 on the
  // 4th is already 08:30 on the 5th.
  ScopedEnv tz("TZ", "JST-9");
  const StoredTime evening_text = std::string("2024-03-04T23:30:00+00:00");
  const StoredTime evening_seconds = std::int64_t{1709595000};  // the same instant
  EXPECT_EQ(done_suffix(task("completed", "a", std::nullopt, evening_text)), " (done 2024-03-04)");
  EXPECT_EQ(done_suffix(task("completed", "a", std::nullopt, evening_seconds)),
            " (done 2024-03-05)");
  EXPECT_EQ(done_suffix(task("completed", "a", std::nullopt, StoredTime(std::string("2024")))),
            " (done 2024)");
  EXPECT_EQ(done_suffix(task("completed", "a", std::nullopt, StoredTime(std::string()))), "");
  EXPECT_EQ(done_suffix(task("completed")), "");
  // The status is compared with its case, so a capital C gives no date. The next case is a number
  // of seconds far beyond any calendar date, which gives no suffix rather than a wrong one.
  EXPECT_EQ(done_suffix(task("Completed", "a", std::nullopt, evening_text)), "");
  EXPECT_EQ(done_suffix(task("completed", "a", std::nullopt,
                             StoredTime(std::int64_t{9'000'000'000'000'000'000}))),
            "");
  ScopedEnv utc("TZ", "UTC0");
  EXPECT_EQ(done_suffix(task("completed", "a", std::nullopt, evening_seconds)),
            " (done 2024-03-04)");
  EXPECT_EQ(
      done_suffix(task("completed", "a", std::nullopt, StoredTime(std::int64_t{-62198755200}))),
      " (done -0001-01-01)");
}

TEST(TaskFilterTest, StatusAndEveryWordOfTheSearch) {
  const std::vector<ListSummary> lists{{"l", "Crash reports", std::nullopt}};
  TaskSummary by_description = task("open", "Login page");
  by_description.description = "it crashes";
  TaskSummary by_list = task("open", "Login form", "l");
  TaskSummary neither = task("open", "Login button");
  TaskSummary blank = task("", "Blank status");
  const std::vector<TaskSummary> all{by_description, by_list, neither, blank};

  // Each call filters a fresh copy, because retain_tasks_matching removes tasks from the vector it
  // is given.
  auto kept = [&](std::optional<std::string> status, std::optional<std::string> search) {
    std::vector<TaskSummary> tasks = all;
    retain_tasks_matching(tasks, lists, status, search);
    std::vector<std::string> titles;
    for (const auto& t : tasks) titles.push_back(t.title);
    return titles;
  };
  // Every word must be found, ignoring case, but the words may be in different fields and inside
  // longer words. "crash" is found in the description of Login page and in the list name of Login
  // form; Login button has only "login".
  EXPECT_EQ(kept(std::nullopt, "LOGIN CRASH"),
            (std::vector<std::string>{"Login page", "Login form"}));
  EXPECT_EQ(kept(std::nullopt, "   ").size(), 4u);
  EXPECT_EQ(kept(std::nullopt, "").size(), 4u);
  // The blank status passes as open, so all four stay. A search of nothing but spaces likewise
  // filters nothing.
  EXPECT_EQ(kept("open", std::nullopt).size(), 4u);
  EXPECT_EQ(kept("urgent", std::nullopt).size(), 0u);
  EXPECT_EQ(kept("open", "blank"), (std::vector<std::string>{"Blank status"}));
}

TEST(SearchWordsTest, WordsAreLowerCasedWithoutStopWordsOrRepeats) {
  // "The", "in" and "and" go, and the second auth is a repeat. Hyphens, slashes and dots inside a
  // word hold it together, so contexts/auth is a word of its own beside auth; commas and "!"
  // separate words.
  EXPECT_EQ(search_words("The login-flow, in contexts/auth and AUTH auth"),
            (std::vector<std::string>{"login-flow", "contexts/auth", "auth"}));
  EXPECT_EQ(search_words("the of"), std::vector<std::string>{});
  EXPECT_EQ(search_words("\u00C9T\u00C9 v2.1 caf\u00E9!x"),
            (std::vector<std::string>{"\u00E9t\u00E9", "v2.1", "caf\u00E9", "x"}));
}

}  // namespace
}  // namespace tamsork::cli::read
