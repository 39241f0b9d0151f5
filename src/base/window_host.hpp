#pragma once

// The windows of the application as the commands see them: created, found, focused and
// closed by label. The GTK shell implements it; tests use a recording fake.

#include <optional>
#include <string>
#include <vector>

namespace tamsork::shell {

struct WindowSpec {
  std::string label;
  std::string route;  // path and query of the page, e.g. "/project-window?projectId=…"
  std::string title;
  double width = 0;  // inner size in logical pixels
  double height = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Creates a resizable, centred window with the standard frame. Gives the shell's reason
  // when it refuses (a label in use or against the label rule).
  virtual std::optional<std::string> create_window(const WindowSpec& request) = 0;
  virtual bool has_window(const std::string& label) = 0;
  // Brings a minimised window back; failures are not reported.
  virtual void restore_window(const std::string& label) = 0;
  // Gives the window the focus; the reason when that fails.
  virtual std::optional<std::string> focus_window(const std::string& label) = 0;
  // Closes the window; the reason when that fails.
  virtual std::optional<std::string> close_window(const std::string& label) = 0;
  // The labels of every open window.
  virtual std::vector<std::string> window_labels() = 0;
};

// Sends named events with a JSON payload to the pages of every window.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, const std::string& payload_json) = 0;
};

// True when the shell accepts the text as a window label: ASCII letters and digits, "-", "/",
// ":" and "_".
bool is_valid_window_label(const std::string& label);

}  // namespace tamsork::shell
