#pragma once

// An event sink for watcher tests: records what is emitted, and can be made to fail or to hold
// the emitting thread until released.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/window_host.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_system/testing/hang_guard.hpp"

namespace tamsork::testing {

using system::testing::kHangGuard;

struct Emitted {
  std::string name;
  tamsork_db::JsonObject payload;
  std::chrono::steady_clock::time_point at;
};

class RecordingEventSink final : public shell::EventSink {
 public:
  void emit(const std::string& name, const std::string& payload_json) override {
    std::unique_lock<std::mutex> lock(mutex_);
    events_.push_back(
        {name, tamsork_db::JsonObject::parse(payload_json), std::chrono::steady_clock::now()});
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
    if (fail_) throw std::runtime_error(*fail_);
  }

  // Waits until `done(events)` holds or `limit` passes; the events either way.
  std::vector<Emitted> wait_until(const std::function<bool(const std::vector<Emitted>&)>& done,
                                  std::chrono::milliseconds limit = kHangGuard) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return done(events_); });
    return events_;
  }
  // The events once `n` have arrived or `limit` passed.
  std::vector<Emitted> wait_for(std::size_t n, std::chrono::milliseconds limit = kHangGuard) {
    return wait_until([n](const auto& events) { return events.size() >= n; }, limit);
  }
  // The payload of the last event named `name`, once one came.
  std::optional<tamsork_db::JsonObject> wait_for(const std::string& name,
                                                 std::chrono::milliseconds limit = kHangGuard) {
    std::optional<tamsork_db::JsonObject> found;
    for (const Emitted& event : wait_until(
             [&](const auto& events) {
               for (const Emitted& e : events) {
                 if (e.name == name) return true;
               }
               return false;
             },
             limit)) {
      if (event.name == name) found = event.payload;
    }
    return found;
  }
  std::vector<Emitted> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  void hold(bool on) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hold_ = on;
    }
    changed_.notify_all();
  }
  void fail(std::optional<std::string> error) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_ = std::move(error);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> events_;
  bool hold_ = false;
  std::optional<std::string> fail_;
};

}  // namespace tamsork::testing
