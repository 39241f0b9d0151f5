#include "tamsork_db/id_lists.hpp"

#include <sqlite3.h>

namespace tamsork_db {

std::size_t max_bound_parameters(Connection& connection) {
  const int limit = sqlite3_limit(connection.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  // SQLite's smallest limit ever shipped, should the query fail.
  return limit > 0 ? static_cast<std::size_t>(limit) : 999;
}

std::string parameter_list(std::size_t count) {
  std::string marks = "(";
  marks.reserve(count * 2 + 1);
  for (std::size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ",?";
  return marks + ")";
}

}  // namespace tamsork_db
