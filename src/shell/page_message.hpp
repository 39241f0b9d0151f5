#pragma once

// What the shell does with one message a page posts to the bridge: ignore it, drop it (logged,
// never answered), refuse it (logged, answered with an error when it has an id), or carry it out
// as a command or a request of the page's file facility. Free of GTK and WebKit so every rule
// can be checked without a display; the shell reads the message out of WebKit and acts on the
// verdict.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/local_file.hpp"

namespace tamsork::shell {

// Page messages larger than this are refused unread: the bridge is for commands, and a page
// gone wrong must not make the application build a value of any size.
inline constexpr std::size_t kMaxPageMessageBytes = 64u << 20;

// A page message as the shell reads it from the page's value, before anything is parsed.
struct PageMessage {
  // The text under "key", when the message is an object and it is a string.
  std::optional<std::string> key;
  // The number under "id", when the message is an object and it is a number.
  std::optional<double> id;
  // The call as JSON text (the string under "json"); none when the value has no such string,
  // or it is oversized.
  std::optional<std::string> json;
  // True when that text is known to be larger than kMaxPageMessageBytes without being copied.
  bool oversized = false;
};

// No answer and no log line: the window or its dispatcher is gone, or the page shown is not the
// app's own.
struct IgnoredMessage {};

// Logged and never answered: answering its `id` would settle a call the page itself is waiting on.
struct DroppedMessage {
  std::string reason;
};

// Logged, and answered with "Malformed command call: <reason>" when it has an id.
struct RefusedMessage {
  std::optional<long long> id;
  std::string reason;
};

struct CommandMessage {
  long long id = 0;
  std::string name;
  nlohmann::ordered_json args;  // an empty object when the message has none
};

struct FileMessage {
  long long id = 0;
  PageFileRequest request = PageFileRequest::exists;
  std::string path;
};

using PageMessageVerdict =
    std::variant<IgnoredMessage, DroppedMessage, RefusedMessage, CommandMessage, FileMessage>;

// The id a message's number stands for, when it is one the bridge could have made: a whole
// number that a double holds exactly.
std::optional<long long> exact_message_id(std::optional<double> number);

// Judges one message of a page. `bridge_key` is this launch's key; `page_address` the address
// the window shows, none when the window, its address or the dispatcher is missing. Calls are
// taken only from the app's own page at `origin`.
PageMessageVerdict judge_page_message(PageMessage message, std::string_view bridge_key,
                                      std::optional<std::string_view> page_address,
                                      std::string_view origin);

}  // namespace tamsork::shell
