#pragma once

#include <string>
#include <string_view>

namespace tamsork_db {

// Doubles every single quote so the text can stand inside a single-quoted SQL literal.
std::string quote_sql_literal(std::string_view text);

}  // namespace tamsork_db
