#pragma once

// How deep JSON from outside the process (page messages, agent lines, batch input, HTTP
// bodies) may nest arrays and objects. Writing and copying a value recurse once per level, so
// a deeper value is refused where it enters, before it is parsed.

#include <cstddef>
#include <string>
#include <string_view>

namespace tamsork_db {

inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether `text` nests arrays and objects at most kMaxJsonDepth deep. Brackets inside strings
// do not count; the text need not be valid JSON (the parser judges that).
bool json_depth_within_limit(std::string_view text);

// The one error text for a refused value: "JSON nested deeper than 128 levels".
std::string json_too_deep_message();

}  // namespace tamsork_db
