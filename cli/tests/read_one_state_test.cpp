// Every answer of the tool is read from one committed state. Another program commits two notes
// and two tasks to one context at the start of every statement the tool runs, so that an answer
// whose statements each saw their own moment shows counts that were never committed together.
// The owner's reads and another user's (through the look) alike.

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "entry.hpp"
#include "one_state_support.hpp"
#include "operations.hpp"
#include "tamsork_db/lib.hpp"
#include "test_support.hpp"
#include "tool_fixture.hpp"

namespace tamsork::cli::one_state {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::CueWriter;
using tamsork_db::testing::StatementCue;

constexpr uid_t kOtherUser = 65534;  // nobody

constexpr char kOneContextSql[] = R"sql(
INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at)
VALUES ('nb-atlas', 'Atlas', $ROOT || '/atlas', '.tamsork', 1, 1);
INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)
VALUES ('ctx-release', 'nb-atlas', 'Release', 'active', 100, 100);
)sql";

// Two notes and two tasks of the context in one commit.
constexpr char kPairSql[] =
    "INSERT INTO session_context_notes (id, context_id, title, note_type, order_index, "
    "created_at, updated_at) SELECT 'n-' || lower(hex(randomblob(8))), 'ctx-release', 'Note', "
    "'note', 0, 1, 1 FROM (SELECT 1 UNION ALL SELECT 2);"
    "INSERT INTO session_context_tasks (id, context_id, title, status, order_index, created_at, "
    "updated_at) SELECT 't-' || lower(hex(randomblob(8))), 'ctx-release', 'Task', 'open', 0, 1, "
    "1 FROM (SELECT 1 UNION ALL SELECT 2)";

// The notes and tasks an answer counts: "Notes (<n>" and "Tasks (<n>" of a context's map, or the
// "context notes <n>, context tasks <n>" of the diagnose report.
struct Counts {
  std::optional<long> notes;
  std::optional<long> tasks;
};

std::optional<long> number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

Counts counts_in(const std::string& command, const std::string& text) {
  if (command == "diagnose") {
    return {number_after(text, "context notes "), number_after(text, "context tasks ")};
  }
  return {number_after(text, "\nNotes ("), number_after(text, "\nTasks (")};
}

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

ToolRun run_in_process(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  run.status = run_tool(args, tool_operations(), out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

class ToolReadsOneState : public testing::ToolWorkspace {
 protected:
  ToolReadsOneState() {
    fs::create_directories(root_ / "atlas" / ".tamsork");
    auto db = tamsork_db::testing::migrated_database_at(database());
    db.execute(testing::replace_all(kOneContextSql, "$ROOT", "'" + root_.string() + "'"));
  }

  std::vector<std::string> args_of(const std::string& command) const {
    std::vector<std::string> args{command};
    if (command != "diagnose") args.insert(args.end(), {"Release", "--notebook", "Atlas"});
    args.insert(args.end(), {"--db", database().string()});
    return args;
  }

  static inline const std::vector<std::string> kCommands = {"connect", "show", "diagnose"};
};

// The owner's connect, show and diagnose, each while the other program commits a pair at
// every statement.
TEST_F(ToolReadsOneState, TheOwnersAnswersCountNotesAndTasksOfOneCommit) {
  const CueWriter writer(database(), kPairSql);
  int commits = 0;
  const StatementCue cue([&](std::string_view) {
    writer.commit();
    ++commits;
  });
  for (const std::string& command : kCommands) {
    SCOPED_TRACE(command);
    const int before = commits;
    const ToolRun run = run_in_process(args_of(command));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(StatementCue::failure(), "");
    ASSERT_GT(commits - before, 2) << "the other program never wrote during the read";
    const Counts counts = counts_in(command, run.out);
    ASSERT_TRUE(counts.notes && counts.tasks) << run.out;
    EXPECT_EQ(*counts.notes, *counts.tasks) << run.out;
  }
}

// Another user reads the owner's shared workspace through the look, under the owner's locks
// (the log and its index are readable to others), while the owner's program commits pairs.
TEST_F(ToolReadsOneState, AnotherUsersAnswersCountNotesAndTasksOfOneCommit) {
  if (::geteuid() != 0) GTEST_SKIP() << "reading as another user needs a run by root";
  const auto shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read;
  const auto open_up = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec;
  for (const fs::path& folder : {root_, home_, home_ / ".tamsork"}) {
    fs::permissions(folder, open_up);
  }
  const tamsork_db::testing::TempDir temporary;
  fs::permissions(temporary.path(), fs::perms::all);
  const tamsork_db::testing::ScopedEnv private_temporary("TMPDIR", temporary.path().string());
  {
    // The owner's own read makes the opening's corrections, which another user may not; the
    // side files it keeps become readable to others with the file.
    const ToolRun first = run_in_process(args_of("connect"));
    ASSERT_EQ(first.status, 0) << first.err;
  }
  const CueWriter writer(database(), kPairSql);
  const auto keep_shared = [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path file = database().string() + suffix;
      if (fs::exists(file)) fs::permissions(file, shared);
    }
  };
  keep_shared();

  const StatementCue cue([&](std::string_view) { writer.commit(); });
  for (const std::string& command : kCommands) {
    SCOPED_TRACE(command);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      StatementCue::adopt_in_this_process();
      if (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 ||
          ::setuid(kOtherUser) != 0) {
        ::_exit(122);
      }
      const ToolRun run = run_in_process(args_of(command));
      const std::string told = std::to_string(run.status) + "\n" +
                               (StatementCue::failure().empty() ? "" : "cue: " +
                                                                           StatementCue::failure() +
                                                                           "\n") +
                               run.err + "\n----\n" + run.out;
      (void)!::write(pipe_ends[1], told.data(), told.size());
      ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string told;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      told.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 122) GTEST_SKIP() << "cannot become another user";
    ASSERT_TRUE(told.starts_with("0\n")) << told;
    const Counts counts = counts_in(command, told.substr(told.find("\n----\n")));
    ASSERT_TRUE(counts.notes && counts.tasks) << told;
    EXPECT_EQ(*counts.notes, *counts.tasks) << told;
    keep_shared();
  }
}

}  // namespace
}  // namespace tamsork::cli::one_state
