// The database searches: notebook-scope tasks across every notebook (ranking, the window for
// completed tasks, wildcards, the hit's JSON) and the contexts of one notebook by words
// (matching, order, paging, exclusions).

#include "tamsork_db/search_operations.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/time.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::StatementCounter;
using Strings = std::vector<std::string>;

// A fixed clock is handed to most task searches, so the completion window and the ages below don't
// depend on when the tests run.
constexpr std::int64_t kNow = 1'700'000'000;
// Seven days of 86,400 seconds.
constexpr std::int64_t kWeek = 604800;

// Rows are written positionally, so the order of the fields is part of every call. Swapping two of
// the same type would still compile and silently store values in the wrong columns. A bare {} in
// an optional position means NULL.
struct TaskRow {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::string status = "open";
  std::optional<std::int64_t> completed_at = std::nullopt;
  std::int64_t updated_at = kNow;
  std::string project_id = "nb1";
};

// Here the fourth position is retro and status comes fifth, unlike TaskRow, where status is
// fourth.
struct ContextRow {
  std::string id;
  std::string name;
  std::optional<std::string> description = std::nullopt;
  std::optional<std::string> retro = std::nullopt;
  std::string status = "active";
  std::int64_t updated_at = kNow;
  std::string project_id = "nb1";
};

// Google Test builds a new fixture object for each test, so rows added in one test don't reach
// another. The helpers insert straight into the tables and return ids in the order the search gave
// them, so expectations can compare order as well as content.
class SearchDb : public ::testing::Test {
 protected:
  // These are the two notebooks that the rows' project_id values refer to. Nearly every row takes
  // the default "nb1"; "nb2" serves to show what crosses notebooks and what doesn't.
  SearchDb() {
    ws_.add_notebook("nb1", "/work/alpha");
    ws_.add_notebook("nb2", "/work/beta");
  }

  // There are eight columns and seven bound values: created_at is fixed at 1, so recency in these
  // tests can come from updated_at alone. The bound values follow the column list, which puts
  // project_id second, not the order of TaskRow.
  void add_task(const TaskRow& task) {
    db().prepare(
            "INSERT INTO project_tasks (id, project_id, title, description, status, completed_at,"
            " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?)")
        .bind_all(task.id, task.project_id, task.title, task.description, task.status,
                  task.completed_at, task.updated_at)
        .run();
  }

  void add_context(const ContextRow& context) {
    db().prepare(
            "INSERT INTO session_contexts (id, project_id, name, description, retro, status,"
            " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?)")
        .bind_all(context.id, context.project_id, context.name, context.description, context.retro,
                  context.status, context.updated_at)
        .run();
  }

  Strings task_ids(std::string_view query) {
    Strings ids;
    for (const TaskSearchHit& hit : search_tasks(db(), query, kNow)) ids.push_back(hit.id);
    return ids;
  }

  // Leaving out the limit passes no value, which the search turns into its default page of 20.
  ContextSearchPage contexts(std::string query, std::optional<std::uint64_t> limit = std::nullopt,
                             Strings exclude = {}, std::string project = "nb1") {
    return search_contexts(db(), {std::move(project), std::move(query), std::move(exclude), limit});
  }

  Strings context_ids(std::string query, Strings exclude = {}) {
    Strings ids;
    // The loop runs over a data member of a temporary page, which keeps the whole page alive until
    // the loop ends. A member function returning a reference would not do so before C++23.
    for (const ContextSearchHit& hit :
         contexts(std::move(query), std::nullopt, std::move(exclude)).contexts) {
      ids.push_back(hit.id);
    }
    return ids;
  }

  Connection& db() { return ws_.db(); }

  testing::WorkspaceDb ws_;
};

// Tasks -------------------------------------------------------------------------------------

TEST_F(SearchDb, TasksRankExactTitleThenTitleThenDescriptionThenRecency) {
  // Recency alone would put these in nearly the opposite order: the exact title is the oldest
  // match and still comes first, and the newest row comes last because it matches in its
  // description. Time decides just between the two partial titles, 10 and 50 seconds old.
  add_task({"desc-only", "Other work", "we must deploy soon", "open", {}, kNow});
  add_task({"title-old", "Deploy the server", {}, "open", {}, kNow - 50});
  add_task({"title-new", "Redeploy", {}, "open", {}, kNow - 10});
  add_task({"exact", "deploy", {}, "urgent", {}, kNow - 100});
  add_task({"unrelated", "Write docs", "nothing here"});

  // The outer spaces and the tab are trimmed and case is ignored. "Redeploy" counts as a title
  // match because the text may start inside a word.
  EXPECT_EQ(task_ids("  DEPLOY\t"), (Strings{"exact", "title-new", "title-old", "desc-only"}));
  // Inner white space is part of the text.
  EXPECT_EQ(task_ids("deploy  the"), Strings{});
  EXPECT_EQ(task_ids("deploy the"), Strings{"title-old"});
}

TEST_F(SearchDb, CompletedTasksOnlyWithinTheLastWeek) {
  struct Case {
    const char* id;
    const char* status;
    std::optional<std::int64_t> completed_at;
    std::int64_t updated_at;
    bool found;
  };
  // The cutoff is 1,700,000,000 - 604,800 = 1,699,395,200 and is itself inside the window; one
  // second earlier is outside. The window applies to the status "completed": a completed task
  // without a time is left out, while one in progress is found despite its old completion time.
  const Case cases[] = {
      {"completed-at-cutoff", "completed", kNow - kWeek, kNow - 1, true},
      {"completed-before-cutoff", "completed", kNow - kWeek - 1, kNow - 2, false},
      {"completed-without-time", "completed", std::nullopt, kNow - 3, false},
      {"completed-today", "completed", kNow - 60, kNow - 4, true},
      {"open-ancient", "open", std::nullopt, 5, true},
      {"in-progress-with-old-completion", "in_progress", 10, 4, true},
  };
  Strings expected;
  for (const Case& c : cases) {
    add_task({c.id, std::string("Report ") + c.id, {}, c.status, c.completed_at, c.updated_at});
    // updated_at falls from row to row, so the order of insertion is also the expected order of
    // the hits. A new case must keep that up.
    if (c.found) expected.push_back(c.id);
  }
  EXPECT_EQ(task_ids("report"), expected);
}

TEST_F(SearchDb, TaskQueryPercentAndUnderscoreAreWildcards) {
  add_task({"fifty", "Sell 50 apples", {}, "open", {}, kNow - 1});
  add_task({"abc", "abc", {}, "open", {}, kNow - 2});
  add_task({"a-c", "a-c in description", "nothing", "open", {}, kNow - 3});
  add_task({"other", "xyz", {}, "open", {}, kNow - 4});

  // The query goes into the pattern unescaped: "50%" finds "Sell 50 apples", "a_c" finds both
  // "abc" and "a-c", and "%" finds every task. The context search further down treats the same
  // characters literally.
  const struct {
    const char* query;
    Strings ids;
  } cases[] = {
      {"50%", {"fifty"}},
      {"a_c", {"abc", "a-c"}},
      {"%", {"fifty", "abc", "a-c", "other"}},
  };
  for (const auto& c : cases) EXPECT_EQ(task_ids(c.query), c.ids) << c.query;
}

TEST_F(SearchDb, BlankTaskQueryListsRecentTasksEmptyTitlesFirst) {
  for (int i = 0; i < 104; ++i) {
    add_task({"t" + std::to_string(i), "Task " + std::to_string(i), {}, "open", {}, kNow - i});
  }
  // With a blank query an empty title is an exact match, so this task leads although its time is
  // by far the oldest.
  add_task({"untitled", "", {}, "open", {}, 1});

  // The ideographic space U+3000 is trimmed like an ordinary one, which leaves an empty query that
  // matches all 105 tasks.
  const Strings ids = task_ids(" \u3000 ");
  // Of the 105 matches 100 are returned: "untitled" and t0 to t98. The oldest five, t99 to t103,
  // are cut off.
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.front(), "untitled");
  EXPECT_EQ(ids[1], "t0");
  EXPECT_EQ(ids.back(), "t98");
}

TEST_F(SearchDb, TaskHitsCarryTheirNotebookAndNullDescription) {
  add_task({"a", "Plan launch", std::nullopt, "open", {}, kNow, "nb1"});
  add_task({"b", "Launch party", "cake", "urgent", {}, kNow - 1, "nb2"});

  // Neither title equals the query, so both hits rank alike and the newer one comes first,
  // whichever notebook it is in.
  const std::vector<TaskSearchHit> hits = search_tasks(db(), "launch", kNow);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0],
            (TaskSearchHit{"a", "Plan launch", std::nullopt, "open", "nb1", "/work/alpha"}));
  EXPECT_EQ(hits[1], (TaskSearchHit{"b", "Launch party", "cake", "urgent", "nb2", "/work/beta"}));

  // Comparing the dumped text pins the order of the keys too, and shows that a missing description
  // is written as null instead of being left out.
  EXPECT_EQ(task_search_hit_json(hits[0]).dump(),
            R"({"id":"a","title":"Plan launch","description":null,"status":"open",)"
            R"("project_name":"nb1","project_path":"/work/alpha"})");
}

TEST_F(SearchDb, TaskSearchAtTheCurrentTimeKeepsTodaysCompletions) {
  // The search below is given no time and uses the current one. The margins of a minute and two
  // weeks are wide enough that the seconds passing between this call and the search can't change
  // the result.
  const std::int64_t now = time::now_unix_seconds();
  add_task({"done", "Ship it", {}, "completed", now - 60, now});
  // Both rows have the same updated_at, so completed_at alone decides which is found.
  add_task({"old", "Ship that", {}, "completed", now - 2 * kWeek, now});
  const std::vector<TaskSearchHit> hits = search_tasks(db(), "ship");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, "done");
}

// Contexts ----------------------------------------------------------------------------------

TEST(ContextSearchWords, SplitAtWhiteSpaceAndLowerCase) {
  // No-break, em and ideographic spaces separate words just as ASCII white space does, and runs of
  // them yield no empty words. Lower-casing here goes beyond ASCII, turning "ÄRGER" into "ärger".
  // Wildcard characters and the backslash pass through unchanged.
  const struct {
    const char* query;
    Strings words;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"Auth  Plan", {"auth", "plan"}},
      {"\u00a0ÄRGER\u3000x\u2003", {"ärger", "x"}},
      {"50%_\\", {"50%_\\"}},
  };
  for (const auto& c : cases) EXPECT_EQ(context_search_words(c.query), c.words) << c.query;
}

TEST(ContextSearchLimit, DefaultAndCap) {
  const struct {
    std::optional<std::uint64_t> limit;
    std::uint32_t effective;
  } cases[] = {{std::nullopt, 20}, {0, 0}, {7, 7}, {100, 100}, {150, 100}, {4294967295u, 100}};
  // Zero is a real limit and stays 0, distinct from no limit, which becomes 20. Anything above 100
  // is cut to 100. The 999 merely labels the case without a limit in a failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(effective_context_search_limit(c.limit), c.effective) << c.limit.value_or(999);
  }
}

TEST_F(SearchDb, ContextWordsMatchAnywhereButNotAcrossFields) {
  add_context({"auth", "Auth", "the plan for login", {}, "active", kNow});
  add_context({"retro", "Misc", {}, "Auth plan went fine", "active", kNow - 1});
  add_context({"split", "ab", "cd", {}, "active", kNow - 2});
  add_context({"elsewhere", "Auth plan", {}, {}, "active", kNow, "nb2"});

  // Every word must occur, but not in the same field: the first context has "auth" in its name and
  // "plan" in its description. The second matches through its retro text, and the one in nb2 is
  // not searched.
  EXPECT_EQ(context_ids("plan AUTH"), (Strings{"auth", "retro"}));
  // "bc" would be found if the name "ab" and the description "cd" were joined before matching.
  EXPECT_EQ(context_ids("bc"), Strings{});
  EXPECT_EQ(context_ids("b"), Strings{"split"});
}

TEST_F(SearchDb, ContextWordsMatchLikeCharactersLiterally) {
  // The rows come in pairs: one holds the special character, the other would match if that
  // character worked as a wildcard or an escape. "100%" must not find "100 done", "a_b" must not
  // find "axb", and "c\d" must not find "cd".
  add_context({"percent", "100% done", {}, {}, "active", kNow - 1});
  add_context({"plain", "100 done", {}, {}, "active", kNow - 2});
  add_context({"underscore", "a_b", {}, {}, "active", kNow - 3});
  add_context({"letter", "axb", {}, {}, "active", kNow - 4});
  add_context({"backslash", "c\\d", {}, {}, "active", kNow - 5});
  add_context({"no-backslash", "cd", {}, {}, "active", kNow - 6});

  const struct {
    const char* query;
    Strings ids;
  } cases[] = {
      {"100%", {"percent"}},
      {"a_b", {"underscore"}},
      {"c\\d", {"backslash"}},
      {"100", {"percent", "plain"}},
  };
  for (const auto& c : cases) EXPECT_EQ(context_ids(c.query), c.ids) << c.query;
}

TEST_F(SearchDb, ContextOrderStatusThenNamePrefixThenRecencyThenName) {
  // The rows are inserted out of order so that each sort key has to do its work. Status comes
  // first: active, next, completed, archived, so even a name starting with the query can't lift an
  // archived context.
  add_context({"archived-prefix", "Auth plan archive", {}, {}, "archived", kNow});
  add_context({"completed", "auth plan done", {}, {}, "completed", kNow});
  add_context({"next", "Plan for auth", {}, {}, "next", kNow});
  add_context({"active-other", "Plan for auth", {}, {}, "active", kNow + 5});
  add_context({"active-prefix", "Auth planning", {}, {}, "active", kNow - 100});
  add_context({"active-same-time-b", "b plan auth", {}, {}, "active", kNow});
  add_context({"active-same-time-a", "A plan auth", {}, {}, "active", kNow});

  // Among the active ones "Auth planning" leads despite being 100 seconds old, because its name
  // starts with the trimmed query. "active-other" follows as the newest, and the two with equal
  // times fall back to name order.
  EXPECT_EQ(context_ids(" auth plan "),
            (Strings{"active-prefix", "active-other", "active-same-time-a", "active-same-time-b",
                     "next", "completed", "archived-prefix"}));
}

TEST_F(SearchDb, ContextPagesAndHasMore) {
  // There are 101 matches, one more than the largest page, so even a full page of 100 has to
  // report that more exist.
  for (int i = 0; i < 101; ++i) {
    add_context(
        {"c" + std::to_string(i), "Topic " + std::to_string(i), {}, {}, "active", kNow - i});
  }
  // Limits of 150 and 101 both shrink to 100. With limit 0 has_more is false although matches
  // exist, so a caller can't use it to probe for results.
  const struct {
    std::optional<std::uint64_t> limit;
    std::size_t size;
    bool has_more;
  } cases[] = {
      {std::nullopt, 20, true}, {150, 100, true}, {101, 100, true}, {1, 1, true}, {0, 0, false},
  };
  for (const auto& c : cases) {
    const ContextSearchPage page = contexts("topic", c.limit);
    EXPECT_EQ(page.contexts.size(), c.size) << c.limit.value_or(999);
    EXPECT_EQ(page.has_more, c.has_more) << c.limit.value_or(999);
    // The case with limit 0 returns an empty page, and front() on an empty vector is undefined.
    if (!page.contexts.empty()) {
      EXPECT_EQ(page.contexts.front().id, "c0");
    }
  }
  // Exactly as many matches as the page holds, and one more.
  EXPECT_FALSE(contexts("topic 10", 2).has_more);  // "Topic 10" and "Topic 100"
  // "1" is in 1, 10 to 19, 21, 31, … 91 and 100: 20 names.
  EXPECT_TRUE(contexts("topic 1", 19).has_more);
  EXPECT_EQ(contexts("topic 1", 20).contexts.size(), 20u);
  EXPECT_FALSE(contexts("topic 1", 20).has_more);
}

TEST_F(SearchDb, ContextSearchWithNothingToFindReadsNothing) {
  add_context({"c", "Anything"});
  for (const auto& [query, limit] :
       std::vector<std::pair<std::string, std::uint64_t>>{{"   ", 20}, {"", 20}, {"anything", 0}}) {
    // The counter starts after the insert above, so that statement isn't in the count. A new one
    // for each case keeps the counts apart.
    StatementCounter counter(db());
    const ContextSearchPage page = contexts(query, limit, {}, "no-such-notebook");
    EXPECT_TRUE(page.contexts.empty());
    EXPECT_FALSE(page.has_more);
    // The empty result alone would prove little, since the notebook doesn't exist. A count of zero
    // shows that the search returned before running a statement.
    EXPECT_EQ(counter.count(), 0) << "'" << query << "' limit " << limit;
  }
}

TEST_F(SearchDb, ContextExclusionsLeaveContextsOut) {
  add_context({"a", "Design A", {}, {}, "active", kNow - 1});
  add_context({"b", "Design B", {}, {}, "active", kNow - 2});
  add_context({"c", "Design C", {}, {}, "active", kNow - 3});

  EXPECT_EQ(context_ids("design", {"b"}), (Strings{"a", "c"}));
  // An id that matches no context is harmless in the list and doesn't stop the others from being
  // excluded.
  EXPECT_EQ(context_ids("design", {"unknown", "a", "c"}), Strings{"b"});
  EXPECT_EQ(contexts("design", std::nullopt, {}, "nb2").contexts.size(), 0u);
}

TEST_F(SearchDb, ContextExclusionsPastTheParameterLimit) {
  add_context({"a", "Design A", {}, {}, "active", kNow - 1});
  add_context({"b", "Design B", {}, {}, "active", kNow - 2});
  add_context({"c", "Design C", {}, {}, "active", kNow - 3});
  // The limit is set on this connection alone and lowered to 8, so a short list is enough to
  // exceed what one statement may bind.
  sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 8);

  Strings exclude;
  for (int i = 0; i < 20; ++i) exclude.push_back("other-" + std::to_string(i));
  // The two ids that matter go last, at positions 21 and 22. If the list were cut at the limit,
  // "a" and "c" would come back in the result.
  exclude.push_back("a");
  exclude.push_back("c");
  EXPECT_EQ(context_ids("design", exclude), Strings{"b"});
  // Just under the limit the exclusions are still separate parameters.
  EXPECT_EQ(context_ids("design", {"x1", "x2", "x3", "c"}), (Strings{"a", "b"}));
}

TEST_F(SearchDb, ContextWordsFoldOnlyAsciiInTheDatabase) {
  add_context({"lower", "das ärger", {}, {}, "active", kNow - 1});
  add_context({"upper", "DAS ÄRGER", {}, {}, "active", kNow - 2});
  // The query is lowered to "ärger" before it reaches the database, where case is ignored for
  // ASCII letters only. The stored "Ä" therefore doesn't match, and "DAS ÄRGER" is missed even by
  // a query that begins with the same capital.
  EXPECT_EQ(context_ids("Ärger"), Strings{"lower"});
  EXPECT_EQ(context_ids("das"), (Strings{"lower", "upper"}));
}

TEST_F(SearchDb, ContextPageJson) {
  const ContextSearchPage page{{{"1", "One", "active"}, {"2", "Two", "archived"}}, true};
  // The flag is spelled hasMore in the JSON, unlike the C++ field, and the dumped text also fixes
  // the order of the keys.
  EXPECT_EQ(context_search_page_json(page).dump(),
            R"({"contexts":[{"id":"1","name":"One","status":"active"},)"
            R"({"id":"2","name":"Two","status":"archived"}],"hasMore":true})");
  // A default page gives an empty array, not null, and false for the flag, so a reader of the JSON
  // finds both keys either way.
  EXPECT_EQ(context_search_page_json({}).dump(), R"({"contexts":[],"hasMore":false})");
}

}  // namespace
}  // namespace tamsork_db
