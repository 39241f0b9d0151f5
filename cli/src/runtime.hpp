#pragma once

// The tool's asynchronous runtime: one single-threaded scheduler that runs its tasks on the
// calling thread, with I/O readiness and timers, built for one operation per run.

// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; include it
// first until the tree moves past that Boost.
// clang-format off
#include <utility>
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tamsork::cli {

// An asynchronous operation that runs on the tool's runtime and completes with a T.
template <typename T>
using Task = boost::asio::awaitable<T>;

}  // namespace tamsork::cli
