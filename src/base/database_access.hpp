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
#include "tamsork_db/read_transaction.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork::commands {

// "Failed to <action>: <cause>", valid UTF-8 whatever bytes the cause carries.
inline std::string failed_to(std::string_view action, std::string_view cause) {
  return tamsork_db::utf8::lossy("Failed to " + std::string(action) + ": " + std::string(cause));
}

// Where an answer takes several statements, db_read and its siblings below run them in one
// read transaction: another program's commit between two of them would otherwise give an
// answer that was never true (a list from before it, its counts from after). A read body only
// reads, and does no slow work besides (a walk, git): the transaction holds the connection,
// and in write-ahead-log mode an open read keeps checkpoints from getting past its state.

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

// `read(connection)` inside one read transaction (tamsork_db::ReadTransaction).
template <typename F>
auto in_one_state(F& read) {
  return [&read](tamsork_db::Connection& connection) -> decltype(auto) {
    return tamsork_db::read_in_one_state(connection, read);
  };
}

// db_operation for a body that only reads: all its statements see one committed state.
template <typename F>
decltype(auto) db_read(DbState& db, std::string_view action, F&& read) {
  return db_operation(db, action, in_one_state(read));
}

template <typename F>
decltype(auto) db_read(SharedStates& states, std::string_view action, F&& read) {
  return db_operation(states, action, in_one_state(read));
}

template <typename F>
decltype(auto) db_read(CommandContext& ctx, std::string_view action, F&& read) {
  return db_operation(ctx, action, in_one_state(read));
}

// db_operation_own_errors for a body that only reads.
template <typename F>
decltype(auto) db_read_own_errors(SharedStates& states, F&& read) {
  return db_operation_own_errors(states, in_one_state(read));
}

template <typename F>
decltype(auto) db_read_own_errors(CommandContext& ctx, F&& read) {
  return db_operation_own_errors(ctx, in_one_state(read));
}

// db_operation_with_prefix for a body that only reads.
template <typename F>
decltype(auto) db_read_with_prefix(CommandContext& ctx, std::string_view prefix, F&& read) {
  return db_operation_with_prefix(ctx, prefix, in_one_state(read));
}

}  // namespace tamsork::commands
