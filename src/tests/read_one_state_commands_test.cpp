// The commands whose answer takes several statements read them in one committed state. Another
// program commits at the start of every statement of the command: two notes and two tasks of a
// context, and a general note together with its place in a list, each time in one transaction.
// An answer read a statement at a time shows what was never committed together.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "command_harness.hpp"
#include "one_state_support.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::testing::CueWriter;
using tamsork_db::testing::StatementCue;

constexpr char kEachCommitSql[] =
    "INSERT INTO session_context_notes (id, context_id, title, note_type, order_index, "
    "created_at, updated_at) SELECT 'n-' || lower(hex(randomblob(8))), 'c1', 'Note', 'note', 0, "
    "1, 1 FROM (SELECT 1 UNION ALL SELECT 2);"
    "INSERT INTO session_context_tasks (id, context_id, title, status, order_index, created_at, "
    "updated_at) SELECT 't-' || lower(hex(randomblob(8))), 'c1', 'Task', 'open', 0, 1, 1 "
    "FROM (SELECT 1 UNION ALL SELECT 2);"
    "INSERT INTO project_notes (id, project_id, title, order_index, created_at, updated_at) "
    "VALUES ('g-' || (SELECT COUNT(*) FROM project_notes), 'p1', 'General', 0, 1, 1);"
    "INSERT INTO project_list_notes (list_id, note_id, created_at) "
    "VALUES ('gl1', 'g-' || (SELECT COUNT(*) - 1 FROM project_notes), 1)";

class CommandsReadOneState : public testing::DbCommandTest {
 protected:
  CommandsReadOneState() {
    h_.add_notebook("p1", h_.dir() / "atlas");
    exec(
        "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at) "
        "VALUES ('c1', 'p1', 'Release', 'active', 1, 1);"
        "INSERT INTO project_note_lists (id, project_id, title, created_at, updated_at) "
        "VALUES ('gl1', 'p1', 'Kept', 1, 1)");
  }
};

TEST_F(CommandsReadOneState, AnswersOfSeveralStatementsShowOneCommit) {
  const CueWriter writer(h_.dir() / "tamsork.db", kEachCommitSql, CueWriter::Kind::thread);
  struct Case {
    const char* command;
    Json args;
    // Empty when the answer could have been committed so; else what is wrong with it.
    std::function<std::string(const Json&)> untrue;
  };
  const Case cases[] = {
      {"db_get_context_details", {{"contextId", "c1"}},
       [](const Json& details) -> std::string {
         const auto notes = details.at("notes").size();
         const auto tasks = details.at("tasks").size();
         if (notes == tasks) return "";
         return std::to_string(notes) + " notes beside " + std::to_string(tasks) + " tasks";
       }},
      {"db_get_project_notes", {{"projectId", "p1"}},
       [](const Json& notes) -> std::string {
         std::string untrue;
         for (const Json& note : notes) {
           if (note.at("listId").is_null()) untrue += note.at("id").get<std::string>() + " ";
         }
         return untrue.empty() ? "" : "in no list: " + untrue;
       }},
  };

  int commits = 0;
  const StatementCue cue([&](std::string_view) {
    writer.commit();
    ++commits;
  });
  h_.with_db([](tamsork_db::Connection& c) { StatementCue::watch(c); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const int before = commits;
    const Json answer = h_.ok(c.command, c.args);
    ASSERT_EQ(StatementCue::failure(), "");
    ASSERT_GT(commits - before, 1) << "the other program never wrote during the read";
    EXPECT_EQ(c.untrue(answer), "") << answer.dump();
  }
}

}  // namespace
}  // namespace tamsork::commands
