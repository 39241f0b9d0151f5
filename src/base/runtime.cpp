/*
 * Starts work on the thread pools and joins them at the end.
 */
#include "base/runtime.hpp"

namespace tamsork {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads, std::size_t transfer_threads)
    : workers_(workers), blocking_(blocking_threads), transfers_(transfer_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { boost::asio::post(workers_, std::move(task)); }

void Runtime::spawn(Task<void> task) {
  boost::asio::co_spawn(workers_, std::move(task), boost::asio::detached);
}

void Runtime::shutdown() {
  // Workers are joined first: their coroutines may still await jobs on the other pools, which must
  // keep running to finish them.
  workers_.join();
  blocking_.join();
  transfers_.join();
}

}  // namespace tamsork
