// The commands of a context's status, tab, deletion and view state, called as the page calls
// them: arguments by key, the answer's JSON, and each command's own error text.

#include <gtest/gtest.h>

#include <string>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

using testing::DbCommandHarness;

// Written with the leading :: because testing alone finds this project's own namespace of that
// name first, where DbCommandHarness lives. gtest builds a new fixture for each test, so each
// starts with its own harness and the notebook p1 without contexts.
class ContextStateCommandsTest : public ::testing::Test {
 protected:
  ContextStateCommandsTest() { h_.add_notebook("p1", h_.dir() / "atlas"); }

  // Adds a context to p1 by plain SQL, which lets a test start in a state such as completed
  // without calling the commands under test. No tab is bound as NULL. Both stamps are 100, so a
  // row still reading 100 was not stamped since.
  void add_context(const std::string& id, const std::string& status, std::optional<int> tab,
                   bool welcome = false) {
    h_.with_db([&](tamsork_db::Connection& c) {
      c.prepare(
           "INSERT INTO session_contexts (id, project_id, name, status, tab_order, is_welcome, "
           "created_at, updated_at) VALUES (?, 'p1', ?, ?, ?, ?, 100, 100)")
          .bind_all(id, "Context " + id, status, tab, welcome ? 1 : 0)
          .run();
    });
  }

  // Gives a row as text, columns joined by "|" and a null column as NULL, which is why the tests
  // expect strings such as "1|100".
  std::string sql(const std::string& text) {
    return h_.with_db(
        [&](tamsork_db::Connection& c) { return tamsork_db::testing::scalar(c, text); });
  }

  DbCommandHarness h_;
};

// The tab numbers depend on both contexts and on the order of the calls: a leaves the active tabs
// for Next first, and b is then completed, shown and reopened.
TEST_F(ContextStateCommandsTest, StatusCommandsAnswerWithTheRebuiltContext) {
  add_context("a", "active", 0);
  add_context("b", "active", 1);

  Json next = h_.ok("db_set_context_next", {{"contextId", "a"}, {"next", true}});
  EXPECT_EQ(next["id"], "a");
  EXPECT_EQ(next["status"], "next");
  EXPECT_EQ(next["tabOrder"], 0);
  EXPECT_EQ(next["notes"], Json::array());
  EXPECT_EQ(next["linkedPaths"], Json::array());

  Json completed = h_.ok("db_set_context_completed",
                         {{"contextId", "b"}, {"completed", true}, {"retro", "good run"}});
  EXPECT_EQ(completed["status"], "completed");
  EXPECT_EQ(completed["retro"], "good run");
  EXPECT_EQ(completed["tabOrder"], nullptr);
  EXPECT_EQ(completed["completedAt"], completed["updatedAt"]);

  // Shown after every tab of the notebook, then reopened into the last active slot.
  EXPECT_EQ(
      h_.ok("db_set_context_tab_visible", {{"contextId", "b"}, {"visible", true}})["tabOrder"], 1);
  // a is in Next with tab 0, so b, shown while completed, went after it to 1. On reopening only
  // active contexts count, and with none left b gets 0.
  Json reopened = h_.ok("db_set_context_completed",
                        {{"contextId", "b"}, {"completed", false}, {"retro", nullptr}});
  EXPECT_EQ(reopened["status"], "active");
  EXPECT_EQ(reopened["completedAt"], nullptr);
  // A null retro on reopening keeps the old text, while a null retro on completing clears it.
  EXPECT_EQ(reopened["retro"], "good run");
  EXPECT_EQ(reopened["tabOrder"], 0);

  Json archived = h_.ok("db_set_context_archived", {{"contextId", "a"}, {"archived", true}});
  EXPECT_EQ(archived["status"], "archived");
  EXPECT_EQ(archived["tabOrder"], nullptr);
}

TEST_F(ContextStateCommandsTest, CompletingWithoutARetroClearsIt) {
  add_context("a", "active", 0);
  h_.ok("db_set_context_completed", {{"contextId", "a"}, {"completed", true}, {"retro", "x"}});
  // A key left out and a key sent as null mean the same. Both calls complete a context that is
  // already completed, which is accepted.
  for (const Json& args : {Json{{"contextId", "a"}, {"completed", true}},
                           Json{{"contextId", "a"}, {"completed", true}, {"retro", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(h_.ok("db_set_context_completed", args)["retro"], nullptr);
    EXPECT_EQ(sql("SELECT retro FROM session_contexts WHERE id = 'a'"), "NULL");
  }
}

TEST_F(ContextStateCommandsTest, WelcomeIsMarkedWithANullAnswerAndNeverMovesToNext) {
  add_context("w", "active", 0);
  EXPECT_EQ(h_.ok("db_mark_context_as_welcome", {{"contextId", "w"}}), nullptr);
  // The flag is set and the stamp stays 100: marking a context as welcome does not count as a
  // change to it.
  EXPECT_EQ(sql("SELECT is_welcome, updated_at FROM session_contexts WHERE id = 'w'"), "1|100");
  EXPECT_EQ(h_.error("db_set_context_next", {{"contextId", "w"}, {"next", true}}),
            "Failed to set context next state: Custom Error: The Welcome context can't move to "
            "Next");
  EXPECT_EQ(h_.ok("db_set_context_archived", {{"contextId", "w"}, {"archived", true}})["isWelcome"],
            true);
}

// The texts are compared whole, prefix included, because two commands hitting the same missing
// context differ just in that prefix.
TEST_F(ContextStateCommandsTest, EachCommandPrefixesItsErrors) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"db_set_context_next",
       {{"contextId", "nope"}, {"next", false}},
       "Failed to set context next state: RecordNotFound Error: Context not found: nope"},
      {"db_set_context_archived",
       {{"contextId", "nope"}, {"archived", true}},
       "Failed to set context archived state: RecordNotFound Error: Context not found: nope"},
      {"db_set_context_completed",
       {{"contextId", "nope"}, {"completed", true}},
       "Failed to set context completed state: RecordNotFound Error: Context not found: nope"},
      {"db_mark_context_as_welcome",
       {{"contextId", "nope"}},
       "Failed to mark context as welcome: RecordNotFound Error: Context not found: nope"},
      {"db_set_context_tab_visible",
       {{"contextId", "nope"}, {"visible", true}},
       "Failed to set context tab visibility: RecordNotFound Error: Context not found: nope"},
      {"db_update_context_view_state",
       {{"contextId", "nope"}},
       "Failed to update context view state: RecordNotFound Error: Context not found: nope"},
      {"db_set_context_next",
       {{"contextId", "done"}, {"next", true}},
       "Failed to set context next state: Custom Error: Reopen a completed context before "
       "moving it to Next"},
      {"db_set_project_context_view",
       {{"projectId", "p1"}, {"view", "Active"}},
       "Failed to save the notebook's view: Custom Error: Unknown context view: Active"},
      {"db_set_project_context_view",
       {{"projectId", "p9"}, {"view", "next"}},
       "Failed to save the notebook's view: RecordNotFound Error: Notebook not found: p9"},
      // The status used names the command's action, given or defaulted.
      {"db_reorder_active_context_tabs",
       {{"projectId", "p1"}, {"orderedContextIds", {"done"}}},
       "Failed to reorder active context tabs: Custom Error: Reorder list contains invalid or "
       "non-active contexts"},
      {"db_reorder_active_context_tabs",
       {{"projectId", "p1"}, {"orderedContextIds", {"done"}}, {"status", "completed"}},
       "Failed to reorder completed context tabs: Custom Error: Contexts in 'completed' have no "
       "tab order"},
      {"db_reorder_active_context_tabs",
       {{"projectId", "p1"}, {"orderedContextIds", Json::array()}, {"status", ""}},
       "Failed to reorder  context tabs: Custom Error: Contexts in '' have no tab order"},
      // Arguments are checked before the body runs.
      {"db_set_context_next",
       {{"contextId", "done"}},
       "invalid args `next` for command `db_set_context_next`: command db_set_context_next "
       "missing required key next"},
  };
  // Added before the loop, as several cases need a context that exists but is completed; with no
  // tab, it also fits no tab reorder.
  add_context("done", "completed", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    EXPECT_EQ(h_.error(c.command, c.args), c.error);
  }
  // done is the one row in the table, so this shows that no case changed its status, tab or stamp.
  EXPECT_EQ(sql("SELECT status, tab_order, updated_at FROM session_contexts"),
            "completed|NULL|100");
}

// Active and next contexts have their own tab counts, so 0 and 1 occur once in either status and
// the two reorders do not disturb each other.
TEST_F(ContextStateCommandsTest, ReorderDefaultsToActiveAndTakesNextWhenAsked) {
  add_context("a", "active", 0);
  add_context("b", "active", 1);
  add_context("n1", "next", 0);
  add_context("n2", "next", 1);
  // A null status counts as left out and means active.
  EXPECT_EQ(h_.ok("db_reorder_active_context_tabs",
                  {{"projectId", "p1"}, {"orderedContextIds", {"b", "a"}}, {"status", nullptr}}),
            nullptr);
  EXPECT_EQ(h_.ok("db_reorder_active_context_tabs",
                  {{"projectId", "p1"}, {"orderedContextIds", {"n2", "n1"}}, {"status", "next"}}),
            nullptr);
  // Tabs follow the place in the given array: b, a become 0, 1 and n2, n1 become 0, 1.
  EXPECT_EQ(h_.with_db([](tamsork_db::Connection& c) {
    return tamsork_db::testing::query(c, "SELECT id, tab_order FROM session_contexts ORDER BY id");
  }),
            (tamsork_db::testing::Rows{"a|1", "b|0", "n1|1", "n2|0"}));
}

TEST_F(ContextStateCommandsTest, DeleteAnswersNullAndTakesTheContextsRows) {
  add_context("a", "active", 0);
  h_.with_db([](tamsork_db::Connection& c) {
    c.execute(
        "INSERT INTO session_context_notes (id, context_id, title, created_at, updated_at) "
        "VALUES ('n', 'a', 'N', 1, 1)");
  });
  EXPECT_EQ(h_.ok("db_delete_context", {{"contextId", "a"}}), nullptr);
  // The sum is 0 only if both tables are empty, so the note went with its context.
  EXPECT_EQ(sql("SELECT (SELECT COUNT(*) FROM session_contexts) + "
                "(SELECT COUNT(*) FROM session_context_notes)"),
            "0");
  // Deleting it again finds nothing and still answers null.
  EXPECT_EQ(h_.ok("db_delete_context", {{"contextId", "a"}}), nullptr);
}

TEST_F(ContextStateCommandsTest, ViewStateFlagsAndPaths) {
  add_context("a", "active", 0);
  // An absolute path inside the notebook's .tamsork folder. The test never creates the file, so it
  // need not exist; the path is stored relative to that folder, as docs/plan.md.
  const std::string inside = (h_.dir() / "atlas" / ".tamsork" / "docs" / "plan.md").string();
  Json set = h_.ok("db_update_context_view_state",
                   {{"contextId", "a"}, {"view", "board"}, {"lastOpenDocPath", inside}});
  EXPECT_EQ(set["view"], "board");
  EXPECT_EQ(set["lastOpenDocPath"], "docs/plan.md");
  EXPECT_EQ(sql("SELECT view, last_open_doc_path FROM session_contexts"), "board|docs/plan.md");

  // A clear flag wins over a value; a false flag without a value keeps the column.
  Json cleared = h_.ok(
      "db_update_context_view_state",
      {{"contextId", "a"}, {"view", "list"}, {"clearView", true}, {"clearLastOpenDocPath", false}});
  EXPECT_EQ(cleared["view"], nullptr);
  EXPECT_EQ(cleared["lastOpenDocPath"], "docs/plan.md");

  // A null flag is accepted, whereas the string "yes" further down is refused and not read as
  // true.
  Json touched =
      h_.ok("db_update_context_view_state",
            {{"contextId", "a"}, {"clearView", nullptr}, {"clearLastOpenDocPath", true}});
  EXPECT_EQ(touched["lastOpenDocPath"], nullptr);
  // The context was inserted with stamp 100, so a larger value shows that this command stamps it.
  EXPECT_GT(touched["updatedAt"].get<std::int64_t>(), 100);

  EXPECT_EQ(h_.error("db_update_context_view_state", {{"contextId", "a"}, {"clearView", "yes"}}),
            "invalid args `clearView` for command `db_update_context_view_state`: invalid type: "
            "string \"yes\", expected a boolean");
}

TEST_F(ContextStateCommandsTest, NotebookViewRoundTrip) {
  EXPECT_EQ(h_.ok("db_get_project_context_view", {{"projectId", "p1"}}), nullptr);
  // The spaces around the view are cut before it is read back. An unknown view such as "Active" is
  // refused instead.
  EXPECT_EQ(h_.ok("db_set_project_context_view", {{"projectId", "p1"}, {"view", " group:g1 "}}),
            nullptr);
  EXPECT_EQ(h_.ok("db_get_project_context_view", {{"projectId", "p1"}}), "group:g1");
  // Left out, the view is cleared and the notebook reads as new. Saving for an unknown notebook
  // fails, while reading one gives null.
  EXPECT_EQ(h_.ok("db_set_project_context_view", {{"projectId", "p1"}}), nullptr);
  EXPECT_EQ(h_.ok("db_get_project_context_view", {{"projectId", "p1"}}), nullptr);
  // A notebook that is not there reads as no view.
  EXPECT_EQ(h_.ok("db_get_project_context_view", {{"projectId", "p9"}}), nullptr);
}

}  // namespace
}  // namespace tamsork::commands
