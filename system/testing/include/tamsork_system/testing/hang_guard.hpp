#pragma once

#include <chrono>

namespace tamsork::system::testing {

// How long a wait for an event lasts before the test takes it for a hang. Waits end at their
// event, so a passing run never waits this long; it is long enough that a sanitized build on
// loaded cores reaches every event well within it.
inline constexpr std::chrono::milliseconds kHangGuard{60000};

}  // namespace tamsork::system::testing
