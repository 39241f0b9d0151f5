#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tamsork_system/text.hpp"

namespace tamsork_notebook::text {

// White_Space and trim() come from the system layer, which needs them below this library.
using tamsork::system::text::is_white_space;
using tamsork::system::text::trim;

// trim() as a text of its own.
std::string trimmed(std::string_view value);

// The trimmed text, or nothing when there is none or it is blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value);

// True when `value` holds a White_Space character anywhere.
bool contains_white_space(std::string_view value);

// Full Unicode lower-casing (root locale), e.g. "Ä" → "ä", "İ" → "i̇".
std::string to_lower(std::string_view value);

}  // namespace tamsork_notebook::text
