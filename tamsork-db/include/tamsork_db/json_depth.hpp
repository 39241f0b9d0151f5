#pragma once

// How deep JSON from outside the process (page messages, agent lines, batch input, HTTP
// bodies) may nest arrays and objects. Writing and copying a value recurse once per level, so
// a deeper value is refused where it enters, before it is parsed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether `text` nests arrays and objects at most kMaxJsonDepth deep. Brackets inside strings
// do not count; the text need not be valid JSON (the parser judges that).
bool json_depth_within_limit(std::string_view text);

// The one error text for a refused value: "JSON nested deeper than 128 levels".
std::string json_too_deep_message();

// The members of the object `text` holds whose values are neither arrays nor objects, read
// without building anything nested (and without recursion), so that a message refused as too
// deep can still be answered by its id. None when `text` is not one JSON object.
std::optional<JsonObject> json_top_level_scalars(std::string_view text);

}  // namespace tamsork_db
