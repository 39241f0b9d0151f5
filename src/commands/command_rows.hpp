#pragma once

// The shapes of a command table's rows, one per kind of work, so that a row says on which
// thread its body runs and a body is a named function:
//   - db_row: database-only work, run on a worker; the body reaches the database only through
//     db_operation (base/database_access.hpp), whose action text is the command's error
//     prefix ("Failed to <action>: …").
//   - blocking_row: walks, files and programs, the whole body run on the blocking pool.
//   - awaiting_row: a coroutine that awaits blocking jobs between steps on a worker (agents,
//     git, searches that stream or stop early).
//   - main_thread_row: short synchronous work on the main thread, nothing slower than a stat.
//   - worker_row: short work on a worker that touches neither the database nor the disk (an
//     answer made of its arguments, a hand-off to a subsystem that answers at once).

#include <string_view>
#include <utility>
#include <vector>

#include "base/command.hpp"
#include "base/database_access.hpp"

namespace tamsork::commands {

using PlainBody = Json (*)(CommandContext&);
using AwaitingBody = Task<Json> (*)(CommandContext&);

inline CommandRow db_row(std::string_view name, std::vector<ArgSpec> args, CommandBody body) {
  return {name, Route::task, std::move(args), {StateName::db}, {}, std::move(body)};
}

// Runs `body` whole on the blocking pool, leaving the worker free meanwhile.
inline Task<Json> run_on_blocking_pool(PlainBody body, CommandContext& ctx) {
  auto job = [body, &ctx] { return body(ctx); };
  co_return co_await ctx.runtime.blocking(job);
}

inline CommandRow blocking_row(std::string_view name, std::vector<ArgSpec> args,
                               std::vector<StateName> states, std::vector<ServiceName> services,
                               PlainBody body) {
  return {name,
          Route::task,
          std::move(args),
          std::move(states),
          std::move(services),
          [body](CommandContext& ctx) { return run_on_blocking_pool(body, ctx); }};
}

inline CommandRow awaiting_row(std::string_view name, std::vector<ArgSpec> args,
                               std::vector<StateName> states, std::vector<ServiceName> services,
                               AwaitingBody body) {
  return {name, Route::task, std::move(args), std::move(states), std::move(services), body};
}

inline CommandRow main_thread_row(std::string_view name, std::vector<ArgSpec> args,
                                  std::vector<StateName> states,
                                  std::vector<ServiceName> services, PlainBody body) {
  return {name,         Route::synchronous,  std::move(args), std::move(states),
          std::move(services), body};
}

inline CommandRow worker_row(std::string_view name, std::vector<ArgSpec> args,
                             std::vector<StateName> states, std::vector<ServiceName> services,
                             PlainBody body) {
  return {name, Route::task, std::move(args), std::move(states), std::move(services), body};
}

}  // namespace tamsork::commands
