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

// Held while the current thread owns a lock that a job on the main thread may also take (the
// database connection): waiting for the main thread then could wait forever, so such a wait
// is refused for as long as one of these lives on the thread.
class MainThreadWaitBan {
 public:
  MainThreadWaitBan() { ++depth_; }
  ~MainThreadWaitBan() { --depth_; }
  MainThreadWaitBan(const MainThreadWaitBan&) = delete;
  MainThreadWaitBan& operator=(const MainThreadWaitBan&) = delete;

  // True while the current thread holds a ban.
  static bool active() { return depth_ > 0; }

 private:
  static inline thread_local int depth_ = 0;
};

}  // namespace tamsork::platform
