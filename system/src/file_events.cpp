#include "tamsork_system/file_events.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <thread>

#include "tamsork_system/path_text.hpp"
#include "tamsork_system/unique_fd.hpp"

namespace tamsork::system {
namespace {

constexpr std::uint32_t kFolderChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR;

class InotifyFileEvents : public FileEvents {
 public:
  InotifyFileEvents() {
    inotify_.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!inotify_) throw std::system_error(errno, std::generic_category(), "inotify_init1");
    wake_.fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
    reader_ = std::thread([this] { read_events(); });
  }

  ~InotifyFileEvents() override {
    std::uint64_t one = 1;
    (void)::write(wake_.fd, &one, sizeof one);
    if (reader_.joinable()) reader_.join();
  }

  WatchId watch_folder(const std::string& folder, Callback callback) override {
    std::lock_guard lock(mutex_);
    // The kernel gives one descriptor per watched inode: a second watch of the same folder
    // shares it, so the descriptor lives until its last watch ends.
    int wd = ::inotify_add_watch(inotify_.fd, folder.c_str(), kFolderChanges | IN_MASK_ADD);
    if (wd < 0) throw std::system_error(errno, std::generic_category(), folder);
    WatchId id = next_id_++;
    watches_[id] = {wd, folder, std::make_shared<Callback>(std::move(callback))};
    return id;
  }

  void unwatch(WatchId id) override {
    // Waiting for a running delivery makes "never called again" hold; from the events thread
    // itself that delivery is the caller, so there is nothing to wait for.
    std::unique_lock<std::mutex> delivering;
    if (std::this_thread::get_id() != reader_.get_id()) {
      delivering = std::unique_lock(delivery_mutex_);
    }
    std::lock_guard lock(mutex_);
    auto found = watches_.find(id);
    if (found == watches_.end()) return;
    int wd = found->second.wd;
    watches_.erase(found);
    bool shared = std::any_of(watches_.begin(), watches_.end(),
                              [&](const auto& entry) { return entry.second.wd == wd; });
    if (wd >= 0 && !shared) ::inotify_rm_watch(inotify_.fd, wd);
  }

 private:
  struct Watch {
    int wd;
    std::string folder;
    std::shared_ptr<Callback> callback;
  };

  void read_events() noexcept {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_.fd, POLLIN, 0}, {wake_.fd, POLLIN, 0}};
    while (true) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      ssize_t length = ::read(inotify_.fd, buffer, sizeof buffer);
      if (length <= 0) continue;
      for (char* at = buffer; at < buffer + length;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        deliver(*event);
      }
    }
  }

  void deliver(const inotify_event& event) noexcept {
    std::lock_guard delivering(delivery_mutex_);
    std::vector<std::pair<std::shared_ptr<Callback>, FileEvent>> calls;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, watch] : watches_) {
        FileEvent out;
        if (event.mask & IN_Q_OVERFLOW) {
          // Not an error of the watch: changes were lost, so every watch must look again.
          out.overflowed = true;
        } else if (watch.wd != event.wd) {
          continue;
        } else if (event.mask & IN_IGNORED) {
          // The kernel ended the watch: its folder is gone. The descriptor may be handed out
          // again, so the ended watch no longer claims it.
          out.ended = true;
          watch.wd = -1;
        } else {
          out.path = event.len > 0 ? join_path_text(watch.folder, event.name) : watch.folder;
        }
        calls.emplace_back(watch.callback, std::move(out));
      }
    }
    for (auto& [callback, out] : calls) {
      // A callback's failure is its own; the thread must go on for every other watch.
      try {
        (*callback)(out);
      } catch (...) {
      }
    }
  }

  UniqueFd inotify_;
  UniqueFd wake_;
  std::mutex mutex_;
  std::mutex delivery_mutex_;
  std::map<WatchId, Watch> watches_;
  WatchId next_id_ = 1;
  std::thread reader_;
};

}  // namespace

std::shared_ptr<FileEvents> system_file_events() {
  // Never destroyed: a watcher's restart thread may still ask for it while the program's
  // statics are being torn down at exit.
  static auto* const mutex = new std::mutex;
  static auto* const instance = new std::shared_ptr<FileEvents>;
  std::lock_guard lock(*mutex);
  if (!*instance) *instance = std::make_shared<InotifyFileEvents>();
  return *instance;
}

WatchId FakeFileEvents::watch_folder(const std::string& folder, Callback callback) {
  std::lock_guard lock(mutex_);
  if (fail_next_ != 0) {
    int error = fail_next_;
    fail_next_ = 0;
    throw std::system_error(error, std::generic_category(), folder);
  }
  WatchId id = next_id_++;
  watches_.push_back({id, folder, std::make_shared<Callback>(std::move(callback))});
  return id;
}

void FakeFileEvents::unwatch(WatchId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(watches_, [&](const Watch& watch) { return watch.id == id; });
}

std::vector<std::string> FakeFileEvents::watched_folders() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> folders;
  for (const auto& watch : watches_) folders.push_back(watch.folder);
  return folders;
}

bool FakeFileEvents::emit(const std::string& folder, const FileEvent& event) {
  std::vector<std::shared_ptr<Callback>> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& watch : watches_) {
      if (watch.folder == folder) callbacks.push_back(watch.callback);
    }
  }
  for (const auto& callback : callbacks) (*callback)(event);
  return !callbacks.empty();
}

void FakeFileEvents::fail_next_watch(int error_number) {
  std::lock_guard lock(mutex_);
  fail_next_ = error_number;
}

}  // namespace tamsork::system
