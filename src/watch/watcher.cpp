/*
 * Tells listeners through a named event that one file changed, by watching the folder around it
 * and filtering the entries by name. A callback puts each change or error into a WatchChannel; a
 * background thread for each watcher takes them out, holds changes back briefly and emits. A stop
 * travels through the same channel: cancel wakes the thread, which drops its watch and reports its
 * end through the WatcherTask. The registry maps event names to tasks, so starting a name again
 * cancels the earlier task. Channel, task and registry each have their own mutex, and no code here
 * calls from one into another while holding it.
 */
#include "watch/watcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "base/app_log.hpp"
#include "base/background_threads.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"

namespace tamsork::core {
namespace {

// A file name that names an entry: not empty, not "." or "..", valid UTF-8.
bool is_normal_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && tamsork_db::utf8::is_valid(name);
}

// The result points into `path`, so it must not outlive it. A path ending in "/" gives an empty
// name, which is_normal_name then refuses.
std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Watches one folder, not recursively, through the process's one inotify instance, and hands
// every change and error to the channel. The sending side closes when the folder is gone or
// the watch is dropped.
class FolderWatch {
 public:
  // Changes the kernel lost are reported as a change of `file_path`: the file may be among them.
  FolderWatch(std::string folder, std::string file_path, std::shared_ptr<WatchChannel> channel,
              std::shared_ptr<system::FileEvents> file_events)
      : channel_(std::move(channel)), file_events_(std::move(file_events)) {
    // The callback owns a share of the channel and its own copy of `file_path` instead of pointing
    // at this object, so a late call still finds both alive.
    auto sending = channel_;
    auto on_event = [sending, file_path](const system::FileEvent& event) {
      if (event.ended) {
        // The folder itself is gone (deleted or unmounted): nothing is left to watch.
        sending->close_sender();
      } else if (event.overflowed) {
        // The path has the watched name as its last component, so it passes the name filter in
        // run_file_watcher_task and leads to an event like a real change.
        on_file_watch_event(*sending, {{file_path}, std::nullopt});
      } else if (!event.error.empty()) {
        on_file_watch_event(*sending, {{}, event.error});
      } else {
        on_file_watch_event(*sending, {{event.path}, std::nullopt});
      }
    };
    id_ = file_events_->watch_folder(folder, logged_watch_callback(file_path, on_event));
  }

  // The sending side closes after the watch is given back. A receiver still waiting then drains
  // what is queued and gets `closed` instead of sleeping on.
  ~FolderWatch() {
    file_events_->unwatch(id_);
    channel_->close_sender();
  }

  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

 private:
  std::shared_ptr<WatchChannel> channel_;
  // Shared ownership keeps the inotify instance alive at least until the destructor has called
  // unwatch on it.
  std::shared_ptr<system::FileEvents> file_events_;
  system::WatchId id_ = 0;
};

// The last component of `path` and the folder before it. Repeated and trailing "/" and "."
// components are ignored; a bare name lies in the working folder.
struct SplitPath {
  std::string folder;
  std::string name;
};

// Splits by text alone, without asking the file system: "/data//./notes/a.db/" gives the folder
// "/data/notes" and the name "a.db". A ".." stays a component, since dropping it together with the
// name before it could lead elsewhere when that name is a symbolic link. "", "/" and "." have no
// components and give nullopt.
std::optional<SplitPath> split_file_path(const std::string& path) {
  std::vector<std::string> components;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t slash = path.find('/', begin);
    if (slash == std::string::npos) slash = path.size();
    std::string component = path.substr(begin, slash - begin);
    if (!component.empty() && component != ".") components.push_back(std::move(component));
    begin = slash + 1;
  }
  if (components.empty()) return std::nullopt;
  SplitPath split;
  split.name = components.back();
  components.pop_back();
  // The root has to be put back by hand, because the empty component before the first "/" was
  // skipped. For "/a.db" this "/" is the whole folder, and the loop below adds no second one since
  // it writes separators only from the second component on.
  if (!path.empty() && path.front() == '/') split.folder = "/";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) split.folder += "/";
    split.folder += components[i];
  }
  if (split.folder.empty()) split.folder = ".";
  return split;
}

// The file watcher's task: collects changes of the watched name and emits once the folder has
// been quiet for the quiet period, or once the first of them has been held back the longest.
void run_file_watcher_task(const std::shared_ptr<WatcherTask>& task,
                           const std::shared_ptr<WatchChannel>& channel,
                           std::unique_ptr<FolderWatch> watch, shell::EventSink& events,
                           const std::string& event_name, const std::string& file_name) {
  app_log::info(app_log::kWatcher, "File watcher started for: " + event_name);
  std::set<std::string> pending;
  ChangeHold hold;
  while (true) {
    WatchItem item;
    // The deadline comes from the hold, so the wait also ends when no further change arrives. A
    // timeout has no branch of its own: it falls through to the due check at the end of the loop.
    auto wake = channel->receive_until(hold.wake_at(std::chrono::steady_clock::now()), item);
    // Leaves before the due check, so changes still held back are not emitted after a stop.
    if (wake == WatchChannel::Wake::cancelled || task->aborted()) {
      app_log::info(app_log::kWatcher, "Watcher cancelled: " + event_name);
      break;
    }
    if (wake == WatchChannel::Wake::closed) {
      app_log::warn(app_log::kWatcher, "Watcher channel closed, exiting task");
      break;
    }
    if (wake == WatchChannel::Wake::item) {
      if (item.error) {
        app_log::error(app_log::kWatcher, "File watcher error: " + *item.error);
        // A throwing sink must not end the watcher, so the exception stays here. An error is
        // emitted at once and leaves the hold untouched.
        try {
          events.emit(event_name + "-error",
                      tamsork_db::JsonObject("Watcher error: " + *item.error).dump());
        } catch (const std::exception&) {
          // The page learns nothing more; the log line above has the error.
        }
      } else {
        // Only the watched name and its write-ahead log count: a database in that mode takes
        // another program's writes into "<name>-wal" and reaches the file itself only at a
        // checkpoint. The "-shm" and "-journal" files and every other entry are passed over.
        for (const auto& path : item.paths) {
          std::string_view name = last_component(path);
          if (is_normal_name(name) && (name == file_name || name == file_name + "-wal")) {
            pending.insert(path);
            hold.note(std::chrono::steady_clock::now());
            // One matching path is enough for the whole item, because the event carries no paths.
            // The count in the log line below can therefore be smaller than the number of matching
            // paths received.
            break;
          }
        }
      }
    }
    // Looked at after every wake: items that never stop would otherwise hold the event back
    // for as long as they go on.
    if (hold.due(std::chrono::steady_clock::now())) {
      app_log::debug(
          app_log::kWatcher, "Debounced " + std::to_string(pending.size()) + " file changes, emitting event");
      try {
        events.emit(event_name, "null");
      } catch (const std::exception& e) {
        app_log::error(app_log::kWatcher, std::string("Failed to emit file change event: ") + e.what());
      }
      // Done after a failed emit as well: these changes are given up, and the event is not tried
      // again for them.
      pending.clear();
      hold.release();
    }
  }
  watch.reset();
  app_log::info(app_log::kWatcher, "File watcher task exiting: " + event_name);
}

}  // namespace

// WatchChannel ------------------------------------------------------------------------------

bool WatchChannel::try_send(WatchItem item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sender never waits for room; false tells it that the item was not queued. Taking the
    // lock for both the check and the push keeps two senders from filling the last place twice.
    if (receiver_closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
  }
  changed_.notify_all();
  return true;
}

// Like try_send while there is room. In a full queue the paths join the newest item instead, so
// the queue does not grow and the order of items stays: a last item with {a} that meets {a, b}
// becomes {a, b}. Returns false when the receiver is closed or when an error would have to be
// merged.
bool WatchChannel::send_or_merge(WatchItem item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (receiver_closed_) return false;
    if (items_.size() < capacity_) {
      items_.push_back(std::move(item));
    } else {
      WatchItem& last = items_.back();
      // An error is kept as an item of its own, because the receiver looks at the paths only of
      // items without one. Merged paths would go unread.
      if (item.error || last.error) return false;
      for (std::string& path : item.paths) {
        // The limit bounds the memory of the merged item and also the cost of the linear search
        // for duplicates, which runs under the lock.
        if (last.paths.size() >= kMergedPathsMost) break;
        if (std::find(last.paths.begin(), last.paths.end(), path) == last.paths.end()) {
          last.paths.push_back(std::move(path));
        }
      }
    }
  }
  changed_.notify_all();
  return true;
}

void WatchChannel::close_sender() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sender_closed_ = true;
  }
  changed_.notify_all();
}

// Nobody is notified because senders do not block: they learn of the closing from the false that
// their next send returns. Items not yet received are discarded.
void WatchChannel::close_receiver() {
  std::lock_guard<std::mutex> lock(mutex_);
  receiver_closed_ = true;
  items_.clear();
}

void WatchChannel::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

// Outcomes are tried in a fixed order: cancelled, item, closed, timeout. Items queued before the
// sender closed are thus still delivered one by one before `closed` appears. `item` is written
// only for Wake::item. A deadline already past still yields a waiting item, since the condition is
// checked before any sleep.
WatchChannel::Wake WatchChannel::receive_until(std::chrono::steady_clock::time_point deadline,
                                               WatchItem& item) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool woke = changed_.wait_until(lock, deadline,
                                  [&] { return cancelled_ || !items_.empty() || sender_closed_; });
  // A stop is seen before any queued change, so a busy folder cannot hold it up.
  if (cancelled_) return Wake::cancelled;
  if (!items_.empty()) {
    item = std::move(items_.front());
    items_.pop_front();
    return Wake::item;
  }
  if (sender_closed_) return Wake::closed;
  (void)woke;
  return Wake::timeout;
}

// Waits for a stop alone: queued items and a closed sender do not end it. Returns true at once if
// the channel was cancelled earlier, and false when the deadline passes without a cancel.
bool WatchChannel::cancelled_before(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return cancelled_; });
}

void on_file_watch_event(WatchChannel& channel, WatchItem item) {
  if (!channel.send_or_merge(std::move(item))) {
    app_log::warn(app_log::kWatcher, "Watcher channel full, dropping event");
  }
}

// WatcherTask -------------------------------------------------------------------------------

void WatcherTask::abort() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the channel is cancelled, so a thread woken by that cancel already finds the
    // flag. The task's lock is released first, which avoids holding both mutexes together.
    aborted_ = true;
  }
  channel_->cancel();
}

bool WatcherTask::aborted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return aborted_;
}

// Waits for finish, not for the thread itself to be gone. The result stays stored, so a second
// call gives the same answer, and a limit of zero simply asks whether the task has ended.
// `failure` is written only for End::panicked.
WatcherTask::End WatcherTask::wait(std::chrono::milliseconds limit, std::string* failure) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ended_.wait_for(lock, limit, [&] { return done_; })) return End::timed_out;
  if (failure_) {
    if (failure != nullptr) *failure = *failure_;
    return End::panicked;
  }
  return End::finished;
}

void WatcherTask::finish(std::optional<std::string> failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both fields change under one lock, so a waiter that sees `done_` also sees the matching
    // failure.
    done_ = true;
    failure_ = std::move(failure);
  }
  ended_.notify_all();
}

// WatcherRegistry ---------------------------------------------------------------------------

void WatcherRegistry::insert(const std::string& event_name, std::shared_ptr<WatcherTask> task) {
  std::shared_ptr<WatcherTask> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates an empty entry for a new name, in which case `replaced` stays null. Otherwise the
    // old task is moved out and cancelled after the lock is released, without waiting for its end.
    Entry& entry = entries_[event_name];
    replaced = std::move(entry.task);
    entry = {std::move(task), true};
  }
  if (replaced) replaced->cancel();
}

bool WatcherRegistry::exists(std::string_view event_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.find(event_name) != entries_.end();
}

// Acts only while the name still belongs to `expected`. If it was stopped or taken over in the
// meantime, nothing changes and false is returned, so a late caller cannot push out a newer
// watcher. A null `task` removes the entry instead of replacing it.
bool WatcherRegistry::replace(const std::string& event_name,
                              const std::shared_ptr<WatcherTask>& expected,
                              std::shared_ptr<WatcherTask> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(event_name);
    if (it == entries_.end() || it->second.task != expected) return false;
    if (task) {
      it->second = {std::move(task), true};
    } else {
      entries_.erase(it);
    }
  }
  if (expected) expected->cancel();
  return true;
}

// Removing the entry and handing over the task happen under one lock, so of two stops for the same
// name only one gets the task. The other gets null.
std::shared_ptr<WatcherTask> WatcherRegistry::take(const std::string& event_name) {
  std::shared_ptr<WatcherTask> task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(event_name);
    if (it != entries_.end()) {
      task = std::move(it->second.task);
      entries_.erase(it);
    }
  }
  if (!task) app_log::info(app_log::kWatcher, "Watcher already stopped (not found): " + event_name);
  return task;
}

void WatcherRegistry::await_end(const std::string& event_name, WatcherTask& task,
                                std::chrono::steady_clock::time_point deadline) {
  // Rounded up, so that the wait never ends before the deadline.
  const auto left = std::max(
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
      std::chrono::milliseconds(0));
  std::string failure;
  switch (task.wait(left, &failure)) {
    case WatcherTask::End::finished:
      app_log::info(app_log::kWatcher, "Watcher stopped gracefully: " + event_name);
      break;
    case WatcherTask::End::panicked:
      app_log::warn(app_log::kWatcher, "Watcher task panicked: " + failure);
      break;
    case WatcherTask::End::timed_out:
      // Does not kill the thread. It raises the aborted flag and cancels the channel again; the
      // thread ends when it next looks at either.
      task.abort();
      app_log::warn(app_log::kWatcher, "Watcher stop timed out (forced): " + event_name);
      break;
  }
}

void WatcherRegistry::stop(const std::string& event_name, std::chrono::milliseconds limit) {
  auto task = take(event_name);
  if (!task) return;
  task->cancel();
  await_end(event_name, *task, std::chrono::steady_clock::now() + limit);
}

// Cancels every task before waiting for the first, so they wind down side by side: three watchers
// with a limit of 2 s take about 2 s at worst in waiting, not 6 s. A name listed twice is
// harmless, as its second take returns null.
void WatcherRegistry::stop(const std::vector<std::string>& event_names,
                           std::chrono::milliseconds limit) {
  struct Stopping {
    // Points into the caller's vector, which outlives this call.
    const std::string* name;
    std::shared_ptr<WatcherTask> task;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Stopping> stopping;
  for (const auto& name : event_names) {
    if (auto task = take(name)) {
      task->cancel();
      stopping.push_back({&name, std::move(task), std::chrono::steady_clock::now() + limit});
    }
  }
  for (auto& entry : stopping) await_end(*entry.name, *entry.task, entry.deadline);
}

// Returns copies, so the caller can go on to stop these names, which takes the same non-recursive
// mutex again.
std::vector<std::string> WatcherRegistry::event_names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

std::vector<std::pair<std::string, bool>> WatcherRegistry::health() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& [name, entry] : entries_) out.emplace_back(name, entry.healthy);
  return out;
}

WatcherRegistry& watcher_registry() {
  static WatcherRegistry registry;
  return registry;
}

// Wraps a callback so that no exception from it reaches the code that delivers file events; it is
// logged under the name `watcher` and that one event is given up.
system::FileEvents::Callback logged_watch_callback(std::string watcher,
                                                   system::FileEvents::Callback callback) {
  return [watcher = std::move(watcher),
          callback = std::move(callback)](const system::FileEvent& event) {
    try {
      callback(event);
    } catch (const std::exception& e) {
      app_log::error(app_log::kWatcher, "File watch callback of " + watcher + " failed: " + e.what());
    } catch (...) {
      app_log::error(app_log::kWatcher, "File watch callback of " + watcher + " failed");
    }
  };
}

// Starting ----------------------------------------------------------------------------------

void start_file_watcher(std::shared_ptr<shell::EventSink> events, const std::string& file_path,
                        const std::string& event_name, WatcherRegistry& registry,
                        std::shared_ptr<system::FileEvents> file_events) {
  auto split = split_file_path(file_path);
  if (!split) throw WatcherError("File path has no parent directory");

  struct stat info {};
  // Only a path that cannot be looked up is created. Something that exists but is no folder goes
  // on to the watch below.
  if (::stat(split->folder.c_str(), &info) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(split->folder, ec);
    if (ec) throw WatcherError("Failed to create directory: " + system::os_error_cause(ec.value()));
  }

  auto channel = std::make_shared<WatchChannel>();
  std::unique_ptr<FolderWatch> watch;
  try {
    // Inside the try, so that a std::system_error from obtaining the shared instance becomes a
    // WatcherError just like one from the watch.
    if (!file_events) file_events = system::system_file_events();
    watch = std::make_unique<FolderWatch>(split->folder,
                                          system::join_path_text(split->folder, split->name),
                                          channel, std::move(file_events));
  } catch (const std::system_error& e) {
    throw WatcherError("Failed to start watching directory: " +
                       system::os_error_cause(e.code().value()));
  }
  // A path such as "a/.." gets this far, with the folder "a" and the name "..". The throw destroys
  // `watch`, which gives the watch back; a folder made above stays.
  if (!is_normal_name(split->name)) throw WatcherError("Invalid file name");

  auto task = std::make_shared<WatcherTask>(channel);
  // A std::function must be copyable: the watch goes in through a shared pointer.
  auto watch_holder = std::make_shared<std::unique_ptr<FolderWatch>>(std::move(watch));
  start_background_thread("File watcher " + event_name, [task, channel, watch_holder, events,
                                                         event_name, file_name = split->name] {
    std::unique_ptr<FolderWatch> watch = std::move(*watch_holder);
    std::optional<std::string> failure;
    try {
      // The watch is handed over by value, so it is gone when this call ends, by return or by
      // exception. Whoever is woken by finish below can rely on that.
      run_file_watcher_task(task, channel, std::move(watch), *events, event_name, file_name);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    // From here on sends are refused, so nothing piles up in a channel that no thread reads.
    // finish comes last, because it is what lets a waiting stop return.
    channel->close_receiver();
    task->finish(std::move(failure));
  });
  // Registered before returning, so a stop right after the start always finds it.
  registry.insert(event_name, std::move(task));
}

bool watcher_exists(std::string_view event_name) { return watcher_registry().exists(event_name); }

void stop_watcher_by_id(const std::string& event_name) { watcher_registry().stop(event_name); }

bool shutting_down() { return watcher_registry().shutting_down(); }

void stop_all_watchers(WatcherRegistry& registry) {
  // Comes before the names are collected, so that a failed watcher waiting to start its
  // replacement sees the shutdown and does not add one behind this list.
  registry.begin_shutdown();
  const auto names = registry.event_names();
  app_log::info(app_log::kWatcher, "Stopping " + std::to_string(names.size()) + " watchers...");
  registry.stop(names);
  app_log::info(app_log::kWatcher, "All watchers stopped");
}

}  // namespace tamsork::core
