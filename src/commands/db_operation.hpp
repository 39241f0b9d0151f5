#pragma once

// The one way a command body uses the database: take the shared connection, run an
// operation on it, and turn a database failure into the body's error text.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork::commands {

// A row of a database command: an asynchronous task on the shared connection.
inline CommandRow db_row(std::string_view name, std::vector<ArgSpec> args, CommandBody body) {
  return {name, Route::task, std::move(args), {StateName::db}, {}, std::move(body)};
}

// "Failed to <action>: <cause>", valid UTF-8 whatever bytes the cause carries.
inline std::string failed_to(std::string_view action, std::string_view cause) {
  return tamsork_db::utf8::lossy("Failed to " + std::string(action) + ": " + std::string(cause));
}

// Runs `operation(connection)` holding the shared connection (see DbState for what it must
// not do meanwhile) and returns its result. A tamsork_db::Error becomes CommandError
// "Failed to <action>: <the error's text>", e.g. "Failed to create task: Query Error: …";
// a CommandError of the operation passes unchanged. The row must declare StateName::db.
template <typename F>
decltype(auto) db_operation(CommandContext& ctx, std::string_view action, F&& operation) {
  if (ctx.states.db == nullptr) throw std::logic_error("state db is not registered");
  try {
    return ctx.states.db->with(std::forward<F>(operation));
  } catch (const tamsork_db::Error& e) {
    throw CommandError(failed_to(action, e.what()));
  }
}

}  // namespace tamsork::commands
