#include "watch/directory_watcher.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/app_log.hpp"
#include "base/background_threads.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/unlistable_names.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"

namespace tamsork::core {
namespace {

using Clock = std::chrono::steady_clock;

// The last component of a path: the text after its last "/", trailing "/" ignored. Empty for
// a path without one ("/", "", "." and "..").
std::string_view name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// The extension: the text after the last ".", when the name holds a "." past its first
// character.
std::optional<std::string_view> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_folder_following_links(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder's identity on disk, so that a folder replaced under the same path is told apart.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FolderId&) const = default;
};

// The folder at `path`, links followed or not; none when there is no folder there.
std::optional<FolderId> folder_id(const std::string& path, bool follow_links) {
  struct stat info {};
  int status = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (status != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return FolderId{info.st_dev, info.st_ino};
}

// Errors of a folder that went away while it was being watched or listed: nothing to report.
bool is_vanished(int error) { return error == ENOENT || error == ENOTDIR; }

// What the callbacks on the events thread hand the task besides the channel's items: whether
// changes were lost, and which folders' watches ended. Neither can be dropped, however full
// the channel is.
struct WatchSignals {
  explicit WatchSignals(std::shared_ptr<WatchChannel> c) : channel(std::move(c)) {}

  void note_ended(const std::string& folder, std::uint64_t generation) {
    std::lock_guard<std::mutex> lock(mutex);
    ended.emplace_back(folder, generation);
    any_ended = true;
  }
  std::vector<std::pair<std::string, std::uint64_t>> take_ended() {
    std::lock_guard<std::mutex> lock(mutex);
    any_ended = false;
    return std::exchange(ended, {});
  }

  std::shared_ptr<WatchChannel> channel;
  std::atomic<bool> missed{false};
  std::atomic<bool> any_ended{false};
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint64_t>> ended;
};

// The platform watcher's callback: queues the item, or drops it with a warning. False when
// the item was dropped.
bool on_directory_watch_event(WatchChannel& channel, WatchItem item) {
  if (channel.try_send(std::move(item))) return true;
  app_log::warn(app_log::kWatcher, "Directory watcher channel full, dropping event");
  return false;
}

// One watch per folder of the tree below the root, kept in line with the disk by the task.
class TreeWatch {
 public:
  TreeWatch(std::string root, std::shared_ptr<WatchSignals> signals,
            std::shared_ptr<system::FileEvents> file_events)
      : root_(std::move(root)),
        signals_(std::move(signals)),
        file_events_(std::move(file_events)) {}
  ~TreeWatch() { release(); }
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  // Watches the root and every folder below it. Throws WatcherError for the first folder that
  // cannot be watched or listed; a folder that goes away meanwhile is passed over.
  void watch_all() {
    // A root that is no folder has no identity; the watch itself then says why it fails.
    const FolderId root_id = folder_id(root_, true).value_or(FolderId{});
    add_tree(root_, root_id, nullptr, [&](const std::string& folder, int error) {
      throw WatcherError("Failed to start watching directory: " + error_text(folder, error));
    });
  }

  // Brings the watches at and below `path` in line with the disk. A folder there that is not
  // watched yet is watched with all it holds, whose paths go to `found` (their changes came
  // before the watch); the watches of folders that went away are dropped. Folders that cannot
  // be watched add their error texts to `failures`. False when the root itself is gone or
  // replaced: its watch no longer covers the path it was given.
  bool reconcile(const std::string& path, std::vector<std::string>& found,
                 std::vector<std::string>& failures) {
    if (released_) return true;
    if (path == root_) return root_is_current();
    const auto current = folder_id(path, false);
    const auto known = watched_.find(path);
    if (current && known != watched_.end() && known->second.id == *current) return true;
    drop_at_and_below(path);
    if (current) add_tree(path, *current, &found, collect_into(failures));
    return true;
  }

  // After lost changes: every folder of the tree watched and every watch of a folder that went
  // away dropped. False when the root is gone.
  bool rescan(std::vector<std::string>& failures) {
    if (released_) return true;
    if (!root_is_current()) return false;
    std::vector<std::string> gone;
    for (const auto& [folder, watch] : watched_) {
      if (folder != root_ && folder_id(folder, false) != watch.id) gone.push_back(folder);
    }
    for (const auto& folder : gone) drop_at_and_below(folder);
    add_tree(root_, watched_.at(root_).id, nullptr, collect_into(failures));
    return true;
  }

  // Drops the watches the kernel ended (their folders were deleted), then looks at their paths
  // again: a folder made anew there is watched and reported, possibly under the same inode.
  void drop_ended(std::vector<std::string>& found, std::vector<std::string>& failures) {
    for (const auto& [folder, generation] : signals_->take_ended()) {
      if (released_) return;
      auto it = watched_.find(folder);
      if (it == watched_.end() || it->second.generation != generation) continue;
      forget(it->first, it->second);
      watched_.erase(it);
      reconcile(folder, found, failures);
    }
  }

  // Stops every watch; the task then sees its channel closed.
  void release() {
    released_ = true;
    for (const auto& [folder, watch] : watched_) file_events_->unwatch(watch.watch);
    watched_.clear();
    by_id_.clear();
    signals_->channel->close_sender();
  }

 private:
  struct Watched {
    system::WatchId watch;
    FolderId id;
    std::uint64_t generation;
  };
  using OnFailure = std::function<void(const std::string& folder, int error)>;

  std::string error_text(const std::string& folder, int error) const {
    // The root is the folder the caller named; any other is named in the text.
    if (folder == root_) return system::os_error_cause(error);
    return folder + ": " + system::os_error_cause(error);
  }

  OnFailure collect_into(std::vector<std::string>& failures) {
    return [this, &failures](const std::string& folder, int error) {
      failures.push_back(error_text(folder, error));
    };
  }

  bool root_is_current() const {
    auto it = watched_.find(root_);
    return it != watched_.end() && folder_id(root_, true) == it->second.id;
  }

  // Watches `top` (a folder whose identity is `top_id`) and every folder below it that is not
  // watched yet, each before it is listed, so that nothing made meanwhile slips by. Symbolic
  // links are not followed. With `found`, the path of every entry below `top` is added to it.
  void add_tree(const std::string& top, FolderId top_id, std::vector<std::string>* found,
                const OnFailure& on_failure) {
    std::vector<std::pair<std::string, FolderId>> folders{{top, top_id}};
    while (!folders.empty()) {
      auto [folder, id] = std::move(folders.back());
      folders.pop_back();
      if (!watch_folder(folder, id, on_failure)) continue;
      std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
      if (!listing) {
        const int error = errno;
        if (!(is_vanished(error) && folder != root_)) on_failure(folder, error);
        continue;
      }
      while (const dirent* entry = ::readdir(listing.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = system::join_path_text(folder, name);
        if (found != nullptr) found->push_back(child);
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        if (auto child_id = folder_id(child, false)) folders.emplace_back(child, *child_id);
      }
    }
  }

  // Watches one folder unless it is watched already as this very folder. False when it cannot
  // be watched (gone, or a failure reported to `on_failure`) and so is not to be listed.
  bool watch_folder(const std::string& folder, FolderId id, const OnFailure& on_failure) {
    if (auto it = watched_.find(folder); it != watched_.end()) {
      if (it->second.id == id) return true;
      drop_at_and_below(folder);
    }
    // A folder reached a second time (a bind mount inside the tree of one of its ancestors)
    // is watched and listed once; a path that held it before and holds it no more lets go.
    if (auto seen = by_id_.find(id); seen != by_id_.end()) {
      if (folder_id(seen->second, seen->second == root_) == id) return false;
      drop_at_and_below(std::string(seen->second));
    }
    const std::uint64_t generation = ++generations_;
    const bool is_root = folder == root_;
    auto signals = signals_;
    try {
      system::WatchId watch = file_events_->watch_folder(
          folder, logged_watch_callback(folder, [signals, folder, generation,
                                                 is_root](const system::FileEvent& event) {
            if (event.ended) {
              // The root's end closes the channel: the watcher has nothing left to watch.
              if (is_root) {
                signals->channel->close_sender();
              } else {
                signals->note_ended(folder, generation);
              }
            } else if (event.overflowed) {
              signals->missed = true;
            } else if (!event.error.empty()) {
              on_directory_watch_event(*signals->channel, {{}, event.error});
            } else if (!on_directory_watch_event(*signals->channel, {{event.path}, std::nullopt})) {
              signals->missed = true;
            }
          }));
      watched_[folder] = {watch, id, generation};
      by_id_[id] = folder;
      return true;
    } catch (const std::system_error& e) {
      const int error = e.code().value();
      if (!(is_vanished(error) && folder != root_)) on_failure(folder, error);
      return false;
    }
  }

  // The root's own watch stays: it ends only with the whole watcher.
  void drop_at_and_below(const std::string& path) {
    if (auto it = watched_.find(path); it != watched_.end() && path != root_) {
      forget(it->first, it->second);
      watched_.erase(it);
    }
    // The paths below come together in the map's order, though not right after `path`
    // ("a b" and "a.b" sort between "a" and "a/x").
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    auto it = watched_.lower_bound(prefix);
    while (it != watched_.end() && it->first.starts_with(prefix)) {
      forget(it->first, it->second);
      it = watched_.erase(it);
    }
  }

  // Ends a watch that is being taken out of `watched_`.
  void forget(const std::string& folder, const Watched& watch) {
    file_events_->unwatch(watch.watch);
    if (auto seen = by_id_.find(watch.id); seen != by_id_.end() && seen->second == folder) {
      by_id_.erase(seen);
    }
  }

  std::string root_;
  std::shared_ptr<WatchSignals> signals_;
  std::shared_ptr<system::FileEvents> file_events_;
  std::map<std::string, Watched, std::less<>> watched_;
  std::map<FolderId, std::string> by_id_;
  std::uint64_t generations_ = 0;
  bool released_ = false;
};

// What a watcher keeps to report and to start its replacement.
struct DirectoryWatcherSetup {
  std::shared_ptr<shell::EventSink> events;
  std::string folder;
  std::string event_name;
  std::uint32_t attempt = 0;
  DirectoryWatcherOptions options;
};

bool spawn(const DirectoryWatcherSetup& setup, const std::shared_ptr<WatcherTask>* replacing);

void emit_error(const DirectoryWatcherSetup& setup, const std::string& text) {
  try {
    setup.events->emit(setup.event_name + "-error",
                       tamsork_db::JsonObject(tamsork_db::utf8::lossy(text)).dump());
  } catch (const std::exception&) {
    // Nothing more can reach the page; the log has the error.
  }
}

// The payload: every pending path that is relevant now, once each, as text. The root is kept
// when changes were lost, so that the page reads everything afresh. A path with a name that is
// not UTF-8 would reach the page as one that names nothing: it is left out, and logged once
// per folder.
tamsork_db::JsonObject collect_relevant_changed_paths(const std::set<std::string>& pending,
                                                      const std::string* reload_root) {
  std::set<std::string> texts;
  tamsork_notebook::UnlistablePaths skipped;
  for (const auto& path : pending) {
    if ((reload_root != nullptr && path == *reload_root) || is_relevant_notebook_change(path)) {
      if (skipped.listable(path)) texts.insert(path);
    }
  }
  skipped.log(app_log::kWatcher);
  tamsork_db::JsonObject payload = tamsork_db::JsonObject::array();
  for (const auto& text : texts) payload.push_back(text);
  return payload;
}

class DirectoryWatcherRun {
 public:
  DirectoryWatcherRun(const DirectoryWatcherSetup& setup, WatcherTask& task, WatchSignals& signals,
                      std::unique_ptr<TreeWatch> tree)
      : setup_(setup), task_(task), signals_(signals), tree_(std::move(tree)) {}

  // True when the loop ended by a failure and the restart decision follows; false on cancel.
  bool watch() {
    WatchChannel& channel = *signals_.channel;
    while (true) {
      WatchItem item;
      const auto wake = channel.receive_until(hold_.wake_at(Clock::now()), item);
      if (wake == WatchChannel::Wake::cancelled || task_.aborted()) return false;
      std::vector<std::string> found;
      std::vector<std::string> failures;
      take_signals(found, failures);
      switch (wake) {
        case WatchChannel::Wake::closed:
          app_log::warn(app_log::kWatcher, "Directory watcher channel closed");
          return true;
        case WatchChannel::Wake::item:
          if (item.error) {
            if (platform_error(*item.error)) return true;
          } else {
            on_event(item.paths, found, failures);
          }
          break;
        case WatchChannel::Wake::timeout:
          break;
        case WatchChannel::Wake::cancelled:
          return false;
      }
      // What a new folder held is reported as if each entry had changed on its own.
      for (const auto& path : found) keep_if_relevant({path});
      for (const auto& failure : failures) {
        if (platform_error(failure)) return true;
      }
      // Looked at after every wake: a folder written without pause would otherwise hold its
      // changes back for as long as the writes go on.
      emit_if_due();
    }
  }

  void release() { tree_.reset(); }

 private:
  // Lost changes and ended watches, which the callbacks signal beside the channel.
  void take_signals(std::vector<std::string>& found, std::vector<std::string>& failures) {
    if (signals_.missed.exchange(false)) {
      if (!tree_->rescan(failures)) tree_->release();
      pending_.insert(setup_.folder);
      reload_all_ = true;
      hold_.note(Clock::now());
      consecutive_errors_ = 0;
    }
    if (signals_.any_ended) tree_->drop_ended(found, failures);
  }

  void on_event(const std::vector<std::string>& paths, std::vector<std::string>& found,
                std::vector<std::string>& failures) {
    consecutive_errors_ = 0;
    for (const auto& path : paths) {
      // The root moved away or replaced: its watch reports paths that are no longer true.
      if (!tree_->reconcile(path, found, failures)) tree_->release();
    }
    keep_if_relevant(paths);
  }

  void keep_if_relevant(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
      if (is_relevant_notebook_change(path)) {
        pending_.insert(paths.begin(), paths.end());
        hold_.note(Clock::now());
        return;
      }
    }
  }

  // True when the count of errors in a row calls for a restart.
  bool platform_error(const std::string& error) {
    ++consecutive_errors_;
    app_log::error(app_log::kWatcher, "Directory watcher error (#" + std::to_string(consecutive_errors_) +
                                "/" + std::to_string(kMaxConsecutiveErrors) + "): " + error);
    emit_error(setup_, "Watcher error: " + error);
    if (consecutive_errors_ < kMaxConsecutiveErrors) return false;
    app_log::error(app_log::kWatcher, "Too many consecutive errors, attempting restart");
    return true;
  }

  // Every pending change goes out in one event once the hold is over.
  void emit_if_due() {
    if (!hold_.due(Clock::now())) return;
    app_log::debug(app_log::kWatcher, "Debounced " + std::to_string(pending_.size()) +
                                " directory changes, emitting event");
    const auto payload =
        collect_relevant_changed_paths(pending_, reload_all_ ? &setup_.folder : nullptr);
    try {
      setup_.events->emit(setup_.event_name, payload.dump());
    } catch (const std::exception& e) {
      app_log::error(app_log::kWatcher, std::string("Failed to emit directory change event: ") + e.what());
    }
    pending_.clear();
    reload_all_ = false;
    hold_.release();
  }

  const DirectoryWatcherSetup& setup_;
  WatcherTask& task_;
  WatchSignals& signals_;
  std::unique_ptr<TreeWatch> tree_;
  std::set<std::string> pending_;
  bool reload_all_ = false;
  ChangeHold hold_;
  std::uint32_t consecutive_errors_ = 0;
};

void log_cancelled(const DirectoryWatcherSetup& setup) {
  app_log::info(app_log::kWatcher, "Directory watcher cancelled: " + setup.event_name);
  app_log::info(app_log::kWatcher, "Directory watcher stopped cleanly: " + setup.event_name);
}

void skip_restart_while_shutting_down() {
  app_log::info(app_log::kWatcher, "Skipping directory watcher restart - app shutting down");
}

// After a failure: a replacement, unless the registry shuts down, the restarts are used up,
// or a stop or another watcher of the name comes during the wait.
void restart(const DirectoryWatcherSetup& setup, const std::shared_ptr<WatcherTask>& task) {
  WatcherRegistry& registry = *setup.options.registry;
  if (registry.shutting_down()) return skip_restart_while_shutting_down();
  if (setup.attempt >= kMaxRestarts) {
    app_log::error(app_log::kWatcher, "Directory watcher exhausted retry attempts, giving up");
    emit_error(setup, "File watcher failed and could not be restarted");
    return;
  }
  DirectoryWatcherSetup next = setup;
  next.attempt = setup.attempt + 1;
  const auto delay = setup.options.first_restart_delay * (1u << setup.attempt);
  app_log::warn(app_log::kWatcher, "Directory watcher crashed, restarting in " +
                             std::to_string(delay.count()) + "ms (attempt " +
                             std::to_string(next.attempt) + "/" + std::to_string(kMaxRestarts) +
                             ")");
  if (task->cancelled_before(Clock::now() + delay) || task->aborted()) {
    return log_cancelled(setup);
  }
  if (registry.shutting_down()) return skip_restart_while_shutting_down();
  try {
    if (!spawn(next, &task)) return log_cancelled(setup);
    app_log::info(app_log::kWatcher, "Directory watcher successfully restarted");
  } catch (const WatcherError& e) {
    app_log::error(app_log::kWatcher, std::string("Failed to restart directory watcher: ") + e.what());
  }
}

void run_directory_watcher_task(const DirectoryWatcherSetup& setup,
                                const std::shared_ptr<WatcherTask>& task, WatchSignals& signals,
                                std::unique_ptr<TreeWatch> tree) {
  app_log::info(app_log::kWatcher, "Directory watcher started for: " + setup.event_name);
  DirectoryWatcherRun run(setup, *task, signals, std::move(tree));
  const bool failed = run.watch();
  run.release();
  if (failed) {
    restart(setup, task);
  } else {
    log_cancelled(setup);
  }
}

// Starts one watcher. With `replacing`, it takes the name only from that watcher (a restart),
// and false means that the name was stopped or taken meanwhile: nothing was started.
bool spawn(const DirectoryWatcherSetup& setup, const std::shared_ptr<WatcherTask>* replacing) {
  auto channel = std::make_shared<WatchChannel>();
  auto signals = std::make_shared<WatchSignals>(channel);
  std::shared_ptr<system::FileEvents> file_events = setup.options.file_events;
  try {
    if (!file_events) file_events = system::system_file_events();
  } catch (const std::system_error& e) {
    throw WatcherError("Failed to start watching directory: " +
                       system::os_error_cause(e.code().value()));
  }
  auto tree = std::make_unique<TreeWatch>(setup.folder, signals, std::move(file_events));
  tree->watch_all();

  auto task = std::make_shared<WatcherTask>(channel);
  WatcherRegistry& registry = *setup.options.registry;
  if (replacing != nullptr) {
    if (!registry.replace(setup.event_name, *replacing, task)) return false;
  } else {
    registry.insert(setup.event_name, task);
  }
  try {
    // A std::function must be copyable: the tree goes in through a shared pointer.
    auto tree_holder = std::make_shared<std::unique_ptr<TreeWatch>>(std::move(tree));
    start_background_thread(
        "Directory watcher " + setup.event_name, [setup, task, signals, tree_holder] {
          std::optional<std::string> failure;
          try {
            run_directory_watcher_task(setup, task, *signals, std::move(*tree_holder));
          } catch (const std::exception& e) {
            failure = e.what();
          } catch (...) {
            failure = "unknown error";
          }
          signals->channel->close_receiver();
          task->finish(std::move(failure));
        });
  } catch (const std::system_error& e) {
    // Registered a moment ago with nothing to run it: taken out again.
    registry.replace(setup.event_name, task, nullptr);
    task->finish(std::nullopt);
    throw WatcherError("Failed to start watching directory: " +
                       system::os_error_cause(e.code().value()));
  }
  return true;
}

// One "_" or "-" per UTF-16 code unit of every character that `keep` refuses. Bytes that are
// not UTF-8 count as one unit each.
std::string replace_refused(std::string_view text, char replacement, bool (*keep)(char)) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(keep(text[i]) ? text[i] : replacement);
      ++i;
      continue;
    }
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (i + length > text.size() || !tamsork_db::utf8::is_valid(text.substr(i, length))) {
      length = 1;
    }
    // Four bytes hold a character beyond the Basic Multilingual Plane: a surrogate pair.
    out.append(length == 4 ? 2 : 1, replacement);
    i += length;
  }
  return out;
}

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// What the shell takes in an event name once the five separators became "_".
bool is_event_name_character(char c) {
  return is_ascii_alphanumeric(c) || c == '-' || c == '/' || c == ':' || c == '_';
}

}  // namespace

bool is_relevant_notebook_change(const std::string& path) {
  const std::string_view name = name_of(path);
  const auto extension = extension_of(name);
  if (extension == "md" || extension == "html" || extension == "htm") return true;
  if (extension == "json") return name == "clones.json" || name == "config.json";
  if (name.empty() || !tamsork_db::utf8::is_valid(name)) return false;
  if (name.front() == '.') return false;
  if (is_folder_following_links(path)) return true;
  return !extension.has_value();
}

void start_directory_watcher(std::shared_ptr<shell::EventSink> events, const std::string& folder,
                             const std::string& event_name, DirectoryWatcherOptions options) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      throw WatcherError("Failed to create directory: " + system::os_error_cause(error.value()));
    }
  }
  spawn_directory_watcher(std::move(events), folder, event_name, 0, std::move(options));
}

void spawn_directory_watcher(std::shared_ptr<shell::EventSink> events, const std::string& folder,
                             const std::string& event_name, std::uint32_t attempt,
                             DirectoryWatcherOptions options) {
  spawn({std::move(events), folder, event_name, attempt, std::move(options)}, nullptr);
}

std::string project_artifacts_event_name(std::string_view project_path) {
  std::string separators_replaced(project_path);
  for (char& c : separators_replaced) {
    if (c == ' ' || c == '.' || c == '/' || c == ':' || c == '\\') c = '_';
  }
  return "project-artifacts-changed-" +
         replace_refused(separators_replaced, '_', is_event_name_character);
}

std::string linked_folder_event_name(std::string_view context_id, std::string_view folder_path) {
  return "map-folder-changed-" + std::string(context_id) + "-" +
         replace_refused(folder_path, '-', is_ascii_alphanumeric);
}

}  // namespace tamsork::core
