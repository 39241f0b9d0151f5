#pragma once

// The application's log lines as "<level> <text>", for the tests of what it logs.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace tamsork {

// The capture registers the database library's targets; the application's are added here.
class AppLogCapture {
 public:
  AppLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    sink_->set_pattern("%l %v");
    for (const char* target : {"tamsork_app", "tamsork_app::workspace_transfer"}) {
      spdlog::drop(target);
      auto logger = std::make_shared<spdlog::logger>(target, sink_);
      logger->set_level(spdlog::level::trace);
      spdlog::register_logger(logger);
    }
  }
  ~AppLogCapture() {
    spdlog::drop("tamsork_app");
    spdlog::drop("tamsork_app::workspace_transfer");
  }
  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& line : out) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace tamsork
