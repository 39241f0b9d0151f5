#pragma once

// Text as a terminal may be given it. Titles, descriptions and names are written by agents and
// stored as they came; printed raw, an escape sequence among them would retitle the terminal,
// clear the screen or hide the text around it.

#include <string>
#include <string_view>

namespace tamsork::cli {

// `text` with each control character but the line feed and the tab (U+0000 to U+001F, U+007F
// and U+0080 to U+009F) written as "\u" and four hexadecimal digits, and each byte that is no
// part of well-formed UTF-8 as "\x" and two: nothing in it can steer a terminal.
std::string escape_for_terminal(std::string_view text);

}  // namespace tamsork::cli
