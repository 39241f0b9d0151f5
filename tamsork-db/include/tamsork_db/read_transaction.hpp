#pragma once

// One answer read from one committed state. An answer that takes several statements (counts of
// notes and of tasks, a list and its total) would otherwise see each statement on its own:
// another program's commit between two of them gives an answer that was never true.

#include <utility>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// A read transaction: BEGIN (deferred) now, and the first read inside it fixes the state that
// every later read sees (in write-ahead-log mode; in rollback-journal mode it holds the shared
// lock until the end). It never takes the write lock, so a reader that may not write the file
// (another user, a read-only file or folder) reads the same way, and writers are not kept out
// in write-ahead-log mode.
//
// Begun on a connection that is already inside a transaction it adds nothing: that transaction
// already reads one state, and a caller's write transaction or savepoints stay as they are.
//
// The end commits, whatever happened inside: a body that was stopped by an error has nothing
// to undo, and a write it was allowed to make (none should be) is never silently dropped.
// Hold it only around database work: in write-ahead-log mode an open read keeps checkpoints
// from getting past its state.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& connection);
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction();

  // True when this object began the transaction (and so ends it).
  bool began() const noexcept { return began_; }

 private:
  Connection& connection_;
  bool began_ = false;
};

// Runs `body(connection)` inside one ReadTransaction and returns what it returns.
template <typename Body>
decltype(auto) read_in_one_state(Connection& connection, Body&& body) {
  const ReadTransaction moment(connection);
  return std::forward<Body>(body)(connection);
}

}  // namespace tamsork_db
