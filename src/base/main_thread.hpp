#pragma once

// Every GTK call happens on the main thread. Work from other threads is handed over through a
// queue that the main loop drains. Once the loop has stopped the queue refuses new work and
// drops what was still waiting, so a thread that waits for the main thread at the end of the
// application gets an error instead of waiting forever.

#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "platform/main_thread.hpp"

typedef struct _GMainContext GMainContext;

namespace tamsork::shell {

// The main loop has stopped: the work was not run and will not be.
class MainLoopStopped : public std::runtime_error {
 public:
  MainLoopStopped() : std::runtime_error("the main loop has stopped") {}
};

class MainThreadQueue final : public platform::MainThreadRunner {
 public:
  // Drains on `context` (null: GLib's default context, the one GTK runs). The constructing
  // thread counts as the main thread, as does the thread iterating `context`.
  explicit MainThreadQueue(GMainContext* context = nullptr);
  ~MainThreadQueue() override;
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Queues `job` for the loop and returns at once. Throws MainLoopStopped after stop(). A job
  // that throws is logged and the loop goes on.
  void post(std::function<void()> job) override;

  // Runs `work` on the main thread and returns its result: at once when called there, else
  // through the queue, waiting for it. Throws MainLoopStopped when the loop has stopped or
  // stops before the work ran, and std::logic_error when the calling thread holds a
  // platform::MainThreadWaitBan.
  template <typename F>
  auto call(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (stopped()) throw MainLoopStopped();
    if (is_main_thread()) return work();
    refuse_banned_wait();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto result = task->get_future();
    // The queued job is the task's only owner, so dropping it breaks the promise.
    post([task = std::move(task)] { (*task)(); });
    try {
      return result.get();
    } catch (const std::future_error&) {
      throw MainLoopStopped();  // dropped by stop(): its promise was broken
    }
  }

  // Called once the loop has ended: refuses new work and drops the queued jobs, which fails
  // every call waiting for one of them. Further calls change nothing.
  void stop();

  bool stopped() const;
  bool is_main_thread() const;

 private:
  struct State;
  void refuse_banned_wait() const;

  std::shared_ptr<State> state_;
  std::thread::id main_thread_;
};

// The application's queue, on GLib's default context.
MainThreadQueue& main_thread();

// Shorthands for main_thread().post(work) and main_thread().call(work).
void run_on_main(std::function<void()> work);

template <typename F>
auto call_on_main(F&& work) -> std::invoke_result_t<F> {
  return main_thread().call(std::forward<F>(work));
}

}  // namespace tamsork::shell
