#include "skills/skill_json.hpp"

namespace tamsork::skills {

std::optional<nlohmann::json> single_key_value(std::string_view text, std::string_view key) {
  // The parsed object keeps only the last of two equal keys, so they are counted on the way.
  int seen = 0;
  const auto count_key = [&](int depth, nlohmann::json::parse_event_t event,
                             nlohmann::json& parsed) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed == key) ++seen;
    return true;
  };
  const nlohmann::json value = nlohmann::json::parse(text, count_key, false);
  if (value.is_discarded() || !value.is_object() || seen != 1) return std::nullopt;
  return value.at(std::string(key));
}

}  // namespace tamsork::skills
