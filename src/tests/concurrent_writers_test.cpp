// The application's commands and many runs of the tool write one workspace at the same time.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command_harness.hpp"

extern char** environ;

namespace tamsork::commands::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string text_of_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each writer is a shell loop that runs the tool once per task, as an agent does, until the
// time is up and at least once; it stops at the tool's first failure, whose text it keeps.
pid_t start_writer(int writer, const fs::path& database, const fs::path& folder, int seconds) {
  const std::string script =
      "n=0; end=$(($(date +%s) + $SECONDS_TO_RUN));"
      "while [ $n -eq 0 ] || [ $(date +%s) -lt $end ]; do"
      "  \"$TOOL\" --db \"$DB\" --notebook nb add-task Work --title \"w$WRITER-$n\""
      "    >/dev/null 2>\"$OUT.err\" || exit 1;"
      "  n=$((n + 1));"
      "done; echo $n > \"$OUT\"";
  const std::vector<std::string> env_texts = {
      "TOOL=" + std::string(TAMSORK_CLI_BIN),
      "DB=" + database.string(),
      "WRITER=" + std::to_string(writer),
      "OUT=" + (folder / ("writer-" + std::to_string(writer))).string(),
      "SECONDS_TO_RUN=" + std::to_string(seconds),
      "HOME=" + folder.string(),
      "PATH=/usr/bin:/bin",
      "ASAN_OPTIONS=detect_leaks=0",
  };
  std::vector<char*> env;
  for (const auto& text : env_texts) env.push_back(const_cast<char*>(text.c_str()));
  env.push_back(nullptr);
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), env.data()) !=
      0) {
    return -1;
  }
  return pid;
}

// Eight tools and the application's own commands, with reads between them, for
// TAMSORK_WRITERS_SECONDS (a few by default; bench/concurrent-writers runs a minute): every
// write waits its turn and lands, none fails as locked, no task is lost.
TEST(ConcurrentWritersTest, EightToolsAndTheAppsCommandsLoseNothing) {
  constexpr int kWriters = 8;
  const char* configured = std::getenv("TAMSORK_WRITERS_SECONDS");
  const int run_seconds = configured != nullptr ? std::atoi(configured) : 3;
  DbCommandHarness h;
  h.add_notebook("nb", h.dir() / "project");
  h.with_db([](tamsork_db::Connection& c) {
    c.execute(
        "INSERT INTO session_contexts (id, project_id, name, status, tab_order, created_at,"
        " updated_at) VALUES ('c1', 'nb', 'Work', 'active', 0, 1, 1)");
  });
  const fs::path database = h.dir() / "tamsork.db";

  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.push_back(start_writer(writer, database, h.dir(), run_seconds));
    ASSERT_GT(writers.back(), 0);
  }
  std::vector<std::string> failures;
  int app_written = 0;
  const auto stop_at = steady_clock::now() + seconds(run_seconds);
  while (steady_clock::now() < stop_at) {
    CommandReply write = h.call("db_create_context_task",
                                {{"contextId", "c1"}, {"title", "app-" + std::to_string(app_written)}});
    if (!write.ok) failures.push_back(write.value.dump());
    if (write.ok) ++app_written;
    CommandReply read = h.call("db_list_context_tasks", {{"contextId", "c1"}});
    if (!read.ok) failures.push_back(read.value.dump());
  }
  EXPECT_EQ(failures, std::vector<std::string>{});

  int tool_written = 0;
  for (int writer = 0; writer < kWriters; ++writer) {
    int status = 0;
    ASSERT_EQ(::waitpid(writers[writer], &status, 0), writers[writer]);
    const fs::path out = h.dir() / ("writer-" + std::to_string(writer));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "writer " << writer << ": " << text_of_file(out.string() + ".err");
    const int written = std::atoi(text_of_file(out).c_str());
    EXPECT_GT(written, 0) << "writer " << writer << " never got its turn";
    // Every task the writer was told was added is there, each once.
    const std::string present = h.with_db([&](tamsork_db::Connection& c) {
      auto statement = c.prepare(
          "SELECT COUNT(DISTINCT title) AS n FROM session_context_tasks WHERE title LIKE ?");
      statement.bind(1, "w" + std::to_string(writer) + "-%");
      statement.step();
      return std::to_string(statement.row().int64("n"));
    });
    EXPECT_EQ(present, std::to_string(written)) << "writer " << writer;
    tool_written += written;
  }
  const std::string total = h.with_db([](tamsork_db::Connection& c) {
    auto statement = c.prepare("SELECT COUNT(*) AS n FROM session_context_tasks");
    statement.step();
    return std::to_string(statement.row().int64("n"));
  });
  EXPECT_EQ(total, std::to_string(tool_written + app_written));
  EXPECT_GT(app_written, 0);
  RecordProperty("tool_tasks", tool_written);
  RecordProperty("application_tasks", app_written);
}

}  // namespace
}  // namespace tamsork::commands::testing
