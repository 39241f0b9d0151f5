#pragma once

// Starting the application anew: a command asks for it, the windows close, the main loop and
// the normal shutdown run to their end, and then the process replaces itself with a fresh run
// of its own executable, with the arguments it was started with.

#include <string>

#include "base/window_host.hpp"

namespace tamsork::core {

// Marks the process for re-execution and closes every window, the main window last, so the
// main loop ends and the shutdown runs as when the user closes the app. Callable from any
// command body (on the main thread or a worker). A window that will not close is logged and
// passed over; the process stays marked.
void request_relaunch(shell::WindowHost& windows);

// True once request_relaunch() was called in this process.
bool relaunch_requested() noexcept;

// Forgets a request (tests).
void clear_relaunch_request() noexcept;

// Replaces the process with a new run of /proc/self/exe with `argv` (null-terminated, argv[0]
// included). Returns only when that fails, with the reason.
std::string exec_self(char* const argv[]);

// After the shutdown: when a relaunch was requested, exec_self(argv); a failure is logged and
// the function returns, so the process ends normally.
void relaunch_if_requested(char* const argv[]);

}  // namespace tamsork::core
