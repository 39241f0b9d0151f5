#pragma once

#include <string_view>

namespace tamsork::shell {

// The addresses the page may hand to the system to open with their default application.
inline constexpr std::string_view kOpenAddressPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// True when `url` matches kOpenAddressPattern.
bool may_open_address(std::string_view url);

}  // namespace tamsork::shell
