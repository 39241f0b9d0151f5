#pragma once

// What the Dock menu and the notebook hand-over reach the running application through, from
// outside the command road: the application handle, which set-up sets once, and the database
// once set-up has registered it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/runtime.hpp"
#include "base/shared_states.hpp"
#include "platform/main_thread.hpp"

namespace tamsork {

// Opens windows for work that arrives from the desktop; the shell implements it.
class NotebookWindowOpener {
 public:
  virtual ~NotebookWindowOpener() = default;
  // Opens the notebook's window at its main view, or restores and focuses the window that
  // shows it already. Throws std::exception whose what() is the error text.
  virtual void open_project_window(const std::string& id, const std::string& name,
                                   const std::string& path) = 0;
  // Opens one more main window; throws as above.
  virtual void open_new_main_window() = 0;
};

struct AppHandle {
  std::shared_ptr<NotebookWindowOpener> windows;
  std::shared_ptr<platform::MainThreadRunner> main_thread;
};

// One per process, owned by the shell and shared by the Dock menu and the hand-over.
class DesktopContext {
 public:
  // Detached work (openings, Dock refreshes) runs on `runtime`.
  explicit DesktopContext(Runtime& runtime) : runtime_(runtime) {}
  DesktopContext(const DesktopContext&) = delete;
  DesktopContext& operator=(const DesktopContext&) = delete;

  // Keeps the first handle; a second one is dropped and false returned.
  bool set_app_handle(AppHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_) return false;
    handle_ = std::move(handle);
    return true;
  }
  std::optional<AppHandle> app_handle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_;
  }

  // Set-up calls this right after registering the shared state `db`.
  void set_database(std::shared_ptr<commands::DbState> db) {
    std::lock_guard<std::mutex> lock(mutex_);
    db_ = std::move(db);
  }
  // Null until set-up has registered the database.
  std::shared_ptr<commands::DbState> database() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return db_;
  }

  Runtime& runtime() { return runtime_; }

 private:
  mutable std::mutex mutex_;
  std::optional<AppHandle> handle_;
  std::shared_ptr<commands::DbState> db_;
  Runtime& runtime_;
};

}  // namespace tamsork
