#pragma once

// Statements over a set of ids, the ids bound as parameters of an IN list and never spliced
// into the text. A set longer than one statement may bind is split into slices.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// The most parameters one statement may bind on this connection.
std::size_t max_bound_parameters(Connection& connection);

// "(?,?,?)" with `count` markers.
std::string parameter_list(std::size_t count);

// Runs `head` + "(?,…)" + `tail` once per slice of `ids`, each slice leaving room for the
// `tail_params` parameters of the tail. `each(statement, next_index)` runs after the slice's
// ids are bound (from index 1): it binds the tail's parameters from `next_index` and steps or
// runs the statement. Nothing runs for an empty set.
template <typename Each>
void for_each_id_slice(Connection& connection, std::string_view head, std::string_view tail,
                       std::size_t tail_params, std::span<const std::string> ids, Each&& each) {
  const std::size_t limit = max_bound_parameters(connection);
  const std::size_t per_slice = limit > tail_params + 1 ? limit - tail_params : 1;
  for (std::size_t start = 0; start < ids.size(); start += per_slice) {
    const std::span<const std::string> slice =
        ids.subspan(start, std::min(per_slice, ids.size() - start));
    Statement statement =
        connection.prepare(std::string(head) + parameter_list(slice.size()) + std::string(tail));
    int index = 1;
    for (const std::string& id : slice) statement.bind(index++, id);
    each(statement, index);
  }
}

// The same without a tail: `each(statement)`.
template <typename Each>
void for_each_id_slice(Connection& connection, std::string_view head,
                       std::span<const std::string> ids, Each&& each) {
  for_each_id_slice(connection, head, "", 0, ids,
                    [&](Statement& statement, int) { each(statement); });
}

}  // namespace tamsork_db
