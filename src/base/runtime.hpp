#pragma once

// The application's asynchronous runtime: a pool of worker threads for command tasks, a
// separate pool for blocking work (folder scans, external programs, searches, editors) and a
// pool of its own for git's transfers, which wait on other machines for up to their time
// limit: stalled remotes then hold only transfer threads, never the blocking pool.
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
  // Git transfers beyond this many at once wait for a transfer thread.
  static constexpr std::size_t kTransferThreads = 4;

  Runtime(std::size_t workers, std::size_t blocking_threads,
          std::size_t transfer_threads = kTransferThreads);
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
    require_named_job<F>();
    return run_on(blocking_, job);
  }

  // As blocking(), on the transfer pool: for a job that runs git against a remote.
  template <typename F>
  auto transfer(F&& job) -> Task<std::invoke_result_t<F&>> {
    require_named_job<F>();
    return run_on(transfers_, job);
  }

  // Waits until every task started so far has finished, then stops the pools.
  void shutdown();

 private:
  template <typename F>
  static constexpr void require_named_job() {
    static_assert(std::is_lvalue_reference_v<F>,
                  "name the job before awaiting it: g++ 12 destroys lambda temporaries of a "
                  "co_await expression twice");
  }

  template <typename F>
  static auto run_on(boost::asio::thread_pool& pool, F& job) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    // The job runs inside a coroutine of its own on `pool`; co_spawn hands the outcome back
    // through the awaiting coroutine's own executor, the worker pool.
    auto on_pool = [job]() mutable -> Task<R> { co_return job(); };
    co_return co_await boost::asio::co_spawn(pool, std::move(on_pool), boost::asio::use_awaitable);
  }

  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
  boost::asio::thread_pool transfers_;
};

}  // namespace tamsork
