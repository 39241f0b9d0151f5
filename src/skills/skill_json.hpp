#pragma once
// Reading one key of the small JSON files of the skill (the opt-in setting, the bundle's
// manifest): strict about the file's shape, lenient about keys it does not know.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tamsork::skills {

// The value of `key` in the JSON object that `text` holds; none when the text is not JSON,
// is not an object, has anything but white space after it, or has `key` missing or twice.
std::optional<nlohmann::json> single_key_value(std::string_view text, std::string_view key);

}  // namespace tamsork::skills
