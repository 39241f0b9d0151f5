/*
 * Answers which subcommand was parsed, and its route, by visiting the variant and reading the held
 * type's static constants.
 */
#include "args/command.hpp"

#include <type_traits>

namespace tamsork::cli {

std::string_view command_name(const CliCommand& command) {
  return std::visit([](const auto& each) { return std::decay_t<decltype(each)>::kName; }, command);
}

Route route_of(const CliCommand& command) {
  return std::visit([](const auto& each) { return std::decay_t<decltype(each)>::kRoute; }, command);
}

}  // namespace tamsork::cli
