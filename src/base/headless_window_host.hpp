#pragma once

// Windows for a process without a display (the test tool): labels are kept and checked as
// the shell checks them, nothing is shown, and events go nowhere.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/window_host.hpp"

namespace tamsork::shell {

class HeadlessWindowHost final : public WindowHost, public EventSink {
 public:
  // Starts with the window "main", as the application does.
  HeadlessWindowHost();

  std::optional<std::string> create_window(const WindowSpec& request) override;
  bool has_window(const std::string& label) override;
  void restore_window(const std::string& label) override;
  std::optional<std::string> focus_window(const std::string& label) override;
  std::optional<std::string> close_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;

  void emit(const std::string& name, const std::string& payload_json) override;

 private:
  std::mutex mutex_;
  std::map<std::string, WindowSpec> windows_;
};

}  // namespace tamsork::shell
