/*
 * Checks the window commands against a fake window host, mostly through the real command table and
 * dispatcher, and in places by calling the route helpers and window functions directly. A
 * dispatched call carries JSON arguments and the label of the calling window, and the test blocks
 * until its reply arrives. Effects are then read from the host's window map and log, and from the
 * registry that maps window labels to notebook ids. Steps within a test build on each other, since
 * windows and entries left by one call are what the next call finds.
 */
#include "commands/window_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "base/window_routes.hpp"
#include "commands/command_table.hpp"
#include "fake_window_host.hpp"
#include "test_support.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::testing::TempDir;
using ::testing::ElementsAre;

// Turns the dispatcher's reply callback into something a test can block on. A promise takes one
// value and hands out one future, so an object serves a single `send` and a single `wait`; a
// second of either throws. The reply may arrive before or after the wait starts.
class PromiseReply final : public ReplyTarget {
 public:
  void send(CommandReply reply) override { promise_.set_value(std::move(reply)); }
  CommandReply wait() { return promise_.get_future().get(); }

 private:
  std::promise<CommandReply> promise_;
};

struct Harness {
  Harness() : runtime(2, 1) {
    // The constructor body runs after the member initialisers, so the dispatcher already exists
    // and the registry is added to the states object it was given.
    states->registry = std::make_shared<WindowNotebookRegistry>();
    host->windows["main"] = {"main", "index.html", "Tamsork", 800, 600};
  }
  // Makes a fresh reply target for each call, because a promise cannot be reused. There is no
  // timeout: a command that never replies hangs the test.
  CommandReply call(const std::string& name, Json args, const std::string& window = "main") {
    auto reply = std::make_shared<PromiseReply>();
    dispatcher.dispatch({name, std::move(args), window, reply});
    return reply->wait();
  }

  std::shared_ptr<tamsork::testing::FakeWindowHost> host = std::make_shared<tamsork::testing::FakeWindowHost>();
  std::shared_ptr<SharedStates> states = std::make_shared<SharedStates>();
  Runtime runtime;
  // Must stay the last member, since it is initialised from `states`, `runtime` and `host`; being
  // last, it is also destroyed before them.
  Dispatcher dispatcher{command_table(), states, runtime, Services{nullptr, host, nullptr}};
};

TEST(WindowRoutesTest, LabelsAndEncoding) {
  EXPECT_EQ(shell::project_window_label("1b4e28ba-2fa1-11d2-883f-0016d3cca427"),
            "project-1b4e28ba_2fa1_11d2_883f_0016d3cca427");
  // An empty id falls back to the word `project` after the prefix.
  EXPECT_EQ(shell::project_window_label(""), "project-project");
  // The literal is split because `b` is a hex digit and would otherwise be read as part of the
  // `\xA9` escape. The two bytes form one character and give one underscore.
  EXPECT_EQ(shell::project_window_label("a\xC3\xA9"
                                        "b"),
            "project-a_b");  // one per character
  // Labels are not unique per id: ids that differ only in `-` and `_` share one window.
  EXPECT_EQ(shell::project_window_label("a-b"), shell::project_window_label("a_b"));
  // Bytes outside the unreserved set are escaped one by one in uppercase hex, so a space becomes
  // `%20`, not `+`, and the two-byte character becomes two escapes.
  EXPECT_EQ(shell::percent_encode("A z&=?~._-\xC3\xA9"), "A%20z%26%3D%3F~._-%C3%A9");
  EXPECT_EQ(shell::project_window_route("id", "My & Co", "/p q", std::nullopt),
            "/project-window?projectId=id&projectName=My%20%26%20Co&projectPath=%2Fp%20q");
  EXPECT_EQ(shell::project_window_route("id", "n", "/p", std::string("c 1")),
            "/project-window?projectId=id&projectName=n&projectPath=%2Fp&contextId=c%201");
  EXPECT_EQ(shell::preview_window_route("r/1", "doc"),
            "/preview?resourceId=r%2F1&resourceType=doc");
}

TEST(WindowCommandsTest, NotebookWindowsOpenOnceAndRefuseMissingFolders) {
  Harness h;
  TempDir dir;
  const std::string path = dir.path().string();
  Json args = {{"projectId", "a-1"}, {"projectName", "Nb"}, {"projectPath", path}};

  EXPECT_EQ(h.call("open_project_in_window", args).value, nullptr);
  ASSERT_EQ(h.host->windows.count("project-a_1"), 1u);
  const auto& window = h.host->windows["project-a_1"];
  EXPECT_EQ(window.title, "Nb");
  EXPECT_EQ(window.width, 1400);
  EXPECT_EQ(window.height, 900);

  // A second opening, even with a context and an id differing only in "-"/"_", focuses it.
  Json again = {
      {"projectId", "a_1"}, {"projectName", "Nb"}, {"projectPath", path}, {"contextId", "c"}};
  EXPECT_EQ(h.call("open_project_in_window", again).value, nullptr);
  EXPECT_THAT(h.host->log,
              ElementsAre("create project-a_1", "restore project-a_1", "focus project-a_1"));
  // The window keeps the route it was created with; the context passed by the second opening is
  // ignored.
  EXPECT_EQ(h.host->windows["project-a_1"].route.find("contextId"), std::string::npos);

  // This id already has an open window, yet the call is refused: the folder is checked before an
  // existing window is focused.
  Json missing = {{"projectId", "a-1"}, {"projectName", "Nb"}, {"projectPath", path + "/gone"}};
  auto reply = h.call("open_project_in_window", missing);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Notebook folder does not exist: " + path + "/gone");
  { std::ofstream(dir / "file") << "x"; }
  Json file = {{"projectId", "b"}, {"projectName", "Nb"}, {"projectPath", path + "/file"}};
  EXPECT_EQ(h.call("open_project_in_window", file).value,
            "Notebook folder is not a directory: " + path + "/file");

  // `args` is valid and its window is still open, so the call reaches the focus step, where the
  // host's error is wrapped in the reply.
  h.host->focus_error = "no display";
  EXPECT_EQ(h.call("open_project_in_window", args).value,
            "Failed to focus existing window: no display");
}

TEST(WindowCommandsTest, PreviewWindows) {
  Harness h;
  // The null height takes the default of 900 while the given width is kept.
  Json config = {{"windowId", "w1"}, {"resourceId", "r"}, {"resourceType", "doc"},
                 {"title", "Doc"},   {"width", 800},      {"height", nullptr}};
  EXPECT_EQ(h.call("open_resource_in_window", {{"config", config}}).value, nullptr);
  EXPECT_EQ(h.host->windows["preview-w1"].width, 800);
  EXPECT_EQ(h.host->windows["preview-w1"].height, 900);
  EXPECT_EQ(h.host->windows["preview-w1"].route, "/preview?resourceId=r&resourceType=doc");
  // Unlike a notebook window, a preview that is already open is refused rather than focused.
  EXPECT_EQ(h.call("open_resource_in_window", {{"config", config}}).value,
            "Window 'preview-w1' already exists");

  // The six-value array form is accepted too; a label against the rule is refused by the host.
  Json array = Json::array({"w 2", "r", "doc", "Doc", nullptr, 300.5});
  auto refused = h.call("open_resource_in_window", {{"config", array}});
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.value.get<std::string>(), ::testing::StartsWith("Failed to create window: "));
  // The refused creation left no window behind. The reply names the full label, with the
  // `preview-` prefix added to the given id.
  EXPECT_EQ(h.call("close_preview_window", {{"windowId", "w 2"}}).value,
            "Window 'preview-w 2' not found");

  struct Bad {
    Json config;
    const char* reason;
  };
  const Bad bad[] = {
      {Json::object({{"windowId", "w"}, {"resourceId", "r"}, {"resourceType", "t"}}),
       "missing field `title`"},
      {Json::object({{"windowId", 5}, {"resourceId", "r"}, {"resourceType", "t"}, {"title", "x"}}),
       "invalid type: integer `5`, expected a string"},
      {Json::array({"w", "r"}),
       "invalid length 2, expected struct PreviewWindowConfig with 6 elements"},
      {Json("w"), "invalid type: string \"w\", expected struct PreviewWindowConfig"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(
        h.call("open_resource_in_window", {{"config", b.config}}).value,
        std::string("invalid args `config` for command `open_resource_in_window`: ") + b.reason);
  }

  EXPECT_EQ(h.call("close_preview_window", {{"windowId", "w1"}}).value, nullptr);
  EXPECT_EQ(h.host->windows.count("preview-w1"), 0u);
}

TEST(WindowCommandsTest, RegistryFocusesAnotherWindowShowingTheNotebook) {
  Harness h;
  h.host->windows["main-x"] = {"main-x", "/", "Notebooks", 1400, 900};
  // A second window showing the same notebook. It is later erased from the host only, which leaves
  // a stale registry entry for the query to drop.
  h.host->windows["gone"] = {"gone", "/", "t", 1, 1};

  EXPECT_EQ(h.call("set_window_active_project", {{"projectId", " abc "}}, "main-x").value, nullptr);
  EXPECT_EQ(h.call("set_window_active_project", {{"projectId", "abc"}}, "gone").value, nullptr);
  // Ids are trimmed before they are stored, so `" abc "` is kept as `"abc"`; the query below trims
  // its id as well.
  EXPECT_EQ(h.states->registry->entries().at("main-x"), "abc");
  h.host->windows.erase("gone");

  // From the window that shows it: nothing else to focus.
  EXPECT_EQ(h.call("focus_project_window_if_open", {{"projectId", "abc"}}, "main-x").value, false);
  // The closed window's entry is dropped by that query.
  EXPECT_EQ(h.states->registry->entries().count("gone"), 0u);
  EXPECT_EQ(h.call("focus_project_window_if_open", {{"projectId", " abc"}}, "main").value, true);
  EXPECT_EQ(h.host->log.back(), "focus main-x");
  // Ids are compared case-sensitively, and a blank id matches nothing without being an error.
  EXPECT_EQ(h.call("focus_project_window_if_open", {{"projectId", "ABC"}}, "main").value, false);
  EXPECT_EQ(h.call("focus_project_window_if_open", {{"projectId", "  "}}, "main").value, false);

  // The notebook's own window is preferred, found by its label.
  h.host->windows["project-nb"] = {"project-nb", "/project-window", "Nb", 1400, 900};
  // No registry entry was made for this window, so only its label, built from the id, can lead to
  // it.
  EXPECT_EQ(h.call("focus_project_window_if_open", {{"projectId", "nb"}}, "main").value, true);
  EXPECT_EQ(h.host->log.back(), "focus project-nb");

  // Blank or missing ids forget the window's notebook.
  EXPECT_EQ(h.call("set_window_active_project", {{"projectId", "   "}}, "main-x").value, nullptr);
  EXPECT_EQ(h.call("set_window_active_project", Json::object(), "main").value, nullptr);
  EXPECT_TRUE(h.states->registry->entries().empty());
  // Here the key is required, whereas `set_window_active_project` takes its absence as a request
  // to clear the entry.
  EXPECT_EQ(h.call("focus_project_window_if_open", Json::object(), "main").value,
            "invalid args `projectId` for command `focus_project_window_if_open`: command "
            "focus_project_window_if_open missing required key projectId");
}

TEST(WindowCommandsTest, ExtraMainWindowsAndFocus) {
  tamsork::testing::FakeWindowHost host;
  open_new_main_window(host);
  ASSERT_EQ(host.windows.size(), 1u);
  const auto& [label, window] = *host.windows.begin();
  // The suffix is a random UUID (version 4), so the test can only match its shape: a `4` opens the
  // third group and one of `8`, `9`, `a`, `b` the fourth.
  EXPECT_THAT(label,
              ::testing::MatchesRegex(
                  "main-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(window.route, "/");
  EXPECT_EQ(window.title, "Notebooks");
  try {
    focus_window(host, "nope");
    // Reached only if nothing was thrown; without it a silent success would pass the test.
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Window not found: nope");
  }
  host.focus_error = "denied";
  try {
    focus_window(host, label);
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to focus window '" + label + "': denied");
  }
}

}  // namespace
}  // namespace tamsork::commands
