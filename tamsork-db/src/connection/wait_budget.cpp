#include "tamsork_db/wait_budget.hpp"

#include <algorithm>
#include <cstdint>

namespace tamsork_db {

std::chrono::microseconds busy_nap(int attempt, std::chrono::steady_clock::duration waited) {
  using std::chrono::microseconds;
  // The first tries back off quickly (a short holder is gone soon).
  if (attempt < 4) return microseconds(1000 << attempt);
  // Then 10 ms, less by 2 ms for every second already waited, down to 1 ms.
  const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  const auto nap_us = 10000 - 2 * waited_ms;
  return microseconds(std::max<std::int64_t>(1000, nap_us));
}

WaitBudget::WaitBudget(Connection& connection, std::chrono::milliseconds budget)
    : connection_(connection), previous_(wait_deadline(connection)) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  set_wait_deadline(connection_, previous_ ? std::min(*previous_, deadline) : deadline);
}

WaitBudget::~WaitBudget() { set_wait_deadline(connection_, previous_); }

}  // namespace tamsork_db
