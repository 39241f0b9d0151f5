#pragma once

// Records the log events of chosen application targets as "<level> <message>" lines, and
// waits for a line to appear when the event comes from another thread.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tamsork_system/testing/hang_guard.hpp"

namespace tamsork::testing {

using system::testing::kHangGuard;

class TargetLogCapture {
 public:
  explicit TargetLogCapture(std::initializer_list<const char*> targets)
      : targets_(targets.begin(), targets.end()),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10000)) {
    sink_->set_pattern("%l %v");
    for (const auto& target : targets_) {
      spdlog::drop(target);
      auto logger = std::make_shared<spdlog::logger>(target, sink_);
      logger->set_level(spdlog::level::trace);
      spdlog::register_logger(logger);
    }
  }
  ~TargetLogCapture() {
    for (const auto& target : targets_) spdlog::drop(target);
  }
  TargetLogCapture(const TargetLogCapture&) = delete;
  TargetLogCapture& operator=(const TargetLogCapture&) = delete;

  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& line : out) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return out;
  }

  std::size_t count(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l == line;
    return n;
  }

  // True once `line` has been logged `times` times, false when `limit` passes first.
  bool wait_for(const std::string& line, std::chrono::milliseconds limit = kHangGuard,
                std::size_t times = 1) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (count(line) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return count(line) >= times;
  }

 private:
  std::vector<std::string> targets_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace tamsork::testing
