// A person's unsaved edits are never lost to closing, to leaving or to another program's write:
// every way of closing the window or quitting (Ctrl+W, Ctrl+Q, the window's close button, Quit
// in the menu) and every way away from the document (a screen tab, the files screen's sub-tab,
// another notebook, deleting the notebook in view) asks first while a document has unsaved edits; a
// save over a file an agent changed since it was read asks too, and a file deleted under the editor
// is named as such; closing during a save waits for it. Keys go to whatever has the focus, as a
// keyboard sends them: the window's shortcuts through the display, the page's through the driver.
// Drives the real app through WebKitWebDriver under a virtual display and a private session bus
// (see its registration).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document_steps.hpp"
#include "e2e_support.hpp"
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

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The ways a person closes the window or quits.
enum class Way { close_shortcut, quit_shortcut, close_button, quit_menu };

const char* name_of(Way way) {
  switch (way) {
    case Way::close_shortcut:
      return "Ctrl+W";
    case Way::quit_shortcut:
      return "Ctrl+Q";
    case Way::close_button:
      return "the close button";
    case Way::quit_menu:
      return "Quit in the menu";
  }
  return "?";
}

class UnsavedEditsEndToEndTest : public ::testing::Test {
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

  // Registers the folder as a notebook named `name`.
  void register_notebook(const fs::path& folder, const std::string& name) {
    WebDriver& driver = app_->driver;
    ASSERT_TRUE(driver.click("[data-testid=register-notebook]")) << page_text(driver);
    ASSERT_TRUE(driver.type("[data-testid=register-path]", folder.string()));
    ASSERT_TRUE(driver.replace("[data-testid=register-name]", name));
    ASSERT_TRUE(driver.click("[data-testid=register-ok]"));
    ASSERT_TRUE(eventually([&] { return !notebook_item(name).empty(); })) << page_text(driver);
  }

  // The sidebar's row of the notebook named `name` as a selector; "" while there is none.
  std::string notebook_item(const std::string& name) {
    const json id = app_->driver.execute(
        "return [...document.querySelectorAll('[data-testid=notebook-item]')]"
        "  .find((x) => x.textContent.includes(" +
        json(name).dump() + "))?.dataset.notebookId ?? null;");
    if (!id.is_string()) return "";
    return "[data-testid=notebook-item][data-notebook-id=" + json(id.get<std::string>()).dump() +
           "]";
  }

  // Starts the app, registers the notebook and opens its plan in the editor.
  void open_plan_in_editor() {
    app_ = std::make_unique<e2e::AppOnPage>();
    ASSERT_TRUE(app_->start());
    WebDriver& driver = app_->driver;
    pid_ = e2e::find_process(fs::path(TAMSORK_APP_BIN));
    ASSERT_TRUE(pid_.has_value());
    ASSERT_NO_FATAL_FAILURE(register_notebook(project_, "Atlas"));
    ASSERT_NO_FATAL_FAILURE(e2e::open_document(driver, "Atlas", "plan.md"));
    ASSERT_TRUE(e2e::wait_text(driver, "markdown-body", "First line.")) << page_text(driver);
  }

  void edit_to(const std::string& text) { e2e::edit_document_to(app_->driver, text); }
  std::string editor_text() { return e2e::editor_text(app_->driver); }

  void close_by(Way way) {
    switch (way) {
      case Way::close_shortcut:
        ASSERT_TRUE(e2e::press_control_key_on_display("Tamsork", XK_w));
        break;
      case Way::quit_shortcut:
        ASSERT_TRUE(e2e::press_control_key_on_display("Tamsork", XK_q));
        break;
      case Way::close_button:
        ASSERT_TRUE(e2e::press_window_close_button("Tamsork"));
        break;
      case Way::quit_menu:
        ASSERT_TRUE(e2e::activate_app_action(*pid_, "quit"));
        break;
    }
  }

  // The dialog the page shows, by its title; "" while there is none.
  std::string dialog_title() {
    const json title = app_->driver.execute(
        "return document.querySelector('[data-testid=choice-dialog]')?.getAttribute('aria-label')"
        " ?? null;");
    return title.is_string() ? title.get<std::string>() : "";
  }

  // Waits for the question titled `title` (whose text holds `says`), keeps a screenshot of it
  // when one is named, and gives the person's answer `choice`; the question is gone after.
  void answer(const std::string& title, const std::string& choice, const char* screenshot = nullptr,
              const std::string& says = "") {
    WebDriver& driver = app_->driver;
    ASSERT_TRUE(eventually([&] { return dialog_title() == title; })) << page_text(driver);
    EXPECT_NE(driver.text("[data-testid=choice-dialog]").find(says), std::string::npos);
    if (screenshot != nullptr) {
      EXPECT_TRUE(driver.screenshot(e2e::screenshot_file(screenshot)));
    }
    ASSERT_TRUE(driver.click("[data-testid=choice-" + choice + "]"));
    EXPECT_TRUE(eventually([&] { return dialog_title().empty(); }));
  }

  bool app_alive() { return pid_ && e2e::process_alive(*pid_); }

  tamsork_db::testing::TempDir home_;
  tamsork_db::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  tamsork_db::testing::ScopedEnv xdg_env_{"XDG_DATA_HOME",
                                          (home_.path() / ".local/share").string()};
  tamsork_db::testing::ScopedEnv colour_env_{"NO_COLOR", std::string("1")};
  const fs::path project_ = home_.path() / "atlas";
  const fs::path plan_ = project_ / ".tamsork/plan.md";
  std::unique_ptr<e2e::AppOnPage> app_;
  std::optional<pid_t> pid_;
};

// Every way of closing asks while the plan has unsaved edits; "Keep editing" keeps the window,
// the edit in the editor, and the file as it was.
TEST_F(UnsavedEditsEndToEndTest, EveryWayOfClosingAsksAndKeepEditingKeepsTheWindowAndTheEdit) {
  ASSERT_NO_FATAL_FAILURE(open_plan_in_editor());
  ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
  WebDriver& driver = app_->driver;
  for (const Way way :
       {Way::close_shortcut, Way::quit_shortcut, Way::close_button, Way::quit_menu}) {
    SCOPED_TRACE(name_of(way));
    ASSERT_NO_FATAL_FAILURE(close_by(way));
    ASSERT_TRUE(eventually([&] { return dialog_title() == "Unsaved changes"; }, 10s))
        << "alive: " << app_alive() << " " << (app_alive() ? page_text(driver) : "");
    if (way == Way::close_shortcut) {
      EXPECT_TRUE(driver.screenshot(e2e::screenshot_file("unsaved-close-asks")));
    }
    ASSERT_TRUE(driver.click("[data-testid=choice-stay]"));
    EXPECT_TRUE(eventually([&] { return dialog_title().empty(); }));
    // The window stays: nothing closes it after the person chose to stay.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app_alive());
    EXPECT_EQ(e2e::ping(driver), "pong");
    EXPECT_EQ(editor_text(), kMine);
    EXPECT_EQ(read_text(plan_), kRead);
  }
}

// "Save" writes the person's text, then the window closes; "Discard" closes without writing;
// with nothing unsaved the window closes unasked. The application ends with its only window.
TEST_F(UnsavedEditsEndToEndTest, SaveWritesTheFileAndDiscardClosesWithoutIt) {
  struct Case {
    Way way;
    const char* choice;  // null: nothing unsaved, nothing asked
    const char* file_after;
  };
  const Case cases[] = {
      {Way::close_shortcut, "save", kMine},  {Way::quit_shortcut, "discard", kRead},
      {Way::close_button, "discard", kRead}, {Way::quit_menu, "save", kMine},
      {Way::quit_shortcut, nullptr, kRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.way)) + ", " + (c.choice ? c.choice : "nothing unsaved"));
    e2e::write(plan_, kRead);
    // A fresh workspace: the notebook is registered anew.
    fs::remove_all(home_.path() / ".tamsork");
    fs::create_directories(home_.path() / ".tamsork");
    ASSERT_NO_FATAL_FAILURE(open_plan_in_editor());
    WebDriver& driver = app_->driver;
    if (c.choice != nullptr) {
      ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
    }
    ASSERT_NO_FATAL_FAILURE(close_by(c.way));
    if (c.choice != nullptr) {
      ASSERT_TRUE(eventually([&] { return dialog_title() == "Unsaved changes"; }, 10s))
          << "alive: " << app_alive();
      // The window may go before the driver answers the click.
      driver.click(std::string("[data-testid=choice-") + c.choice + "]");
    }
    EXPECT_TRUE(eventually([&] { return !app_alive(); }, 10s)) << "the window stayed open";
    EXPECT_EQ(read_text(plan_), c.file_after);
    app_->end();
    app_.reset();
  }
}

// An agent adds a line to the plan while the person edits it: the page says the file changed
// on disk, and Ctrl+S asks. "Keep editing" leaves the file and the editor alone, "Overwrite"
// writes the person's text, "Reload from disk" shows the agent's.
TEST_F(UnsavedEditsEndToEndTest, SavingOverAChangeOnDiskAsksOverwriteReloadOrKeepEditing) {
  ASSERT_NO_FATAL_FAILURE(open_plan_in_editor());
  WebDriver& driver = app_->driver;
  const std::string agents_line = "An agent's line.\n";
  const auto agent_appends = [&] {
    std::ofstream(plan_, std::ios::app) << agents_line;
    ASSERT_TRUE(eventually([&] {
      return driver.text("[role=status]").find("The file changed on disk.") != std::string::npos;
    })) << page_text(driver);
  };
  // Ctrl+S with the focus in the editor; the question comes and the file is still the agent's.
  const auto save_and_choose = [&](const std::string& choice, const std::string& on_disk) {
    ASSERT_TRUE(driver.click("[data-testid=document-text]"));
    ASSERT_TRUE(e2e::press_keys(driver, {"s"}, {e2e::kControlKey}));
    ASSERT_TRUE(eventually([&] { return dialog_title() == "The file changed on disk"; }))
        << page_text(driver);
    EXPECT_EQ(read_text(plan_), on_disk);
    const std::string screenshot = "unsaved-save-over-change-" + choice;
    ASSERT_NO_FATAL_FAILURE(answer("The file changed on disk", choice, screenshot.c_str()));
  };

  ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
  ASSERT_NO_FATAL_FAILURE(agent_appends());
  const std::string agents = std::string(kRead) + agents_line;
  {
    SCOPED_TRACE("keep editing");
    ASSERT_NO_FATAL_FAILURE(save_and_choose("keep", agents));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read_text(plan_), agents);
    EXPECT_EQ(editor_text(), kMine);
  }
  {
    SCOPED_TRACE("overwrite");
    ASSERT_NO_FATAL_FAILURE(save_and_choose("overwrite", agents));
    EXPECT_TRUE(eventually([&] { return read_text(plan_) == kMine; })) << read_text(plan_);
    EXPECT_EQ(editor_text(), kMine);
  }
  {
    SCOPED_TRACE("reload from disk");
    const std::string second = "# Plan\n\nMy second line.\n";
    ASSERT_NO_FATAL_FAILURE(edit_to(second));
    ASSERT_NO_FATAL_FAILURE(agent_appends());
    const std::string theirs = std::string(kMine) + agents_line;
    ASSERT_NO_FATAL_FAILURE(save_and_choose("reload", theirs));
    EXPECT_TRUE(e2e::wait_text(driver, "markdown-body", "An agent's line.")) << page_text(driver);
    EXPECT_EQ(editor_text(), "<no editor>");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read_text(plan_), theirs);
  }
}

// Every way away from the edited plan — a screen tab, the files screen's sub-tab, another
// notebook in the sidebar — asks first. "Keep editing" stays with the text; "Discard" leaves,
// and coming back finds the file as it was read and no editor.
TEST_F(UnsavedEditsEndToEndTest, LeavingAnEditedDocumentByTabSubTabOrNotebookAsksFirst) {
  const fs::path other = home_.path() / "beacon";
  fs::create_directories(other / ".tamsork");
  ASSERT_NO_FATAL_FAILURE(open_plan_in_editor());
  ASSERT_NO_FATAL_FAILURE(register_notebook(other, "Beacon"));
  WebDriver& driver = app_->driver;
  // The notebook shown may follow the one registered last: the plan is opened again.
  ASSERT_TRUE(driver.click(notebook_item("Atlas"))) << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=tab-files]")) << page_text(driver);
  ASSERT_TRUE(e2e::wait_text(driver, "markdown-body", "First line.")) << page_text(driver);
  struct Way {
    const char* name;
    std::string away;  // what the person clicks to leave
    std::string back;  // and to come back to the plan
    const char* screenshot;
  };
  const Way ways[] = {
      {"the Contexts tab", "[data-testid=tab-contexts]", "[data-testid=tab-files]",
       "unsaved-leave-asks"},
      {"the Front-matter index sub-tab", "[data-testid=tab-index]", "[data-testid=tab-documents]",
       nullptr},
      {"another notebook", notebook_item("Beacon"), notebook_item("Atlas"), nullptr},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_FALSE(way.away.empty());
    ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
    for (const std::string choice : {"stay", "discard"}) {
      SCOPED_TRACE(choice);
      ASSERT_TRUE(driver.click(way.away)) << page_text(driver);
      ASSERT_NO_FATAL_FAILURE(answer("Unsaved changes", choice,
                                     choice == "stay" ? way.screenshot : nullptr,
                                     "before leaving it?"));
      if (choice == "stay") {
        EXPECT_EQ(editor_text(), kMine);
      } else {
        EXPECT_TRUE(eventually([&] { return editor_text() == "<no editor>"; }))
            << page_text(driver);
      }
      EXPECT_EQ(read_text(plan_), kRead);
    }
    ASSERT_TRUE(driver.click(way.back)) << page_text(driver);
    ASSERT_TRUE(e2e::wait_text(driver, "markdown-body", "First line.")) << page_text(driver);
    EXPECT_EQ(editor_text(), "<no editor>");
  }
}

// Deleting the notebook in view takes its open document with it: the question comes first, over
// the delete dialog. Kept editing, the notebook and the text stay; saved, the file is written and
// then the notebook goes (its folder is left where it is).
TEST_F(UnsavedEditsEndToEndTest, DeletingTheNotebookInViewAsksFirstAndKeepingDeletesNothing) {
  ASSERT_NO_FATAL_FAILURE(open_plan_in_editor());
  WebDriver& driver = app_->driver;
  ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
  for (const std::string choice : {"stay", "save"}) {
    SCOPED_TRACE(choice);
    ASSERT_TRUE(driver.click(notebook_item("Atlas") + " [data-testid=notebook-actions]"))
        << page_text(driver);
    ASSERT_TRUE(driver.click("[data-testid=notebook-delete]")) << page_text(driver);
    ASSERT_TRUE(driver.click("[data-testid=delete-notebook-ok]")) << page_text(driver);
    ASSERT_NO_FATAL_FAILURE(answer("Unsaved changes", choice,
                                   choice == "stay" ? "unsaved-delete-notebook-asks" : nullptr));
    if (choice == "stay") {
      // The delete dialog is still up for the person to cancel; nothing was deleted.
      EXPECT_FALSE(driver.find("[data-testid=delete-notebook-dialog]").is_null());
      EXPECT_FALSE(notebook_item("Atlas").empty());
      EXPECT_EQ(editor_text(), kMine);
      EXPECT_EQ(read_text(plan_), kRead);
      ASSERT_TRUE(
          driver.click("[data-testid=delete-notebook-dialog] .dialog-buttons button:not(.danger)"));
      EXPECT_TRUE(eventually(
          [&] { return driver.find("[data-testid=delete-notebook-dialog]").is_null(); }));
    } else {
      EXPECT_TRUE(eventually([&] { return notebook_item("Atlas").empty(); })) << page_text(driver);
      EXPECT_EQ(editor_text(), "<no editor>");
      EXPECT_EQ(read_text(plan_), kMine);
      EXPECT_TRUE(driver.screenshot(e2e::screenshot_file("unsaved-delete-notebook-saved")));
    }
  }
}

// The plan is deleted while the person edits it: the page says so, and Ctrl+S asks whether to
// write it again, keep editing or discard. Nothing typed is lost to a reload of nothing.
TEST_F(UnsavedEditsEndToEndTest, AFileDeletedUnderTheEditorIsNamedAndItsTextCanBeWrittenAgain) {
  ASSERT_NO_FATAL_FAILURE(open_plan_in_editor());
  WebDriver& driver = app_->driver;
  ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
  fs::remove(plan_);
  ASSERT_TRUE(eventually([&] {
    return driver.text("[data-testid=document-gone]").find("no longer on disk") !=
           std::string::npos;
  })) << page_text(driver);
  for (const std::string choice : {"keep", "save"}) {
    SCOPED_TRACE(choice);
    ASSERT_TRUE(driver.click("[data-testid=document-text]"));
    ASSERT_TRUE(e2e::press_keys(driver, {"s"}, {e2e::kControlKey}));
    ASSERT_NO_FATAL_FAILURE(answer("The file was deleted", choice,
                                   choice == "keep" ? "unsaved-file-deleted" : nullptr));
    EXPECT_EQ(editor_text(), kMine);
    if (choice == "keep") {
      EXPECT_FALSE(fs::exists(plan_));
    } else {
      EXPECT_TRUE(eventually([&] { return read_text(plan_) == kMine; }));
    }
  }
}

// The person empties the editor (the driver's clear, whose input the page may hear late) as an
// agent writes the file: whatever the page re-reads meanwhile never comes back into the editor,
// so what is typed next is the editor's whole text; "Reload from disk" then shows exactly the
// agent's file.
TEST_F(UnsavedEditsEndToEndTest, AReadRacingTheTypingNeverPutsBothTextsInTheEditor) {
  ASSERT_NO_FATAL_FAILURE(open_plan_in_editor());
  WebDriver& driver = app_->driver;
  ASSERT_TRUE(driver.click("[data-testid=document-edit]")) << page_text(driver);
  ASSERT_TRUE(eventually([&] { return editor_text() == kRead; })) << page_text(driver);
  const json area = driver.find("[data-testid=document-text]");
  ASSERT_TRUE(area.is_string());
  driver.session_request("POST", "/element/" + area.get<std::string>() + "/clear", json::object());
  ASSERT_TRUE(eventually([&] { return editor_text().empty(); })) << json(editor_text()).dump();
  const std::string theirs = std::string(kRead) + "An agent's line.\n";
  e2e::write(plan_, theirs);
  // The page has heard of the change: it says so, or (had it taken the editor for unedited)
  // read the file into it.
  ASSERT_TRUE(eventually([&] {
    return driver.text("[role=status]").find("The file changed on disk.") != std::string::npos ||
           editor_text() != "";
  })) << page_text(driver);
  ASSERT_TRUE(driver.type("[data-testid=document-text]", "Mine"));
  EXPECT_TRUE(eventually([&] { return editor_text() == "Mine"; })) << json(editor_text()).dump();
  EXPECT_EQ(editor_text(), "Mine");
  ASSERT_TRUE(driver.click("[data-testid=document-reload]")) << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=confirm-ok]")) << page_text(driver);
  ASSERT_TRUE(e2e::wait_text(driver, "markdown-body", "An agent's line.")) << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=document-edit]")) << page_text(driver);
  EXPECT_TRUE(eventually([&] { return editor_text() == theirs; })) << json(editor_text()).dump();
  EXPECT_EQ(read_text(plan_), theirs);
}

// A window of the test's own, stacked on top of the others while it lives: the app's window
// coming above it shows that the shell presented that window, as it does once its page says it
// holds unsaved work, just before it asks the page whether it may close.
class WindowOnTop {
 public:
  WindowOnTop() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~WindowOnTop() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  WindowOnTop(const WindowOnTop&) = delete;
  WindowOnTop& operator=(const WindowOnTop&) = delete;

  // Whether the shown window titled `title` is stacked above this one.
  bool below(const std::string& title) {
    if (display_ == nullptr) return false;
    Window root_back = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root_back, &parent, &children,
                   &count) == 0) {
      return false;
    }
    // Bottom to top.
    bool mine_seen = false;
    bool above = false;
    for (unsigned int i = 0; i < count && !above; ++i) {
      if (children[i] == window_) {
        mine_seen = true;
        continue;
      }
      if (!mine_seen) continue;
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) == 0 || name == nullptr) continue;
      above = title == name;
      XFree(name);
    }
    if (children != nullptr) XFree(children);
    return above;
  }

 private:
  Display* display_;
  Window window_ = 0;
};

// Whether process `pid` holds `file` open for a read that waits (not O_NONBLOCK): the save's
// look at the disk, which waits on a named pipe until the test feeds it; the app's other reads
// of a document open it without waiting and turn a pipe away.
bool waits_reading(pid_t pid, const fs::path& file) {
  const fs::path process = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(file, ec);
  for (const auto& entry : fs::directory_iterator(process / "fd", ec)) {
    std::error_code link_error;
    if (fs::read_symlink(entry.path(), link_error) != wanted) continue;
    std::ifstream info(process / "fdinfo" / entry.path().filename());
    std::string key;
    while (info >> key) {
      if (key != "flags:") continue;
      std::string octal;
      info >> octal;
      if ((std::stoul(octal, nullptr, 8) & O_NONBLOCK) == 0) return true;
      break;
    }
  }
  return false;
}

// A save on its way when the person closes: the window waits for it, asking nothing, and closes
// once it has landed, with the person's text in the file. The save is held where it checks the
// disk before writing: the plan is swapped for a named pipe, which gives the text the page read
// only when the test lets the save go.
TEST_F(UnsavedEditsEndToEndTest, ClosingDuringASaveWaitsForItAndAsksNothing) {
  for (const Way way : {Way::close_shortcut, Way::quit_shortcut}) {
    SCOPED_TRACE(name_of(way));
    e2e::write(plan_, kRead);
    fs::remove_all(home_.path() / ".tamsork");
    fs::create_directories(home_.path() / ".tamsork");
    ASSERT_NO_FATAL_FAILURE(open_plan_in_editor());
    ASSERT_NO_FATAL_FAILURE(edit_to(kMine));
    WebDriver& driver = app_->driver;

    const fs::path pipe = home_.path() / "held-plan";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << std::strerror(errno);
    fs::rename(pipe, plan_);
    // Read and written by the test: a reader of the pipe waits for the text, never for its end.
    system::UniqueFd held(::open(plan_.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(held.fd, 0) << std::strerror(errno);
    ASSERT_TRUE(driver.click("[data-testid=document-text]"));
    ASSERT_TRUE(e2e::press_keys(driver, {"s"}, {e2e::kControlKey}));
    ASSERT_TRUE(eventually([&] { return waits_reading(*pid_, plan_); })) << page_text(driver);

    WindowOnTop mine;
    ASSERT_FALSE(mine.below("Tamsork"));
    ASSERT_NO_FATAL_FAILURE(close_by(way));
    // The shell presents the window as its page says it holds unsaved work, then asks it; what
    // the page does on that is in view before anything the driver asks after it.
    ASSERT_TRUE(eventually([&] { return mine.below("Tamsork"); })) << "the page was not asked";
    EXPECT_EQ(dialog_title(), "") << page_text(driver);
    EXPECT_TRUE(app_alive());

    // The save goes on: the file it waits on gives the text the page read, and so does the one
    // put back in its place, which the save looks at again just before it writes.
    const fs::path as_read = home_.path() / "plan-as-read";
    e2e::write(as_read, kRead);
    fs::rename(as_read, plan_);
    ASSERT_EQ(system::write_all(held.fd, kRead), 0);
    held.reset();
    EXPECT_TRUE(eventually([&] { return !app_alive(); })) << "the window stayed open";
    EXPECT_EQ(read_text(plan_), kMine);
    app_->end();
    app_.reset();
  }
}

}  // namespace
}  // namespace tamsork
