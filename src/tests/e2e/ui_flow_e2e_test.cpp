// What a user does in the app, driven through the real page under a virtual display: register
// a notebook, create a context, add and nest tasks, drag one into a list, see and edit the
// description of a task that the command-line tool adds, link a document, open a document with
// its image, wiki links and check boxes, pivot its front matter, search and commit. The walk runs
// in the light and in the dark appearance, with a screenshot of each screen in the test output
// folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e_support.hpp"
#include "tamsork_system/process.hpp"
#include "test_support.hpp"
#include "web_driver.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using e2e::click_button;
using e2e::eventually;
using e2e::git;
using e2e::page_text;
using e2e::text_of;
using e2e::wait_text;
using e2e::WebDriver;
using e2e::write;

// The selector of the first element with this test id whose text contains `text`, marked so
// the driver can find it again.
std::string with_text(WebDriver& driver, const std::string& test_id, const std::string& text) {
  json found = driver.execute("const all = [...document.querySelectorAll('[data-testid=" + test_id +
                              "]')];"
                              "const e = all.find((x) => x.textContent.includes(" +
                              json(text).dump() +
                              "));"
                              "if (!e) return null; e.setAttribute('data-e2e-pick', " +
                              json(test_id + text).dump() +
                              ");"
                              "return true;");
  if (found != true) return "";
  return "[data-e2e-pick=" + json(test_id + text).dump() + "]";
}

// Clicks the element with this test id and text. Lists draw their rows again as data arrives,
// so the element is looked up again until a click lands.
bool click_text(WebDriver& driver, const std::string& test_id, const std::string& text) {
  return eventually([&] {
    const std::string selector = with_text(driver, test_id, text);
    return !selector.empty() && driver.click(selector, 0ms);
  });
}

// Drags the element with one test id and text onto another with the page's own drag events,
// as a mouse would; both are looked up in the same script.
bool drag(WebDriver& driver, const std::string& from_id, const std::string& from_text,
          const std::string& to_id, const std::string& to_text) {
  return driver.execute(
             "const pick = (id, text) => [...document.querySelectorAll(`[data-testid=${id}]`)]"
             "    .find((x) => x.textContent.includes(text));"
             "const from = pick(" +
             json(from_id).dump() + ", " + json(from_text).dump() +
             ");"
             "const to = pick(" +
             json(to_id).dump() + ", " + json(to_text).dump() +
             ");"
             "if (!from || !to) return false;"
             "const data = new DataTransfer();"
             "const box = to.getBoundingClientRect();"
             "const at = {bubbles: true, cancelable: true, dataTransfer: data,"
             "  clientX: box.left + box.width / 2, clientY: box.top + box.height / 2};"
             "from.dispatchEvent(new DragEvent('dragstart',"
             "    {bubbles: true, cancelable: true, dataTransfer: data}));"
             "to.dispatchEvent(new DragEvent('dragenter', at));"
             "to.dispatchEvent(new DragEvent('dragover', at));"
             "to.dispatchEvent(new DragEvent('drop', at));"
             "from.dispatchEvent(new DragEvent('dragend', {bubbles: true, dataTransfer: data}));"
             "return true;") == true;
}

// The accessibility engine's serious and critical findings on the page as it is now, one text
// per rule with the first elements it names.
json serious_accessibility_violations(WebDriver& driver) {
  if (driver.execute("return typeof window.axe === 'object';") != true) {
    std::ifstream in(TAMSORK_AXE_SCRIPT, std::ios::binary);
    const std::string engine((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_FALSE(engine.empty()) << TAMSORK_AXE_SCRIPT;
    EXPECT_EQ(driver.execute(engine + "\n;return typeof window.axe;"), "object");
  }
  return driver.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.axe.run(document, {resultTypes: ['violations']}).then((r) => done(r.violations"
      "  .filter((v) => v.impact === 'serious' || v.impact === 'critical')"
      "  .map((v) => v.id + ': '"
      "    + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | '))),"
      "  (e) => done(['engine failed: ' + e]));");
}

class UiFlowEndToEndTest : public ::testing::Test {
 protected:
  // Waits until what the page changed last has been drawn: a screenshot shows the last frame.
  void drawn() { e2e::await_drawn(app_->driver); }

  // Saves a screenshot of the screen and checks it with the accessibility engine.
  void shoot(const std::string& name) {
    const std::string suffix = appearance_.empty() ? "" : "-" + appearance_;
    EXPECT_TRUE(app_->driver.screenshot(e2e::screenshot_file(name + suffix))) << name;
    EXPECT_EQ(serious_accessibility_violations(app_->driver), json::array()) << name << suffix;
  }

  // Starts a driver and the app under it on the app's page; the driver stays with the test.
  void start_app() {
    app_ = std::make_unique<e2e::AppOnPage>();
    ASSERT_TRUE(app_->start());
  }

  std::string appearance_;  // in the names of the screenshots
  std::unique_ptr<e2e::AppOnPage> app_;
};

// The walk in one appearance: GTK's theme, which reaches the page as its colour scheme.
class UiWalkEndToEndTest : public UiFlowEndToEndTest,
                           public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override { appearance_ = GetParam(); }
  bool dark() const { return appearance_ == "dark"; }
};

TEST_P(UiWalkEndToEndTest, RegisterPlanOpenPivotSearchAndCommit) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  tamsork_db::testing::TempDir home;
  tamsork_db::testing::ScopedEnv home_env("HOME", home.path().string());
  tamsork_db::testing::ScopedEnv theme_env("GTK_THEME",
                                           std::string(dark() ? "Adwaita:dark" : "Adwaita"));
  tamsork_db::testing::ScopedEnv xdg_env("XDG_DATA_HOME", (home / ".local/share").string());
  tamsork_db::testing::ScopedEnv git_system("GIT_CONFIG_NOSYSTEM", std::string("1"));
  tamsork_db::testing::ScopedEnv colour_env("NO_COLOR", std::string("1"));
  write(home / ".gitconfig", "[user]\n\tname = Ann\n\temail = ann@example.com\n");

  // A project folder with a notebook document and one change waiting to be committed.
  const fs::path atlas = home / "atlas";
  write(atlas / "README.md", "# Atlas\n");
  // The plan shows an image, wiki links (one to nothing) and a task list; one long line holds
  // a word far from its start.
  write(atlas / ".tamsork/plan.md",
        "---\nstatus: draft\nowner: ann\npriority: 3\n---\n# Plan\n\nThe plan text of Atlas.\n\n"
        "![dot](img/dot.png)\n\nSee [[notes/idea|the idea]] and [[nowhere]].\n\n"
        "- [x] shipped\n- [ ] open\n\n" +
            std::string(300, 'w') + " farneedle\n");
  write(atlas / ".tamsork/notes/idea.md", "# Idea\n\nThe idea text.\n");
  write(atlas / ".tamsork/img/dot.png", e2e::png_bytes());
  git(atlas, {"init", "-q", "-b", "main"});
  git(atlas, {"add", "."});
  git(atlas, {"commit", "-q", "-m", "Start"});
  write(atlas / "README.md", "# Atlas\n\nNow with a second line.\n");

  ASSERT_NO_FATAL_FAILURE(start_app());
  WebDriver& driver = app_->driver;

  // Register the folder as a notebook and open it.
  ASSERT_TRUE(driver.click("[data-testid=register-notebook]")) << page_text(driver);
  ASSERT_TRUE(driver.type("[data-testid=register-path]", atlas.string()));
  ASSERT_TRUE(driver.replace("[data-testid=register-name]", "Atlas"));
  shoot("01-register-notebook");
  ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
  ASSERT_TRUE(wait_text(driver, "notebook-item", "Atlas")) << page_text(driver);
  ASSERT_TRUE(click_text(driver, "notebook-item", "Atlas"));
  ASSERT_TRUE(wait_text(driver, "notebook-title", "Atlas"));

  // A context with tasks, one nested by keyboard and one dragged into a list. A name left empty
  // is refused inside the dialog, which stays open for the name.
  ASSERT_TRUE(driver.click("[data-testid=new-context]"));
  ASSERT_TRUE(driver.click("[data-testid=prompt-ok]"));
  ASSERT_FALSE(driver.wait_for(".dialog [data-testid=prompt-error]").is_null())
      << page_text(driver);
  EXPECT_EQ(
      driver.execute("return document.querySelector('[data-testid=prompt-error]').innerText;"),
      "A context needs a name.");
  drawn();
  shoot("02a-context-needs-a-name");
  ASSERT_TRUE(driver.type("[data-testid=prompt-input]", "Launch"));
  ASSERT_TRUE(driver.click("[data-testid=prompt-ok]"));
  ASSERT_TRUE(wait_text(driver, "context-tab", "Launch")) << page_text(driver);
  ASSERT_FALSE(driver.wait_for("[data-testid=context-view]").is_null()) << page_text(driver);

  ASSERT_TRUE(driver.type("[data-testid=new-task-input]", "First task\uE007"));
  ASSERT_TRUE(wait_text(driver, "task-row", "First task")) << page_text(driver);
  ASSERT_TRUE(driver.type("[data-testid=new-task-input]", "Second task\uE007"));
  ASSERT_TRUE(wait_text(driver, "task-row", "Second task"));

  ASSERT_TRUE(driver.click("[data-testid=new-list]"));
  ASSERT_TRUE(driver.type("[data-testid=prompt-input]", "Backlog"));
  ASSERT_TRUE(driver.click("[data-testid=prompt-ok]"));
  ASSERT_TRUE(wait_text(driver, "list-row", "Backlog")) << page_text(driver);
  const std::string list_id =
      driver.execute("return document.querySelector('[data-testid=list-row]').dataset.listId;")
          .get<std::string>();

  ASSERT_TRUE(drag(driver, "task-row", "First task", "list-row", "Backlog"));
  ASSERT_TRUE(eventually([&] {
    return driver.execute(
               "const r = [...document.querySelectorAll('[data-testid=task-row]')]"
               ".find((x) => x.textContent.includes('First task'));"
               "return r ? r.dataset.listId || null : null;") == list_id;
  })) << page_text(driver);

  // A task added by the command-line tool shows without a reload, its description with it,
  // rendered, and editable where the task is.
  auto added = system::run_process(
      TAMSORK_CLI_BIN, {"add-task", "Launch", "--notebook", "Atlas", "--title", "From the tool",
                        "--description", "Written **by** the tool"});
  ASSERT_EQ(added.exit_status, 0) << added.standard_error << added.standard_output;
  EXPECT_TRUE(wait_text(driver, "task-row", "From the tool")) << page_text(driver);
  // The row previews the description as it reads, without the Markdown's asterisks.
  json preview;
  EXPECT_TRUE(eventually([&] {
    preview = driver.execute(
        "const r = [...document.querySelectorAll('[data-testid=task-row]')]"
        "  .find((x) => x.textContent.includes('From the tool'));"
        "return r?.querySelector('[data-testid=row-description]')?.innerText ?? null;");
    return preview == "Written by the tool";
  })) << preview.dump();
  ASSERT_TRUE(click_text(driver, "task-row", "From the tool"));
  ASSERT_TRUE(wait_text(driver, "item-description", "Written by the tool")) << page_text(driver);
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=item-description] strong')"
                           "?.textContent;"),
            "by");
  shoot("02-context-tasks");
  ASSERT_TRUE(driver.click("[data-testid=edit-description]"));
  ASSERT_TRUE(driver.replace("[data-testid=description-input]", "Edited on the page"));
  ASSERT_TRUE(driver.click("[data-testid=description-save]"));
  EXPECT_TRUE(wait_text(driver, "item-description", "Edited on the page")) << page_text(driver);
  EXPECT_TRUE(eventually([&] {
    auto shown = system::run_process(TAMSORK_CLI_BIN, {"show", "Launch", "--notebook", "Atlas"});
    return shown.standard_output.find("Edited on the page") != std::string::npos;
  }));

  // In a long context the task added lands far down its list: it is scrolled into view and
  // active, and the field keeps the focus for the next title.
  std::string many = "[";
  for (int i = 0; i < 300; ++i) {
    many += std::string(i ? "," : "") + R"({"op": "add-task", "title": "Filler )" +
            std::to_string(i) + "\"}";
  }
  write(home / "many.json", many + "]");
  auto batch = system::run_process(TAMSORK_CLI_BIN, {"batch", "Launch", "--notebook", "Atlas",
                                                     "--file", (home / "many.json").string()});
  ASSERT_EQ(batch.exit_status, 0) << batch.standard_error << batch.standard_output;
  ASSERT_TRUE(wait_text(driver, "task-row", "Filler 0")) << page_text(driver);
  ASSERT_TRUE(driver.type("[data-testid=new-task-input]", "Added last\uE007"));
  EXPECT_TRUE(eventually([&] {
    return driver.execute(
               "const row = [...document.querySelectorAll('[data-testid=task-row]')]"
               "  .find((x) => x.textContent.includes('Added last'));"
               "const list = document.querySelector('[data-testid=task-list]');"
               "if (!row || !list) return false;"
               "const r = row.getBoundingClientRect(), l = list.getBoundingClientRect();"
               "return r.top >= l.top && r.bottom <= l.bottom"
               "  && row.closest('.vlist-row').classList.contains('active')"
               "  && document.activeElement ==="
               "    document.querySelector('[data-testid=new-task-input]');") == true;
  })) << page_text(driver);
  // The context's tab counts the task just added as the context's own header does.
  EXPECT_TRUE(eventually([&] {
    return driver.execute(
               "const tab = document.querySelector('[role=tab][aria-selected=true].context-tab');"
               "return !!tab && tab.getAttribute('aria-label').startsWith('Launch, 304 open');") ==
           true;
  })) << page_text(driver);
  shoot("02b-long-context");

  // Linking a path that does not exist says so without the wire's kind labels.
  ASSERT_TRUE(click_button(driver, "Link file"));
  ASSERT_FALSE(driver.wait_for("[data-testid=browser-entry]").is_null()) << page_text(driver);
  shoot("02c-link-document");
  ASSERT_TRUE(driver.type("[data-testid=link-path]", "missing.md"));
  ASSERT_TRUE(driver.click("[data-testid=link-ok]"));
  ASSERT_FALSE(driver.wait_for("[data-testid=link-dialog] [role=alert]").is_null());
  const std::string refusal =
      driver
          .execute(
              "return document.querySelector('[data-testid=link-dialog] [role=alert]')"
              ".textContent;")
          .get<std::string>();
  EXPECT_NE(refusal.find("missing.md"), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find(" Error: "), std::string::npos) << refusal;
  ASSERT_TRUE(driver.type("[data-testid=link-path]", "\uE00C"));  // Escape closes the dialog

  // Open the notebook document and pivot its front matter.
  ASSERT_TRUE(driver.click("[data-testid=tab-files]"));
  ASSERT_TRUE(wait_text(driver, "file-item", "plan.md")) << page_text(driver);
  ASSERT_TRUE(click_text(driver, "file-item", "plan.md"));
  ASSERT_TRUE(wait_text(driver, "markdown-body", "The plan text of Atlas.")) << page_text(driver);
  // The image loads through the asset protocol; the task list shows check boxes; the wiki link
  // to nothing is marked missing.
  EXPECT_TRUE(eventually([&] {
    return driver.execute(
               "const i = document.querySelector('[data-testid=markdown-body] img');"
               "return !!i && i.complete && i.naturalWidth;") == 2;
  })) << page_text(driver);
  EXPECT_EQ(driver.execute("return [...document.querySelectorAll('.task-box')]"
                           ".map((b) => b.checked);"),
            json({true, false}));
  EXPECT_EQ(driver.execute("return document.querySelector('.wikilink.missing')?.textContent;"),
            "nowhere");
  shoot("03-document");
  // A wiki link opens the document it names.
  ASSERT_TRUE(driver.click("a.wikilink"));
  EXPECT_TRUE(wait_text(driver, "markdown-body", "The idea text.")) << page_text(driver);
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=document-view]')"
                           ".dataset.path.endsWith('/notes/idea.md');"),
            true);

  ASSERT_TRUE(driver.click("[data-testid=tab-index]"));
  ASSERT_TRUE(driver.type("[data-testid=pivot-group-by]", "status\uE007")) << page_text(driver);
  EXPECT_TRUE(wait_text(driver, "pivot-row", "draft")) << page_text(driver);
  // A number shows as the document writes it.
  EXPECT_TRUE(wait_text(driver, "facet-chip", "3")) << page_text(driver);
  EXPECT_TRUE(with_text(driver, "facet-chip", "3.0").empty());
  shoot("04-pivot");

  // Search the notebook's text.
  ASSERT_TRUE(driver.click("[data-testid=tab-search]"));
  ASSERT_TRUE(driver.type("[data-testid=search-input]", "plan text"));
  EXPECT_TRUE(wait_text(driver, "search-result", "plan.md")) << page_text(driver);
  // A new query never shows the previous one's results as its own: every highlight on screen
  // from the moment it is typed is of the new query.
  ASSERT_TRUE(driver.replace("[data-testid=search-input]", "farneedle"));
  EXPECT_EQ(
      driver.execute("return [...document.querySelectorAll('[data-testid=search-result] mark')]"
                     "  .map((m) => m.textContent.toLowerCase())"
                     "  .filter((t) => t !== 'farneedle');"),
      json::array())
      << page_text(driver);
  // A match far into a long line is in view in its row.
  EXPECT_TRUE(eventually([&] {
    return driver.execute(
               "const m = document.querySelector('[data-testid=search-result] mark');"
               "if (!m) return false;"
               "const row = m.closest('[data-testid=search-result]').getBoundingClientRect();"
               "const r = m.getBoundingClientRect();"
               "return r.width > 0 && r.left >= row.left && r.right <= row.right;") == true;
  })) << page_text(driver);
  shoot("05-search");

  // Commit the waiting change.
  ASSERT_TRUE(driver.click("[data-testid=tab-git]"));
  ASSERT_TRUE(wait_text(driver, "git-change", "README.md")) << page_text(driver);
  shoot("06-git");
  // A commit that git refuses shows the first line of git's text, folds the rest and can be
  // put away; the message stays for the next try.
  const fs::path hook = e2e::refuse_commits(atlas, "The readme needs a review first.");
  ASSERT_TRUE(driver.type("[data-testid=commit-message]", "Say more in the readme"));
  ASSERT_TRUE(driver.click("[data-testid=commit]"));
  ASSERT_FALSE(driver.wait_for("[data-testid=git-error] .error-details").is_null())
      << page_text(driver);
  const json folded = driver.execute(
      "const e = document.querySelector('[data-testid=git-error]');"
      "const box = e.closest('.error-box').getBoundingClientRect();"
      "return {summary: e.querySelector('.error-summary').innerText,"
      "        hidden: e.querySelector('.error-details').hidden,"
      "        small: box.height < window.innerHeight * 0.2};");
  EXPECT_NE(folded["summary"].get<std::string>().find("The readme needs a review first."),
            std::string::npos)
      << folded.dump();
  EXPECT_EQ(folded["hidden"], true) << folded.dump();
  EXPECT_EQ(folded["small"], true) << folded.dump();
  drawn();
  shoot("06b-git-commit-refused");
  ASSERT_TRUE(driver.click("[data-testid=git-error-dismiss]"));
  EXPECT_TRUE(eventually([&] {
    return driver.execute("return document.querySelector('[data-testid=git-error]') === null;") ==
           true;
  })) << page_text(driver);
  fs::remove(hook);
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=commit-message]').value;"),
            "Say more in the readme");
  ASSERT_TRUE(driver.click("[data-testid=commit]"));
  EXPECT_TRUE(eventually([&] {
    return e2e::last_commit_message(atlas) == "Say more in the readme\n";
  })) << page_text(driver);

  // The remaining screens, for the record.
  ASSERT_TRUE(driver.click("[data-testid=tab-agent]"));
  ASSERT_FALSE(driver.wait_for("[data-testid=agent-view]").is_null());
  shoot("07-agent");
  ASSERT_TRUE(driver.click("[data-testid=tab-settings]"));
  ASSERT_FALSE(driver.wait_for("[data-testid=settings-view]").is_null());
  shoot("08-settings");
}

INSTANTIATE_TEST_SUITE_P(Appearance, UiWalkEndToEndTest, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

// The page follows the system's dark appearance: GTK's dark theme reaches it as the dark colour
// scheme, and its colours change with it.
TEST_F(UiFlowEndToEndTest, FollowsTheSystemsDarkAppearance) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  tamsork_db::testing::TempDir home;
  tamsork_db::testing::ScopedEnv home_env("HOME", home.path().string());
  tamsork_db::testing::ScopedEnv theme_env("GTK_THEME", std::string("Adwaita:dark"));
  tamsork_db::testing::ScopedEnv colour_env("NO_COLOR", std::string("1"));

  ASSERT_NO_FATAL_FAILURE(start_app());
  WebDriver& driver = app_->driver;
  ASSERT_FALSE(driver.wait_for("[data-testid=register-notebook]").is_null()) << page_text(driver);

  EXPECT_EQ(driver.execute("return matchMedia('(prefers-color-scheme: dark)').matches;"), true);
  // The page's background is the dark one of its theme, not the light one.
  EXPECT_EQ(driver.execute("return getComputedStyle(document.body).backgroundColor;"),
            "rgb(23, 25, 29)");
  // The screen as a person sees it once the start has settled: the empty list says so.
  EXPECT_TRUE(eventually([&] {
    return driver.execute("return !document.querySelector('[aria-busy=true]') &&"
                          " document.body.textContent.includes('No notebooks yet');") == true;
  })) << page_text(driver);
  shoot("09-dark-appearance");
}

// Input that cannot work is refused where it was given, with a text that says why: a file
// offered as a project folder stays in the register dialog with its error, and an agent whose
// program does not exist names that program when started.
TEST_F(UiFlowEndToEndTest, SaysWhyAFileIsNoProjectFolderAndWhichAgentProgramIsMissing) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  tamsork_db::testing::TempDir home;
  tamsork_db::testing::ScopedEnv home_env("HOME", home.path().string());
  tamsork_db::testing::ScopedEnv colour_env("NO_COLOR", std::string("1"));
  // The agent's login shell: one every system has.
  tamsork_db::testing::ScopedEnv shell_env("SHELL", std::string("/bin/sh"));
  const fs::path file = home / "notes.txt";
  write(file, "Not a folder.\n");
  const fs::path atlas = home / "atlas";
  write(atlas / "README.md", "# Atlas\n");

  ASSERT_NO_FATAL_FAILURE(start_app());
  WebDriver& driver = app_->driver;

  ASSERT_TRUE(driver.click("[data-testid=register-notebook]")) << page_text(driver);
  ASSERT_TRUE(driver.type("[data-testid=register-path]", file.string()));
  ASSERT_TRUE(driver.replace("[data-testid=register-name]", "Notes"));
  ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
  ASSERT_TRUE(wait_text(driver, "register-error", "Project folder is not a directory: "))
      << page_text(driver);
  EXPECT_EQ(text_of(driver, "register-error"),
            "Project folder is not a directory: " + file.string());
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=register-path]').value;"),
            file.string());
  EXPECT_TRUE(with_text(driver, "notebook-item", "Notes").empty()) << page_text(driver);
  drawn();
  shoot("10-register-a-file");

  // Mended in the same dialog, the folder registers.
  ASSERT_TRUE(driver.replace("[data-testid=register-path]", atlas.string()));
  ASSERT_TRUE(driver.replace("[data-testid=register-name]", "Atlas"));
  ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
  ASSERT_TRUE(wait_text(driver, "notebook-item", "Atlas")) << page_text(driver);
  EXPECT_TRUE(with_text(driver, "notebook-item", "Notes").empty()) << page_text(driver);
  ASSERT_TRUE(click_text(driver, "notebook-item", "Atlas"));
  ASSERT_TRUE(wait_text(driver, "notebook-title", "Atlas"));

  ASSERT_TRUE(driver.click("[data-testid=tab-agent]"));
  ASSERT_FALSE(driver.wait_for("[data-testid=agent-view]").is_null()) << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=agent-config-new]"));
  ASSERT_TRUE(driver.type("[data-testid=agent-config-name]", "Ghost"));
  ASSERT_TRUE(driver.type("[data-testid=agent-config-command]", "/no/such/agent"));
  ASSERT_TRUE(driver.click("[data-testid=agent-config-save]"));
  ASSERT_TRUE(driver.click("[data-testid=agent-start]"));
  EXPECT_TRUE(wait_text(driver, "agent-error", "Agent program not found: /no/such/agent"))
      << page_text(driver);
  EXPECT_FALSE(driver.wait_for("[data-testid=agent-error-hint]").is_null()) << page_text(driver);
  drawn();
  shoot("11-agent-program-missing");

  // A program that starts and ends with an error: the folded box shows how it ended, and its
  // details what it wrote to its error stream.
  ASSERT_TRUE(driver.click("[data-testid=agent-error-dismiss]"));
  ASSERT_TRUE(driver.click("[data-testid=agent-config-edit]"));
  ASSERT_TRUE(driver.replace("[data-testid=agent-config-command]", "/bin/sh"));
  // One argument a line, each a word of the login shell's command line.
  ASSERT_TRUE(driver.replace("[data-testid=agent-config-args]",
                             "-c\uE007\"echo 'ghost: unknown option --acp' >&2; exit 2\""));
  ASSERT_TRUE(driver.click("[data-testid=agent-config-save]"));
  ASSERT_TRUE(driver.click("[data-testid=agent-start]"));
  ASSERT_TRUE(wait_text(driver, "agent-error", "Agent process exited with status 2."))
      << page_text(driver);
  const std::string summary = "[data-testid=agent-error] .error-summary";
  EXPECT_EQ(driver.text(summary), "Agent process exited with status 2.");
  ASSERT_TRUE(click_button(driver, "Show details"));
  EXPECT_NE(page_text(driver).find("ghost: unknown option --acp"), std::string::npos)
      << page_text(driver);
  drawn();
  shoot("12-agent-exits-with-its-error");
}

}  // namespace
}  // namespace tamsork
