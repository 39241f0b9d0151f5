#pragma once

// The directory watcher: watches a folder and everything below it, keeps the changes that
// matter to a notebook (Markdown and HTML documents, "config.json" and "clones.json",
// folders, names without an extension) and emits its event with the JSON array of the changed
// paths once the folder has been quiet for 300 ms, or once the first change held back has
// waited 1 s while changes go on (each event carries every change held back till then). Log
// events go to the target "tamsork_app::core::watcher".
//
// inotify watches one folder at a time, so the watcher keeps one watch per folder of the tree
// on the process's one inotify instance:
//   - a folder that appears later (made, or moved in) is watched as soon as the watcher sees
//     it, and everything it already holds is reported as changed, since its own changes came
//     before its watch;
//   - symbolic links to folders are not followed (the folder given to watch may be one);
//   - the watches of folders that went away are dropped;
//   - when changes were lost (the kernel's queue overflowed, or the watcher's own queue was
//     full) the tree is looked over again and the event carries the watched folder itself, so
//     the page reads everything afresh;
//   - a folder that cannot be watched (for example at the user's limit of watches) fails the
//     start, or, later, is reported as "<event name>-error" "Watcher error: <error>".
//
// A watcher that fails (ten platform errors in a row, or its watch of the folder ended) starts
// its replacement after 1, 2, 4, 8 and 16 seconds, at most five times over the life of the
// watched folder, unless its registry is shutting down. A stop, or another watcher taking its
// name, during that wait is honoured: no replacement starts.
//
// Event names. The page forms the same names from the same inputs, to listen and to stop:
//   - project_artifacts_event_name: "project-artifacts-changed-" and the project path with
//     each " ", ".", "/", ":" and "\" replaced by "_"; every other character the shell refuses
//     in an event name (anything but ASCII letters and digits, "-", "/", ":" and "_") is then
//     replaced by "_" as well, one "_" for each UTF-16 code unit of the character (so "é"
//     gives "_" and a character outside the Basic Multilingual Plane "__").
//   - linked_folder_event_name: "map-folder-changed-", the context id unchanged, "-", and the
//     folder path with every character other than an ASCII letter or digit replaced by "-",
//     one "-" for each UTF-16 code unit of the character.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/window_host.hpp"
#include "tamsork_system/file_events.hpp"
#include "watch/watcher.hpp"

namespace tamsork::core {

inline constexpr std::uint32_t kMaxConsecutiveErrors = 10;
inline constexpr std::uint32_t kMaxRestarts = 5;
// A restart after `attempt` earlier ones waits this times 2^attempt.
inline constexpr std::chrono::milliseconds kFirstRestartDelay{1000};

// What a directory watcher needs besides its folder and name, kept for its replacements.
struct DirectoryWatcherOptions {
  WatcherRegistry* registry = &watcher_registry();
  // The process's inotify instance when null.
  std::shared_ptr<system::FileEvents> file_events = nullptr;
  // Tests shorten it; the application keeps the default.
  std::chrono::milliseconds first_restart_delay = kFirstRestartDelay;
};

// Whether a change of `path` matters to a notebook, by its last component: extension "md",
// "html" or "htm" (compared exactly); "clones.json" and "config.json" but no other JSON file;
// otherwise a name in valid UTF-8, not beginning with ".", that is a folder now (links
// followed) or has no extension. The extension is the text after the last "." when that "." is
// not the name's first character.
bool is_relevant_notebook_change(const std::string& path);

// Starts watching `folder` (made with its missing ancestors when it does not exist) and
// registers the watcher under `event_name` before returning; an earlier watcher of that name
// is replaced and ends. Throws WatcherError "Failed to create directory: <error>" or "Failed
// to start watching directory: <error>"; nothing is registered then.
void start_directory_watcher(std::shared_ptr<shell::EventSink> events, const std::string& folder,
                             const std::string& event_name, DirectoryWatcherOptions options = {});

// As start_directory_watcher without making the folder, for a watcher that follows `attempt`
// restarts.
void spawn_directory_watcher(std::shared_ptr<shell::EventSink> events, const std::string& folder,
                             const std::string& event_name, std::uint32_t attempt,
                             DirectoryWatcherOptions options = {});

std::string project_artifacts_event_name(std::string_view project_path);
std::string linked_folder_event_name(std::string_view context_id, std::string_view folder_path);

}  // namespace tamsork::core
