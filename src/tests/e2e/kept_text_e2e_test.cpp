// Text a person typed and the database does not hold yet is never thrown away unasked: titles
// waiting while another program holds the database keep the window open until they land (or the
// person closes without them), on Ctrl+W, Ctrl+Q and the close button alike; a task description
// being typed is asked about before a screen tab, another context or another notebook takes it
// away, and kept in view with a notice when the tool deletes its task. Keys come from the
// keyboard: the window's shortcuts through the display, the page's through the driver. Drives
// the real app through WebKitWebDriver under a virtual display and a private session bus.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_system/process.hpp"
#include "test_support.hpp"
#include "web_driver.hpp"

// Last: its X11 macros would otherwise reach the headers above.
#include "display_keys.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using e2e::eventually;
using e2e::page_text;
using e2e::WebDriver;

// The ways a person closes the window or quits from the keyboard and the window manager.
enum class Closing { close_shortcut, quit_shortcut, close_button };

const char* name_of(Closing way) {
  switch (way) {
    case Closing::close_shortcut:
      return "Ctrl+W";
    case Closing::quit_shortcut:
      return "Ctrl+Q";
    case Closing::close_button:
      return "the close button";
  }
  return "?";
}

// Another program's exclusive hold on the database (the sqlite3 shell), until released.
class DatabaseHolder {
 public:
  DatabaseHolder(const fs::path& database, const fs::path& marker) {
    system::ProcessOptions options;
    options.input_pipe = true;
    shell_.emplace(system::Child::spawn("sqlite3", {database.string()}, options));
    if (!shell_->started()) return;
    input_ = shell_->take_input();
    if (system::write_all(input_.fd, "BEGIN EXCLUSIVE;\n.shell touch '" + marker.string() + "'\n") !=
        0) {
      return;
    }
    held_ = eventually([&] { return fs::exists(marker); });
  }
  bool held() const { return held_; }
  // Lets the database go and waits for the shell to end; true when it ended well.
  bool release() {
    if (!held_) return false;
    held_ = false;
    if (system::write_all(input_.fd, "ROLLBACK;\n.quit\n") != 0) return false;
    input_.reset();
    system::ProcessResult ended;
    return shell_->wait_until(std::chrono::steady_clock::now() + 30s, true, ended) &&
           ended.exit_status == 0;
  }
  ~DatabaseHolder() { release(); }
  DatabaseHolder(const DatabaseHolder&) = delete;
  DatabaseHolder& operator=(const DatabaseHolder&) = delete;

 private:
  std::optional<system::Child> shell_;
  system::UniqueFd input_;
  bool held_ = false;
};

class KeptTextEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  }

  void TearDown() override {
    if (app_) app_->end();
    app_.reset();
  }

  // Starts the app on a fresh workspace with the notebook "Atlas" (contexts Launch and Other,
  // Launch holding the task "Plan the launch") and "Beacon", and shows Launch.
  void start_on_launch() {
    if (app_) app_->end();
    fs::remove_all(home_.path() / ".tamsork");
    fs::create_directories(home_.path() / ".tamsork");
    fs::create_directories(project_ / ".tamsork");
    fs::create_directories(beacon_ / ".tamsork");
    app_ = std::make_unique<e2e::AppOnPage>();
    ASSERT_TRUE(app_->start());
    WebDriver& driver = app_->driver;
    pid_ = e2e::find_process(fs::path(TAMSORK_APP_BIN));
    ASSERT_TRUE(pid_.has_value());
    json atlas = e2e::invoke(driver, "db_create_project",
                             {{"name", "Atlas"}, {"path", project_.string()}});
    ASSERT_TRUE(atlas.contains("ok")) << atlas.dump();
    json beacon = e2e::invoke(driver, "db_create_project",
                              {{"name", "Beacon"}, {"path", beacon_.string()}});
    ASSERT_TRUE(beacon.contains("ok")) << beacon.dump();
    for (const char* name : {"Launch", "Other"}) {
      json context = e2e::invoke(
          driver, "db_create_context",
          {{"projectId", atlas["ok"]["id"].get<std::string>()}, {"name", name}});
      ASSERT_TRUE(context.contains("ok")) << context.dump();
      contexts_[name] = context["ok"]["id"].get<std::string>();
    }
    json task = e2e::invoke(driver, "db_create_context_task",
                            {{"contextId", contexts_.at("Launch")},
                             {"title", "Plan the launch"},
                             {"listId", nullptr}});
    ASSERT_TRUE(task.contains("ok")) << task.dump();
    ASSERT_TRUE(driver.click(notebook_item("Atlas"))) << page_text(driver);
    ASSERT_TRUE(driver.click(context_tab("Launch"))) << page_text(driver);
    ASSERT_FALSE(driver
                     .wait_for("[data-testid=context-view][data-context-id=\"" +
                               contexts_.at("Launch") + "\"]")
                     .is_null())
        << page_text(driver);
  }

  std::string context_tab(const std::string& name) {
    return "[data-testid=context-tab][data-context-id=\"" + contexts_[name] + "\"]";
  }

  // The sidebar's row of the notebook named `name` as a selector, once it is listed.
  std::string notebook_item(const std::string& name) {
    std::string found;
    eventually([&] {
      const json id = app_->driver.execute(
          "return [...document.querySelectorAll('[data-testid=notebook-item]')]"
          "  .find((x) => x.textContent.includes(" +
          json(name).dump() + "))?.dataset.notebookId ?? null;");
      if (id.is_string()) {
        found = "[data-testid=notebook-item][data-notebook-id=" +
                json(id.get<std::string>()).dump() + "]";
      }
      return !found.empty();
    });
    return found;
  }

  // Presses the keys as a keyboard does, each to what has the focus when it comes.
  bool type_keys(const std::string& text) {
    std::vector<std::string> keys;
    for (char c : text) keys.push_back(c == '\n' ? e2e::kEnterKey : std::string(1, c));
    return e2e::press_keys(app_->driver, keys, {}, 40);
  }

  void close_by(Closing way) {
    switch (way) {
      case Closing::close_shortcut:
        ASSERT_TRUE(e2e::press_control_key_on_display("Tamsork", XK_w));
        break;
      case Closing::quit_shortcut:
        ASSERT_TRUE(e2e::press_control_key_on_display("Tamsork", XK_q));
        break;
      case Closing::close_button:
        ASSERT_TRUE(e2e::press_window_close_button("Tamsork"));
        break;
    }
  }

  // The question the page shows, by its title; "" while there is none.
  std::string dialog_title() {
    const json title = app_->driver.execute(
        "return document.querySelector('[data-testid=choice-dialog]')?.getAttribute('aria-label')"
        " ?? null;");
    return title.is_string() ? title.get<std::string>() : "";
  }

  std::string value_of(const std::string& test_id) {
    const json value = app_->driver.execute("return document.querySelector('[data-testid=" +
                                            test_id + "]')?.value ?? null;");
    return value.is_string() ? value.get<std::string>() : "<none>";
  }

  bool app_alive() { return pid_ && e2e::process_alive(*pid_); }

  tamsork_db::testing::Rows stored(const std::string& sql) {
    auto db = tamsork_db::Connection::open(database_, tamsork_db::OpenMode::read_only);
    return tamsork_db::testing::query(db, sql);
  }

  // Opens the description editor of "Plan the launch" and types `text` into it.
  void describe_the_task(const std::string& text) {
    WebDriver& driver = app_->driver;
    ASSERT_TRUE(driver.click("[data-testid=task-row]")) << page_text(driver);
    ASSERT_TRUE(driver.click("[data-testid=edit-description]")) << page_text(driver);
    ASSERT_FALSE(driver.wait_for("[data-testid=description-input]").is_null());
    ASSERT_TRUE(type_keys(text));
    ASSERT_TRUE(eventually([&] { return value_of("description-input") == text; }))
        << value_of("description-input");
  }

  tamsork_db::testing::TempDir home_;
  tamsork_db::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  tamsork_db::testing::ScopedEnv xdg_env_{"XDG_DATA_HOME",
                                          (home_.path() / ".local/share").string()};
  tamsork_db::testing::ScopedEnv colour_env_{"NO_COLOR", std::string("1")};
  const fs::path project_ = home_.path() / "atlas";
  const fs::path beacon_ = home_.path() / "beacon";
  const fs::path database_ = home_.path() / ".tamsork/tamsork.db";
  std::map<std::string, std::string> contexts_;
  std::unique_ptr<e2e::AppOnPage> app_;
  std::optional<pid_t> pid_;
};

// Three titles wait while another program holds the database. Closing, by each way, asks
// instead of closing: the question names them and says why. Waited for, the window closes by
// itself once they land; kept open, it stays and closes unasked after they landed; closed
// without them, it goes.
TEST_F(KeptTextEndToEndTest, ClosingWithTitlesWaitingForTheDatabaseWaitsForThemOrAsks) {
  struct Case {
    Closing way;
    const char* choice;  // null: the person waits for the titles
  };
  const Case cases[] = {
      {Closing::close_shortcut, nullptr},
      {Closing::quit_shortcut, "stay"},
      {Closing::close_button, "discard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.way)) + ", " + (c.choice ? c.choice : "waited for"));
    ASSERT_NO_FATAL_FAILURE(start_on_launch());
    WebDriver& driver = app_->driver;
    ASSERT_TRUE(driver.click("[data-testid=new-task-input]"));
    DatabaseHolder holder(database_, home_.path() / ("held-" + std::to_string(*pid_)));
    ASSERT_TRUE(holder.held()) << "the shell took no lock";
    ASSERT_TRUE(type_keys("Lq A\nLq B\nLq C\n"));
    ASSERT_TRUE(eventually([&] {
      return driver.execute("return document.querySelectorAll('[data-testid=add-waiting]').length;") == 3;
    })) << page_text(driver);

    ASSERT_NO_FATAL_FAILURE(close_by(c.way));
    ASSERT_TRUE(eventually([&] { return !app_alive() || dialog_title() == "Titles not yet added"; },
                           20s))
        << (app_alive() ? page_text(driver) : "the app ended");
    ASSERT_TRUE(app_alive()) << "closed with the titles unsent";
    const std::string says = driver.text("[data-testid=waiting-titles-text]");
    EXPECT_NE(says.find("“Lq A”, “Lq B” and “Lq C” are not yet added"), std::string::npos) << says;
    // Why they wait is known once the first try gives up on the held database; the question,
    // already open, then says it as the waiting rows do.
    const std::string held_text =
        "“Lq A”, “Lq B” and “Lq C” are not yet added: another program holds the database. "
        "Closing waits until they are added.";
    EXPECT_TRUE(eventually([&] {
      return driver.text("[data-testid=waiting-titles-text]") == held_text;
    }, 60s)) << driver.text("[data-testid=waiting-titles-text]");
    EXPECT_EQ(driver.execute("return [...document.querySelectorAll('[data-testid=add-waiting]')]"
                             ".filter((e) => e.textContent.includes('Another program holds the "
                             "database; it is tried again when freed.')).length;"),
              3)
        << page_text(driver);
    if (c.way == Closing::close_shortcut) {
      EXPECT_TRUE(e2e::screenshot_when_drawn(driver, "kept-closing-waits-for-titles"));
    }

    if (c.choice == nullptr) {
      ASSERT_TRUE(holder.release());
      EXPECT_TRUE(eventually([&] { return !app_alive(); }, 60s)) << "the window stayed open";
      EXPECT_EQ(stored("SELECT title FROM session_context_tasks WHERE title LIKE 'Lq %' ORDER BY rowid"),
                (tamsork_db::testing::Rows{"Lq A", "Lq B", "Lq C"}));
    } else if (std::string(c.choice) == "stay") {
      ASSERT_TRUE(driver.click("[data-testid=choice-stay]"));
      EXPECT_TRUE(eventually([&] { return dialog_title().empty(); }));
      ASSERT_TRUE(holder.release());
      ASSERT_TRUE(eventually([&] {
        return driver.execute("return document.querySelectorAll('[data-testid=add-waiting]').length;") == 0;
      }, 60s)) << page_text(driver);
      EXPECT_TRUE(app_alive());
      EXPECT_EQ(stored("SELECT title FROM session_context_tasks WHERE title LIKE 'Lq %' ORDER BY rowid"),
                (tamsork_db::testing::Rows{"Lq A", "Lq B", "Lq C"}));
      // Nothing waits now: closing asks nothing.
      ASSERT_NO_FATAL_FAILURE(close_by(c.way));
      EXPECT_TRUE(eventually([&] { return !app_alive(); }, 20s)) << "the window stayed open";
    } else {
      // The window may go before the driver answers the click.
      driver.click("[data-testid=choice-discard]");
      EXPECT_TRUE(eventually([&] { return !app_alive(); }, 20s)) << "the window stayed open";
      EXPECT_TRUE(holder.release());
    }
    app_->end();
    app_.reset();
  }
}

// A description being typed is asked about before a screen tab, another context or another
// notebook takes it away; kept editing, the text stays in the editor, and saved, it is stored.
TEST_F(KeptTextEndToEndTest, LeavingADescriptionBeingTypedAsksByTabContextAndNotebook) {
  ASSERT_NO_FATAL_FAILURE(start_on_launch());
  WebDriver& driver = app_->driver;
  ASSERT_NO_FATAL_FAILURE(describe_the_task("Kept words"));
  struct Way {
    const char* name;
    std::string away;
  };
  const Way ways[] = {
      {"a screen tab", "[data-testid=tab-git]"},
      {"another context", context_tab("Other")},
      {"another notebook", notebook_item("Beacon")},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_TRUE(driver.click(way.away)) << page_text(driver);
    ASSERT_TRUE(eventually([&] { return dialog_title() == "Unsaved changes"; })) << page_text(driver);
    EXPECT_NE(driver.text("[data-testid=choice-dialog]")
                  .find("Save your description of the task “Plan the launch” before leaving it?"),
              std::string::npos);
    if (std::string(way.name) == "another context") {
      EXPECT_TRUE(driver.screenshot(e2e::screenshot_file("kept-description-leave-asks")));
    }
    ASSERT_TRUE(driver.click("[data-testid=choice-stay]"));
    EXPECT_TRUE(eventually([&] { return dialog_title().empty(); }));
    EXPECT_EQ(value_of("description-input"), "Kept words");
    // The keys typed next go on into the description.
    ASSERT_TRUE(type_keys("!"));
    ASSERT_TRUE(eventually([&] { return value_of("description-input") == "Kept words!"; }))
        << value_of("description-input");
    ASSERT_TRUE(e2e::press_keys(driver, {"\uE003"}, {}, 40));  // Backspace
    ASSERT_TRUE(eventually([&] { return value_of("description-input") == "Kept words"; }));
    EXPECT_EQ(stored("SELECT COALESCE(description, '') FROM session_context_tasks"),
              (tamsork_db::testing::Rows{""}));
  }
  ASSERT_TRUE(driver.click(context_tab("Other"))) << page_text(driver);
  ASSERT_TRUE(eventually([&] { return dialog_title() == "Unsaved changes"; })) << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=choice-save]"));
  EXPECT_TRUE(eventually([&] {
    return !driver.wait_for("[data-testid=context-view][data-context-id=\"" + contexts_.at("Other") +
                            "\"]")
                .is_null();
  })) << page_text(driver);
  EXPECT_EQ(stored("SELECT description FROM session_context_tasks"),
            (tamsork_db::testing::Rows{"Kept words"}));
}

// The tool deletes the task whose description is being typed: the text stays in view with a
// notice, and "Add as a new task" stores it under the same title.
TEST_F(KeptTextEndToEndTest, ADescriptionWhoseTaskTheToolDeletesIsKeptAndOffered) {
  ASSERT_NO_FATAL_FAILURE(start_on_launch());
  WebDriver& driver = app_->driver;
  ASSERT_NO_FATAL_FAILURE(describe_the_task("Words the tool would lose"));
  auto tool = system::run_process(
      TAMSORK_CLI_BIN,
      {"delete-task", "Plan the launch", "--context", "Launch", "--notebook", "Atlas"});
  ASSERT_EQ(tool.exit_status, 0) << tool.standard_output << tool.standard_error;
  ASSERT_TRUE(eventually([&] { return !driver.find("[data-testid=kept-description]").is_null(); }))
      << page_text(driver);
  EXPECT_EQ(driver.text("[data-testid=kept-description-text]"),
            "The task “Plan the launch” was deleted or moved elsewhere while you typed its "
            "description. Your text is kept here.");
  EXPECT_EQ(value_of("kept-description-input"), "Words the tool would lose");
  EXPECT_TRUE(e2e::screenshot_when_drawn(driver, "kept-description-task-deleted"));
  ASSERT_TRUE(driver.click("[data-testid=kept-description-add]")) << page_text(driver);
  EXPECT_TRUE(eventually([&] { return driver.find("[data-testid=kept-description]").is_null(); }))
      << page_text(driver);
  EXPECT_TRUE(eventually([&] {
    return stored("SELECT title || ': ' || description FROM session_context_tasks") ==
           tamsork_db::testing::Rows{"Plan the launch: Words the tool would lose"};
  }));
}

// In a window of 800 by 600 the screens changed here keep what they hold in reach: the
// register dialog's refusal and buttons in view under its folder browser, whose own buttons
// cover nothing; the context's task list showing its rows; the Git view's changes all listed
// whole and Commit within a scroll of the screen. Screenshots of each at 800 by 600 and at
// 1400 by 900.
TEST_F(KeptTextEndToEndTest, ScreensKeepTheirContentInReachAt800By600) {
  // The notebook's folder is a repository with eight changed files, for the Git view.
  ::tamsork_db::testing::ScopedEnv git_system{"GIT_CONFIG_NOSYSTEM", std::string("1")};
  for (int i = 1; i <= 8; ++i) e2e::write(project_ / ("notes/file-" + std::to_string(i) + ".md"), "# One\n");
  e2e::git(project_, {"init", "-q", "-b", "main"});
  e2e::git(project_, {"add", "."});
  e2e::git(project_, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "Start"});
  for (int i = 1; i <= 8; ++i) e2e::write(project_ / ("notes/file-" + std::to_string(i) + ".md"), "# Two\n");
  ASSERT_NO_FATAL_FAILURE(start_on_launch());
  WebDriver& driver = app_->driver;
  for (int i = 0; i < 12; ++i) {
    json made = e2e::invoke(driver, "db_create_context_task",
                            {{"contextId", contexts_.at("Launch")},
                             {"title", "Step " + std::to_string(i + 1)},
                             {"listId", nullptr}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
  }
  // The bottom of what the selector names, against the height of the page's viewport.
  const auto in_view = [&](const std::string& css) {
    return driver.execute("const e = document.querySelector(" + json(css).dump() +
                          "); if (!e) return null; const r = e.getBoundingClientRect();"
                          "return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight;") == true;
  };
  // Whether the person can reach what the selector names: scrolled into view as far as the
  // screen lets it, it is in the viewport and nothing lies over its middle.
  const auto reachable = [&](const std::string& css) {
    return driver.execute("const e = document.querySelector(" + json(css).dump() +
                          "); if (!e) return null; e.scrollIntoView({block: 'nearest'});"
                          "const r = e.getBoundingClientRect();"
                          "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                          "return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight &&"
                          "  !!hit && (hit === e || e.contains(hit));") == true;
  };
  const auto rows_shown = [&] {
    const json shown = driver.execute(
        "const box = document.querySelector('.nl-vlist'); if (!box) return 0;"
        "const b = box.getBoundingClientRect();"
        "return [...document.querySelectorAll('[data-testid=task-row]')]"
        "  .filter((r) => { const x = r.getBoundingClientRect();"
        "    return x.top >= b.top && x.bottom <= Math.min(b.bottom, innerHeight); }).length;");
    return shown.is_number() ? shown.get<int>() : 0;
  };
  struct Size {
    unsigned int width;
    unsigned int height;
    const char* name;
  };
  for (const Size size : {Size{800, 600, "800x600"}, Size{1400, 900, "1400x900"}}) {
    SCOPED_TRACE(size.name);
    ASSERT_TRUE(e2e::resize_shown_window("Tamsork", size.width, size.height));
    ASSERT_TRUE(eventually([&] {
      return driver.execute("return innerWidth;") == static_cast<int>(size.width);
    })) << driver.execute("return [innerWidth, innerHeight];").dump();
    EXPECT_TRUE(eventually([&] { return rows_shown() >= 3; })) << rows_shown();
    EXPECT_TRUE(in_view("[data-testid=new-task-input]"));
    // The list takes most of the context's width; the documents beside it give way.
    const json share = driver.execute(
        "return document.querySelector('.nl-vlist').getBoundingClientRect().width /"
        "  document.querySelector('[data-testid=context-view]').getBoundingClientRect().width;");
    EXPECT_GE(share.get<double>(), 0.6) << share;
    EXPECT_TRUE(e2e::screenshot_when_drawn(driver, std::string("kept-context-tasks-") + size.name));

    // The register dialog with its folder browser open and a refusal under it.
    ASSERT_TRUE(driver.click("[data-testid=register-notebook]")) << page_text(driver);
    ASSERT_TRUE(driver.type("[data-testid=register-path]", (home_.path() / "nowhere").string()));
    ASSERT_TRUE(e2e::click_button(driver, "Browse…")) << page_text(driver);
    ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
    ASSERT_TRUE(eventually([&] { return !driver.find("[data-testid=register-error]").is_null(); }))
        << page_text(driver);
    EXPECT_TRUE(in_view("[data-testid=register-error]"));
    EXPECT_TRUE(in_view("[data-testid=register-ok]"));
    EXPECT_TRUE(reachable("[data-testid=register-name]"));
    EXPECT_TRUE(reachable("[data-testid=browser-choose]"));
    EXPECT_TRUE(e2e::screenshot_when_drawn(driver, std::string("kept-register-refused-") + size.name));
    ASSERT_TRUE(e2e::click_button(driver, "Cancel"));
    ASSERT_TRUE(eventually([&] { return driver.find("[data-testid=register-dialog]").is_null(); }));

    // The Git view: every change listed in view, and Commit with them.
    ASSERT_TRUE(driver.click("[data-testid=tab-git]"));
    ASSERT_TRUE(e2e::wait_text(driver, "git-status-summary", "changed files")) << page_text(driver);
    json seen;
    EXPECT_TRUE(eventually([&] {
      seen = driver.execute(
          "const box = document.querySelector('.git-changes'); if (!box) return null;"
          "const b = box.getBoundingClientRect();"
          "const rows = [...document.querySelectorAll('[data-testid=git-change]')];"
          "return [rows.length, rows.filter((r) => { const x = r.getBoundingClientRect();"
          "    return x.top >= b.top - 1 && x.bottom <= Math.min(b.bottom, innerHeight) + 1; }).length];");
      return seen.is_array() && seen[0].get<int>() >= 8 && seen[0] == seen[1];
    })) << seen.dump() << page_text(driver);
    EXPECT_TRUE(reachable("[data-testid=commit]"));
    EXPECT_TRUE(e2e::screenshot_when_drawn(driver, std::string("kept-git-changes-") + size.name));
    ASSERT_TRUE(driver.click("[data-testid=tab-contexts]"));
  }
}

}  // namespace
}  // namespace tamsork
