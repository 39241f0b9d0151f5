#pragma once

// The flat mixed order of lists and items that the page sends when the user drags: each element
// an object with the strings `id` and `kind` (other keys ignored) or the array [id, kind].

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/arguments.hpp"

namespace tamsork::commands {

// Why `value` is no flat-order element named `record` in messages, or nothing when it is one.
// Reasons come in the order a reader meets them: an object's fields in the order they arrive,
// then a missing field; an array's first two elements, then its length.
std::optional<std::string> check_flat_order_element(const Json& value, std::string_view record);

// The (id, kind) pairs of a list whose elements passed check_flat_order_element.
template <typename Item>
std::vector<Item> read_flat_order(const Json& value) {
  std::vector<Item> items;
  items.reserve(value.size());
  for (const Json& element : value) {
    if (element.is_array()) {
      items.push_back({element[0].get<std::string>(), element[1].get<std::string>()});
    } else {
      items.push_back({element["id"].get<std::string>(), element["kind"].get<std::string>()});
    }
  }
  return items;
}

}  // namespace tamsork::commands
