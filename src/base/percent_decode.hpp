#pragma once

#include <string>
#include <string_view>

namespace tamsork::shell {

// Every "%XX" with two hexadecimal digits replaced by that byte; any other "%" is kept as it
// is. "+" stays "+": these are paths, not form data.
std::string percent_decode(std::string_view text);

}  // namespace tamsork::shell
