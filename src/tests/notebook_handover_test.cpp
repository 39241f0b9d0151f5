/*
 * Feeds folder paths to the hand-over object and checks which notebooks it opens. Each test builds
 * its own harness with two stored notebooks, then reads two results: the window opener's log of
 * openings and the captured warnings. Openings may still be running when a call returns, so the
 * tests call wait_for or settle before they read the window log. The context takes the application
 * handle and the database separately, and some tests set only one of them to reach the states in
 * between.
 */
#include "main/notebook_handover.hpp"

#include <gtest/gtest.h>

#include <future>

#include "desktop_fakes.hpp"
#include "target_log_capture.hpp"

namespace tamsork {
namespace {

using testing::RecordingWindowOpener;
using testing::TargetLogCapture;
using testing::WorkspaceDb;

struct HandOverHarness : testing::DesktopHarness {
  HandOverHarness() {
    workspace.add_notebook("n1", "One", "/work/one");
    workspace.add_notebook("n2", "Two", "/work/two");
  }
};

TEST(NotebookHandOverTest, AHandedOverFolderOpensItsNotebook) {
  HandOverHarness h;
  h.ready();
  EXPECT_TRUE(h.hand_over.handle_open_file("/work/two"));
  EXPECT_EQ(h.windows->wait_for(1), std::vector<std::string>{"open n2 Two /work/two"});

  // Of several folders handed over at once only the first is opened.
  h.hand_over.handle_open_files({"/work/one", "/work/two", std::nullopt});
  // An opening wrongly started for the second folder would have shown up by the time the whole log
  // is compared.
  h.settle();
  EXPECT_EQ(h.windows->log(),
            (std::vector<std::string>{"open n2 Two /work/two", "open n1 One /work/one"}));
  EXPECT_TRUE(h.log.lines().empty());
}

TEST(NotebookHandOverTest, PathsMatchExactlyOrAreReportedAsNotFound) {
  HandOverHarness h;
  h.ready();
  // Each path misses the stored "/work/one" in one way: a trailing slash, letter case, a leading
  // space, or being only its parent.
  for (const char* path : {"/work/one/", "/Work/one", " /work/one", "/work"}) {
    // The answer only says that the opening started.
    EXPECT_TRUE(h.hand_over.handle_open_file(path)) << path;
  }
  h.settle();
  EXPECT_TRUE(h.windows->log().empty());
  EXPECT_EQ(h.log.lines(), (std::vector<std::string>{
                               "warning Recent project path not found in database: /work/one/",
                               "warning Recent project path not found in database: /Work/one",
                               "warning Recent project path not found in database:  /work/one",
                               "warning Recent project path not found in database: /work"}));
}

TEST(NotebookHandOverTest, NothingUsableIsRefusedWithoutStartingAnything) {
  HandOverHarness h;
  // Before set-up has set the application handle.
  h.context.set_database(h.workspace.db);
  EXPECT_FALSE(h.hand_over.handle_open_file("/work/one"));
  h.hand_over.handle_open_files({"/work/one"});
  EXPECT_EQ(h.log.lines(),
            (std::vector<std::string>{
                "warning Open-file action ignored because app handle is unavailable",
                "warning Open-files action ignored because app handle is unavailable"}));

  // From here on the handle is present, so the refusals come from the input: no path, a byte that
  // is not valid UTF-8, an empty list, and a list whose first entry is missing. The usable second
  // entry is not tried in its place.
  h.context.set_app_handle({h.windows, nullptr});
  EXPECT_FALSE(h.hand_over.handle_open_file(std::nullopt));
  EXPECT_FALSE(h.hand_over.handle_open_file(std::string("/work/\xFF")));
  h.hand_over.handle_open_files({});
  h.hand_over.handle_open_files({std::nullopt, "/work/one"});
  h.settle();
  EXPECT_TRUE(h.windows->log().empty());
  // Still the two lines from before the handle was set: unusable input is refused without a
  // warning.
  EXPECT_EQ(h.log.lines().size(), 2u);
}

TEST(NotebookHandOverTest, PathsBeforeTheDatabaseWaitAndOpenInArrivalOrder) {
  HandOverHarness h;
  h.context.set_app_handle({h.windows, nullptr});
  // The repeated path is kept, not merged, so three openings are expected later.
  for (const char* path : {"/work/two", "/work/one", "/work/two"}) {
    EXPECT_TRUE(h.hand_over.handle_open_file(path));
  }
  h.settle();
  EXPECT_TRUE(h.windows->log().empty());
  EXPECT_EQ(h.log.count("warning Recent project open deferred because database is not ready"), 3u);

  h.context.set_database(h.workspace.db);
  h.hand_over.process_pending_project_paths(*h.context.app_handle());
  EXPECT_EQ(h.windows->wait_for(3),
            (std::vector<std::string>{"open n2 Two /work/two", "open n1 One /work/one",
                                      "open n2 Two /work/two"}));
  // The list is worked off once.
  h.hand_over.process_pending_project_paths(*h.context.app_handle());
  h.settle();
  EXPECT_EQ(h.windows->log().size(), 3u);
}

TEST(NotebookHandOverTest, FailuresGoToTheLog) {
  HandOverHarness h;
  h.ready();
  h.windows->error = "Notebook folder does not exist: /work/one";
  // The log is read straight after this call without settling, so the call has to finish its work
  // before it returns.
  h.hand_over.open_recent_project(*h.context.app_handle(), "/work/one");
  EXPECT_EQ(h.log.lines(),
            std::vector<std::string>{"warning Recent project open failed for '/work/one': "
                                     "Notebook folder does not exist: /work/one"});

  h.workspace.break_notebook_table();
  h.hand_over.open_recent_project(*h.context.app_handle(), "/work/one");
  // The first failure is still in the log, hence the last line. Only its start and SQLite's "no
  // such table" are compared.
  const std::string line = h.log.lines().back();
  const std::string prefix = "warning Failed to resolve recent project path '/work/one': ";
  EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
  EXPECT_NE(line.find("no such table"), std::string::npos) << line;
}

}  // namespace
}  // namespace tamsork
