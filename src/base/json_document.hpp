#pragma once

#include <string_view>

#include "base/arguments.hpp"

namespace tamsork::commands {

// Reads the whole of `text` as one JSON value, as every JSON file read from outside must be
// read: white space may follow the value, anything else makes the text fail, a NUL byte
// included (the JSON reader would otherwise take a NUL for the end of the text). Gives the
// discarded value (is_discarded()) when the text is not one JSON value.
Json parse_json_document(std::string_view text);

}  // namespace tamsork::commands
