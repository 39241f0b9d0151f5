#pragma once

// Handing work to programs outside the application: editors and coding-agent applications,
// a terminal, the file manager and the browser. The Opener carries the two side effects
// (starting a program, asking the file manager over D-Bus); the functions below it decide
// which program is started for what, so the choice of Linux programs lives in one place.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_system/path_text.hpp"

namespace tamsork::platform {

// One program to start: found through PATH, given exactly these arguments (never a shell).
struct Launch {
  std::string program;
  std::vector<std::string> arguments;
  std::string working_directory;  // empty: the application's own

  friend bool operator==(const Launch&, const Launch&) = default;
};

// How a launch went.
struct LaunchResult {
  int start_error = 0;   // errno when the program could not be started
  bool running = false;  // still running when the wait ended
  int exit_status = -1;  // when it exited
  int signal = 0;        // the signal that ended it, else 0
  std::string standard_output;
  std::string standard_error;

  bool started() const { return start_error == 0; }
  // A program still running after the wait has opened its window, as `open` would report.
  bool succeeded() const { return started() && (running || exit_status == 0); }
};

// How long a launch is waited for. Launchers such as `code` or `xdg-open` hand over and exit
// at once; a terminal or a browser started directly stays in the foreground, and is taken as
// opened once it has run this long without failing.
inline constexpr std::chrono::milliseconds kLaunchGrace{2000};

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the program with stdin from /dev/null and both output streams captured, and waits
  // until it exits or the grace period has passed. A program still running then is left
  // running (its output is drained and it is reaped in the background).
  virtual LaunchResult launch(const Launch& launch) = 0;
  // Asks the desktop's file manager to show `uri` selected in its folder
  // (org.freedesktop.FileManager1.ShowItems). The reason when it could not be asked.
  virtual std::optional<std::string> show_items(const std::string& uri) = 0;
};

// The real opener: posix_spawnp and the session bus.
class SystemOpener final : public Opener {
 public:
  explicit SystemOpener(std::chrono::milliseconds grace = kLaunchGrace) : grace_(grace) {}
  LaunchResult launch(const Launch& launch) override;
  std::optional<std::string> show_items(const std::string& uri) override;

 private:
  std::chrono::milliseconds grace_;
};

std::shared_ptr<Opener> system_opener();

// Editors --------------------------------------------------------------------------------

enum class EditorUse { folder, file };

inline constexpr std::string_view kCodexEditor = "codex";

// Whether the editor `identifier` is offered for folders or for files. Identifiers compare
// exactly, case included.
bool editor_offered(std::string_view identifier, EditorUse use);

// The launches that open `path` (absolute) with the editor `identifier`, to be tried in order
// until one succeeds; empty for an identifier that is not in the table.
std::vector<Launch> editor_launches(std::string_view identifier, const std::string& path);

// Terminals to try, in order, each started in `folder`; the next one is tried only when the
// previous is not installed.
std::vector<Launch> terminal_launches(const std::string& folder);

// Opens `file` (absolute) with the desktop's handler for its type.
Launch default_application_launch(const std::string& file);

// Shows `path` (absolute) in the file manager: ShowItems first, else the folder that holds it
// opened with the default handler. The result of the fallback, or a success.
LaunchResult reveal_in_file_manager(Opener& opener, const std::string& path);

// `path` with the working folder in front when it is relative, so that a path given by the
// page can never be read by a program as one of its options.
using system::absolute_path_text;

// "file://…" for an absolute path, bytes outside the URI's unreserved set escaped.
std::string file_uri(const std::string& absolute_path);

}  // namespace tamsork::platform
