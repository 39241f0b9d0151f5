// Drives the real application through WebKitWebDriver: its window loads the embedded page, a
// command round-trips through the web view, a write to the database from outside reaches the
// page as an event, and closing the main window ends the application within its limit.
// Runs under a virtual display and a private session bus (see the test's registration).

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "e2e_support.hpp"
#include "process_groups.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/process.hpp"
#include "test_support.hpp"
#include "web_driver.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using e2e::activate_app_action;
using e2e::bus_daemon_call;
using e2e::eventually;
using e2e::find_process;
using e2e::page_text;
using e2e::ping;
using e2e::process_alive;
using e2e::WebDriver;

// The help tells what becomes of folders given: only the first is looked at, and only a folder
// registered as a notebook opens anything (the desktop hand-over's rules).
TEST(AppEndToEndTest, HelpSaysWhatTheFoldersGivenOpen) {
  const auto help = system::run_process(TAMSORK_APP_BIN, {"--help"});
  EXPECT_EQ(help.exit_status, 0) << help.standard_error;
  EXPECT_EQ(help.standard_output,
            "Usage: tamsork_app [--new-window] [--automation] [folder ...]\n"
            "\n"
            "The Tamsork desktop application. The first folder given opens the notebook registered "
            "at\nthat folder, when there is one; a folder that is no notebook's opens nothing, and "
            "any\nfurther folders are ignored.\n"
            "\n"
            "  --new-window   ask the running application for another main window\n"
            "  --automation   let a WebDriver session drive the main window (end-to-end tests)\n"
            "  -h, --help     show this help\n"
            "\n"
            "It needs a graphical session; the command-line tool `tamsork` works without one.\n");
}

TEST(AppEndToEndTest, PageCommandsEventsAndShutdown) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  tamsork_db::testing::TempDir home;
  tamsork_db::testing::ScopedEnv home_env("HOME", home.path().string());
  tamsork_db::testing::ScopedEnv colour_env("NO_COLOR", std::string("1"));
  fs::create_directories(home / ".tamsork");
  std::ofstream(home / ".tamsork/flags.json") << R"({"e2e": true})";

  e2e::AppOnPage running;
  ASSERT_TRUE(running.start());
  WebDriver& driver = running.driver;

  auto app = find_process(fs::path(TAMSORK_APP_BIN));
  ASSERT_TRUE(app.has_value());

  ASSERT_TRUE(eventually([&] {
    return driver.execute("return document.documentElement.dataset.role || null;") == "main";
  })) << "page shows: "
      << page_text(driver);

  // The about section shows the application's name and release version, and what the native
  // side answers.
  ASSERT_TRUE(driver.click("[data-testid=tab-settings]"));
  ASSERT_TRUE(driver.click("[data-testid=tab-about]"));
  ASSERT_TRUE(eventually([&] { return driver.text("[data-testid=about-name]") == "Tamsork"; }))
      << "page shows: " << page_text(driver);
  EXPECT_EQ(driver.text("[data-testid=about-version]"), std::string(tamsork_db::kReleaseVersion));
  EXPECT_TRUE(eventually([&] { return driver.text("[data-testid=about-platform]") == "linux"; }));
  EXPECT_NE(driver.text("[data-testid=about-flags]").find("\"e2e\""), std::string::npos);

  // A failing command comes back through the bridge as its error text.
  json error = driver.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.tamsork.invoke('example_error', {shouldFail: true}).then("
      "  () => done('resolved'), (e) => done(String(e)));");
  EXPECT_EQ(error, "This is an example error message");

  // Messages that the bridge would never send are answered as malformed when they carry this
  // launch's key and an id, dropped otherwise, and the application goes on answering. Each is
  // the one message of one call: the bridge posts a call's message before invoke returns, so
  // the page's own calls meanwhile go out as they are. A call travels as its JSON text beside
  // the key and the id; a text past the size limit is refused without being copied.
  const struct {
    const char* mutation;
    const char* outcome;
  } mutations[] = {
      {"({...m, json: JSON.stringify({key: m.key, id: m.id})})",
       "Malformed command call: without a command name"},
      {"({...m, json: JSON.stringify({...JSON.parse(m.json), name: 7})})",
       "Malformed command call: without a command name"},
      {"({...m, json: JSON.stringify({...JSON.parse(m.json), args: {blob: 'x'.repeat(65 * 1024 * "
       "1024)}})})",
       "Malformed command call: larger than 64 MiB"},
      {"({key: m.key, id: m.id, name: 'ping', args: {}})", "Malformed command call: not JSON"},
  };
  for (const auto& c : mutations) {
    EXPECT_EQ(driver.execute_async(std::string(R"js(
      const done = arguments[arguments.length - 1];
      const handler = window.webkit.messageHandlers.tamsork;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (m) => post()js") + c.mutation + R"js();
      let call;
      try {
        call = window.tamsork.invoke('ping');
      } finally {
        delete handler.postMessage;
      }
      call.then((v) => done('ok ' + v), (e) => done(String(e)));)js"),
              c.outcome)
        << c.mutation;
  }
  json unanswered = driver.execute_async(R"js(
    const done = arguments[arguments.length - 1];
    const handler = window.webkit.messageHandlers.tamsork;
    handler.postMessage('not an object');
    handler.postMessage({id: 'x'});
    handler.postMessage({key: 5, id: 1, name: 'ping', args: {}});
    window.tamsork.invoke('ping').then((v) => done('ok ' + v), (e) => done(String(e)));)js");
  EXPECT_EQ(unanswered, "ok pong");

  // A large answer reaches the page exactly (it travels as text for JSON.parse).
  {
    std::string text;
    while (text.size() < 200 * 1024) text += "line \"quoted\" \\ caf\xC3\xA9\xE2\x80\xA8\n";
    std::ofstream(home / "large.txt", std::ios::binary) << text;
    json answer = e2e::invoke(driver, "read_file", {{"filePath", (home / "large.txt").string()}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 300);
    EXPECT_EQ(answer["ok"], text);
  }

  // A write from another process reaches the page as tamsork-database-changed: the notebook
  // it adds shows in the list without a reload.
  {
    auto db = tamsork_db::Connection::open(home / ".tamsork/tamsork.db",
                                           tamsork_db::OpenMode::read_write);
    db.execute(
        "INSERT INTO projects (id, name, path, created_at, updated_at) "
        "VALUES ('e2e', 'E2E', '/tmp/e2e', 1, 1)");
  }
  EXPECT_FALSE(driver.wait_for("[data-testid=notebook-item][data-notebook-id=e2e]").is_null())
      << "page shows: " << page_text(driver);

  // Closing the main window, with no other window open, ends the application. The wait is
  // for its end; its cleanup's time limit is ShutdownTest's, where no load can stretch it.
  driver.request("DELETE", "/session/" + driver.session + "/window");
  EXPECT_TRUE(eventually([&] { return !process_alive(*app); }, 60s))
      << "the application was still running a minute after its only window closed";
}

// However deep a call nests its arguments, the page hears back: too deep a call is answered
// with the depth error, and the application goes on answering.
TEST(AppEndToEndTest, CallsNestedTooDeeplyAreAnsweredWithTheDepthError) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  tamsork_db::testing::TempDir home;
  tamsork_db::testing::ScopedEnv home_env("HOME", home.path().string());
  tamsork_db::testing::ScopedEnv colour_env("NO_COLOR", std::string("1"));
  fs::create_directories(home / ".tamsork");

  e2e::AppOnPage running;
  ASSERT_TRUE(running.start());
  WebDriver& driver = running.driver;
  ASSERT_TRUE(eventually([&] { return ping(driver) == "pong"; })) << "the page never answered ping";

  // The depth counts the message itself and its arguments' object. A call still unanswered
  // after a while is reported as such.
  struct Case {
    int depth;
    std::string outcome;
  };
  const std::string too_deep = "Malformed command call: JSON nested deeper than 128 levels";
  const Case cases[] = {
      {128, "ok pong"},    {129, too_deep},       {10'000, too_deep},
      {100'000, too_deep}, {1'000'000, too_deep},
  };
  for (const Case& c : cases) {
    std::string script = R"js(
      const done = arguments[arguments.length - 1];
      let nested = 0;
      for (let i = 2; i < DEPTH; i++) nested = [nested];
      const args = {nested};
      const late = setTimeout(() => done('no answer'), 10000);
      window.tamsork.invoke('ping', args).then(
          (v) => { clearTimeout(late); done('ok ' + v); },
          (e) => { clearTimeout(late); done(String(e)); });)js";
    script.replace(script.find("DEPTH"), 5, std::to_string(c.depth));
    EXPECT_EQ(driver.execute_async(script), c.outcome) << c.depth << " levels";
  }
  EXPECT_EQ(ping(driver), "pong");
  driver.session_request("DELETE", "");
}

// True when a window titled `title` is on the display.
bool window_shown(const std::string& title) {
  auto tree = system::run_process("xwininfo", {"-root", "-tree"});
  return tree.standard_output.find("\"" + title + "\"") != std::string::npos;
}

// Stopped by SIGTERM or SIGINT, the application quits as by its Quit item, whatever is open:
// the agent it started, and the helper that agent started, end with it.
TEST(AppEndToEndTest, AStopSignalQuitsAndEndsTheAgents) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  struct Case {
    int stop;
    bool about_open;  // a modal dialog holds its grab when the signal comes
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGTERM, true}}) {
    const int stop = c.stop;
    SCOPED_TRACE(std::string(stop == SIGTERM ? "SIGTERM" : "SIGINT") +
                 (c.about_open ? " with the About dialog open" : ""));
    tamsork_db::testing::TempDir home;
    tamsork_db::testing::ScopedEnv home_env("HOME", home.path().string());
    tamsork_db::testing::ScopedEnv shell_env("SHELL", std::string("/bin/sh"));
    fs::create_directories(home / ".tamsork");

    e2e::AppOnPage running;
    ASSERT_TRUE(running.start());
    WebDriver& driver = running.driver;
    ASSERT_TRUE(eventually([&] { return ping(driver) == "pong"; }))
        << "the page never answered ping";

    const fs::path helper_file = home / "helper.pid";
    std::error_code ec;
    std::ofstream(home / "agent.script")
        << "initialize helper " << helper_file.string() << "\ninitialize reply {}\n";
    const json config = {{"id", "a"},
                         {"displayName", "Fake"},
                         {"command", TAMSORK_FAKE_AGENT_BIN},
                         {"args", {(home / "agent.script").string()}},
                         {"workingDirectory", ""}};
    json started = e2e::invoke(driver, "agent_initialize", {{"config", config}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    std::string helper_text;
    ASSERT_TRUE(eventually([&] {
      std::ifstream(helper_file) >> helper_text;
      return !helper_text.empty();
    }));
    const std::optional<pid_t> agent_group = testing::process_group_of(std::stoi(helper_text));
    ASSERT_TRUE(agent_group);
    ASSERT_FALSE(testing::live_members_of(*agent_group).empty());
    // The application that started the agent: the helper's nearest ancestor running it.
    std::optional<pid_t> app = std::stoi(helper_text);
    while (app && *app > 1 &&
           fs::read_symlink("/proc/" + std::to_string(*app) + "/exe", ec) !=
               fs::path(TAMSORK_APP_BIN)) {
      app = testing::parent_of(*app);
    }
    ASSERT_TRUE(app && *app > 1) << "no application above the agent";
    if (c.about_open) {
      ASSERT_TRUE(activate_app_action(*app, "about"));
      ASSERT_TRUE(eventually([&] { return window_shown("About Tamsork"); }, 10s));
    }

    ASSERT_EQ(::kill(*app, stop), 0);
    EXPECT_TRUE(eventually([&] { return !process_alive(*app); }, 6s));
    EXPECT_TRUE(eventually([&] { return testing::live_members_of(*agent_group).empty(); }, 5s))
        << "the agent or its helper lives on";
    for (const pid_t pid : testing::live_members_of(*agent_group)) ::kill(pid, SIGKILL);
  }
}

// Started by the session bus as a service, the application has no window; a stop signal ends
// it at once, not when its wait for a first request runs out.
TEST(AppEndToEndTest, AStopSignalEndsAServiceWithoutWindowsAtOnce) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  tamsork_db::testing::TempDir home;
  tamsork_db::testing::ScopedEnv home_env("HOME", home.path().string());
  fs::create_directories(home / ".tamsork");

  system::Child app = system::Child::spawn(TAMSORK_APP_BIN, {"--gapplication-service"});
  ASSERT_TRUE(app.started());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // Its name is taken once it runs its loop, with the signal handlers in place.
  const bool registered = eventually([&] {
    GVariant* owned =
        bus_daemon_call(bus, "NameHasOwner", g_variant_new("(s)", "com.tamsork.app"), "(b)");
    gboolean has_owner = FALSE;
    if (owned != nullptr) {
      g_variant_get(owned, "(b)", &has_owner);
      g_variant_unref(owned);
    }
    return has_owner == TRUE;
  });
  g_object_unref(bus);
  ASSERT_TRUE(registered) << "the service never took its name";

  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  system::ProcessResult result;
  ASSERT_TRUE(app.wait_until(stopped_at + 15s, true, result)) << "the service never ended";
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 3s);
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_NE(result.standard_output.find("Quitting on a signal"), std::string::npos)
      << result.standard_output;
}

}  // namespace
}  // namespace tamsork
