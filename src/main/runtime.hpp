#pragma once

// The application's asynchronous runtime: a pool of worker threads for command tasks and a
// separate pool for blocking work (folder scans, external programs, searches), so a slow
// blocking job never holds up a command task's worker.

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tamsork {

// A blocking job that ended without a result.
class BlockingTaskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task on the worker pool and returns at once.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool and waits for its result. Throws BlockingTaskError
  // ("task failed: <reason>") when the job throws.
  template <typename F>
  auto run_blocking(F&& job) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
    std::future<R> result = task->get_future();
    boost::asio::post(blocking_, [task] { (*task)(); });
    try {
      return result.get();
    } catch (const std::exception& e) {
      throw BlockingTaskError(std::string("task failed: ") + e.what());
    } catch (...) {
      throw BlockingTaskError("task failed");
    }
  }

  // Waits until every task started so far has finished, then stops the pools.
  void shutdown();

 private:
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
};

}  // namespace tamsork
