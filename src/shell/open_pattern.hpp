#pragma once

#include <string_view>

namespace tamsork::shell {

// The addresses the page may hand to the system to open with their default application: those
// the pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ finds, as ECMAScript reads it.
inline constexpr std::string_view kOpenAddressPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// True when `url` matches kOpenAddressPattern. Decided by a prefix test, not a regular
// expression engine: the address comes from the page.
bool may_open_address(std::string_view url);

}  // namespace tamsork::shell
