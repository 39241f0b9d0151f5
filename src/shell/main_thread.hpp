#pragma once

// Every GTK call happens on the main thread. Work from other threads is handed over here.

#include <functional>
#include <future>
#include <type_traits>

namespace tamsork::shell {

// Runs `work` on the main thread: at once when called there, else queued to its loop.
void run_on_main(std::function<void()> work);

// Runs `work` on the main thread and waits for its result.
template <typename F>
auto call_on_main(F&& work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto result = task->get_future();
  run_on_main([task] { (*task)(); });
  return result.get();
}

}  // namespace tamsork::shell
