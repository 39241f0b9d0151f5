/*
 * Hands a folder, a file or a page of HTML to an outside program and turns each failure into the
 * text of a CommandError. A row's body reads its arguments and passes them with the opener to one
 * open_* function, and a plain return from that function becomes the reply null. The function
 * checks the path, or writes the page to a file, before anything is started. It then judges the
 * launch in a fixed order: started() first, for a program that could not be executed, and
 * succeeded() after it, for one that ran and failed.
 */
#include "commands/external_program_commands.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "commands/command_rows.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork::commands {
namespace {

using platform::EditorUse;
using platform::Launch;
using platform::LaunchResult;
using platform::Opener;

std::string describe_errno(int error) { return std::generic_category().message(error); }

// open_in_finder turns away only `missing`, so a FIFO, socket or device (`other`) passes there,
// while the editor and terminal functions insist on the one kind they can use.
enum class PathKind { missing, directory, regular, other };

// Symbolic links are followed; any failure to read the metadata counts as missing.
PathKind path_kind(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PathKind::missing;
  if (S_ISDIR(info.st_mode)) return PathKind::directory;
  if (S_ISREG(info.st_mode)) return PathKind::regular;
  return PathKind::other;
}

// Decodes first, so that trim sees valid text, and copies the trimmed part into its own string
// because `decoded` ends with this function.
std::string trimmed_lossy(const std::string& bytes) {
  std::string decoded = tamsork_db::utf8::lossy(bytes);
  return std::string(tamsork_notebook::text::trim(decoded));
}

// Used when a failed program wrote nothing: the exit code, or the signal that ended it.
std::string exit_status_detail(const LaunchResult& result) {
  // A program ended by a signal has no exit code of its own, so the signal is looked at first:
  // signal 9 gives "exit status unknown, ended by signal 9 (SIGKILL)".
  if (result.signal != 0) {
    // The abbreviation comes without its "SIG" prefix and is null for a number the C library does
    // not know, which then reads "SIG?".
    const char* abbreviation = ::sigabbrev_np(result.signal);
    return "exit status unknown, ended by signal " + std::to_string(result.signal) + " (SIG" +
           (abbreviation != nullptr ? abbreviation : "?") + ")";
  }
  return "exit status " + std::to_string(result.exit_status);
}

// Starts one program and describes its failure; nothing on success.
std::optional<std::string> run_external_command(Opener& opener, const Launch& launch) {
  LaunchResult result = opener.launch(launch);
  if (!result.started()) {
    return "Failed to execute command '" + launch.program +
           "': " + describe_errno(result.start_error);
  }
  if (result.succeeded()) return std::nullopt;
  // The detail is the first of three sources that is not blank: standard error, standard output,
  // exit status. A program `prog` that prints only a newline and exits with 1 gives "Failed to run
  // 'prog': exit status 1".
  std::string detail = trimmed_lossy(result.standard_error);
  if (detail.empty()) detail = trimmed_lossy(result.standard_output);
  if (detail.empty()) detail = exit_status_detail(result);
  return "Failed to run '" + launch.program + "': " + detail;
}

// Joins the arguments with spaces and without quoting, so the line is for reading and cannot be
// split back into arguments.
std::string attempt_line(const Launch& launch, const std::string& error) {
  std::string line = launch.program;
  for (const auto& argument : launch.arguments) line += " " + argument;
  return line + " -> " + error;
}

// Resolving links needs every part of the path to exist; the error_code form reports a failure
// without throwing, and the folder is then used as it was given.
std::string canonical_or_given(const std::string& folder) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(folder, ec);
  return ec ? folder : canonical.string();
}

// The folder is checked before the editor's name, so a call with both wrong reports the folder.
// open_file_in_editor also ends here for the codex editor.
void open_in_editor(Opener& opener, const std::string& folder, const std::string& editor) {
  PathKind kind = path_kind(folder);
  if (kind == PathKind::missing) throw CommandError("Notebook folder does not exist: " + folder);
  if (kind != PathKind::directory) {
    throw CommandError("Notebook folder is not a directory: " + folder);
  }
  if (!platform::editor_offered(editor, EditorUse::folder)) {
    throw CommandError("Unknown editor: " + editor +
                       ". Supported editors: 'cursor', 'vscode', 'antigravity', 'codex'");
  }
  if (editor != platform::kCodexEditor) {
    // Only the first launch is tried for these editors, and front() needs the list to hold at
    // least one for every editor that editor_offered accepts.
    auto launches = platform::editor_launches(editor, platform::absolute_path_text(folder));
    if (auto error = run_external_command(opener, launches.front())) throw CommandError(*error);
    return;
  }
  // The coding-agent application is reached in several ways; each gets the resolved folder.
  const std::string resolved =
      tamsork_db::utf8::lossy(platform::absolute_path_text(canonical_or_given(folder)));
  std::string attempts;
  // The launches are tried in order until one exits successfully; starting is not enough. Errors
  // of earlier attempts are dropped on success, and when all fail they are joined in order, as in
  // "a x -> error 1 | b x -> error 2".
  for (const auto& launch : platform::editor_launches(editor, resolved)) {
    auto error = run_external_command(opener, launch);
    if (!error) return;
    if (!attempts.empty()) attempts += " | ";
    attempts += attempt_line(launch, *error);
  }
  throw CommandError("Failed to open notebook in codex. Attempts: " + attempts);
}

void open_file_in_editor(Opener& opener, const std::string& file_path, const std::string& editor) {
  PathKind kind = path_kind(file_path);
  if (kind == PathKind::missing) throw CommandError("File path does not exist: " + file_path);
  if (kind != PathKind::regular) throw CommandError("Path is not a file: " + file_path);
  if (!platform::editor_offered(editor, EditorUse::file)) {
    throw CommandError("Unknown editor: " + editor +
                       ". Supported editors: 'cursor', 'claude', 'vscode', 'antigravity', 'codex'");
  }
  // This editor is given the folder around the file: "/a/b/notes.md" opens "/a/b". A bare
  // "notes.md" has an empty parent and is refused. open_in_editor then makes its own checks, this
  // time for EditorUse::folder.
  if (editor == platform::kCodexEditor) {
    std::string parent = std::filesystem::path(file_path).parent_path().string();
    if (parent.empty()) throw CommandError("File has no parent folder: " + file_path);
    open_in_editor(opener, tamsork_db::utf8::lossy(parent), editor);
    return;
  }
  // The launch goes straight to the opener, not through run_external_command, so the reply has its
  // own wording and quotes standard error alone, untrimmed.
  auto launches = platform::editor_launches(editor, platform::absolute_path_text(file_path));
  LaunchResult result = opener.launch(launches.front());
  if (!result.started()) {
    throw CommandError("Failed to execute command: " + describe_errno(result.start_error));
  }
  if (!result.succeeded()) {
    throw CommandError("Failed to open file in " + editor + ": " +
                       tamsork_db::utf8::lossy(result.standard_error));
  }
}

void open_in_terminal(Opener& opener, const std::string& path) {
  PathKind kind = path_kind(path);
  if (kind == PathKind::missing) throw CommandError("Path does not exist: " + path);
  if (kind != PathKind::directory) throw CommandError("Path is not a directory: " + path);
  LaunchResult result;
  // The launches are alternatives for finding a terminal that can be executed. The first that
  // starts ends the search even if it then fails, and when none starts, `result` holds the last
  // attempt, whose start error is the one reported.
  for (const auto& launch : platform::terminal_launches(path)) {
    result = opener.launch(launch);
    if (result.started()) break;
  }
  if (!result.started()) {
    throw CommandError("Failed to execute command: " + describe_errno(result.start_error));
  }
  if (!result.succeeded()) {
    throw CommandError("Failed to open terminal: " +
                       tamsork_db::utf8::lossy(result.standard_error));
  }
}

// Files and folders are both accepted, since either can be shown in a file manager.
void open_in_finder(Opener& opener, const std::string& path) {
  if (path_kind(path) == PathKind::missing) throw CommandError("Path does not exist: " + path);
  LaunchResult result = platform::reveal_in_file_manager(opener, path);
  if (!result.started()) {
    throw CommandError("Failed to execute command: " + describe_errno(result.start_error));
  }
  if (!result.succeeded()) throw CommandError("Failed to open file manager");
}

// Makes `name` in the private folder, exclusively: a file of that name left by an earlier
// call is replaced, and nothing another user made can be there to be written through.
int create_private_file(const std::string& folder, const std::string& name) {
  // The page's title is part of the name: a "/" would point into another folder, and a NUL would
  // end the path early in c_str().
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    throw std::system_error(EINVAL, std::generic_category(),
                            "the title must be usable in a single file name");
  }
  const std::string path = folder + "/" + name;
  // O_EXCL makes open fail on anything already there, a symbolic link included, and O_CLOEXEC
  // keeps the descriptor from programs started meanwhile by other calls.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0600);
  // One removal and one retry, no loop. If unlink fails, as it does on a folder, errno holds its
  // reason and the throw below reports that.
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0) {
    fd = ::open(path.c_str(), kFlags, 0600);
  }
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  return fd;
}

// Writes every byte; the error text when that fails.
std::optional<std::string> write_all(int fd, const std::string& content) {
  std::size_t written = 0;
  while (written < content.size()) {
    // A write may take only part of what is left: of 10000 bytes it may take 4096, and the next
    // turn offers the remaining 5904 from offset 4096. Empty content never enters the loop and
    // counts as success.
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return describe_errno(errno);
    // Without this exit a write that takes nothing would repeat for ever.
    if (n == 0) return "failed to write whole buffer";
    written += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

void open_html_in_browser(Opener& opener, const std::string& html,
                          const std::optional<std::string>& title) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // The title "report" at second 1000 gives "tamsork_report_1000.html"; without a title the middle
  // part is "document".
  const std::string name =
      "tamsork_" + title.value_or("document") + "_" + std::to_string(seconds) + ".html";
  std::string path;
  int fd = -1;
  // The folder, the name check and the file all fail with std::system_error, so this one handler
  // gives the three the same reply prefix.
  try {
    const std::string folder = private_temp_folder();
    fd = create_private_file(folder, name);
    path = folder + "/" + name;
  } catch (const std::system_error& e) {
    const std::string what = e.what();
    throw CommandError("Failed to create temp file: " + what);
  }
  // The file is closed before the launch, and the error was already turned into text, so close
  // cannot disturb its errno. The file stays on disk after the call, since a launcher may return
  // before the browser has read it.
  auto write_error = write_all(fd, html);
  ::close(fd);
  if (write_error) throw CommandError("Failed to write HTML content: " + *write_error);

  LaunchResult result = opener.launch(platform::default_application_launch(path));
  if (!result.started()) {
    throw CommandError("Failed to open browser: " + describe_errno(result.start_error));
  }
  if (!result.succeeded()) throw CommandError("Failed to open browser");
}

// Each body waits for the program it starts (an editor's launcher may take seconds), so the
// whole of it runs on the blocking pool.

Json open_file_in_editor_body(CommandContext& ctx) {
  // The opener may be dereferenced because the row declares it, and the dispatcher refuses a call
  // whose declared service is missing before the body runs.
  open_file_in_editor(*ctx.services.opener, ctx.args.string("filePath"), ctx.args.string("editor"));
  return nullptr;
}

Json open_html_in_browser_body(CommandContext& ctx) {
  open_html_in_browser(*ctx.services.opener, ctx.args.string("htmlContent"),
                       ctx.args.opt_string("title"));
  return nullptr;
}

Json open_in_finder_body(CommandContext& ctx) {
  open_in_finder(*ctx.services.opener, ctx.args.string("path"));
  return nullptr;
}

Json open_in_terminal_body(CommandContext& ctx) {
  open_in_terminal(*ctx.services.opener, ctx.args.string("path"));
  return nullptr;
}

Json open_project_in_editor_body(CommandContext& ctx) {
  open_in_editor(*ctx.services.opener, ctx.args.string("projectPath"), ctx.args.string("editor"));
  return nullptr;
}

}  // namespace

std::string private_temp_folder() {
  std::string folder;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path is taken from the variable; unset, empty or relative values lead to the
  // temporary folder.
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    folder = std::string(runtime_dir) + "/tamsork";
  } else {
    std::error_code ec;
    std::string temp = std::filesystem::temp_directory_path(ec).string();
    if (ec || temp.empty()) temp = "/tmp";
    // The temporary folder is usually shared between users, so the user id keeps their folders
    // apart: "/tmp/tamsork-1000" for user 1000.
    folder = platform::absolute_path_text(temp) + "/tamsork-" + std::to_string(::geteuid());
  }
  // An existing entry is no error yet; the checks below decide whether it can be used. Only the
  // last level is made, so the folder above must exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category());
  }
  // The folder may have been there before, made by anyone: use it only when it is ours alone.
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link fails the S_ISDIR test even when it leads
  // to a proper folder.
  if (::lstat(folder.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category());
  // The mask 077 covers the group's and others' bits: 0700 leaves 0 and passes, 0750 leaves 050
  // and is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    throw std::system_error(EPERM, std::generic_category(),
                            folder + " is not a private folder of this user");
  }
  return folder;
}

std::vector<CommandRow> external_program_command_rows() {
  // The argument names here must match the keys the bodies read, since reading an undeclared one
  // is answered as an internal error. `title` is marked optional, which is why its body uses
  // opt_string.
  const std::vector<ServiceName> program_opener{ServiceName::opener};
  const std::vector<ArgSpec> file_in_editor{{"filePath", kString}, {"editor", kString}};
  const std::vector<ArgSpec> html_page{{"htmlContent", kString}, {"title", kString, true}};
  const std::vector<ArgSpec> project_in_editor{{"projectPath", kString}, {"editor", kString}};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(blocking_row("open_file_in_editor", file_in_editor, {}, program_opener, open_file_in_editor_body));
  rows.push_back(blocking_row("open_html_in_browser", html_page, {}, program_opener, open_html_in_browser_body));
  rows.push_back(blocking_row("open_in_finder", {{"path", kString}}, {}, program_opener, open_in_finder_body));
  rows.push_back(blocking_row("open_in_terminal", {{"path", kString}}, {}, program_opener, open_in_terminal_body));
  rows.push_back(blocking_row("open_project_in_editor", project_in_editor, {}, program_opener, open_project_in_editor_body));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
