/*
 * Reads HOME and USERPROFILE from the environment afresh on each call and filters them by the
 * caller's rule. Nothing is cached, so a later change to the environment shows in the next call.
 */
#include "tamsork_system/home.hpp"

#include <cstdlib>

#include "tamsork_system/utf8.hpp"

namespace tamsork::system::home {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> usable_home() {
  auto home = variable("HOME");
  if (!home || home->empty() || !utf8::is_valid(*home)) return std::nullopt;
  return home;
}

std::optional<std::string> home_as_set() { return variable("HOME"); }

std::optional<std::string> home_or_profile_as_set() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    auto value = variable(name);
    if (value && utf8::is_valid(*value)) return value;
  }
  return std::nullopt;
}

DataHome data_home() {
  // A rejected HOME leaves no trace in the result: with HOME not UTF-8 and USERPROFILE unset, the
  // problem is not_set and `raw` stays empty.
  if (auto home = usable_home()) return {home, Problem::none, {}};
  auto profile = variable("USERPROFILE");
  if (!profile || profile->empty()) return {std::nullopt, Problem::not_set, {}};
  if (!utf8::is_valid(*profile)) return {std::nullopt, Problem::not_unicode, *profile};
  return {profile, Problem::none, {}};
}

}  // namespace tamsork::system::home
