// What a person's keyboard does in the app: keys go to whatever has the focus, one after
// another, while the app answers earlier ones. Ctrl+Shift+O opens the register dialog, titles
// typed title, Enter, title, Enter become that many open tasks, and Settings shows the
// application's release version. Drives the real app through WebKitWebDriver under a virtual
// display and a private session bus (see its registration).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "e2e_support.hpp"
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
using e2e::eventually;
using e2e::page_text;
using e2e::WebDriver;

constexpr const char* kControl = "\uE009";
constexpr const char* kShift = "\uE008";
constexpr const char* kEnter = "\uE007";

class TypingEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    fs::create_directories(home_.path() / ".tamsork");
    fs::create_directories(project_ / ".tamsork");
    app_ = std::make_unique<e2e::AppOnPage>();
    ASSERT_TRUE(app_->start());
    ASSERT_TRUE(eventually([&] {
      return app_->driver.execute("return document.documentElement.dataset.role || null;") ==
             "main";
    })) << page_text(app_->driver);
  }

  void TearDown() override {
    if (app_) app_->end();
    app_.reset();
  }

  // Presses the keys as a keyboard does: each goes to the element that has the focus when it
  // comes, `gap_ms` after the one before, as a person types. A key held for others (Control,
  // Shift) is listed in `held`.
  bool keys_to_focus(const std::vector<std::string>& keys,
                     const std::vector<std::string>& held = {}, int gap_ms = 40) {
    const bool taken = e2e::press_keys(app_->driver, keys, held, gap_ms);
    EXPECT_TRUE(taken) << "the driver refused the keys";
    return taken;
  }

  // The characters of `text`, one key each; "\n" is Enter.
  static std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    for (char c : text) keys.push_back(c == '\n' ? kEnter : std::string(1, c));
    return keys;
  }

  // What the element that has the focus is, by its test id (or its tag).
  std::string focused() {
    json found = app_->driver.execute(
        "const e = document.activeElement;"
        "return e ? (e.dataset.testid || e.tagName) : null;");
    return found.is_string() ? found.get<std::string>() : "";
  }

  tamsork_db::testing::TempDir home_;
  tamsork_db::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  tamsork_db::testing::ScopedEnv xdg_env_{"XDG_DATA_HOME",
                                          (home_.path() / ".local/share").string()};
  tamsork_db::testing::ScopedEnv colour_env_{"NO_COLOR", std::string("1")};
  const fs::path project_ = home_.path() / "atlas";
  std::unique_ptr<e2e::AppOnPage> app_;
};

TEST_F(TypingEndToEndTest, RegisterByShortcutThenTypeThreeTitlesInARow) {
  WebDriver& driver = app_->driver;

  // Ctrl+Shift+O, pressed with the focus on the page, opens the register dialog (and not
  // anything that Ctrl+O would).
  driver.execute("document.activeElement?.blur();");
  ASSERT_TRUE(keys_to_focus({"o"}, {kControl, kShift}));
  ASSERT_FALSE(driver.wait_for("[data-testid=register-path]", 10s).is_null()) << page_text(driver);
  ASSERT_TRUE(driver.type("[data-testid=register-path]", project_.string()));
  ASSERT_TRUE(driver.replace("[data-testid=register-name]", "Atlas"));
  ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
  ASSERT_TRUE(eventually([&] {
    return driver.execute(
               "const e = [...document.querySelectorAll('[data-testid=notebook-item]')]"
               "  .find((x) => x.textContent.includes('Atlas'));"
               "if (!e) return false; e.click(); return true;") == true;
  })) << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=new-context]"));
  ASSERT_TRUE(driver.type("[data-testid=prompt-input]", "Launch"));
  ASSERT_TRUE(driver.click("[data-testid=prompt-ok]"));
  ASSERT_FALSE(driver.wait_for("[data-testid=context-view]").is_null()) << page_text(driver);

  // One click into the field, then the keyboard only. The titles hold keys the list acts on
  // (D: description, Space: done, S: status, Enter: rename, X: mark, M: move).
  ASSERT_TRUE(driver.click("[data-testid=new-task-input]"));
  ASSERT_EQ(focused(), "new-task-input");
  ASSERT_TRUE(keys_to_focus(keys_of("Draft the plan\nSend it, mark six\nDo the review\n")));

  // By title: where a new task lands among the others is not what this is about.
  const json expected = json::array({"Do the review", "Draft the plan", "Send it, mark six"});
  const char* rows_shown =
      "return [...document.querySelectorAll('[data-testid=task-row]')].map((r) => ({"
      "  title: r.querySelector('.nl-title')?.textContent ?? null,"
      "  done: r.classList.contains('done'),"
      "  description: r.querySelector('[data-testid=row-description]')?.textContent ?? null,"
      "})).sort((a, b) => (a.title < b.title ? -1 : a.title > b.title ? 1 : 0));";
  json rows;
  EXPECT_TRUE(eventually([&] {
    rows = driver.execute(rows_shown);
    return rows.size() == 3;
  })) << rows.dump()
      << page_text(driver);
  // Late answers have had their time: nothing changes after the last add.
  std::this_thread::sleep_for(1s);
  rows = driver.execute(rows_shown);
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["title"], expected[i]) << rows.dump();
    EXPECT_EQ(rows[i]["done"], false) << rows.dump();
    EXPECT_TRUE(rows[i]["description"].is_null()) << rows.dump();
  }
  EXPECT_TRUE(driver.find("[data-testid=description-input]").is_null()) << page_text(driver);
  EXPECT_TRUE(driver.find("[data-testid=title-editor]").is_null()) << page_text(driver);
  EXPECT_EQ(focused(), "new-task-input");
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=new-task-input]').value;"),
            "");
  EXPECT_TRUE(driver.screenshot(e2e::screenshot_file("typing-three-titles")));

  // The database holds the same: three open tasks with the three titles and no description.
  auto db = tamsork_db::Connection::open(home_.path() / ".tamsork/tamsork.db",
                                         tamsork_db::OpenMode::read_only);
  EXPECT_EQ(tamsork_db::testing::query(
                db,
                "SELECT title, status, description IS NULL FROM session_context_tasks "
                "ORDER BY title"),
            (tamsork_db::testing::Rows{"Do the review|open|1", "Draft the plan|open|1",
                                       "Send it, mark six|open|1"}));
}

TEST_F(TypingEndToEndTest, SettingsShowTheReleaseVersionOfTheToolAndThePackage) {
  WebDriver& driver = app_->driver;
  auto tool = system::run_process(TAMSORK_CLI_BIN, {"--version"});
  ASSERT_EQ(tool.exit_status, 0) << tool.standard_error;
  const std::string version = std::string(tamsork_db::kReleaseVersion);
  ASSERT_EQ(tool.standard_output, "tamsork " + version + "\n");

  ASSERT_TRUE(driver.click("[data-testid=tab-settings]"));
  ASSERT_TRUE(driver.click("[data-testid=tab-about]"));
  EXPECT_TRUE(eventually([&] { return driver.text("[data-testid=about-version]") == version; }))
      << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=tab-updates]"));
  EXPECT_TRUE(eventually([&] { return driver.text("[data-testid=updates-current]") == version; }))
      << page_text(driver);
  // The page's text says it as well, where a person reads it.
  EXPECT_NE(driver.execute("return document.body.innerText;")
                .get<std::string>()
                .find("This is Tamsork " + version + "."),
            std::string::npos)
      << page_text(driver);
}

}  // namespace
}  // namespace tamsork
