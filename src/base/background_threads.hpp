#pragma once

// Threads that run on their own, not joined by whoever starts them: the watchers' tasks and
// the cleanup at quit. Each is counted while it runs, so the end of main can wait for them
// within a bound instead of leaving them to run into the destruction of the process's
// statics (the log, the registries). A body's exception is logged, never lost.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace tamsork::core {

// Starts `body` on a thread of its own. `what` names it in the log line of a failure:
// "<what> failed: <error>". Throws std::system_error when no thread can be started.
void start_background_thread(std::string what, std::function<void()> body);

// How many such threads are running now.
std::size_t background_threads_running();

// Waits until none runs or `limit` has passed; true when none runs.
bool wait_for_background_threads(std::chrono::milliseconds limit);

}  // namespace tamsork::core
