// What the shell reads of a value a page posts, on values made by a real JavaScript engine: the
// key, the id and the call's text the bridge made in the page, never a text of anything else,
// and no copy of a text past the limit.

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <optional>
#include <string>

#include "shell/page_message.hpp"
#include "shell/page_value.hpp"

namespace tamsork::shell {
namespace {

constexpr const char* kPageValueKey = "launchkey0123";

// The message read from the value of `script`, evaluated in a new context.
PageMessage read_script(const std::string& script) {
  JSCContext* context = jsc_context_new();
  const std::string source = "const key = '" + std::string(kPageValueKey) + "';\n" + script;
  JSCValue* value = jsc_context_evaluate(context, source.c_str(), -1);
  EXPECT_EQ(jsc_context_get_exception(context), nullptr) << script;
  PageMessage message = read_page_value(value, kPageValueKey);
  g_object_unref(value);
  g_object_unref(context);
  return message;
}

// The refusal or command a message comes to, as a line.
std::string verdict_of(PageMessage message) {
  const PageMessageVerdict verdict =
      judge_page_message(std::move(message), kPageValueKey, "tamsork://localhost/", "tamsork://localhost");
  if (const auto* refused = std::get_if<RefusedMessage>(&verdict)) {
    return "refused " + (refused->id ? std::to_string(*refused->id) : "-") + ": " +
           refused->reason;
  }
  if (const auto* command = std::get_if<CommandMessage>(&verdict)) {
    return "command " + std::to_string(command->id) + " " + command->name;
  }
  return std::holds_alternative<DroppedMessage>(verdict) ? "dropped" : "other";
}

TEST(PageValueTest, AMessageIsReadAndOnlyOneWithTheKeyHasItsTextCopied) {
  // As the bridge posts a call: its JSON text made in the page, beside the key and the id.
  const PageMessage call = read_script(
      "({key, id: 3, json: JSON.stringify({key, id: 3, name: 'ping', args: {a: 'caf\\u00e9'}})})");
  EXPECT_EQ(call.key, kPageValueKey);
  EXPECT_EQ(call.id, 3.0);
  EXPECT_EQ(call.json, "{\"key\":\"" + std::string(kPageValueKey) +
                           "\",\"id\":3,\"name\":\"ping\",\"args\":{\"a\":\"caf\xC3\xA9\"}}");
  EXPECT_FALSE(call.oversized);
  EXPECT_EQ(verdict_of(call), "command 3 ping");

  const PageMessage other =
      read_script("({key: 'other', id: 3, json: JSON.stringify({key: 'other', id: 3, name: 'ping'})})");
  EXPECT_EQ(other.key, "other");
  EXPECT_EQ(other.json, std::nullopt);
  EXPECT_EQ(verdict_of(other), "dropped");

  // Anything but a string under "json" is no call's text: nothing is turned into text for it.
  const struct {
    const char* what;
    const char* script;
  } untexted[] = {
      {"the call itself, as an object", "({key, id: 5, name: 'ping', args: {}})"},
      {"an object under json", "({key, id: 5, json: {name: 'ping'}})"},
      {"a cycle under json", "const m = {key, id: 5}; m.json = m; m"},
      {"a number under json", "({key, id: 5, json: 7})"},
  };
  for (const auto& c : untexted) {
    SCOPED_TRACE(c.what);
    const PageMessage message = read_script(c.script);
    EXPECT_EQ(message.json, std::nullopt);
    EXPECT_FALSE(message.oversized);
    EXPECT_EQ(verdict_of(message), "refused 5: not JSON");
  }
}

// A text longer than the limit is refused without being copied; one at the limit in UTF-16
// units but past it in UTF-8 bytes is copied and then refused by its size.
TEST(PageValueTest, ACallWhoseTextIsPastTheLimitIsNotCopied) {
  const struct {
    const char* what;
    std::string text;
    bool oversized;
    const char* verdict;
  } cases[] = {
      {"past the limit in units", "'x'.repeat(64 * 1024 * 1024 + 1)", true,
       "refused 4: larger than 64 MiB"},
      {"within it in units, past it in bytes", "'\\u00e9'.repeat(33 * 1024 * 1024)", false,
       "refused 4: larger than 64 MiB"},
      {"a call of 1 MiB", "JSON.stringify({key, id: 4, name: 'ping', args: {blob: 'x'.repeat(1024 * 1024)}})",
       false, "command 4 ping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PageMessage message = read_script("({key, id: 4, json: " + c.text + "})");
    EXPECT_EQ(message.oversized, c.oversized);
    EXPECT_EQ(message.json.has_value(), !c.oversized);
    EXPECT_EQ(verdict_of(message), c.verdict);
  }
}

}  // namespace
}  // namespace tamsork::shell
