#include "tamsork_db/wait_budget.hpp"

#include <algorithm>

namespace tamsork_db {

WaitBudget::WaitBudget(Connection& connection, std::chrono::milliseconds budget)
    : connection_(connection), previous_(wait_deadline(connection)) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  set_wait_deadline(connection_, previous_ ? std::min(*previous_, deadline) : deadline);
}

WaitBudget::~WaitBudget() { set_wait_deadline(connection_, previous_); }

}  // namespace tamsork_db
