// The register dialog and the Git view through the real page under a virtual display: a project
// folder typed with "~", a folder chosen with Browse from a path that does not exist, a
// repository linked with Browse, the change list following the notebook folder, the commit
// message kept across screens and the Commit button in view beside a refused commit's error.
// Screenshots go to the test output folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "e2e_support.hpp"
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

class GitViewEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    write(home_ / ".gitconfig", "[user]\n\tname = Ann\n\temail = ann@example.com\n");
  }

  // Starts a driver and the app under it on the app's page.
  void start_app() {
    app_ = std::make_unique<e2e::AppOnPage>();
    ASSERT_TRUE(app_->start());
  }

  // Saves a screenshot of the screen once the page's last change has been drawn.
  void shoot(const std::string& name) {
    EXPECT_TRUE(e2e::screenshot_when_drawn(app_->driver, name)) << name;
  }

  // Registers `folder` through the register dialog, typed as `typed`, and opens the notebook.
  void register_notebook(const std::string& typed, const std::string& name) {
    WebDriver& driver = app_->driver;
    ASSERT_TRUE(driver.click("[data-testid=register-notebook]")) << page_text(driver);
    ASSERT_TRUE(driver.replace("[data-testid=register-path]", typed));
    ASSERT_TRUE(driver.replace("[data-testid=register-name]", name));
    ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
    ASSERT_TRUE(wait_text(driver, "notebook-item", name)) << page_text(driver);
    ASSERT_TRUE(eventually([&] {
      return driver.execute(
                 "const r = [...document.querySelectorAll('[data-testid=notebook-item]')]"
                 "  .find((x) => x.textContent.includes(" +
                 json(name).dump() + ")); if (!r) return false; r.click(); return true;") == true;
    }));
    ASSERT_TRUE(wait_text(driver, "notebook-title", name)) << page_text(driver);
  }

  tamsork_db::testing::TempDir home_;
  tamsork_db::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  tamsork_db::testing::ScopedEnv xdg_env_{"XDG_DATA_HOME", (home_ / ".local/share").string()};
  tamsork_db::testing::ScopedEnv git_system_{"GIT_CONFIG_NOSYSTEM", std::string("1")};
  tamsork_db::testing::ScopedEnv colour_env_{"NO_COLOR", std::string("1")};
  std::unique_ptr<e2e::AppOnPage> app_;
};

// A project folder typed as "~/projects/atlas" registers as the folder in the home folder; a
// folder that does not exist is refused in the field's words, Browse from it opens the nearest
// folder that exists, and the refusal goes once a folder is chosen.
TEST_F(GitViewEndToEndTest, RegistersAProjectFolderTypedWithTheHomeFolder) {
  const fs::path atlas = home_ / "projects/atlas";
  fs::create_directories(atlas / ".tamsork");
  ASSERT_NO_FATAL_FAILURE(start_app());
  WebDriver& driver = app_->driver;

  ASSERT_TRUE(driver.click("[data-testid=register-notebook]")) << page_text(driver);
  ASSERT_TRUE(driver.type("[data-testid=register-path]", "~/projects/atlas/gone/deeper"));
  ASSERT_TRUE(driver.replace("[data-testid=register-name]", "Atlas"));
  ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
  ASSERT_TRUE(wait_text(driver, "register-error", "Project folder does not exist: "))
      << page_text(driver);
  EXPECT_EQ(text_of(driver, "register-error"),
            "Project folder does not exist: " + (atlas / "gone/deeper").string());

  ASSERT_TRUE(click_button(driver, "Browse…"));
  ASSERT_FALSE(driver.wait_for("[data-testid=folder-browser] .folder-place").is_null());
  EXPECT_TRUE(eventually([&] {
    return driver.execute(
               "return document.querySelector('[data-testid=folder-browser] "
               ".folder-place').textContent;") == atlas.string();
  })) << page_text(driver);
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=folder-browser] "
                           "[role=alert]');"),
            nullptr);
  shoot("git-01-register-browse-from-missing");
  ASSERT_TRUE(driver.click("[data-testid=browser-choose]"));
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=register-path]').value;"),
            atlas.string());
  EXPECT_EQ(text_of(driver, "register-error"), nullptr) << page_text(driver);

  // Typed with "~", the folder registers under its full path.
  ASSERT_TRUE(driver.replace("[data-testid=register-path]", "~/projects/atlas"));
  ASSERT_TRUE(driver.replace("[data-testid=register-name]", "Atlas"));
  shoot("git-02-register-with-home");
  ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
  ASSERT_TRUE(wait_text(driver, "notebook-item", "Atlas")) << page_text(driver);
  const json projects = e2e::invoke(driver, "db_get_projects", json::object());
  ASSERT_EQ(projects["ok"].size(), 1u) << projects.dump();
  EXPECT_EQ(projects["ok"][0]["path"], atlas.string());
  EXPECT_EQ(projects["ok"][0]["notebookRootName"], ".tamsork");
}

// Link repository takes the project folder from Browse; the change list follows the notebook
// folder while the view is shown; the typed message stays across screens; and a refused
// commit's error leaves the Commit button in view.
TEST_F(GitViewEndToEndTest, LinksByBrowseFollowsChangesAndKeepsTheMessage) {
  const fs::path atlas = home_ / "atlas";
  write(atlas / "README.md", "# Atlas\n");
  for (const char* name : {"plan.md", "notes.md", "ideas.md", "review.md"}) {
    write(atlas / ".tamsork" / name, std::string("# ") + name + "\n");
  }
  git(atlas, {"init", "-q", "-b", "main"});
  git(atlas, {"add", "."});
  git(atlas, {"commit", "-q", "-m", "Start"});
  write(atlas / ".tamsork/plan.md", "# Plan\n\nA first change.\n");

  ASSERT_NO_FATAL_FAILURE(start_app());
  WebDriver& driver = app_->driver;
  ASSERT_NO_FATAL_FAILURE(register_notebook(atlas.string(), "Atlas"));

  // Link repository: Browse opens at the notebook's project folder, which it takes.
  ASSERT_TRUE(driver.click("[data-testid=tab-git]"));
  ASSERT_TRUE(driver.click("[data-testid=git-link-repo]"));
  EXPECT_TRUE(wait_text(driver, "repo-use-project-folder", atlas.string())) << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=repo-browse]"));
  EXPECT_TRUE(eventually([&] {
    return driver.execute(
               "const p = document.querySelector('[data-testid=folder-browser] "
               ".folder-place'); return p ? p.textContent : null;") == atlas.string();
  })) << page_text(driver);
  shoot("git-03-link-repository-browse");
  ASSERT_TRUE(driver.click("[data-testid=browser-choose]"));
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=repo-path]').value;"),
            atlas.string());
  ASSERT_TRUE(driver.click("[data-testid=repo-save]"));
  ASSERT_TRUE(wait_text(driver, "git-change", "plan.md")) << page_text(driver);
  EXPECT_TRUE(wait_text(driver, "git-status-summary", "1 changed file")) << page_text(driver);

  // Three more documents change on disk once the link's own database events are over: the list
  // follows within the watcher's quiet time, with nothing else to prompt it.
  std::this_thread::sleep_for(2s);
  for (const char* name : {"notes.md", "ideas.md", "review.md"}) {
    write(atlas / ".tamsork" / name, std::string("# ") + name + "\n\nChanged.\n");
  }
  EXPECT_TRUE(wait_text(driver, "git-status-summary", "4 changed files", 5s)) << page_text(driver);
  shoot("git-04-changes-followed");

  // The typed message stays when another screen is shown and the Git view comes back.
  ASSERT_TRUE(driver.type("[data-testid=commit-message]", "Say more in the plans"));
  ASSERT_TRUE(driver.click("[data-testid=tab-files]"));
  ASSERT_FALSE(driver.wait_for("[data-testid=files-view]").is_null()) << page_text(driver);
  write(atlas / "README.md", "# Atlas\n\nChanged while the Git view was away.\n");
  ASSERT_TRUE(driver.click("[data-testid=tab-git]"));
  // Shown again, it lists what changed meanwhile.
  EXPECT_TRUE(wait_text(driver, "git-status-summary", "5 changed files")) << page_text(driver);
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=commit-message]').value;"),
            "Say more in the plans");

  // A commit git refuses: its error shows and the Commit button stays whole in view.
  const fs::path hook = e2e::refuse_commits(atlas, "The plans need a review first.");
  ASSERT_TRUE(driver.click("[data-testid=commit]"));
  ASSERT_TRUE(wait_text(driver, "git-error", "The plans need a review first."))
      << page_text(driver);
  const json seen = driver.execute(
      "const b = document.querySelector('[data-testid=commit]');"
      "const r = b.getBoundingClientRect();"
      "const hits = (y) => { const e = document.elementFromPoint(r.left + r.width / 2, y);"
      "  return !!e && (e === b || b.contains(e)); };"
      "return {height: r.height, top: r.top, bottom: r.bottom, window: innerHeight,"
      "  whole: r.height >= 20 && r.top >= 0 && r.bottom <= innerHeight"
      "    && hits(r.top + 2) && hits(r.bottom - 2)};");
  EXPECT_EQ(seen["whole"], true) << seen.dump();
  shoot("git-05-commit-refused");

  // Mended, the kept message commits.
  fs::remove(hook);
  ASSERT_TRUE(driver.click("[data-testid=commit]"));
  EXPECT_TRUE(eventually([&] {
    return e2e::last_commit_message(atlas) == "Say more in the plans\n";
  })) << page_text(driver);
  EXPECT_TRUE(wait_text(driver, "git-notice", "Committed ")) << page_text(driver);
  EXPECT_EQ(driver.execute("return document.querySelector('[data-testid=commit-message]').value;"),
            "");
}

}  // namespace
}  // namespace tamsork
