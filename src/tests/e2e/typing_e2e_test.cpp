// What a person's keyboard does in the app: keys go to whatever has the focus, one after
// another, while the app answers earlier ones. Ctrl+Shift+O opens the register dialog, titles
// typed title, Enter, title, Enter become that many open tasks, and Settings shows the
// application's release version. Typing goes on while others change the workspace: the tool
// completes the context being typed into, another program holds the database, the person
// switches pane or context before an answer comes; nothing typed is lost or lands elsewhere.
// A linked document deleted under a shown context is marked for repair as the disk changes.
// Drives the real app through WebKitWebDriver under a virtual display and a private session
// bus (see its registration).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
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
  bool press_keys(const std::vector<std::string>& keys,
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

  // A notebook "Atlas" with these contexts, made through the page's own commands, and shown;
  // the contexts' ids by name.
  std::map<std::string, std::string> atlas_with(const std::vector<std::string>& contexts) {
    WebDriver& driver = app_->driver;
    std::map<std::string, std::string> ids;
    json made = e2e::invoke(driver, "db_create_project",
                            {{"name", "Atlas"}, {"path", project_.string()}});
    EXPECT_TRUE(made.contains("ok")) << made.dump();
    if (!made.contains("ok")) return ids;
    const std::string project = made["ok"]["id"].get<std::string>();
    for (const auto& name : contexts) {
      json context =
          e2e::invoke(driver, "db_create_context", {{"projectId", project}, {"name", name}});
      EXPECT_TRUE(context.contains("ok")) << context.dump();
      if (context.contains("ok")) ids[name] = context["ok"]["id"].get<std::string>();
    }
    EXPECT_TRUE(eventually([&] {
      return driver.execute(
                 "const e = [...document.querySelectorAll('[data-testid=notebook-item]')]"
                 "  .find((x) => x.textContent.includes('Atlas'));"
                 "if (!e) return false; e.click(); return true;") == true;
    })) << page_text(driver);
    return ids;
  }

  // Clicks the tab of the context with this id and waits for its view.
  bool show_context(const std::string& id) {
    const std::string tab = "[data-testid=context-tab][data-context-id=\"" + id + "\"]";
    return app_->driver.click(tab) &&
           !app_->driver.wait_for("[data-testid=context-view][data-context-id=\"" + id + "\"]")
                .is_null();
  }

  // A value the page computes, as text ("" when it is not text).
  std::string page_string(const std::string& script) {
    json value = app_->driver.execute(script);
    return value.is_string() ? value.get<std::string>() : "";
  }

  // The texts of the titles shown as waiting or not added, in order, with their state.
  json adds_shown() {
    return app_->driver.execute(
        "return [...document.querySelectorAll('[data-testid=add-waiting], [data-testid=add-failed]')]"
        "  .map((e) => [e.dataset.testid, (e.querySelector('[role=alert]') ?? e).textContent]);");
  }

  // The titles of the task rows shown.
  json task_titles() {
    return app_->driver.execute(
        "return [...document.querySelectorAll('[data-testid=task-row] .nl-title')]"
        "  .map((t) => t.textContent).sort();");
  }

  // The database's rows for `sql`, read beside the app.
  tamsork_db::testing::Rows stored(const std::string& sql) {
    auto db = tamsork_db::Connection::open(database_, tamsork_db::OpenMode::read_only);
    return tamsork_db::testing::query(db, sql);
  }

  tamsork_db::testing::TempDir home_;
  tamsork_db::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  tamsork_db::testing::ScopedEnv xdg_env_{"XDG_DATA_HOME",
                                          (home_.path() / ".local/share").string()};
  tamsork_db::testing::ScopedEnv colour_env_{"NO_COLOR", std::string("1")};
  const fs::path project_ = home_.path() / "atlas";
  const fs::path database_ = home_.path() / ".tamsork/tamsork.db";
  std::unique_ptr<e2e::AppOnPage> app_;
};

TEST_F(TypingEndToEndTest, RegisterByShortcutThenTypeThreeTitlesInARow) {
  WebDriver& driver = app_->driver;

  // Ctrl+Shift+O, pressed with the focus on the page, opens the register dialog (and not
  // anything that Ctrl+O would).
  driver.execute("document.activeElement?.blur();");
  ASSERT_TRUE(press_keys({"o"}, {kControl, kShift}));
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
  ASSERT_TRUE(press_keys(keys_of("Draft the plan\nSend it, mark six\nDo the review\n")));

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

// A second notebook over the folder of "Atlas" (the folder is called "atlas"): the dialog
// proposes a name the tool can tell apart from "Atlas", says so of one typed in another letter
// case, and `--notebook Atlas` still names one notebook afterwards.
TEST_F(TypingEndToEndTest, RegisteringAFolderAgainProposesANameNoNotebookHasInAnyCase) {
  WebDriver& driver = app_->driver;
  atlas_with({});
  driver.execute("document.activeElement?.blur();");
  ASSERT_TRUE(press_keys({"o"}, {kControl, kShift}));
  ASSERT_FALSE(driver.wait_for("[data-testid=register-path]", 10s).is_null()) << page_text(driver);
  ASSERT_TRUE(driver.type("[data-testid=register-path]", project_.string()));
  const std::string name_shown =
      "return document.querySelector('[data-testid=register-name]').value;";
  EXPECT_TRUE(eventually([&] { return page_string(name_shown) == "atlas 2"; }))
      << page_string(name_shown) << page_text(driver);
  EXPECT_TRUE(driver.find("[data-testid=register-name-taken]").is_null());

  ASSERT_TRUE(driver.replace("[data-testid=register-name]", "ATLAS"));
  EXPECT_EQ(e2e::text_of(driver, "register-name-taken"),
            "A notebook is already named “Atlas”, and the tool cannot tell names apart by letter "
            "case. Name it “ATLAS 2”")
      << page_text(driver);
  EXPECT_TRUE(e2e::screenshot_when_drawn(driver, "register-name-taken"));
  ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
  EXPECT_TRUE(eventually([&] {
    return e2e::text_of(driver, "register-error") == "Choose a name no other notebook has.";
  })) << page_text(driver);
  EXPECT_EQ(stored("SELECT name FROM projects ORDER BY name"), tamsork_db::testing::Rows{"Atlas"});

  ASSERT_TRUE(driver.click("[data-testid=register-name-proposal]"));
  EXPECT_EQ(page_string(name_shown), "ATLAS 2");
  ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
  // The folder is Atlas's too: asked once more.
  ASSERT_TRUE(eventually([&] { return !driver.find("[data-testid=register-shared]").is_null(); }))
      << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
  ASSERT_TRUE(eventually([&] { return driver.find("[data-testid=register-dialog]").is_null(); }))
      << page_text(driver);
  EXPECT_EQ(stored("SELECT name FROM projects ORDER BY name"),
            (tamsork_db::testing::Rows{"ATLAS 2", "Atlas"}));

  auto listed = system::run_process(TAMSORK_CLI_BIN, {"list-contexts", "--notebook", "Atlas"});
  EXPECT_EQ(listed.exit_status, 0) << listed.standard_error << listed.standard_output;
}

// The tool (an agent beside the person) completes, archives or deletes the context whose task
// field is being typed into. The person is told, the text typed stays in front of them and
// takes the letters that follow, and nothing reaches the general lists now shown. Enter there
// adds the title to the context, named, while it exists, or lists why it cannot; the field is
// then empty for the next title, which never runs into the one before.
TEST_F(TypingEndToEndTest, AContextTakenAwayWhileTypingKeepsTheTextAndTheLettersAfterIt) {
  WebDriver& driver = app_->driver;
  const auto ids = atlas_with({"Short lived", "Archived soon", "Deleted soon"});
  ASSERT_EQ(ids.size(), 3u);
  struct Case {
    std::string context;
    std::function<void()> take_away;
    std::string said;
    // What Enter in the kept field says of each title: added there, or not added and why.
    std::string added;
    std::string refused;
  };
  const auto tool = [](std::vector<std::string> args) {
    return [args] {
      auto result = system::run_process(TAMSORK_CLI_BIN, args);
      ASSERT_EQ(result.exit_status, 0) << result.standard_error << result.standard_output;
    };
  };
  const std::vector<Case> cases = {
      {"Short lived", tool({"complete-context", "Short lived"}),
       "“Short lived” was completed elsewhere, so it is no longer shown here.",
       "” to “Short lived” (completed).", ""},
      {"Archived soon", tool({"archive-context", "Archived soon"}),
       "“Archived soon” was archived elsewhere, so it is no longer shown here.",
       "” to “Archived soon” (archived).", ""},
      // The tool deletes no context: another window of the app does.
      {"Deleted soon",
       [&] {
         json answer =
             e2e::invoke(driver, "db_delete_context", {{"contextId", ids.at("Deleted soon")}});
         ASSERT_TRUE(answer.contains("ok")) << answer.dump();
       },
       "“Deleted soon” was deleted elsewhere.", "", "” was not added: “Deleted soon” was deleted."},
  };
  const std::string kept_value =
      "return document.querySelector('[data-testid=kept-text]')?.value ?? null;";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    const std::string of_context =
        "SELECT title FROM session_context_tasks WHERE context_id = '" + ids.at(c.context) +
        "' ORDER BY rowid";
    ASSERT_TRUE(show_context(ids.at(c.context))) << page_text(driver);
    ASSERT_TRUE(driver.click("[data-testid=new-task-input]"));
    ASSERT_TRUE(press_keys(keys_of("first title\ng sec")));
    ASSERT_TRUE(eventually([&] { return stored(of_context) == tamsork_db::testing::Rows{"first title"}; }));
    c.take_away();
    ASSERT_TRUE(eventually([&] {
      return driver.find("[data-testid=context-view]").is_null() &&
             !driver.find("[data-testid=general-lists]").is_null();
    })) << page_text(driver);
    // The person types on: "n" is the lists' "new task" key.
    ASSERT_TRUE(press_keys(keys_of("ond title")));
    EXPECT_EQ(e2e::text_of(driver, "context-gone-text"), c.said) << page_text(driver);
    EXPECT_EQ(page_string(kept_value), "g second title");
    EXPECT_EQ(focused(), "kept-text");
    EXPECT_TRUE(driver.screenshot(e2e::screenshot_file("typing-context-gone")));

    // Enter, and the next title at once.
    const auto tasks_before = stored("SELECT count(*) FROM session_context_tasks");
    ASSERT_TRUE(press_keys(keys_of("\nthird\n")));
    const auto lines = [&](const std::string& selector) {
      return driver.execute("return [...document.querySelectorAll('" + selector +
                            "')].map((e) => e.textContent);");
    };
    if (c.refused.empty()) {
      EXPECT_TRUE(eventually([&] {
        return stored(of_context) ==
               tamsork_db::testing::Rows{"first title", "g second title", "third"};
      })) << page_text(driver);
      json landed;
      EXPECT_TRUE(eventually([&] {
        landed = lines("[data-testid=landed]");
        // "first title" too when it landed after the context went.
        return landed.size() >= 2 && landed[landed.size() - 2] == "Added “g second title" + c.added &&
               landed.back() == "Added “third" + c.added;
      })) << landed.dump() << page_text(driver);
      EXPECT_TRUE(driver.screenshot(e2e::screenshot_file("typing-kept-text-added")));
    } else {
      json refused;
      EXPECT_TRUE(eventually([&] {
        refused = lines("[data-testid=add-failed] [role=alert]");
        return refused == json::array({"“g second title" + c.refused, "“third" + c.refused});
      })) << refused.dump() << page_text(driver);
      EXPECT_TRUE(driver.find("[data-testid=add-retry]").is_null());
      EXPECT_EQ(stored("SELECT count(*) FROM session_context_tasks"), tasks_before);
      EXPECT_TRUE(driver.screenshot(e2e::screenshot_file("typing-kept-text-refused")));
    }
    EXPECT_EQ(page_string(kept_value), "");
    EXPECT_EQ(focused(), "kept-text");
    EXPECT_EQ(task_titles(), json::array()) << page_text(driver);
    EXPECT_EQ(stored("SELECT count(*) FROM project_tasks"), tamsork_db::testing::Rows{"0"});
    // Kept until the person lets it go.
    ASSERT_TRUE(driver.click("[data-testid=context-gone-dismiss]"));
    EXPECT_TRUE(driver.find("[data-testid=context-gone]").is_null());
  }
}

// Another program (the sqlite3 shell) holds the database with an exclusive lock while three
// titles are typed. They wait, each saying why, none asks for Retry, and once the lock
// goes they land by themselves in the order typed.
TEST_F(TypingEndToEndTest, TitlesTypedWhileAnotherProgramHoldsTheDatabaseLandByThemselvesInOrder) {
  WebDriver& driver = app_->driver;
  const auto ids = atlas_with({"Launch"});
  ASSERT_TRUE(show_context(ids.at("Launch"))) << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=new-task-input]"));

  const fs::path held = home_.path() / "held";
  system::ProcessOptions options;
  options.input_pipe = true;
  auto shell = system::Child::spawn("sqlite3", {database_.string()}, options);
  ASSERT_TRUE(shell.started()) << "sqlite3: " << shell.start_error();
  auto input = shell.take_input();
  ASSERT_EQ(system::write_all(input.fd, "BEGIN EXCLUSIVE;\n.shell touch '" + held.string() + "'\n"), 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(held); })) << "the shell took no lock";

  ASSERT_TRUE(press_keys(keys_of("Lq A\nLq B\nLq C\n")));
  EXPECT_EQ(focused(), "new-task-input");
  EXPECT_EQ(page_string("return document.querySelector('[data-testid=new-task-input]').value;"), "");
  // The first has been refused by the lock at least once: it says so and waits on, and so do
  // the titles behind it.
  json shown;
  ASSERT_TRUE(eventually(
      [&] {
        shown = adds_shown();
        return shown.size() == 3 && shown[0][1].get<std::string>().find("Another program holds the database") != std::string::npos;
      },
      60s))
      << shown.dump() << page_text(driver);
  EXPECT_EQ(shown, json::parse(R"([["add-waiting", "Adding “Lq A”… Another program holds the database; it is tried again when freed."],
                                  ["add-waiting", "Adding “Lq B”… Another program holds the database; it is tried again when freed."],
                                  ["add-waiting", "Adding “Lq C”… Another program holds the database; it is tried again when freed."]])"));
  EXPECT_TRUE(driver.find("[data-testid=add-retry]").is_null());
  EXPECT_TRUE(driver.screenshot(e2e::screenshot_file("typing-database-held")));

  ASSERT_EQ(system::write_all(input.fd, "ROLLBACK;\n.quit\n"), 0);
  input.reset();
  system::ProcessResult ended;
  ASSERT_TRUE(shell.wait_until(std::chrono::steady_clock::now() + 30s, true, ended));
  ASSERT_EQ(ended.exit_status, 0) << ended.standard_error;

  EXPECT_TRUE(eventually([&] { return task_titles() == json::array({"Lq A", "Lq B", "Lq C"}); }, 60s))
      << page_text(driver);
  EXPECT_EQ(adds_shown(), json::array()) << page_text(driver);
  EXPECT_EQ(stored("SELECT title FROM session_context_tasks ORDER BY rowid"),
            (tamsork_db::testing::Rows{"Lq A", "Lq B", "Lq C"}));
}

// Every add refused at once (the tasks table refuses writes): the titles typed after each
// refusal never run together with it in the field, and each refused one is listed.
TEST_F(TypingEndToEndTest, TitlesRefusedAtOnceStayApartAndListed) {
  WebDriver& driver = app_->driver;
  const auto ids = atlas_with({"Launch"});
  ASSERT_TRUE(show_context(ids.at("Launch"))) << page_text(driver);
  {
    auto db = tamsork_db::Connection::open(database_, tamsork_db::OpenMode::read_write);
    db.execute(
        "CREATE TRIGGER refuse_tasks BEFORE INSERT ON session_context_tasks "
        "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;");
  }
  ASSERT_TRUE(driver.click("[data-testid=new-task-input]"));
  ASSERT_TRUE(press_keys(keys_of("RO first\nRO second\nRO third\n")));
  json shown;
  EXPECT_TRUE(eventually([&] {
    shown = adds_shown();
    return shown.size() == 3 && shown[2][0] == "add-failed";
  })) << shown.dump()
      << page_text(driver);
  const std::vector<std::string> titles = {"RO first", "RO second", "RO third"};
  for (std::size_t i = 0; i < titles.size() && i < shown.size(); ++i) {
    EXPECT_EQ(shown[i][0], "add-failed");
    EXPECT_EQ(shown[i][1].get<std::string>().rfind("“" + titles[i] + "” was not added: ", 0), 0u)
        << shown.dump();
  }
  EXPECT_EQ(page_string("return document.querySelector('[data-testid=new-task-input]').value;"),
            "");
  EXPECT_EQ(focused(), "new-task-input");
}

// An answer that comes after the person switched from Tasks to Notes, or to another context,
// belongs to the list the title was typed into: a refusal is told there (and on its tab), a
// success lands there, and the list now shown is left as it was.
TEST_F(TypingEndToEndTest, AnAnswerAfterSwitchingLandsInTheListTypedInto) {
  WebDriver& driver = app_->driver;
  const auto ids = atlas_with({"Launch", "Other"});
  ASSERT_TRUE(show_context(ids.at("Launch"))) << page_text(driver);
  auto holder = tamsork_db::Connection::open(database_, tamsork_db::OpenMode::read_write);

  // Tasks to Notes, refused meanwhile: held until the person is on Notes, then refused by the
  // tasks table for good.
  holder.execute(
      "CREATE TRIGGER refuse_tasks BEFORE INSERT ON session_context_tasks "
      "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;");
  holder.execute("BEGIN IMMEDIATE");
  ASSERT_TRUE(driver.click("[data-testid=new-task-input]"));
  ASSERT_TRUE(press_keys(keys_of("Lq T\n")));
  ASSERT_TRUE(driver.click("[data-testid=tab-notes]"));
  EXPECT_EQ(e2e::text_of(driver, "tab-tasks-flag"), "1 adding") << page_text(driver);
  holder.execute("ROLLBACK");
  EXPECT_TRUE(eventually([&] { return e2e::text_of(driver, "tab-tasks-flag") == "1 not added"; },
                         60s))
      << page_text(driver);
  EXPECT_EQ(adds_shown(), json::array()) << "shown among the notes: " << page_text(driver);
  holder.execute("DROP TRIGGER refuse_tasks");
  ASSERT_TRUE(driver.click("[data-testid=tab-tasks]"));
  json shown = adds_shown();
  ASSERT_EQ(shown.size(), 1u) << shown.dump() << page_text(driver);
  EXPECT_EQ(shown[0][1].get<std::string>().rfind("“Lq T” was not added: ", 0), 0u) << shown.dump();

  // Launch to Other, added once the database is free.
  holder.execute("BEGIN IMMEDIATE");
  ASSERT_TRUE(driver.click("[data-testid=new-task-input]"));
  ASSERT_TRUE(press_keys(keys_of("Lq L\n")));
  ASSERT_TRUE(show_context(ids.at("Other"))) << page_text(driver);
  holder.execute("ROLLBACK");
  ASSERT_TRUE(eventually([&] {
    return stored("SELECT context_id FROM session_context_tasks WHERE title = 'Lq L'") ==
           tamsork_db::testing::Rows{ids.at("Launch")};
  }, 60s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(task_titles(), json::array()) << page_text(driver);
  ASSERT_TRUE(show_context(ids.at("Launch"))) << page_text(driver);
  EXPECT_TRUE(eventually([&] { return task_titles() == json::array({"Lq L"}); }))
      << page_text(driver);
  shown = adds_shown();
  ASSERT_EQ(shown.size(), 1u) << shown.dump();
  EXPECT_EQ(shown[0][1].get<std::string>().rfind("“Lq T” was not added: ", 0), 0u) << shown.dump();
}

// A linked document deleted by another program while its context is shown: its row is marked
// for repair as the file tree follows the notebook folder, without leaving the context.
TEST_F(TypingEndToEndTest, ALinkedDocumentDeletedWhileItsContextIsShownIsMarkedForRepair) {
  WebDriver& driver = app_->driver;
  const auto ids = atlas_with({"Launch"});
  const fs::path plan = project_ / ".tamsork/plan.md";
  e2e::write(plan, "# Plan\n");
  json linked = e2e::invoke(driver, "db_link_file_to_context",
                            {{"contextId", ids.at("Launch")}, {"filePath", plan.string()}});
  ASSERT_TRUE(linked.contains("ok")) << linked.dump();
  ASSERT_TRUE(show_context(ids.at("Launch"))) << page_text(driver);
  const char* issue =
      "const r = document.querySelector('[data-testid=doc-row]');"
      "return r ? (r.querySelector('.issue')?.title ?? '') : null;";
  ASSERT_TRUE(eventually([&] { return driver.execute(issue) == ""; })) << page_text(driver);

  fs::remove(plan);
  EXPECT_TRUE(eventually([&] {
    return driver.execute(issue) == "This linked document is not at its saved path. (R: repair)";
  })) << driver.execute(issue).dump() << page_text(driver);
  EXPECT_FALSE(driver.find("[data-testid=context-view]").is_null());
  EXPECT_TRUE(e2e::screenshot_when_drawn(driver, "typing-linked-document-deleted"));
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
