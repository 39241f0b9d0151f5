#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsork_notebook::text {

// True for a character of the Unicode White_Space property.
bool is_white_space(char32_t c);

// `value` without White_Space characters at either end. Bytes that are not well-formed
// UTF-8 are never trimmed.
std::string_view trim(std::string_view value);

// trim() as a text of its own.
std::string trimmed(std::string_view value);

// The trimmed text, or nothing when there is none or it is blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value);

// True when `value` holds a White_Space character anywhere.
bool contains_white_space(std::string_view value);

// Full Unicode lower-casing (root locale), e.g. "Ä" → "ä", "İ" → "i̇".
std::string to_lower(std::string_view value);

}  // namespace tamsork_notebook::text
