#pragma once

// Notebook, preview and extra main windows, and the registry of which notebook each window
// shows, so that a notebook already on screen is focused instead of opened twice.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/window_host.hpp"
#include "commands/dispatcher.hpp"

namespace tamsork::commands {

// Shared state `registry`: window label → notebook id.
class WindowNotebookRegistry {
 public:
  // Records (or, with no id, forgets) the notebook of a window. The id is trimmed; an empty
  // one means no notebook.
  void set(const std::string& window, const std::optional<std::string>& project_id);
  // Drops the entries of windows that are no longer open, then returns a window other than
  // `except` that shows `project_id`, if any.
  std::optional<std::string> find_other(const std::vector<std::string>& open_windows,
                                        const std::string& except, const std::string& project_id);
  std::map<std::string, std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

// The operations; each throws CommandError with the text the page receives.
void open_project_window(shell::WindowHost& host, const std::string& project_id,
                         const std::string& project_name, const std::string& project_path,
                         const std::optional<std::string>& context_id);
void open_new_main_window(shell::WindowHost& host);
void focus_window(shell::WindowHost& host, const std::string& label);
bool focus_project_window_if_open(shell::WindowHost& host, WindowNotebookRegistry& registry,
                                  const std::string& calling_window, const std::string& project_id);

// The checker of the `PreviewWindowConfig` argument (an object, or an array of six values).
std::optional<std::string> check_preview_window_config(const Json& value);

std::vector<CommandRow> window_command_rows();

}  // namespace tamsork::commands
