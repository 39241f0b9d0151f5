#pragma once

// How long a connection waits for another program's lock. On its own a connection waits up to
// five seconds per statement. A program that runs one command and ends (the tool) sets one
// deadline for the whole command instead, and a WaitBudget does the same for a stretch of
// statements: a command of many statements behind another program's write gives up once, not
// after a full wait per statement.

#include <chrono>
#include <optional>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// What one command may wait in all for other programs' write locks: long enough for the
// largest write another program may hold (a batch of the tool is bounded to fit inside it).
inline constexpr std::chrono::milliseconds kCommandWait{15000};

// The one deadline for a whole command is set with set_wait_deadline (connection.hpp).

// How long a connection that found the lock taken sleeps before its try number `attempt` + 1,
// with `left` until its deadline. SQLite's waiters poll; the first to look after the holder
// lets go takes the lock, so a writer looks the more often the nearer it is to giving up:
// behind a stream of large batches the waiters closest to their deadline get their turn first,
// instead of whoever happens to wake first.
std::chrono::microseconds busy_nap(int attempt, std::chrono::steady_clock::duration left);

// While it lives, the waits of `connection` share one deadline `budget` from now. A budget
// opened inside another keeps the earlier deadline; the end restores the one before. The
// connection must not move while a budget on it lives.
class WaitBudget {
 public:
  WaitBudget(Connection& connection, std::chrono::milliseconds budget);
  ~WaitBudget();
  WaitBudget(const WaitBudget&) = delete;
  WaitBudget& operator=(const WaitBudget&) = delete;

 private:
  Connection& connection_;
  std::optional<std::chrono::steady_clock::time_point> previous_;
};

}  // namespace tamsork_db
