#pragma once

// White space as Unicode defines it, without a Unicode library: the system layer trims the
// output of programs and the machine's names with it, and the database library's text rules
// build on it.

#include <string_view>

namespace tamsork::system::text {

// True for a character of the Unicode White_Space property.
bool is_white_space(char32_t c);

// `value` without White_Space characters at either end. Bytes that are not well-formed
// UTF-8 are never trimmed.
std::string_view trim(std::string_view value);

}  // namespace tamsork::system::text
