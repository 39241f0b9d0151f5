#include "shell/open_pattern.hpp"

#include <regex>
#include <string>

namespace tamsork::shell {

bool may_open_address(std::string_view url) {
  static const std::regex pattern{std::string(kOpenAddressPattern)};
  return std::regex_search(url.begin(), url.end(), pattern);
}

}  // namespace tamsork::shell
