#include "shell/page_message.hpp"

#include <cmath>
#include <utility>

#include "tamsork_db/json_depth.hpp"

namespace tamsork::shell {
namespace {

constexpr std::string_view kWithoutKey = "without this launch's key";

// Everything after the first look: the message's text, from the app's own page.
PageMessageVerdict judge_parsed(std::string json, std::string_view bridge_key) {
  auto message = nlohmann::ordered_json::parse(json, nullptr, false);
  json.clear();
  json.shrink_to_fit();
  std::optional<long long> id;
  if (message.is_object()) {
    auto it = message.find("id");
    if (it != message.end() && it->is_number_integer()) id = it->get<long long>();
  }
  if (!message.is_object()) return RefusedMessage{id, "not a JSON object"};
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() ||
      key->get_ref<const std::string&>() != bridge_key) {
    return DroppedMessage{std::string(kWithoutKey)};
  }
  if (!id) return RefusedMessage{id, "without a numeric id"};
  if (message.contains("fs")) {
    const auto& request_name = message["fs"];
    const std::optional<PageFileRequest> request =
        request_name.is_string() ? page_file_request(request_name.get_ref<const std::string&>())
                                 : std::nullopt;
    if (!request) return RefusedMessage{id, "an unknown file request"};
    auto path = message.find("path");
    if (path == message.end() || !path->is_string()) {
      return RefusedMessage{id, "a file request without a path"};
    }
    return FileMessage{*id, *request, path->get<std::string>()};
  }
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) {
    return RefusedMessage{id, "without a command name"};
  }
  auto args = message.find("args");
  return CommandMessage{
      *id, name->get<std::string>(),
      args != message.end() ? std::move(*args) : nlohmann::ordered_json::object()};
}

}  // namespace

std::optional<long long> exact_message_id(std::optional<double> number) {
  if (!number) return std::nullopt;
  constexpr double kLargestExact = 9007199254740991.0;  // 2^53 - 1
  if (std::isfinite(*number) && std::trunc(*number) == *number &&
      std::fabs(*number) <= kLargestExact) {
    return static_cast<long long>(*number);
  }
  return std::nullopt;
}

PageMessageVerdict judge_page_message(PageMessage message, std::string_view bridge_key,
                                      std::optional<std::string_view> page_address,
                                      std::string_view origin) {
  // Before anything is answered: only then does the message's id stand for a call. Every frame
  // of a view reaches the bridge, whatever its origin (a sandboxed frame included); only the
  // app's own page, where the key is put, can make a call.
  if (!message.key || *message.key != bridge_key) return DroppedMessage{std::string(kWithoutKey)};
  const std::optional<long long> id = exact_message_id(message.id);
  if (message.oversized) return RefusedMessage{id, "larger than 64 MiB"};
  if (!message.json) return RefusedMessage{id, "not JSON"};
  if (message.json->size() > kMaxPageMessageBytes) {
    return RefusedMessage{id, "larger than 64 MiB"};
  }
  // Only the embedded front-end may call; anything else is not even answered.
  if (!page_address || !page_address->starts_with(std::string(origin) + "/")) {
    return IgnoredMessage{};
  }
  // The commands and the reply's writer recurse once per level: too deep a message is
  // answered with an error before it is parsed, which would build every level of it.
  if (!tamsork_db::json_depth_within_limit(*message.json)) {
    return RefusedMessage{id, tamsork_db::json_too_deep_message()};
  }
  return judge_parsed(std::move(*message.json), bridge_key);
}

}  // namespace tamsork::shell
