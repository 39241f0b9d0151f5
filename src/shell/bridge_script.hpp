#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tamsork::shell {

// The product name of the package identity.
inline constexpr const char* kProductName = "Tamsork";

// The package identity as the page reads it, a JSON object: `name`, the product name, and
// `version`, the release version of this build.
std::string app_identity_json();

// The script put into every page before its own scripts run: `window.tamsork.invoke(name,
// args)` (a promise of the reply), `window.tamsork.listen(event, handler)`, the file
// facility `window.tamsork.fs` (`readFile(path)`, a promise of a Uint8Array; `readTextFile(path)`,
// of a string; `exists(path)`, of a boolean; each rejected with the error text) and the package
// identity `window.tamsork.app` (app_identity_json). Calls carry `key`, the per-launch key; the
// shell drops messages without it. `window.tamsork.guardClose({unsaved, confirm})` registers
// unsaved work that the shell asks about before the window closes or the application quits
// (`unsaved()`, whether there is any; `confirm()`, a promise of whether the window may close);
// it returns the function that removes it.
std::string bridge_script(const std::string& key);

// How deep a call's message may nest before the page itself answers it with the shell's depth
// error: well past the shell's own limit, which judges everything shallower, and well short of
// the depth at which the web view stops delivering messages.
inline constexpr std::size_t kPageNestingGuard = 1000;

// Replies longer than this many bytes of JSON carry it as a string given to JSON.parse.
inline constexpr std::size_t kParsedReplySize = 64 * 1024;

// Whether `value` (a JSON value of nlohmann's) is written out in about `limit` bytes or
// fewer. Looks at no more of it than that, so that telling a small reply from a large one costs
// little either way.
template <typename JsonValue>
bool written_within(const JsonValue& value, std::size_t limit) {
  std::vector<const JsonValue*> pending{&value};
  std::size_t size = 0;
  while (!pending.empty()) {
    const JsonValue& current = *pending.back();
    pending.pop_back();
    size += 8;  // a number's or a literal's text, or the punctuation around a value, about
    if (current.is_string()) {
      size += current.template get_ref<const typename JsonValue::string_t&>().size();
    } else if (current.is_object()) {
      for (auto it = current.begin(); it != current.end() && size <= limit; ++it) {
        size += it.key().size() + 4;
        pending.push_back(&it.value());
      }
    } else if (current.is_array()) {
      for (auto it = current.begin(); it != current.end() && size <= limit; ++it) {
        size += 1;
        pending.push_back(&*it);
      }
    }
    if (size > limit) return false;
  }
  return true;
}

// The JavaScript that delivers a reply or an event to a page. `value_json` is JSON text.
std::string reply_script(long long id, bool ok, const std::string& value_json);
std::string event_script(const std::string& name, const std::string& payload_json);

// A JSON text that is also a valid JavaScript expression (line and paragraph separators
// escaped).
std::string json_for_script(const std::string& json);

}  // namespace tamsork::shell
