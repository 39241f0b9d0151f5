/*
 * Runs the commands that hand notebooks, files and HTML to other programs, and checks both what
 * would be started and what the caller is told. A call goes from the fixture through the
 * dispatcher to the command, which reaches the outside through a RecordingOpener. Tests set the
 * outcome of a program by name in results, make the call, then read back launches and shown. Both
 * outcomes and records last for a whole test, so later steps build on earlier ones unless they
 * clear them.
 */
#include "commands/external_program_commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

#include "command_harness.hpp"
#include "platform/opener.hpp"
#include "recording_opener.hpp"
#include "test_support.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using platform::Launch;
using platform::LaunchResult;
using tamsork::testing::RecordingOpener;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;

// The program could not be started at all. ENOENT is where the "No such file or directory" in the
// expected errors comes from.
LaunchResult not_installed() {
  LaunchResult r;
  r.start_error = ENOENT;
  return r;
}

// The program started and ended by itself with this status; start_error keeps its default, which
// sets this apart from not_installed().
LaunchResult exited(int status, std::string out = "", std::string err = "") {
  LaunchResult r;
  r.exit_status = status;
  r.standard_output = std::move(out);
  r.standard_error = std::move(err);
  return r;
}

// Ended by a signal, so exit_status is left unset by this helper; the error expected for it says
// "exit status unknown".
LaunchResult killed(int signal) {
  LaunchResult r;
  r.signal = signal;
  return r;
}

using testing::call_command;

// GoogleTest builds a new fixture for each test, so outcomes and records never carry over from one
// test to the next.
class ExternalProgramsTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, not the order written here. services()
  // reads opener_ while dispatcher_ is being built, so opener_ must stay declared above
  // dispatcher_.
  ExternalProgramsTest()
      : runtime_(2, 1),
        opener_(std::make_shared<RecordingOpener>()),
        dispatcher_(external_program_command_rows(), std::make_shared<SharedStates>(), runtime_,
                    services()) {
    fs::create_directories(dir_ / "notebook");
    // The unnamed stream closes at the end of the statement, so the file is complete before a test
    // uses it.
    std::ofstream(dir_ / "notebook" / "a.md") << "# a";
  }

  // Shares the fixture's opener with the commands, so a test can change outcomes after the
  // dispatcher exists and still see what was recorded.
  Services services() {
    Services s;
    s.opener = opener_;
    return s;
  }

  CommandReply call(const std::string& name, Json args) {
    return call_command(dispatcher_, name, std::move(args));
  }

  // The error text of a call that must fail.
  std::string error_of(const std::string& name, Json args) {
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A reply that is not a string is dumped, so the comparison in the caller fails with readable
    // text.
    CommandReply reply = call(name, std::move(args));
    EXPECT_FALSE(reply.ok) << name;
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }

  std::string folder() const { return (dir_ / "notebook").string(); }
  std::string file() const { return (dir_ / "notebook" / "a.md").string(); }

  TempDir dir_;
  Runtime runtime_;
  std::shared_ptr<RecordingOpener> opener_;
  Dispatcher dispatcher_;
};

TEST_F(ExternalProgramsTest, EditorsStartTheirOwnPrograms) {
  struct Case {
    const char* command;
    const char* editor;
    bool file;
    const char* program;
  };
  // "vscode" and "code" both start the program code, while "claude" appears only for files: for a
  // folder it is an unknown editor, as the next test shows.
  const Case cases[] = {
      {"open_project_in_editor", "cursor", false, "cursor"},
      {"open_project_in_editor", "vscode", false, "code"},
      {"open_project_in_editor", "code", false, "code"},
      {"open_project_in_editor", "antigravity", false, "antigravity"},
      {"open_file_in_editor", "cursor", true, "cursor"},
      {"open_file_in_editor", "claude", true, "claude-desktop"},
      {"open_file_in_editor", "vscode", true, "code"},
      {"open_file_in_editor", "code", true, "code"},
      {"open_file_in_editor", "antigravity", true, "antigravity"},
  };
  for (const auto& c : cases) {
    opener_->launches.clear();
    const std::string path = c.file ? file() : folder();
    Json args = {{c.file ? "filePath" : "projectPath", path}, {"editor", c.editor}};
    CommandReply reply = call(c.command, args);
    ASSERT_TRUE(reply.ok) << c.command << " " << c.editor << ": " << reply.value;
    EXPECT_TRUE(reply.value.is_null());
    ASSERT_EQ(opener_->launches.size(), 1u) << c.editor;
    // The third part of Launch is the folder to start in; editors get none and receive the path as
    // their only argument.
    EXPECT_EQ(opener_->launches[0], (Launch{c.program, {path}, {}})) << c.editor;
  }
}

TEST_F(ExternalProgramsTest, PathsAreCheckedBeforeEditorsAndNothingStarts) {
  const std::string missing = (dir_ / "missing").string();
  // The two lists differ by 'claude'. The alias "code" is accepted but not listed in either.
  const std::string folders = ". Supported editors: 'cursor', 'vscode', 'antigravity', 'codex'";
  const std::string files =
      ". Supported editors: 'cursor', 'claude', 'vscode', 'antigravity', 'codex'";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Cases with two faults fix the order of the checks: a missing path with editor "nano" must
  // report the path. "Cursor" and "VSCode" show that editor names are case-sensitive.
  const Case cases[] = {
      {"open_project_in_editor",
       {{"projectPath", missing}, {"editor", "nano"}},
       "Notebook folder does not exist: " + missing},
      {"open_project_in_editor",
       {{"projectPath", file()}, {"editor", "cursor"}},
       "Notebook folder is not a directory: " + file()},
      {"open_project_in_editor",
       {{"projectPath", folder()}, {"editor", "claude"}},
       "Unknown editor: claude" + folders},
      {"open_project_in_editor",
       {{"projectPath", folder()}, {"editor", "Cursor"}},
       "Unknown editor: Cursor" + folders},
      {"open_file_in_editor",
       {{"filePath", missing}, {"editor", "nano"}},
       "File path does not exist: " + missing},
      {"open_file_in_editor",
       {{"filePath", folder()}, {"editor", "cursor"}},
       "Path is not a file: " + folder()},
      {"open_file_in_editor",
       {{"filePath", file()}, {"editor", "VSCode"}},
       "Unknown editor: VSCode" + files},
      {"open_in_terminal", {{"path", missing}}, "Path does not exist: " + missing},
      {"open_in_terminal", {{"path", file()}}, "Path is not a directory: " + file()},
      {"open_in_finder", {{"path", missing}}, "Path does not exist: " + missing},
  };
  // Nothing is cleared between cases, so the two checks after the loop cover every call made here.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.command, c.args), c.error) << c.args.dump();
  }
  EXPECT_TRUE(opener_->launches.empty());
  EXPECT_TRUE(opener_->shown.empty());
}

TEST_F(ExternalProgramsTest, FailuresOfAnEditorProgramAreDescribed) {
  const Json folder_args = {{"projectPath", folder()}, {"editor", "cursor"}};
  const Json file_args = {{"filePath", file()}, {"editor", "cursor"}};
  struct Case {
    LaunchResult result;
    std::string folder_error;  // open_project_in_editor: trimmed detail
    std::string file_error;    // open_file_in_editor: standard error as written
  };
  // For a folder the detail is trimmed standard error, then trimmed standard output, then the exit
  // status: "  bad\n" gives "bad", a blank " \n" falls back to "out", and status 7 with no output
  // gives "exit status 7". For a file, standard error is used untrimmed, even when empty. The lone
  // byte C3 begins a UTF-8 sequence that never ends, so it arrives as the replacement character EF
  // BF BD.
  const Case cases[] = {
      {not_installed(), "Failed to execute command 'cursor': No such file or directory",
       "Failed to execute command: No such file or directory"},
      {exited(1, " out \n", "  bad\n"), "Failed to run 'cursor': bad",
       "Failed to open file in cursor:   bad\n"},
      {exited(1, " out \n", " \n"), "Failed to run 'cursor': out",
       "Failed to open file in cursor:  \n"},
      {exited(7), "Failed to run 'cursor': exit status 7", "Failed to open file in cursor: "},
      {killed(SIGKILL), "Failed to run 'cursor': exit status unknown, ended by signal 9 (SIGKILL)",
       "Failed to open file in cursor: "},
      {exited(1, "", "caf\xC3"), "Failed to run 'cursor': caf\xEF\xBF\xBD",
       "Failed to open file in cursor: caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    opener_->results["cursor"] = c.result;
    EXPECT_EQ(error_of("open_project_in_editor", folder_args), c.folder_error);
    EXPECT_EQ(error_of("open_file_in_editor", file_args), c.file_error);
  }
}

// The folder is given through a symbolic link, so the expected text and arguments hold only if the
// command resolves it first.
TEST_F(ExternalProgramsTest, CodexTriesEachWayOnTheResolvedFolder) {
  fs::create_symlink(dir_ / "notebook", dir_ / "link");
  const std::string resolved = fs::canonical(dir_ / "notebook").string();

  // One way runs and fails, the other cannot start; both kinds of failure must move on to the next
  // way, and the error lists them in the order tried.
  opener_->results["gtk-launch"] = exited(1, "", "gtk-launch: no such application codex\n");
  opener_->results["codex"] = not_installed();
  EXPECT_EQ(error_of("open_project_in_editor",
                     {{"projectPath", (dir_ / "link").string()}, {"editor", "codex"}}),
            "Failed to open notebook in codex. Attempts: gtk-launch codex " + resolved +
                " -> Failed to run 'gtk-launch': gtk-launch: no such application codex | codex "
                "app " +
                resolved + " -> Failed to execute command 'codex': No such file or directory");
  ASSERT_EQ(opener_->launches.size(), 2u);

  // The first way that works ends the chain; a file goes to its folder.
  opener_->results.erase("gtk-launch");
  opener_->launches.clear();
  CommandReply reply = call("open_file_in_editor",
                            {{"filePath", (dir_ / "link" / "a.md").string()}, {"editor", "codex"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  ASSERT_EQ(opener_->launches.size(), 1u);
  // The path link/a.md becomes the resolved notebook folder, and codex itself is not started
  // because gtk-launch worked.
  EXPECT_EQ(opener_->launches[0], (Launch{"gtk-launch", {"codex", resolved}, {}}));
}

TEST_F(ExternalProgramsTest, RelativePathsReachProgramsAsAbsolutePaths) {
  // A folder whose name reads like an option must still arrive as a path.
  fs::create_directory(dir_ / "--new-window");
  // The current folder belongs to the whole process. It is put back before the first ASSERT, which
  // could otherwise leave the test early and break later tests that rely on it.
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  CommandReply reply =
      call("open_project_in_editor", {{"projectPath", "--new-window"}, {"editor", "code"}});
  fs::current_path(previous);
  ASSERT_TRUE(reply.ok) << reply.value;
  ASSERT_EQ(opener_->launches.size(), 1u);
  EXPECT_EQ(opener_->launches[0].arguments,
            std::vector<std::string>{(dir_ / "--new-window").string()});
}

// Only a terminal that cannot start leads to the next one; one that starts and fails ends the
// search.
TEST_F(ExternalProgramsTest, TerminalStartsInTheFolderAndFallsBackWhenNotInstalled) {
  opener_->results["x-terminal-emulator"] = not_installed();
  ASSERT_TRUE(call("open_in_terminal", {{"path", folder()}}).ok);
  ASSERT_EQ(opener_->launches.size(), 2u);
  // The folder is passed as the place to start in, not as an argument. gnome-terminal has no
  // outcome set here and so counts as a success.
  EXPECT_EQ(opener_->launches[1], (Launch{"gnome-terminal", {}, folder()}));

  // konsole has no outcome set and would succeed, so getting this error shows that it was not
  // tried.
  opener_->results["gnome-terminal"] = exited(1, "", "no display\n");
  EXPECT_EQ(error_of("open_in_terminal", {{"path", folder()}}),
            "Failed to open terminal: no display\n");

  // x-terminal-emulator is still marked as not installed from above, so now no terminal can start.
  for (const char* program : {"gnome-terminal", "konsole", "xterm"}) {
    opener_->results[program] = not_installed();
  }
  EXPECT_EQ(error_of("open_in_terminal", {{"path", folder()}}),
            "Failed to execute command: No such file or directory");
}

TEST_F(ExternalProgramsTest, FinderRevealsThroughTheFileManagerOrOpensTheFolder) {
  ASSERT_TRUE(call("open_in_finder", {{"path", file()}}).ok);
  ASSERT_EQ(opener_->shown, std::vector<std::string>{"file://" + file()});
  EXPECT_TRUE(opener_->launches.empty());

  // Without a file manager on the bus, the folder holding the item is opened; a folder given
  // with a trailing "/" is shown in its own parent.
  opener_->show_items_error = "The name org.freedesktop.FileManager1 was not provided";
  // The "/" must be dropped before taking the parent: the parent of "notebook/" would otherwise be
  // "notebook" itself rather than the folder holding it.
  ASSERT_TRUE(call("open_in_finder", {{"path", folder() + "/"}}).ok);
  ASSERT_EQ(opener_->launches.size(), 1u);
  EXPECT_EQ(opener_->launches[0], (Launch{"xdg-open", {dir_.path().string()}, {}}));

  // show_items_error is still set, so these calls also take the xdg-open path. A failing exit
  // gives a fixed text without "no handler"; a failed start gives the reason.
  opener_->results["xdg-open"] = exited(4, "", "no handler");
  EXPECT_EQ(error_of("open_in_finder", {{"path", file()}}), "Failed to open file manager");
  opener_->results["xdg-open"] = not_installed();
  EXPECT_EQ(error_of("open_in_finder", {{"path", file()}}),
            "Failed to execute command: No such file or directory");
}

using tamsork_db::testing::read_file;

// Whole seconds since the epoch, the same unit as the number in the written file's name.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(ExternalProgramsTest, HtmlGoesToAPrivateFileThatTheBrowserOpens) {
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", dir_.path().string());
  const fs::path folder = dir_ / "tamsork";
  struct Case {
    Json title;  // null: not given
    std::string name_part;
  };
  // A title left out becomes "document", but an empty one is kept, giving a name such as
  // tamsork__100.html.
  const Case cases[] = {{nullptr, "document"}, {"Report", "Report"}, {"", ""}};
  for (const auto& c : cases) {
    // A file from an earlier call in the same second is replaced, not written through.
    const long long before = now_seconds();
    // The range allows for the clock moving on before the command picks its name: with before at
    // 100 it covers 100, 101 and 102.
    for (long long s = before; s <= before + 2; ++s) {
      std::ofstream(folder / ("tamsork_" + c.name_part + "_" + std::to_string(s) + ".html"))
          << "old";
    }
    opener_->launches.clear();
    Json args = {{"htmlContent", "<p>é</p>"}};
    if (!c.title.is_null()) args["title"] = c.title;
    CommandReply reply = call("open_html_in_browser", args);
    ASSERT_TRUE(reply.ok) << reply.value;
    ASSERT_EQ(opener_->launches.size(), 1u);
    const Launch& launch = opener_->launches[0];
    ASSERT_EQ(launch.program, "xdg-open");
    ASSERT_EQ(launch.arguments.size(), 1u);
    const fs::path written = launch.arguments[0];
    EXPECT_EQ(written.parent_path(), folder);
    const std::string name = written.filename().string();
    const std::string prefix = "tamsork_" + c.name_part + "_";
    ASSERT_EQ(name.substr(0, prefix.size()), prefix) << name;
    // stoll stops at the first character that is not a digit, so ".html" is ignored here;
    // rebuilding the whole name below then proves that nothing else stands between the number and
    // the extension.
    const long long seconds = std::stoll(name.substr(prefix.size()));
    EXPECT_GE(seconds, before);
    EXPECT_EQ(name, prefix + std::to_string(seconds) + ".html");
    EXPECT_EQ(read_file(written), "<p>é</p>");
    // Exactly 0600, so other users cannot read the page; the folder must likewise be exactly 0700.
    EXPECT_EQ(fs::status(written).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

  opener_->launches.clear();
  // The title becomes part of a file name, so one with a "/" must fail. Only the start of the
  // error is compared, and the browser must not be launched.
  EXPECT_EQ(error_of("open_html_in_browser", {{"htmlContent", "x"}, {"title", "a/b"}})
                .find("Failed to create temp file: "),
            0u);
  EXPECT_TRUE(opener_->launches.empty());

  opener_->results["xdg-open"] = exited(3);
  EXPECT_EQ(error_of("open_html_in_browser", {{"htmlContent", "x"}}), "Failed to open browser");
  opener_->results["xdg-open"] = not_installed();
  EXPECT_EQ(error_of("open_html_in_browser", {{"htmlContent", "x"}}),
            "Failed to open browser: No such file or directory");
}

// With no runtime folder the pages go below TMPDIR, in a folder named after the effective user id,
// such as tamsork-1000. A folder already there under that name is refused if it is a link or open
// to others.
TEST_F(ExternalProgramsTest, AFolderPlantedInTheTemporaryFolderIsNotUsed) {
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", dir_.path().string());
  const fs::path expected = dir_ / ("tamsork-" + std::to_string(::geteuid()));
  EXPECT_EQ(private_temp_folder(), expected.string());
  // Frees the name for the link below; remove does not fail when nothing is there.
  fs::remove(expected);

  fs::create_directory(dir_ / "elsewhere");
  // The link leads to a real, writable folder, so a command that followed it would succeed and
  // leave the page in elsewhere.
  fs::create_directory_symlink(dir_ / "elsewhere", expected);
  std::string error = error_of("open_html_in_browser", {{"htmlContent", "x"}});
  EXPECT_EQ(error.find("Failed to create temp file: "), 0u) << error;
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));

  // Removes the link itself, not the folder it points to.
  fs::remove(expected);
  fs::create_directory(expected);
  // Set explicitly because the mode from create_directory depends on the umask. The folder is now
  // 0770: right name and owner, but open to the group.
  fs::permissions(expected, fs::perms::owner_all | fs::perms::group_all);
  error = error_of("open_html_in_browser", {{"htmlContent", "x"}});
  EXPECT_EQ(error.find("Failed to create temp file: "), 0u) << error;
  EXPECT_TRUE(fs::is_empty(expected));
  EXPECT_TRUE(opener_->launches.empty());
}

}  // namespace
}  // namespace tamsork::commands
