// The register dialog and the Git view through the real page under a virtual display: a project
// folder typed with "~", a folder chosen with Browse from a path that does not exist, a
// repository linked with Browse, the change list following the notebook folder, the commit
// message kept across screens and the Commit button in view beside a refused commit's error;
// the list following the whole repository, a commit holding exactly the files listed, a name
// that is not UTF-8 listed escaped with why it cannot be committed, a refused commit leaving
// the index as it was, and a message typed during a commit kept.
// Screenshots go to the test output folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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
using e2e::click_button;
using e2e::eventually;
using e2e::git;
using e2e::page_text;
using e2e::text_of;
using e2e::wait_text;
using e2e::WebDriver;
using e2e::write;

// The files the last commit of `repo` changed, as git names them.
json committed_files(const fs::path& repo) {
  json files = json::array();
  for (const auto& line :
       tamsork_db::testing::lines_of(e2e::git_output(repo, {"show", "--name-only", "--format=", "HEAD"}))) {
    if (!line.empty()) files.push_back(line);
  }
  return files;
}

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

  // A repository at `atlas` with a notebook folder, one commit, and .tamsork/plan.md changed;
  // registered as a notebook, whose Git view works on the project folder's repository, shown
  // with that one change listed.
  void open_git_view_on_changed_plan(const fs::path& atlas) {
    write(atlas / "README.md", "# Atlas\n");
    write(atlas / "src/main.c", "int main(void) { return 0; }\n");
    write(atlas / ".tamsork/plan.md", "# Plan\n");
    git(atlas, {"init", "-q", "-b", "main"});
    git(atlas, {"add", "."});
    git(atlas, {"commit", "-q", "-m", "Start"});
    write(atlas / ".tamsork/plan.md", "# Plan\n\nA first change.\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    WebDriver& driver = app_->driver;
    ASSERT_NO_FATAL_FAILURE(register_notebook(atlas.string(), "Atlas"));
    ASSERT_TRUE(driver.click("[data-testid=tab-git]"));
    ASSERT_TRUE(wait_text(driver, "git-status-summary", "1 changed file")) << page_text(driver);
    ASSERT_EQ(listed(), json::array({".tamsork/plan.md"}));
  }

  // The paths the change list shows, in its order.
  json listed() {
    return app_->driver.execute(
        "return [...document.querySelectorAll('[data-testid=git-change]')]"
        "  .map((e) => e.dataset.path);");
  }

  // The commit message field's text.
  json typed_message() {
    return app_->driver.execute(
        "return document.querySelector('[data-testid=commit-message]').value;");
  }

  // Puts the focus in the commit message field and types `text` there key by key.
  void type_message(const std::string& text) {
    WebDriver& driver = app_->driver;
    ASSERT_TRUE(driver.click("[data-testid=commit-message]"));
    ASSERT_EQ(driver.execute("return document.activeElement.dataset.testid;"), "commit-message");
    ASSERT_TRUE(e2e::press_keys(driver, e2e::keys_of_text(text)));
  }

  // Ctrl+Enter, to whatever has the focus.
  bool press_commit() {
    return e2e::press_keys(app_->driver, {e2e::kEnterKey}, {e2e::kControlKey});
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

// While the Git view is shown its list follows the whole repository, not only the notebook
// folder: a file made in the sources appears, and commits made in a terminal show, also one
// that changes no file's state.
TEST_F(GitViewEndToEndTest, FollowsTheWholeRepositoryWhileShown) {
  const fs::path atlas = home_ / "atlas";
  ASSERT_NO_FATAL_FAILURE(open_git_view_on_changed_plan(atlas));
  WebDriver& driver = app_->driver;

  write(atlas / "src/secret.c", "int secret;\n");
  EXPECT_TRUE(eventually([&] {
    return listed() == json::array({".tamsork/plan.md", "src/secret.c"});
  })) << page_text(driver);
  EXPECT_TRUE(wait_text(driver, "commit", "Commit 2 files")) << page_text(driver);

  git(atlas, {"add", "src/secret.c"});
  git(atlas, {"commit", "-q", "-m", "Secret from a terminal"});
  EXPECT_TRUE(eventually([&] { return listed() == json::array({".tamsork/plan.md"}); }))
      << page_text(driver);
  EXPECT_TRUE(wait_text(driver, "git-history-item", "Secret from a terminal")) << page_text(driver);

  git(atlas, {"commit", "-q", "--allow-empty", "-m", "Nothing but a note"});
  EXPECT_TRUE(wait_text(driver, "git-history-item", "Nothing but a note")) << page_text(driver);
}

// "Commit N files" commits the N files listed when it was pressed: a file that appeared since
// is left out of the commit, and the page shows the new list and asks again. What was listed
// at the press is read in the same key event that presses it.
TEST_F(GitViewEndToEndTest, CommitsExactlyTheListedFilesAndAsksAgainWhenTheyChanged) {
  const fs::path atlas = home_ / "atlas";
  ASSERT_NO_FATAL_FAILURE(open_git_view_on_changed_plan(atlas));
  WebDriver& driver = app_->driver;
  driver.execute(
      "window.listedAtPress = null;"
      "document.addEventListener('keydown', (e) => {"
      "  if (e.key !== 'Enter' || !e.ctrlKey) return;"
      "  window.listedAtPress = [...document.querySelectorAll('[data-testid=git-change]')]"
      "    .map((x) => x.dataset.path);"
      "}, true);");

  // The list may catch up with a new file before the keys arrive; then that file is part of
  // what was shown and the commit holds it. A few tries make sure of one that is not.
  bool asked_again = false;
  for (int attempt = 1; attempt <= 3 && !asked_again; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string message = "Plan, try " + std::to_string(attempt);
    write(atlas / ".tamsork/plan.md", "# Plan\n\n" + message + "\n");
    ASSERT_TRUE(wait_text(driver, "git-change", "plan.md")) << page_text(driver);
    ASSERT_NO_FATAL_FAILURE(type_message(message));
    const std::string before = e2e::git_output(atlas, {"rev-parse", "HEAD"});
    const std::string newcomer = "src/secret-" + std::to_string(attempt) + ".c";
    write(atlas / newcomer, "int secret;\n");
    ASSERT_TRUE(press_commit());
    ASSERT_TRUE(
        eventually([&] { return !driver.execute("return window.listedAtPress;").is_null(); }));
    const json shown = driver.execute("return window.listedAtPress;");
    driver.execute("window.listedAtPress = null;");
    const bool newcomer_shown =
        std::find(shown.begin(), shown.end(), json(newcomer)) != shown.end();

    if (newcomer_shown) {
      // Shown, so committed with the rest, and nothing else.
      ASSERT_TRUE(eventually([&] { return e2e::last_commit_message(atlas) == message + "\n"; }))
          << page_text(driver);
      EXPECT_EQ(committed_files(atlas), shown);
      continue;
    }

    // Not shown: nothing is committed, nothing staged, and the page says why.
    ASSERT_TRUE(wait_text(driver, "git-error", newcomer)) << page_text(driver);
    EXPECT_TRUE(wait_text(driver, "git-error", "Not committed")) << page_text(driver);
    EXPECT_EQ(e2e::git_output(atlas, {"rev-parse", "HEAD"}), before);
    EXPECT_EQ(e2e::git_output(atlas, {"diff", "--cached", "--name-only"}), "");
    // It shows the new list and asks again, the message kept.
    json now = json::array();
    for (const auto& line : tamsork_db::testing::lines_of(e2e::git_output(atlas, {"status", "--porcelain", "-uall"}))) {
      now.push_back(line.substr(3));
    }
    EXPECT_TRUE(eventually([&] { return listed() == now; })) << page_text(driver) << now.dump();
    EXPECT_TRUE(wait_text(driver, "commit", "Commit " + std::to_string(now.size()) + " files"))
        << page_text(driver);
    EXPECT_EQ(typed_message(), message);
    shoot("git-06-commit-asks-again");

    // Asked again, the same keys commit the list now shown.
    ASSERT_TRUE(driver.click("[data-testid=commit-message]"));
    ASSERT_TRUE(press_commit());
    ASSERT_TRUE(eventually([&] { return e2e::last_commit_message(atlas) == message + "\n"; }))
        << page_text(driver);
    EXPECT_EQ(committed_files(atlas), now);
    asked_again = true;
  }
  EXPECT_TRUE(asked_again) << "every try's new file was listed before its keys came";
}

// A name that is not UTF-8 is listed as it is, escaped, with why it cannot be committed from
// here, and counted; a name with a line feed is listed escaped, not run into one line. Commit
// names what stops it and commits nothing.
TEST_F(GitViewEndToEndTest, ListsANameThatIsNotUtf8EscapedWithWhyItCannotBeCommitted) {
  const fs::path atlas = home_ / "atlas";
  ASSERT_NO_FATAL_FAILURE(open_git_view_on_changed_plan(atlas));
  WebDriver& driver = app_->driver;
  write(atlas / "notes/\xFF-draft.md", "draft\n");
  write(atlas / "notes/two\nlines.md", "two\n");
  ASSERT_TRUE(wait_text(driver, "git-status-summary", "3 changed files")) << page_text(driver);
  const std::string reason =
      "Cannot be committed from here: its name is not UTF-8, and while it is changed, Commit is "
      "refused. Rename it, or ignore it, and commit again.";
  EXPECT_EQ(driver.execute(
                "return [...document.querySelectorAll('[data-testid=git-change]')].map((e) => ["
                "  e.querySelector('.git-dir').textContent + e.querySelector('.git-name').textContent,"
                "  e.querySelector('[data-testid=git-cannot-commit]')?.title ?? null]);"),
            json::array({json::array({".tamsork/plan.md", nullptr}),
                         json::array({"notes/\\xFF-draft.md", reason}),
                         json::array({"notes/two\\x0Alines.md", nullptr})}))
      << page_text(driver);
  EXPECT_EQ(text_of(driver, "git-cannot-commit-note"), "notes/\\xFF-draft.md " + reason);
  EXPECT_TRUE(wait_text(driver, "commit", "Commit 3 files")) << page_text(driver);
  shoot("git-07-name-not-utf8");

  const std::string before = e2e::git_output(atlas, {"rev-parse", "HEAD"});
  ASSERT_NO_FATAL_FAILURE(type_message("Notes"));
  ASSERT_TRUE(press_commit());
  ASSERT_TRUE(wait_text(driver, "git-error",
                        "Not committed: 1 changed file has a name that is not UTF-8, which "
                        "cannot be committed from here: notes/\\xFF-draft.md."))
      << page_text(driver);
  EXPECT_EQ(e2e::git_output(atlas, {"rev-parse", "HEAD"}), before);
  EXPECT_EQ(e2e::git_output(atlas, {"diff", "--cached", "--name-only"}), "");
}

// A commit git refuses leaves the index as it was: what the user staged by hand stays staged
// and nothing else is. A message typed while a commit runs stays after that commit succeeds.
TEST_F(GitViewEndToEndTest, ARefusalLeavesTheIndexAndALaterMessageStays) {
  const fs::path atlas = home_ / "atlas";
  ASSERT_NO_FATAL_FAILURE(open_git_view_on_changed_plan(atlas));
  WebDriver& driver = app_->driver;
  write(atlas / "README.md", "# Atlas\n\nStaged by hand.\n");
  git(atlas, {"add", "README.md"});
  write(atlas / "src/new.c", "int added;\n");
  // Shown again, the view lists what changed meanwhile.
  ASSERT_TRUE(driver.click("[data-testid=tab-files]"));
  ASSERT_FALSE(driver.wait_for("[data-testid=files-view]").is_null()) << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=tab-git]"));
  ASSERT_TRUE(eventually([&] {
    return listed() == json::array({".tamsork/plan.md", "README.md", "src/new.c"});
  })) << page_text(driver);
  const std::string index_before = e2e::git_output(atlas, {"ls-files", "--stage"});
  ASSERT_EQ(e2e::git_output(atlas, {"diff", "--cached", "--name-only"}), "README.md\n");

  const fs::path hook = e2e::refuse_commits(atlas, "The plans need a review first.");
  ASSERT_NO_FATAL_FAILURE(type_message("Plan and readme"));
  ASSERT_TRUE(press_commit());
  ASSERT_TRUE(wait_text(driver, "git-error", "The plans need a review first."))
      << page_text(driver);
  EXPECT_EQ(e2e::git_output(atlas, {"diff", "--cached", "--name-only"}), "README.md\n");
  EXPECT_EQ(e2e::git_output(atlas, {"ls-files", "--stage"}), index_before);
  EXPECT_EQ(e2e::git_output(atlas, {"status", "--porcelain", "-uall"}),
            " M .tamsork/plan.md\nM  README.md\n?? src/new.c\n");

  // A commit that takes its time: the hook waits for a file the test makes.
  const fs::path started = home_ / "hook-started";
  const fs::path release = home_ / "hook-release";
  write(hook, "#!/bin/sh\ntouch '" + started.string() + "'\nn=0\nwhile [ ! -e '" +
                  release.string() + "' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n");
  ASSERT_TRUE(driver.click("[data-testid=commit-message]"));
  ASSERT_TRUE(press_commit());
  ASSERT_TRUE(eventually([&] { return fs::exists(started); })) << page_text(driver);
  // Meanwhile the next message is typed over the one being committed.
  ASSERT_TRUE(e2e::press_keys(driver, {"a"}, {e2e::kControlKey}));
  ASSERT_TRUE(e2e::press_keys(driver, e2e::keys_of_text("Next: the review")));
  EXPECT_EQ(typed_message(), "Next: the review");
  write(release, "");
  ASSERT_TRUE(eventually([&] { return e2e::last_commit_message(atlas) == "Plan and readme\n"; }))
      << page_text(driver);
  EXPECT_TRUE(wait_text(driver, "git-notice", "Committed ")) << page_text(driver);
  EXPECT_EQ(typed_message(), "Next: the review");
  EXPECT_EQ(e2e::git_output(atlas, {"status", "--porcelain", "-uall"}), "");
}

}  // namespace
}  // namespace tamsork
