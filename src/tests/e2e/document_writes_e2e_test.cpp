// The file of a document being edited is changed only through its editor, and the text typed
// into it outlives what happens around it: Details over unsaved edits ask first and the editor
// takes the page's own write as the file's text; another program deleting the notebook leaves
// the editor and its text, and Save still writes; renaming the notebook folder asks first and
// the editor follows the file, and its dialog left gives the keys back to the editor; keys typed
// while a late question comes all reach the editor; a question open marks only the screen shown
// as current. Keys are sent as a keyboard does, each to what has the focus (after a dialog, from
// the display itself). Drives the real app through WebKitWebDriver under a virtual display and
// a private session bus (see its registration).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tamsork_system/testing/hang_guard.hpp"
#include "document_steps.hpp"
#include "e2e_support.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_db/project_deletion.hpp"
#include "test_support.hpp"
#include "web_driver.hpp"

// Last: the X11 headers' macros would otherwise reach the headers above.
#include "display_keys.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using e2e::eventually;
using e2e::page_text;
using e2e::WebDriver;

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class DocumentWritesEndToEndTest : public ::testing::Test {
 protected:
  static constexpr const char* kRead = "# Plan\n\nFirst line.\n";
  static constexpr const char* kMine = "# Plan\n\nMy line.\n";

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    fs::create_directories(home_.path() / ".tamsork");
    e2e::write(plan_, kRead);
  }

  void TearDown() override {
    if (app_) app_->end();
    app_.reset();
  }

  // The sidebar's row of the notebook named Atlas: its id, or "" while there is none.
  std::string notebook_id() {
    const json id = app_->driver.execute(
        "return [...document.querySelectorAll('[data-testid=notebook-item]')]"
        "  .find((x) => x.textContent.includes('Atlas'))?.dataset.notebookId ?? null;");
    return id.is_string() ? id.get<std::string>() : "";
  }

  // Starts the app, registers the project folder as the notebook Atlas and shows its plan.
  void open_plan() {
    app_ = std::make_unique<e2e::AppOnPage>();
    ASSERT_TRUE(app_->start());
    WebDriver& driver = app_->driver;
    ASSERT_TRUE(driver.click("[data-testid=register-notebook]")) << page_text(driver);
    ASSERT_TRUE(driver.type("[data-testid=register-path]", project_.string()));
    ASSERT_TRUE(driver.replace("[data-testid=register-name]", "Atlas"));
    ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
    ASSERT_TRUE(eventually([&] { return !notebook_id().empty(); })) << page_text(driver);
    ASSERT_NO_FATAL_FAILURE(e2e::open_document(driver, "Atlas", "plan.md"));
  }

  void edit_to(const std::string& text) { e2e::edit_document_to(app_->driver, text); }
  std::string editor_text() { return e2e::editor_text(app_->driver); }

  std::string dialog_title() {
    const json title = app_->driver.execute(
        "return document.querySelector('[data-testid=choice-dialog]')?.getAttribute('aria-label')"
        " ?? null;");
    return title.is_string() ? title.get<std::string>() : "";
  }

  bool status_says(const std::string& text) {
    return app_->driver.execute("return [...document.querySelectorAll('[role=status]')]"
                                "  .some((e) => e.textContent.includes(" +
                                json(text).dump() + "));") == true;
  }

  // Waits for the question titled `title`, checks that it says `says`, keeps a screenshot of it
  // when one is named, and answers `choice`.
  void answer(const std::string& title, const std::string& choice, const std::string& says,
              const char* screenshot = nullptr) {
    WebDriver& driver = app_->driver;
    ASSERT_TRUE(eventually([&] { return dialog_title() == title; })) << page_text(driver);
    EXPECT_NE(driver.text("[data-testid=choice-dialog]").find(says), std::string::npos)
        << driver.text("[data-testid=choice-dialog]");
    if (screenshot != nullptr) {
      EXPECT_TRUE(e2e::screenshot_when_drawn(driver, screenshot));
    }
    ASSERT_TRUE(driver.click("[data-testid=choice-" + choice + "]"));
    EXPECT_TRUE(eventually([&] { return dialog_title().empty(); }));
  }

  // Ctrl+S with the focus in the editor, as the keyboard sends it.
  void save_by_keyboard() {
    ASSERT_TRUE(app_->driver.click("[data-testid=document-text]"));
    ASSERT_TRUE(e2e::press_keys(app_->driver, {"s"}, {e2e::kControlKey}));
  }

  tamsork_db::testing::TempDir home_;
  tamsork_db::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  tamsork_db::testing::ScopedEnv xdg_env_{"XDG_DATA_HOME",
                                          (home_.path() / ".local/share").string()};
  tamsork_db::testing::ScopedEnv colour_env_{"NO_COLOR", std::string("1")};
  const fs::path project_ = home_.path() / "atlas";
  const fs::path plan_ = project_ / ".tamsork/plan.md";
  std::unique_ptr<e2e::AppOnPage> app_;
};

// Details on the plan while it has unsaved edits: the question comes first. Saved, the details
// go into the file with the person's line, the editor holds what was written, and saving on
// from there asks nothing: the page never takes its own write for another program's.
TEST_F(DocumentWritesEndToEndTest, DetailsOverUnsavedEditsAskFirstAndTheEditorTakesTheWrite) {
  ASSERT_NO_FATAL_FAILURE(open_plan());
  WebDriver& driver = app_->driver;
  ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
  ASSERT_TRUE(driver.click("[data-testid=file-details]")) << page_text(driver);
  ASSERT_NO_FATAL_FAILURE(answer("Unsaved changes", "save",
                                 "Details are written into plan.md itself.",
                                 "document-details-asks"));
  ASSERT_TRUE(driver.type("[data-testid=metadata-alias]", "atlas-plan")) << page_text(driver);
  EXPECT_TRUE(e2e::screenshot_when_drawn(driver, "document-details-form"));
  ASSERT_TRUE(driver.click("[data-testid=dialog-ok]"));
  ASSERT_TRUE(eventually([&] {
    const std::string now = file_text(plan_);
    return now.find("alias: atlas-plan") != std::string::npos && ends_with(now, "My line.\n");
  })) << file_text(plan_);
  const std::string written = file_text(plan_);
  EXPECT_TRUE(eventually([&] { return editor_text() == written; }))
      << json(editor_text()).dump() << " " << json(written).dump();
  EXPECT_TRUE(e2e::screenshot_when_drawn(driver, "document-details-written"));

  ASSERT_NO_FATAL_FAILURE(edit_to(written + "More of mine.\n"));
  ASSERT_NO_FATAL_FAILURE(save_by_keyboard());
  EXPECT_TRUE(eventually([&] {
    return !dialog_title().empty() || file_text(plan_) == written + "More of mine.\n";
  }));
  EXPECT_EQ(dialog_title(), "");
  EXPECT_EQ(file_text(plan_), written + "More of mine.\n");
  EXPECT_FALSE(status_says("The file changed on disk."));
}

// Another program deletes the notebook (its rows, not its folder) while the plan is edited: the
// editor and its text stay, the page says what happened, and Ctrl+S writes the file.
TEST_F(DocumentWritesEndToEndTest, ANotebookDeletedElsewhereKeepsTheEditorAndSaveWrites) {
  ASSERT_NO_FATAL_FAILURE(open_plan());
  WebDriver& driver = app_->driver;
  ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
  {
    auto db = tamsork_db::Connection::open(home_.path() / ".tamsork/tamsork.db",
                                           tamsork_db::OpenMode::read_write);
    tamsork_db::delete_project_rows(db, notebook_id());
  }
  ASSERT_TRUE(e2e::wait_text(driver, "notebook-deleted", "was deleted by another program"))
      << page_text(driver);
  EXPECT_TRUE(driver.find("[data-testid=no-notebook]").is_null());
  // One notice says it, with its way out; the list beside the notebook kept in view does not
  // call the window empty.
  EXPECT_EQ(driver.execute("return [...document.querySelectorAll('[role=status]')]"
                           "  .filter((e) => e.textContent.includes('Atlas')).length;"),
            1)
      << page_text(driver);
  EXPECT_FALSE(driver.find("[data-testid=notebook-deleted-close]").is_null());
  EXPECT_EQ(page_text(driver).find("No notebooks yet"), std::string::npos) << page_text(driver);
  EXPECT_EQ(editor_text(), kMine);
  EXPECT_TRUE(e2e::screenshot_when_drawn(driver, "document-notebook-deleted"));
  ASSERT_NO_FATAL_FAILURE(save_by_keyboard());
  EXPECT_TRUE(eventually([&] { return file_text(plan_) == kMine; })) << file_text(plan_);
  EXPECT_EQ(dialog_title(), "");
}

// "Rename or move notebook folder…" while the plan is edited: the question comes first; saved,
// the folder is renamed and the editor shows the plan where it now is, and saves there. Left by
// Escape, straight away or after Keep editing, the dialog gives the keys back to the editor.
TEST_F(DocumentWritesEndToEndTest, RenamingTheNotebookFolderAsksFirstAndTheEditorFollows) {
  ASSERT_NO_FATAL_FAILURE(open_plan());
  WebDriver& driver = app_->driver;
  ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
  const std::string name_field = "[data-testid=move-folder-dialog] input.mono";
  const auto open_dialog = [&] {
    ASSERT_TRUE(driver.click("[data-testid=notebook-item][data-notebook-id=" +
                             json(notebook_id()).dump() + "] [data-testid=notebook-actions]"));
    ASSERT_TRUE(e2e::click_button(driver, "Rename or move notebook folder…"))
        << page_text(driver);
    ASSERT_TRUE(eventually([&] {
      return driver.execute("return document.querySelector(" + json(name_field).dump() +
                            ")?.value ?? '';") == ".tamsork";
    })) << page_text(driver);
  };
  const auto ask_to_rename = [&] {
    ASSERT_TRUE(driver.replace(name_field, "notes"));
    ASSERT_TRUE(driver.click("[data-testid=move-folder-dialog] button[type=submit]"));
  };
  for (const bool keep_editing_first : {false, true}) {
    SCOPED_TRACE(keep_editing_first ? "Keep editing, then Escape" : "Escape");
    ASSERT_NO_FATAL_FAILURE(open_dialog());
    if (keep_editing_first) {
      ASSERT_NO_FATAL_FAILURE(ask_to_rename());
      ASSERT_NO_FATAL_FAILURE(answer("Unsaved changes", "stay", "before leaving it?"));
      EXPECT_TRUE(eventually([&] {
        return driver.execute("return document.querySelector('[data-testid=move-folder-dialog]')"
                              "?.contains(document.activeElement) ?? false;") == true;
      }));
    }
    ASSERT_TRUE(e2e::press_key_on_display("Tamsork", XK_Escape));
    ASSERT_TRUE(eventually([&] {
      return driver.find("[data-testid=move-folder-dialog]").is_null();
    })) << page_text(driver);
    // A question tells keys typed before it took the keyboard by their time stamps: the web
    // view stamps a key from the display on the page's own clock, when it was typed.
    driver.execute(
        "window.__keyAge = null; document.addEventListener('keydown', (e) => {"
        "  if (e.key === 'z') window.__keyAge = performance.now() - e.timeStamp; }, {capture: true, once: true});");
    ASSERT_TRUE(e2e::press_key_on_display("Tamsork", XK_z));
    EXPECT_TRUE(eventually([&] { return editor_text() == std::string(kMine) + "z"; }))
        << json(editor_text()).dump() << " " << page_text(driver);
    const json age = driver.execute("return window.__keyAge;");
    ASSERT_TRUE(age.is_number()) << age.dump();
    EXPECT_LT(std::abs(age.get<double>()), 60'000.0) << "the key's stamp is on another clock";
    ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
  }
  EXPECT_TRUE(fs::exists(plan_));
  ASSERT_NO_FATAL_FAILURE(open_dialog());
  ASSERT_NO_FATAL_FAILURE(ask_to_rename());
  ASSERT_NO_FATAL_FAILURE(
      answer("Unsaved changes", "save", "before leaving it?", "document-folder-rename-asks"));
  const fs::path moved = project_ / "notes/plan.md";
  ASSERT_TRUE(eventually([&] { return file_text(moved) == kMine; })) << page_text(driver);
  EXPECT_FALSE(fs::exists(plan_));
  ASSERT_TRUE(e2e::click_button(driver, "Close")) << page_text(driver);
  ASSERT_TRUE(eventually([&] {
    return driver.execute("return document.querySelector('[data-testid=document-view]')"
                          "?.dataset.path ?? null;") == moved.string();
  })) << page_text(driver);
  EXPECT_TRUE(e2e::wait_text(driver, "markdown-body", "My line.")) << page_text(driver);
  EXPECT_TRUE(e2e::screenshot_when_drawn(driver, "document-folder-renamed"));

  const std::string second = "# Plan\n\nMy second line.\n";
  ASSERT_NO_FATAL_FAILURE(edit_to(second));
  ASSERT_NO_FATAL_FAILURE(save_by_keyboard());
  EXPECT_TRUE(eventually([&] { return !dialog_title().empty() || file_text(moved) == second; }));
  EXPECT_EQ(dialog_title(), "");
  EXPECT_EQ(file_text(moved), second);
}

// A screen tab clicked while the plan is edited: while the question is open, only the screen
// shown is marked as the current one, not the tab the pointer rests on.
TEST_F(DocumentWritesEndToEndTest, WhileTheQuestionIsOpenOnlyTheScreenShownIsMarkedCurrent) {
  ASSERT_NO_FATAL_FAILURE(open_plan());
  WebDriver& driver = app_->driver;
  ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
  ASSERT_TRUE(driver.click("[data-testid=tab-contexts]"));
  ASSERT_TRUE(eventually([&] { return dialog_title() == "Unsaved changes"; })) << page_text(driver);
  // How each tab is drawn: its underline and its text colour.
  const auto look = [&](const std::string& tab) {
    return driver
        .execute("const s = getComputedStyle(document.querySelector('[data-testid=tab-" + tab +
                 "]')); return s.borderBottomColor + ' ' + s.color;")
        .dump();
  };
  EXPECT_TRUE(e2e::screenshot_when_drawn(driver, "document-leave-tabs"));
  EXPECT_NE(look("files"), look("search"));
  EXPECT_EQ(look("contexts"), look("search")) << look("files");
  ASSERT_NO_FATAL_FAILURE(answer("Unsaved changes", "stay", "before leaving it?"));
  EXPECT_EQ(editor_text(), kMine);
}

// A large plan that an agent changed: Ctrl+S, and the person types on at once. The save's
// question comes while the keys still arrive; every key reaches the editor, none the question,
// and the question takes the focus once the typing stops.
TEST_F(DocumentWritesEndToEndTest, KeysTypedAsALateQuestionComesAllReachTheEditor) {
  std::string large = "# Plan\n\n";
  while (large.size() < 400 * 1024) large += "A line of the plan, long enough to fill it up.\n";
  e2e::write(plan_, large);
  ASSERT_NO_FATAL_FAILURE(open_plan());
  WebDriver& driver = app_->driver;
  ASSERT_TRUE(driver.click("[data-testid=document-edit]")) << page_text(driver);
  // A large text reaches the editor slowly on loaded cores: waited for up to the hang guard.
  ASSERT_TRUE(eventually([&] { return editor_text() == large; },
                         tamsork::system::testing::kHangGuard));
  // The caret at the end, and a first key: the editor holds an edit.
  ASSERT_TRUE(driver.click("[data-testid=document-text]"));
  driver.execute(
      "const a = document.querySelector('[data-testid=document-text]');"
      "a.setSelectionRange(a.value.length, a.value.length);");
  ASSERT_TRUE(e2e::press_keys(driver, {"X"}));
  ASSERT_TRUE(eventually([&] { return editor_text() == large + "X"; },
                         tamsork::system::testing::kHangGuard));
  large += "X";
  e2e::write(plan_, large.substr(0, large.size() - 1) + "An agent's line.\n");
  ASSERT_TRUE(eventually([&] { return status_says("The file changed on disk."); }))
      << page_text(driver);
  // Ctrl+S and the typing on, as one stretch of the keyboard.
  const std::string typed = "LOSTTEST and on";
  json keys = json::array({{{"type", "keyDown"}, {"value", e2e::kControlKey}},
                           {{"type", "keyDown"}, {"value", "s"}},
                           {{"type", "keyUp"}, {"value", "s"}},
                           {{"type", "keyUp"}, {"value", e2e::kControlKey}}});
  for (const char c : typed) {
    keys.push_back({{"type", "keyDown"}, {"value", std::string(1, c)}});
    keys.push_back({{"type", "keyUp"}, {"value", std::string(1, c)}});
    keys.push_back({{"type", "pause"}, {"duration", 60}});
  }
  const json sent = driver.session_request(
      "POST", "/actions",
      {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}})}});
  driver.session_request("DELETE", "/actions");
  ASSERT_TRUE(sent.contains("value") && sent["value"].is_null()) << sent.dump();
  ASSERT_TRUE(eventually([&] { return ends_with(editor_text(), typed); },
                         tamsork::system::testing::kHangGuard))
      << json(editor_text().substr(std::min(editor_text().size(), large.size()))).dump();
  // The question is there still: no typed space or Enter answered it.
  ASSERT_TRUE(eventually([&] { return dialog_title() == "The file changed on disk"; }))
      << page_text(driver);
  EXPECT_TRUE(eventually([&] {
    return driver.execute("return document.querySelector('[data-testid=choice-dialog]')"
                          "?.contains(document.activeElement) ?? false;") == true;
  }));
  EXPECT_TRUE(e2e::screenshot_when_drawn(driver, "document-late-question"));
  ASSERT_NO_FATAL_FAILURE(answer("The file changed on disk", "keep", "changed on disk"));
  EXPECT_EQ(editor_text(), large + typed);
}

}  // namespace
}  // namespace tamsork
