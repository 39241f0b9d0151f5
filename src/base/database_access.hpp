#pragma once

// The one way the application's code uses the database: take the shared connection, run an
// operation on it, and turn a database failure into the caller's error text. Command bodies
// and the subsystems below them use it alike; nothing else calls DbState::with.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/command.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork::commands {

// "Failed to <action>: <cause>", valid UTF-8 whatever bytes the cause carries.
inline std::string failed_to(std::string_view action, std::string_view cause) {
  return tamsork_db::utf8::lossy("Failed to " + std::string(action) + ": " + std::string(cause));
}

// Runs `operation(connection)` holding the shared connection (see DbState for what it must
// not do meanwhile) and returns its result. A tamsork_db::Error becomes CommandError
// "Failed to <action>: <the error's text>", e.g. "Failed to create task: Query Error: …";
// a CommandError of the operation passes unchanged. The state db must be registered.
template <typename F>
decltype(auto) db_operation(DbState& db, std::string_view action, F&& operation) {
  try {
    return db.with(std::forward<F>(operation));
  } catch (const tamsork_db::Error& e) {
    throw CommandError(failed_to(action, e.what()));
  }
}

// The same on the registered state db.
template <typename F>
decltype(auto) db_operation(SharedStates& states, std::string_view action, F&& operation) {
  if (states.db == nullptr) throw std::logic_error("state db is not registered");
  return db_operation(*states.db, action, std::forward<F>(operation));
}

// The same for a command body; its row must declare StateName::db.
template <typename F>
decltype(auto) db_operation(CommandContext& ctx, std::string_view action, F&& operation) {
  return db_operation(ctx.states, action, std::forward<F>(operation));
}

// The same for a caller that words a database failure itself (a warning, a prefix of its own,
// one text for several steps): a tamsork_db::Error passes unchanged, for it to catch.
template <typename F>
decltype(auto) db_operation_own_errors(SharedStates& states, F&& operation) {
  if (states.db == nullptr) throw std::logic_error("state db is not registered");
  return states.db->with(std::forward<F>(operation));
}

template <typename F>
decltype(auto) db_operation_own_errors(CommandContext& ctx, F&& operation) {
  return db_operation_own_errors(ctx.states, std::forward<F>(operation));
}

// The same for the commands whose failures read "<prefix><cause>" rather than "Failed to …":
// a tamsork_db::Error becomes CommandError "<prefix><the error's text>".
template <typename F>
decltype(auto) db_operation_with_prefix(CommandContext& ctx, std::string_view prefix,
                                        F&& operation) {
  try {
    return db_operation_own_errors(ctx, std::forward<F>(operation));
  } catch (const tamsork_db::Error& e) {
    throw CommandError(tamsork_db::utf8::lossy(std::string(prefix) + e.what()));
  }
}

}  // namespace tamsork::commands
