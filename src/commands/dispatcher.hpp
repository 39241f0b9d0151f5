#pragma once

// The one door through which the page's named commands reach the native side: find the
// command by its exact name, check its arguments by key, run its body on the calling thread
// (the nine synchronous commands) or as a task on the runtime, and send exactly one reply.
//
// How a body runs. A synchronous row's body is a plain function, run to its end on the thread
// that delivered the call (the main thread). A task row's body runs as a coroutine on the
// runtime's worker pool, and is one of two kinds:
//   - a plain function `Json(CommandContext&)`, for bodies that never wait on anything slower
//     than the database connection (whose holders keep it only for a statement or a
//     transaction);
//   - a coroutine `Task<Json>(CommandContext&)`, for bodies with blocking work (external
//     programs, git, searches, folder scans, agents). Such work is awaited with
//     `co_await ctx.runtime.blocking(job)` (a named job: see Runtime::blocking): it runs on
//     the blocking pool while the worker serves other calls, so `ping` and the database
//     commands answer however many slow calls are under way. A body never blocks a worker on
//     another pool's result.
// Calls onto the main thread (the window host) are short and fail once the main loop has
// stopped, so they may be made from either kind of body, but never while holding the
// database connection.
//
// Errors. A body fails by throwing CommandError (its text is the reply, unchanged); argument
// errors are the page's too. Anything else a body lets out is a programming defect (a state
// or service the row does not declare, an argument read that was not declared, a stray
// library exception): it is logged under "tamsork_app::commands" and answered
// "Internal error in command `<name>`: <what>". Every error text is sent as valid UTF-8.

#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/command.hpp"

namespace tamsork::commands {

class Dispatcher {
 public:
  // Throws std::logic_error for a table with a name twice or a coroutine on the synchronous
  // route.
  Dispatcher(std::vector<CommandRow> table, std::shared_ptr<SharedStates> states, Runtime& runtime,
             Services services);

  // Routes one call; a synchronous command has replied when this returns, a task command
  // replies later from a worker thread. Never throws.
  void dispatch(CommandCall call) noexcept;

  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& table() const { return table_; }

 private:
  void run_synchronous(const CommandRow& row, CommandCall call);
  Task<void> run_task(const CommandRow& row, CommandCall call);
  // The body's inputs, checked: throws ArgumentError, or std::logic_error for a declared
  // state or service that is missing.
  Arguments prepare(const CommandRow& row, const CommandCall& call) const;
  CommandReply failure_reply(const CommandRow& row, std::exception_ptr failure) const;

  std::vector<CommandRow> table_;
  std::unordered_map<std::string_view, const CommandRow*> by_name_;
  std::shared_ptr<SharedStates> states_;
  Runtime& runtime_;
  Services services_;
};

}  // namespace tamsork::commands
