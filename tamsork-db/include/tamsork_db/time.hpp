#pragma once

// Clock readings and the time texts the workspace stores and shows.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsork_db::time {

using Clock = std::chrono::system_clock;

// Whole seconds and milliseconds since the Unix epoch.
std::int64_t now_unix_seconds();
std::int64_t now_unix_millis();

// An instant in UTC as RFC 3339 text: "2025-03-04T09:05:07+00:00", with a fraction of 3, 6 or
// 9 digits only when it is not zero ("…07.120+00:00"), and the offset "+00:00", never "Z".
std::string format_rfc3339(Clock::time_point instant);
std::string now_rfc3339();

// Whole Unix seconds of an RFC 3339 date-time with any offset ("Z", "+02:00", "-05:30") and an
// optional fraction, which is dropped; nullopt when the text is no such date-time.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

// `seconds` in the local time zone (TZ honoured), formatted with strftime's `format`.
std::string format_local(std::int64_t seconds, const char* format);

}  // namespace tamsork_db::time
