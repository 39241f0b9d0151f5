#pragma once

// Text as a terminal may be given it. Titles, descriptions and names are written by agents and
// stored as they came; printed raw, an escape sequence among them would retitle the terminal,
// clear the screen or hide the text around it.

#include <string>
#include <string_view>

namespace tamsork::cli {

// `text` with each control character but the line feed and the tab (U+0000 to U+001F, U+007F
// and U+0080 to U+009F), each bidirectional mark, embedding, override and isolate (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and the line and paragraph separators
// (U+2028, U+2029) written as "\u" and four hexadecimal digits, and each byte that is no part
// of well-formed UTF-8 as "\x" and two: nothing in it can steer a terminal or reorder what it
// shows.
std::string escape_for_terminal(std::string_view text);

}  // namespace tamsork::cli
