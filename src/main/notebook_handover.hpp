#pragma once

// Notebook folders handed over by the desktop (a folder opened with the application, an
// entry of the recent documents, a Dock notebook item): find the notebook registered at
// exactly that path and open or focus its window. A path that arrives before the database is
// registered waits in a list that set-up works off once the database is ready. Failures are
// reported in the log only, as warnings of the target "tamsork_app".

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/app_handle.hpp"

namespace tamsork {

class NotebookHandOver {
 public:
  explicit NotebookHandOver(DesktopContext& context) : context_(context) {}
  NotebookHandOver(const NotebookHandOver&) = delete;
  NotebookHandOver& operator=(const NotebookHandOver&) = delete;

  // One path handed over (nullopt: none). True when its opening was started; the outcome of
  // the opening itself goes to the log. Main thread.
  bool handle_open_file(const std::optional<std::string>& path);
  // Several paths handed over at once: only the first one is opened. Main thread.
  void handle_open_files(const std::vector<std::optional<std::string>>& paths);

  // Starts open_recent_project as a detached task and returns at once.
  void start_open_recent_project(const AppHandle& handle, std::string path);
  // The opening itself; the path is matched byte for byte, untrimmed.
  void open_recent_project(const AppHandle& handle, const std::string& path);

  // Set-up, once the database is registered: takes every deferred path out, in arrival
  // order, and starts its opening.
  void process_pending_project_paths(const AppHandle& handle);

 private:
  DesktopContext& context_;
  std::mutex pending_mutex_;
  std::vector<std::string> pending_project_paths_;
};

}  // namespace tamsork
