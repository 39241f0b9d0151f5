#pragma once

// Running work on the main thread, where every GTK call belongs. The shell implements it over
// its main loop; tests queue the jobs and run them when they choose.

#include <functional>

namespace tamsork::platform {

class MainThreadRunner {
 public:
  virtual ~MainThreadRunner() = default;
  // Queues `job` for the main loop and returns at once. Throws std::runtime_error when the
  // job cannot be delivered.
  virtual void post(std::function<void()> job) = 0;
};

}  // namespace tamsork::platform
