// The watcher commands as the page calls them, on the process's registry and inotify instance.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "command_harness.hpp"
#include "recording_events.hpp"
#include "target_log_capture.hpp"
#include "watch/watcher.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using tamsork::testing::RecordingEventSink;
using tamsork::testing::TargetLogCapture;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;
using namespace std::chrono_literals;

// The whole command table with a workspace database and the events service.
class WatcherCommandTest : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the watchers are stopped while the event
  // sink and the harness still exist.
  ~WatcherCommandTest() override {
    // The registry is the process's: what a test started must not outlive it.
    for (const auto& name : core::watcher_registry().event_names()) core::stop_watcher_by_id(name);
  }

  CommandReply call(const std::string& name, Json args = Json::object()) {
    return h_.call(name, std::move(args));
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    return h_.ok(name, std::move(args));
  }
  std::string error(const std::string& name, Json args = Json::object()) {
    return h_.error(name, std::move(args));
  }
  // The reply maps the event name of each registered watcher to its state; an empty object means
  // none is registered.
  Json health() { return ok("get_watcher_health"); }

  void add_notebook(const std::string& id, const fs::path& folder, const std::string& root) {
    h_.add_notebook(id, folder, root);
  }

  // Declared first, so log capture is in place before the harness is built and is taken down after
  // it.
  TargetLogCapture log_{"tamsork_app::core::watcher", "tamsork_app::commands"};
  TempDir dir_;
  // Must stay above h_, whose initializer hands this same sink to the commands; the tests then
  // read from it what the watchers sent.
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  testing::DbCommandHarness h_{Services{.events = events_}};
};

TEST_F(WatcherCommandTest, ProjectArtifactsAreWatchedInTheNotebookFolderOnce) {
  EXPECT_EQ(health(), Json::object());
  // The dot and the space are there to exercise the replacement in the event name.
  const fs::path project = dir_ / "my.proj x";
  add_notebook("n1", project, "notes");
  // The temporary folder's name holds only letters, digits, "/" and "-".
  std::string expected = project.string();
  // Slash, dot and space each become an underscore, so the name ends in "my_proj_x".
  for (char& c : expected) {
    if (c == '/' || c == '.' || c == ' ') c = '_';
  }
  expected = "project-artifacts-changed-" + expected;

  EXPECT_EQ(ok("watch_project_artifacts", {{"projectPath", project.string()}}), nullptr);
  EXPECT_TRUE(fs::is_directory(project / "notes")) << "the notebook folder is made";
  EXPECT_EQ(health(), (Json{{expected, true}}));

  // A repeated request succeeds but must not start a second watcher; the two log counts tell the
  // cases apart.
  EXPECT_EQ(ok("watch_project_artifacts", {{"projectPath", project.string()}}), nullptr);
  EXPECT_EQ(log_.count("info Watcher already exists for: " + expected), 1u);
  // The start is logged at a time the reply does not fix, so the test waits for it before it
  // counts the line and writes the file.
  ASSERT_TRUE(log_.wait_for("info Directory watcher started for: " + expected));
  EXPECT_EQ(log_.count("info Directory watcher started for: " + expected), 1u);

  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // wait begins. The payload lists the full paths of what changed.
  std::ofstream(project / "notes" / "a.md") << "x";
  auto payload = events_->wait_for(expected);
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, Json::array({(project / "notes" / "a.md").string()}));

  // The watcher must be gone from the health reply as soon as the stop command has returned, with
  // no waiting.
  EXPECT_EQ(ok("stop_watcher", {{"eventName", expected}}), nullptr);
  EXPECT_EQ(health(), Json::object());
}

TEST_F(WatcherCommandTest, LinkedFoldersAreWatchedUnderTheContextsName) {
  const fs::path folder = dir_ / "Notes 2";
  // Unlike the project name above, everything but letters and digits becomes "-" here, so the
  // folder "Notes 2" ends as "Notes-2". The cast matters because isalnum is undefined for negative
  // char values.
  const std::string name = "map-folder-changed-ctx-1-" + [&] {
    std::string part = folder.string();
    for (char& c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    return part;
  }();
  EXPECT_EQ(
      ok("watch_context_linked_folder", {{"contextId", "ctx-1"}, {"folderPath", folder.string()}}),
      nullptr);
  EXPECT_TRUE(fs::is_directory(folder));
  // Each reload of the context asks again; the running watcher stays, none is restarted.
  ASSERT_TRUE(log_.wait_for("info Directory watcher started for: " + name));
  // Three repeats must give three "already exists" lines, no cancellation and still a single
  // start.
  for (int reload = 0; reload < 3; ++reload) {
    EXPECT_EQ(ok("watch_context_linked_folder",
                 {{"contextId", "ctx-1"}, {"folderPath", folder.string()}}),
              nullptr);
  }
  EXPECT_EQ(log_.count("info Watcher already exists for: " + name), 3u);
  EXPECT_EQ(log_.count("info Directory watcher cancelled: " + name), 0u);
  EXPECT_EQ(log_.count("info Directory watcher started for: " + name), 1u);
  EXPECT_EQ(health(), (Json{{name, true}}));

  // A write after the reloads shows that the first watcher still delivers events.
  std::ofstream(folder / "b.md") << "x";
  auto payload = events_->wait_for(name);
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, Json::array({(folder / "b.md").string()}));
}

TEST_F(WatcherCommandTest, StartFailuresAreTheReply) {
  std::ofstream(dir_ / "plain") << "x";
  // The parent of "sub" is a plain file, so the command already fails at making the folder.
  EXPECT_EQ(error("watch_context_linked_folder",
                  {{"contextId", "c"}, {"folderPath", (dir_ / "plain" / "sub").string()}}),
            "Failed to create directory: Not a directory (os error 20)");
  // Here the path exists, so making the folder passes and the failure comes one step later, when
  // the watch is started on something that is no folder.
  EXPECT_EQ(error("watch_context_linked_folder",
                  {{"contextId", "c"}, {"folderPath", (dir_ / "plain").string()}}),
            "Failed to start watching directory: Not a directory (os error 20)");
  EXPECT_EQ(error("watch_context_linked_folder", {{"contextId", "c"}}),
            "invalid args `folderPath` for command `watch_context_linked_folder`: command "
            "watch_context_linked_folder missing required key folderPath");
  // A failed start must leave no entry in the registry.
  EXPECT_EQ(health(), Json::object());
}

TEST_F(WatcherCommandTest, StoppingAnUnknownNameIsNoError) {
  // The name may already be gone when a stop arrives, so the reply is the same null as for a real
  // stop, and only the log tells the difference.
  EXPECT_EQ(ok("stop_watcher", {{"eventName", "never-started"}}), nullptr);
  EXPECT_EQ(log_.count("info Watcher already stopped (not found): never-started"), 1u);
}

TEST_F(WatcherCommandTest, TheDatabaseWatcherStartsOnceAndReportsTheToolsWrites) {
  TempDir home;
  // Points the command at a temporary home, so the real database is not touched. It is declared
  // after the folder and therefore ends before the folder is removed.
  ScopedEnv set_home("HOME", home.path().string());
  EXPECT_EQ(ok("watch_projects_database"), nullptr);
  EXPECT_EQ(ok("watch_projects_database"), nullptr);
  EXPECT_EQ(log_.count("info Database watcher already exists"), 1u);
  EXPECT_EQ(health(), (Json{{"projects-database-changed", true}}));

  // std::ofstream makes no folders, so this write can succeed only if the command has already
  // created .tamsork in the empty home.
  std::ofstream(home / ".tamsork" / "tamsork.db") << "x";
  auto payload = events_->wait_for("projects-database-changed");
  ASSERT_TRUE(payload);
  // The event carries a JSON null: it says that the database changed, not what changed. The
  // assertion before it tells this null from no event at all.
  EXPECT_EQ(*payload, nullptr);
}

TEST_F(WatcherCommandTest, TheDatabaseWatcherNeedsAHome) {
  // Both variables are unset, so that neither can supply a home folder.
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(error("watch_projects_database"),
            "Failed to get database path: Could not determine home directory");
  // The path is needed before anything can be watched, so the failure leaves nothing registered.
  EXPECT_EQ(health(), Json::object());
}

}  // namespace
}  // namespace tamsork::commands
