#pragma once

// An opener that starts nothing: it records every launch and answers from a script.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.hpp"

namespace tamsork::testing {

// Answers each launch by its program from `results`, else as a program that exited with 0.
class RecordingOpener final : public platform::Opener {
 public:
  platform::LaunchResult launch(const platform::Launch& launch) override {
    std::lock_guard<std::mutex> lock(mutex_);
    launches.push_back(launch);
    auto it = results.find(launch.program);
    if (it != results.end()) return it->second;
    platform::LaunchResult ok;
    ok.exit_status = 0;
    return ok;
  }
  std::optional<std::string> show_items(const std::string& uri) override {
    std::lock_guard<std::mutex> lock(mutex_);
    shown.push_back(uri);
    return show_items_error;
  }

  std::map<std::string, platform::LaunchResult> results;
  std::optional<std::string> show_items_error;
  std::vector<platform::Launch> launches;
  std::vector<std::string> shown;

 private:
  std::mutex mutex_;
};

}  // namespace tamsork::testing
