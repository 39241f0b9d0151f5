#pragma once

// Changes inside folders, as the kernel reports them. The whole process shares one inotify
// instance and one reading thread, however many folders are watched: every instance costs a
// file descriptor and counts against the user's limit of instances (128 by default).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tamsork::system {

// One change: the path of the entry that changed (the folder joined with the entry's name, or
// the folder itself); or an error of the watch (then `path` is empty and `error` says why); or
// the end of the watch, because its folder is gone (then `ended` is set and nothing follows);
// or the news that the kernel's queue overflowed and changes were lost (then `overflowed` is
// set and `path` is empty): anything in the folder may have changed.
struct FileEvent {
  std::string path;
  std::string error;
  bool ended = false;
  bool overflowed = false;
};

using WatchId = std::uint64_t;

class FileEvents {
 public:
  using Callback = std::function<void(const FileEvent&)>;
  virtual ~FileEvents() = default;

  // Calls `callback`, on the events thread, with every change of an entry directly inside
  // `folder` (not below it), with errors of the watch, with the kernel's queue overflow and
  // with the watch's end when the folder is deleted or moved away. A callback must not wait
  // for a thread that is ending a watch.
  // Throws std::system_error when the folder cannot be watched.
  virtual WatchId watch_folder(const std::string& folder, Callback callback) = 0;
  // Stops a watch. Once it returns, its callback is not running and is never called again
  // (also when called from inside a callback). An unknown id is ignored.
  virtual void unwatch(WatchId id) = 0;
};

// The process's inotify instance, started at first use.
std::shared_ptr<FileEvents> system_file_events();

// For tests: records the watched folders and delivers the events a test hands it.
class FakeFileEvents : public FileEvents {
 public:
  WatchId watch_folder(const std::string& folder, Callback callback) override;
  void unwatch(WatchId id) override;

  // Every folder currently watched, in the order the watches began.
  std::vector<std::string> watched_folders() const;
  // Delivers `event` to the watches of `folder`, on the calling thread; false when none.
  bool emit(const std::string& folder, const FileEvent& event);
  // The next watch_folder throws this error number instead of watching.
  void fail_next_watch(int error_number);

 private:
  struct Watch {
    WatchId id;
    std::string folder;
    std::shared_ptr<Callback> callback;
  };
  mutable std::mutex mutex_;
  std::vector<Watch> watches_;
  WatchId next_id_ = 1;
  int fail_next_ = 0;
};

}  // namespace tamsork::system
