#include "tamsork_db/wait_budget.hpp"

#include <algorithm>

namespace tamsork_db {

std::chrono::microseconds busy_nap(int attempt, std::chrono::steady_clock::duration left) {
  using std::chrono::microseconds;
  // The first tries back off quickly (a short holder is gone soon).
  if (attempt < 4) return microseconds(1000 << attempt);
  // Then a 1,500th of the time left: 10 ms with the whole budget of a command ahead, 1 ms with
  // 1.5 s left, never under 0.1 ms.
  const auto share = std::chrono::duration_cast<microseconds>(left) / 1500;
  return std::clamp(share, microseconds(100), microseconds(10000));
}

WaitBudget::WaitBudget(Connection& connection, std::chrono::milliseconds budget)
    : connection_(connection), previous_(wait_deadline(connection)) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  set_wait_deadline(connection_, previous_ ? std::min(*previous_, deadline) : deadline);
}

WaitBudget::~WaitBudget() { set_wait_deadline(connection_, previous_); }

}  // namespace tamsork_db
