#pragma once

// The application's asynchronous runtime: a pool of worker threads for command tasks and a
// separate pool for blocking work (folder scans, external programs, searches, editors).
//
// The rule that keeps the workers free: code on a worker never waits for the blocking pool.
// It awaits it instead: a coroutine (`Task<T>`) running on the workers calls
// `co_await runtime.blocking(job)`, which runs the job on the blocking pool, leaves the worker
// to other tasks meanwhile and resumes the coroutine on a worker with the job's result. Only
// threads outside both pools (the main thread during set-up, detached helpers) may block on
// a pool's result.

// clang-format off
#include <utility>  // first: Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <type_traits>

namespace tamsork {

// A coroutine that runs on the runtime's pools.
template <typename T>
using Task = boost::asio::awaitable<T>;

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task on the worker pool and returns at once.
  void spawn(std::function<void()> task);
  // Starts a coroutine on the worker pool and returns at once. The coroutine must not let an
  // exception out: nothing is there to receive it.
  void spawn(Task<void> task);

  // To be awaited by a coroutine on the worker pool: runs a copy of `job` on the blocking pool
  // and resumes the caller on a worker with its result, or with the exception it threw.
  //
  // The job must be a named object (`auto job = [...] {...}; co_await runtime.blocking(job);`):
  // g++ 12 destroys a lambda temporary written inside a co_await expression twice, freeing its
  // captures twice. The check below can go once the project builds with a compiler without
  // that defect.
  template <typename F>
  auto blocking(F&& job) -> Task<std::invoke_result_t<F&>> {
    static_assert(std::is_lvalue_reference_v<F>,
                  "name the job before awaiting it: g++ 12 destroys lambda temporaries of a "
                  "co_await expression twice");
    using R = std::invoke_result_t<F&>;
    // The job runs inside a coroutine of its own on the blocking pool; co_spawn hands the
    // outcome back through the awaiting coroutine's own executor, the worker pool.
    auto on_blocking_pool = [job]() mutable -> Task<R> { co_return job(); };
    co_return co_await boost::asio::co_spawn(blocking_, std::move(on_blocking_pool),
                                             boost::asio::use_awaitable);
  }

  // Waits until every task started so far has finished, then stops the pools.
  void shutdown();

 private:
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
};

}  // namespace tamsork
