#pragma once

#include <string>
#include <string_view>

namespace tamsork::system::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid(std::string_view text);

// `text` with every byte sequence that is not well-formed UTF-8 replaced by U+FFFD: one U+FFFD
// for each maximal start of a sequence that could not be completed (a truncated "\xE2\x82"
// gives one), and one for each byte that cannot begin or continue a sequence.
std::string lossy(std::string_view text);

}  // namespace tamsork::system::utf8
