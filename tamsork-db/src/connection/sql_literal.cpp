/*
 * Doubles single quotes for an SQL string literal, it's to it''s; callers add the enclosing
 * quotes.
 */
#include "tamsork_db/sql_literal.hpp"

namespace tamsork_db {

std::string quote_sql_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

}  // namespace tamsork_db
