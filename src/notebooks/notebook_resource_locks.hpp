#pragma once

// One asynchronous lock per notebook, so that the commands that move notebook files and
// rewrite the links that point at them never interleave within one notebook. A command
// waiting for a lock gives its worker back to the runtime instead of blocking it.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/runtime.hpp"

namespace tamsork::commands {

// A lock that a coroutine awaits. At most one holder; waiters are served in arrival order,
// the lock passing straight to the next one on release.
class AsyncMutex {
 public:
  class Guard;

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Resumes the caller, on its own executor, once it holds the lock; the guard releases it.
  Task<Guard> lock();

  // How many callers are waiting for the lock now; for tests of the exclusion.
  std::size_t waiters() const;

 private:
  void release();

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiting_;  // each resumes one waiter, holding the lock
};

class AsyncMutex::Guard {
 public:
  explicit Guard(AsyncMutex* owner) : owner_(owner) {}
  Guard(Guard&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
  Guard& operator=(Guard&& other) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { unlock(); }

  void unlock();

 private:
  AsyncMutex* owner_;
};

// The shared state `locks`: a lock per notebook id, made at its first use and kept for the
// life of the process. Keys are compared byte for byte.
class NotebookResourceLocks {
 public:
  std::shared_ptr<AsyncMutex> lock_for(std::string_view key);

 private:
  std::mutex mutex_;  // guards the map only, never held while anyone waits for a lock
  std::unordered_map<std::string, std::shared_ptr<AsyncMutex>> locks_;
};

// The lock of `key` in `locks`, created when missing.
std::shared_ptr<AsyncMutex> notebook_resource_lock(NotebookResourceLocks& locks,
                                                   std::string_view key);

}  // namespace tamsork::commands
