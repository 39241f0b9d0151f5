#pragma once

#include <string>
#include <string_view>

namespace tamsork_db::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid(std::string_view text);

// `text` with every byte sequence that is not well-formed UTF-8 replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace tamsork_db::utf8
