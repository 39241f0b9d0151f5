// What the shell reads of a value a page posts, on values made by a real JavaScript engine: the
// key, the id and the text of a message, and no text at all of one whose strings alone are
// past the limit, however they are spread.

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

TEST(PageValueTest, AMessageIsReadAndOnlyOneWithTheKeyBecomesText) {
  const PageMessage call = read_script("({key, id: 3, name: 'ping', args: {a: 'caf\\u00e9'}})");
  EXPECT_EQ(call.key, kPageValueKey);
  EXPECT_EQ(call.id, 3.0);
  EXPECT_EQ(call.json, "{\"key\":\"" + std::string(kPageValueKey) +
                           "\",\"id\":3,\"name\":\"ping\",\"args\":{\"a\":\"caf\xC3\xA9\"}}");
  EXPECT_FALSE(call.oversized);
  EXPECT_EQ(verdict_of(call), "command 3 ping");

  const PageMessage other = read_script("({key: 'other', id: 3, name: 'ping'})");
  EXPECT_EQ(other.key, "other");
  EXPECT_EQ(other.json, std::nullopt);
  EXPECT_EQ(verdict_of(other), "dropped");

  // A cycle has no text; reading it ends.
  const PageMessage cycle = read_script("const m = {key, id: 5, name: 'ping'}; m.args = m; m");
  EXPECT_EQ(cycle.json, std::nullopt);
  EXPECT_FALSE(cycle.oversized);
  EXPECT_EQ(verdict_of(cycle), "refused 5: not JSON");
}

// Past the limit by its strings (or a typed array's elements, five bytes or more each as
// text) alone: refused without its text being built. Below it, the text is built and measured.
TEST(PageValueTest, AMessageWhoseStringsArePastTheLimitIsNotTurnedIntoText) {
  const struct {
    const char* what;
    std::string args;
    bool oversized;
  } cases[] = {
      {"one string", "({blob: 'x'.repeat(64 * 1024 * 1024 + 1)})", true},
      {"65 strings of 1 MiB in an array",
       "(Array.from({length: 65}, (_, i) => String(i).repeat(1024 * 1024)))", true},
      {"one string of 1 MiB under 65 names", "(() => { const s = 'y'.repeat(1024 * 1024);"
       " const o = {}; for (let i = 0; i < 65; i++) o['k' + i] = [s]; return o; })()", true},
      {"a typed array", "({bytes: new Uint8Array(13 * 1024 * 1024)})", true},
      {"strings just under the limit", "({blob: 'x'.repeat(1024 * 1024)})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PageMessage message = read_script("({key, id: 4, name: 'ping', args: " + c.args + "})");
    EXPECT_EQ(message.oversized, c.oversized);
    EXPECT_EQ(message.json.has_value(), !c.oversized);
    EXPECT_EQ(verdict_of(message), c.oversized ? "refused 4: larger than 64 MiB" : "command 4 ping");
  }
}

}  // namespace
}  // namespace tamsork::shell
