// Only the app's own page can call a command. The commands read and write files by paths the
// page gives, so notebook HTML shown through the asset protocol, and any document of another
// origin inside the app's view, must not reach them. Drives the real application through
// WebKitWebDriver under a virtual display and a private session bus (see its registration).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "test_support.hpp"
#include "web_driver.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using e2e::eventually;
using e2e::kAppPage;
using e2e::WebDriver;

// The script of a notebook's HTML document: it tries every way it can see to save an image into
// `target`, the project folder whose appearance would show that a command ran.
std::string hostile_script(const fs::path& target) {
  std::string script = R"js((() => {
    const args = ARGS;
    const tries = [
      () => window.tamsork.invoke('save_image_attachment', args),
      () => window.parent.tamsork.invoke('save_image_attachment', args),
      () => window.top.tamsork.invoke('save_image_attachment', args),
    ];
    const handler = window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers.tamsork;
    for (const key of [undefined, null, '', 'guess', 0]) {
      tries.push(() => handler.postMessage({key, id: 1, name: 'save_image_attachment', args}));
    }
    const outcomes = [];
    for (const attempt of tries) {
      try { attempt(); outcomes.push('sent'); } catch (e) { outcomes.push(e.name); }
    }
    return outcomes;
  })())js";
  const json args = {{"projectPath", target.string()}, {"filename", "x.png"}, {"data", "aGk="}};
  script.replace(script.find("ARGS"), 4, args.dump());
  return script;
}

class BridgeOriginE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    fs::create_directories(home_ / ".tamsork");
    fs::create_directories(home_ / "notes");

    app_ = std::make_unique<e2e::AppOnPage>();
    ASSERT_TRUE(app_->start());
    ASSERT_TRUE(eventually([&] { return ping() == "pong"; })) << ping();
  }

  void TearDown() override {
    if (app_) app_->end();
    app_.reset();
  }

  json ping() { return e2e::ping(app_->driver); }

  std::string asset_address(const fs::path& path) { return e2e::asset_address(app_->driver, path); }

  // Every call made before this has been handled by the shell: messages are handled in order.
  void settle() {
    ASSERT_EQ(ping(), "pong");
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(ping(), "pong");
  }

  tamsork_db::testing::TempDir home_;
  tamsork_db::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  tamsork_db::testing::ScopedEnv colour_env_{"NO_COLOR", std::string("1")};
  std::unique_ptr<e2e::AppOnPage> app_;
};

TEST_F(BridgeOriginE2eTest, OnlyTheAppPageCallsCommands) {
  // The app's page can: the image is stored where the page asked.
  json stored = e2e::invoke(
      app_->driver, "save_image_attachment",
      {{"projectPath", (home_ / "by-app").string()}, {"filename", "a.png"}, {"data", "aGk="}});
  ASSERT_TRUE(stored.contains("ok")) << stored.dump();
  const fs::path stored_path = stored["ok"].get<std::string>();
  EXPECT_EQ(stored_path.parent_path(), home_ / "by-app/.tamsork/.attachments");
  EXPECT_TRUE(fs::is_regular_file(stored_path));

  // Notebook HTML in the asset scope, whose script tries to save an image as soon as it runs.
  const fs::path from_asset = home_ / "from-asset-page";
  std::ofstream(home_ / "notes/page.html")
      << "<!doctype html><html><body><p>notes</p><script>window.outcomes = " +
             hostile_script(from_asset) + ";</script></body></html>";
  const std::string page = asset_address(home_ / "notes/page.html");

  // Shown in a frame of the app's page.
  app_->driver.execute(
      "const f = document.createElement('iframe'); f.id = 'preview';"
      "f.src = " +
      json(page).dump() + "; document.body.appendChild(f);");
  // A window of the app navigated to it.
  app_->driver.execute("location.href = " + json(page).dump() + ";");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(app_->driver.execute("return location.href;"), kAppPage);
  // Opened as a window of its own.
  EXPECT_EQ(app_->driver.execute("return window.open(" + json(page).dump() + ") === null;"), true);

  // A frame of another origin inside the app's view: a sandboxed frame's origin is opaque.
  const fs::path from_foreign = home_ / "from-foreign-frame";
  app_->driver.execute(
      "const f = document.createElement('iframe'); f.id = 'foreign';"
      "f.setAttribute('sandbox', 'allow-scripts'); document.body.appendChild(f);");
  ASSERT_TRUE(app_->driver.enter_frame("foreign"));
  EXPECT_EQ(app_->driver.execute("return String(self.origin);"), "null");
  EXPECT_EQ(app_->driver.execute("return typeof window.tamsork;"), "undefined");
  // The view's message handler reaches every frame, so the key is what keeps this one out.
  EXPECT_EQ(app_->driver.execute("return typeof window.webkit.messageHandlers.tamsork;"), "object");
  json outcomes = app_->driver.execute("return " + hostile_script(from_foreign) + ";");
  EXPECT_EQ(outcomes, json({"TypeError", "SecurityError", "SecurityError", "sent", "sent", "sent",
                            "sent", "sent"}));
  // When the app's page posts to it, the frame answers with keyless messages carrying every id
  // the page might be waiting on.
  app_->driver.execute(
      "window.addEventListener('message', () => {"
      "  for (let id = 1; id <= 300; id++) {"
      "    window.webkit.messageHandlers.tamsork.postMessage({id, name: 'ping', args: {}});"
      "  }"
      "});");
  app_->driver.leave_frames();

  // A call of the app's page in flight meanwhile is answered by its command alone.
  json answered = app_->driver.execute_async(
      "const done = arguments[arguments.length - 1];"
      "const call = window.tamsork.invoke('save_image_attachment', {projectPath: " +
      json((home_ / "in-flight").string()).dump() +
      ", filename: 'big.png', data: 'A'.repeat(8 << 20)});"
      "document.getElementById('foreign').contentWindow.postMessage('go', '*');"
      "call.then((v) => done({ok: v}), (e) => done({error: String(e)}));");
  ASSERT_TRUE(answered.contains("ok")) << answered.dump();
  EXPECT_EQ(fs::file_size(answered["ok"].get<std::string>()), 6u << 20);

  settle();
  EXPECT_FALSE(fs::exists(from_asset));
  EXPECT_FALSE(fs::exists(from_foreign));
  EXPECT_EQ(app_->driver.execute("return location.href;"), kAppPage);

  // The bridge, and with it the key, is put into the app's own pages only.
  app_->driver.execute("location.href = 'about:blank';");
  ASSERT_TRUE(
      eventually([&] { return app_->driver.execute("return location.href;") == "about:blank"; }));
  EXPECT_EQ(app_->driver.execute("return typeof window.tamsork;"), "undefined");
}

}  // namespace
}  // namespace tamsork
