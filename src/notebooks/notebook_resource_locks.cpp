#include "notebooks/notebook_resource_locks.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace tamsork::commands {

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  // The completion handler resumes this coroutine through its own executor; it is posted,
  // never run inside the initiation or inside release(), so no caller's stack runs a waiter.
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!locked_) {
          locked_ = true;
          lock.unlock();
          boost::asio::post(std::move(handler));
          return;
        }
        // std::function needs a copyable target; the handler itself is move-only.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        waiting_.emplace_back([held] { boost::asio::post(std::move(*held)); });
      },
      boost::asio::use_awaitable);
  co_return Guard(this);
}

std::size_t AsyncMutex::waiters() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

void AsyncMutex::release() {
  std::function<void()> next;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  next();  // the lock stays taken and passes to that waiter
}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    owner_ = other.owner_;
    other.owner_ = nullptr;
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (owner_ == nullptr) return;
  AsyncMutex* owner = owner_;
  owner_ = nullptr;
  owner->release();
}

std::shared_ptr<AsyncMutex> NotebookResourceLocks::lock_for(std::string_view key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto [it, inserted] = locks_.try_emplace(std::string(key));
  if (inserted) it->second = std::make_shared<AsyncMutex>();
  return it->second;
}

std::shared_ptr<AsyncMutex> notebook_resource_lock(NotebookResourceLocks& locks,
                                                   std::string_view key) {
  return locks.lock_for(key);
}

}  // namespace tamsork::commands
