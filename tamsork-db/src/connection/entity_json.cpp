/*
 * Converts snake_case column names to camelCase JSON keys.
 */
#include "tamsork_db/entity_json.hpp"

namespace tamsork_db::entities {

// "order_index" becomes "orderIndex". Underscores are always dropped, even at the end, and a digit
// after one stays as it is: "line_2" gives "line2".
std::string camel_case(std::string_view column) {
  std::string out;
  out.reserve(column.size());
  bool upper = false;
  for (char c : column) {
    if (c == '_') {
      upper = true;
    } else if (upper && c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
      upper = false;
    } else {
      out.push_back(c);
      upper = false;
    }
  }
  return out;
}

}  // namespace tamsork_db::entities
