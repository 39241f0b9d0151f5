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

// True when `value` holds a control character (U+0000 to U+001F, or U+007F): a file name with
// one cannot be shown, typed or named back as it is.
bool contains_control_character(std::string_view value);

// The refusal of a title of `what` ("Task", "Note", "List") that holds a NUL character: no
// command line can carry one, so no command could name the item again. nullopt for every
// other title.
std::optional<std::string> nul_in_title(std::string_view title, std::string_view what);

// Full Unicode lower-casing (root locale), e.g. "Ä" → "ä", "İ" → "i̇".
std::string to_lower(std::string_view value);

}  // namespace tamsork_notebook::text
