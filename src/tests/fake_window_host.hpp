/*
 * Keeps an in-memory map of windows and an ordered log of calls, so a test can run commands
 * against shell::WindowHost and then inspect both. Creating and closing change the map and the
 * log, while the two queries read the map alone. Each interface method takes the same mutex, but
 * the public fields have no lock of their own, so touch them only when no other thread is calling
 * in.
 */
#pragma once

// A window host that records what the commands asked of it.

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/window_host.hpp"

namespace tamsork::testing {

class FakeWindowHost final : public shell::WindowHost {
 public:
  // A refusal returns its reason before anything is stored or logged, so "create" entries stand
  // for successes only; nullopt means success.
  std::optional<std::string> create_window(const shell::WindowSpec& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shell::is_valid_window_label(request.label)) return "invalid label " + request.label;
    if (windows.count(request.label) != 0) return "a window labelled " + request.label + " exists";
    windows[request.label] = request;
    log.push_back("create " + request.label);
    return std::nullopt;
  }
  bool has_window(const std::string& label) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return windows.count(label) != 0;
  }
  void restore_window(const std::string& label) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log.push_back("restore " + label);
  }
  std::optional<std::string> focus_window(const std::string& label) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set by the test; while it holds a text, focusing fails and leaves no log entry.
    if (focus_error) return focus_error;
    log.push_back("focus " + label);
    return std::nullopt;
  }
  std::optional<std::string> close_window(const std::string& label) override {
    std::lock_guard<std::mutex> lock(mutex_);
    windows.erase(label);
    log.push_back("close " + label);
    return std::nullopt;
  }
  std::vector<std::string> window_labels() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& entry : windows) labels.push_back(entry.first);
    return labels;
  }

  std::map<std::string, shell::WindowSpec> windows;
  std::vector<std::string> log;
  std::optional<std::string> focus_error;

 private:
  std::mutex mutex_;
};

}  // namespace tamsork::testing
