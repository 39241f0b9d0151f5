#pragma once

// The watcher registry and the file watcher. Every running watcher is registered under the
// name of the event it emits, so that it can be found and stopped by that name. A file
// watcher watches the folder that holds its file (inotify, not recursive), keeps only changes
// of the file's own name, and emits its event with a null payload once the folder has been
// quiet for 300 ms, or once the first change held back has waited 1 s while changes go on.
// Every watcher shares the process's one inotify instance. Log events go to the target
// "tamsork_app::core::watcher".

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/window_host.hpp"
#include "tamsork_system/file_events.hpp"

namespace tamsork::core {

inline constexpr std::chrono::milliseconds kQuietPeriod{300};
// The longest a change is held back waiting for its folder to fall quiet: a file rewritten
// without pause (an agent saving every 150 ms) is still reported while the writes go on.
inline constexpr std::chrono::milliseconds kLongestHold{1000};
inline constexpr std::size_t kWatchChannelCapacity = 100;
inline constexpr std::chrono::milliseconds kWatcherStopLimit{5000};
inline constexpr std::size_t kMergedPathsMost = 256;

// When held-back changes go out: once the folder has been quiet for the quiet period, or once
// the first of them has waited the longest hold, whichever comes first.
class ChangeHold {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A change that counts, seen at `now`.
  void note(TimePoint now) {
    if (!held_) first_ = now;
    held_ = true;
    last_ = now;
  }
  bool held() const { return held_; }
  bool due(TimePoint now) const { return held_ && now >= due_at(); }
  // Until when a watcher seen at `now` waits for its next item: the time its changes are due,
  // and never longer than a quiet period, so that its other signals are looked at as well.
  TimePoint wake_at(TimePoint now) const {
    const TimePoint idle = now + kQuietPeriod;
    return held_ ? std::min(due_at(), idle) : idle;
  }
  // The changes went out.
  void release() { held_ = false; }

 private:
  TimePoint due_at() const { return std::min(last_ + kQuietPeriod, first_ + kLongestHold); }

  bool held_ = false;
  TimePoint first_{};
  TimePoint last_{};
};

// One item from the platform watcher: the paths of one change, or an error.
struct WatchItem {
  std::vector<std::string> paths;
  std::optional<std::string> error;
};

// The bounded queue between the platform watcher's thread and the watcher's task. Sending
// never waits, so the platform thread is never held up.
class WatchChannel {
 public:
  explicit WatchChannel(std::size_t capacity = kWatchChannelCapacity) : capacity_(capacity) {}

  // False when the queue is full or the receiving task has gone; the item is then dropped.
  bool try_send(WatchItem item);
  // As try_send, but a change that finds the queue full joins the last queued change (its
  // paths added, up to kMergedPathsMost): for a watcher that only needs to know that
  // something changed, a burst of writes loses nothing. False when the receiving task has
  // gone, or the item is an error and the queue is full.
  bool send_or_merge(WatchItem item);
  // The platform watcher has stopped; the task sees the channel closed once it is empty.
  void close_sender();
  // The task has ended; later sends fail.
  void close_receiver();
  // The cancel signal: the task's next wait returns `cancelled`, before any queued item.
  void cancel();

  enum class Wake { cancelled, item, closed, timeout };
  // Waits until `deadline` for the cancel signal, an item (stored in `item`) or the close.
  Wake receive_until(std::chrono::steady_clock::time_point deadline, WatchItem& item);
  // Waits until `deadline` for the cancel signal alone; true when it came.
  bool cancelled_before(std::chrono::steady_clock::time_point deadline);

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<WatchItem> items_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
  bool cancelled_ = false;
};

// The platform watcher's callback: queues the item (send_or_merge), or drops an error that
// finds the queue full with the warning "Watcher channel full, dropping event".
void on_file_watch_event(WatchChannel& channel, WatchItem item);

// A running watcher's task as the registry holds it.
class WatcherTask {
 public:
  explicit WatcherTask(std::shared_ptr<WatchChannel> channel) : channel_(std::move(channel)) {}

  void cancel() { channel_->cancel(); }
  // Waits until `deadline` for the cancel signal alone; true when it came.
  bool cancelled_before(std::chrono::steady_clock::time_point deadline) {
    return channel_->cancelled_before(deadline);
  }
  // After a stop gave up waiting: the task emits nothing more and ends at its next wake.
  void abort();
  bool aborted() const;

  enum class End { finished, panicked, timed_out };
  // Waits at most `limit` for the task to end; `failure` receives a panicked task's error.
  End wait(std::chrono::milliseconds limit, std::string* failure = nullptr);

  // Called by the task's thread as it ends; `failure` when it ended by an exception.
  void finish(std::optional<std::string> failure);

 private:
  std::shared_ptr<WatchChannel> channel_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool aborted_ = false;
  std::optional<std::string> failure_;
};

// The watchers of the process by event name; at most one per name.
class WatcherRegistry {
 public:
  WatcherRegistry() = default;
  WatcherRegistry(const WatcherRegistry&) = delete;
  WatcherRegistry& operator=(const WatcherRegistry&) = delete;

  // Registers the task under `event_name`. A watcher already registered under it is dropped
  // from the registry and cancelled.
  void insert(const std::string& event_name, std::shared_ptr<WatcherTask> task);
  // Whether a watcher is registered under exactly this name (also one whose task has ended).
  bool exists(std::string_view event_name) const;
  // Registers `task` under `event_name` only while `expected` is the watcher registered there,
  // and cancels `expected`; a null `task` just removes `expected`. False, changing nothing,
  // when the name was stopped or taken by another watcher meanwhile.
  bool replace(const std::string& event_name, const std::shared_ptr<WatcherTask>& expected,
               std::shared_ptr<WatcherTask> task);
  // Removes the name's watcher, cancels it and waits at most `limit` for its end, then gives
  // up on it. Never fails; a name that is not registered is only logged.
  void stop(const std::string& event_name, std::chrono::milliseconds limit = kWatcherStopLimit);
  // As stop for each name, except that every watcher is cancelled before the first wait, so
  // that each has its whole `limit` and they wind down together.
  void stop(const std::vector<std::string>& event_names,
            std::chrono::milliseconds limit = kWatcherStopLimit);

  std::vector<std::string> event_names() const;
  // Every entry's event name and healthy flag (true for every registered watcher).
  std::vector<std::pair<std::string, bool>> health() const;

  // The shutting-down flag of the watchers of this registry: false at first, set by
  // stop_all_watchers and never cleared. While it is set, a watcher whose task failed is not
  // rebuilt. It belongs to the registry, not to the process, so stopping the watchers of one
  // registry leaves the restarts of every other registry alone.
  void begin_shutdown() { shutting_down_ = true; }
  bool shutting_down() const { return shutting_down_.load(); }

 private:
  struct Entry {
    std::shared_ptr<WatcherTask> task;
    bool healthy = true;
  };
  // Takes the name's entry out of the registry; null when it has none.
  std::shared_ptr<WatcherTask> take(const std::string& event_name);
  // Waits for a cancelled watcher until `deadline` and logs how it ended.
  static void await_end(const std::string& event_name, WatcherTask& task,
                        std::chrono::steady_clock::time_point deadline);
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::atomic<bool> shutting_down_{false};
};

// The process-wide registry.
WatcherRegistry& watcher_registry();

// `callback` for the file events thread, with a failure logged (target
// "tamsork_app::core::watcher", "File watch callback of <watcher> failed: <what>") instead of
// vanishing in that thread.
system::FileEvents::Callback logged_watch_callback(std::string watcher,
                                                   system::FileEvents::Callback callback);

// A watcher that could not start; what() is the reason.
class WatcherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts watching `file_path` (its folder is made when missing) and registers the watcher
// under `event_name` before returning. On every debounced change the event goes to `events`
// with the payload null (changes lost to an overflow of the kernel's queue count as a change
// of the file); a platform error goes out as "<event name>-error" with the text
// "Watcher error: <error>". Throws WatcherError: "File path has no parent directory",
// "Failed to create directory: <error>", "Failed to start watching directory: <error>" or
// "Invalid file name".
// `file_events` is the process's inotify instance unless a test hands in another.
void start_file_watcher(std::shared_ptr<shell::EventSink> events, const std::string& file_path,
                        const std::string& event_name,
                        WatcherRegistry& registry = watcher_registry(),
                        std::shared_ptr<system::FileEvents> file_events = nullptr);

// The process-wide registry's shutting-down flag: set once the application shuts down;
// watchers are not restarted after it.
bool shutting_down();

// Sets the registry's shutting-down flag, then stops every watcher registered in it, each
// given its own time limit (all are cancelled first, so they wind down together), logging
// "Stopping <n> watchers..." and "All watchers stopped".
void stop_all_watchers(WatcherRegistry& registry = watcher_registry());

// The registry operations of the same names, on the process-wide registry.
bool watcher_exists(std::string_view event_name);
void stop_watcher_by_id(const std::string& event_name);

}  // namespace tamsork::core
