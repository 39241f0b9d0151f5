/*
 * Checks how a message from a page is judged before the shell acts on it. A message holds the key
 * and id read from the page's object plus its JSON text, and the verdict is one of five: ignored,
 * dropped, refused, a file request or a command. The helper read() builds messages as the shell
 * would, and describe() turns a verdict into one line that the tables compare. The remaining tests
 * take single rules: the page's address, the size and depth limits, and which ids count as exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "shell/page_message.hpp"

namespace tamsork::shell {
namespace {

constexpr const char* kKey = "launchkey0123";
constexpr const char* kOrigin = "tamsork://localhost";
constexpr const char* kOwnPage = "tamsork://localhost/index.html";

// A message as the shell reads it from a page's object: its "key" when a string, its "id"
// when a number, and its text.
PageMessage read(const std::string& text) {
  PageMessage message;
  // With exceptions off, text that does not parse gives a discarded value, which is no object; the
  // key and id then stay empty and the text is still passed on.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_object()) {
    if (value.contains("key") && value["key"].is_string()) message.key = value["key"];
    if (value.contains("id") && value["id"].is_number()) message.id = value["id"].get<double>();
  }
  // The text is kept as it came and not dumped again, so judging sees the sender's own bytes.
  message.json = text;
  return message;
}

// One line per verdict, so a table can say what each message comes to.
std::string describe(const PageMessageVerdict& verdict) {
  // A dash stands for a refusal without an id, which thereby differs from one with id 0.
  auto id_text = [](std::optional<long long> id) { return id ? std::to_string(*id) : "-"; };
  if (std::holds_alternative<IgnoredMessage>(verdict)) return "ignored";
  if (const auto* dropped = std::get_if<DroppedMessage>(&verdict)) {
    return "dropped: " + dropped->reason;
  }
  if (const auto* refused = std::get_if<RefusedMessage>(&verdict)) {
    return "refused " + id_text(refused->id) + ": " + refused->reason;
  }
  if (const auto* file = std::get_if<FileMessage>(&verdict)) {
    const char* request = file->request == PageFileRequest::read_file        ? "readFile"
                          : file->request == PageFileRequest::read_text_file ? "readTextFile"
                                                                             : "exists";
    return "file " + std::to_string(file->id) + " " + request + " " + file->path;
  }
  // The last alternative left: were the verdict yet another type, std::get would throw and fail
  // the test rather than print a wrong line.
  const auto& command = std::get<CommandMessage>(verdict);
  return "command " + std::to_string(command.id) + " " + command.name + " " + command.args.dump();
}

// `text` nested `levels` arrays deep.
std::string nested(int levels, const std::string& text) {
  return std::string(static_cast<std::size_t>(levels), '[') + text +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(PageMessageTest, EachMessageComesToItsVerdict) {
  const std::string key = kKey;
  // Writes a message that carries the right key, followed by the given members; with no members it
  // leaves out the comma, which would make the JSON invalid.
  auto call = [&](const std::string& members) {
    return "{\"key\":\"" + key + "\"" + (members.empty() ? "" : "," + members) + "}";
  };
  // No JSON text at all, so the id in the refusal can come only from the one read beforehand: 3 is
  // exact and is named, while 3.5 below is not and gives a dash.
  const PageMessage key_only{key, 3.0, std::nullopt};
  PageMessage fractional_without_json = key_only;
  fractional_without_json.id = 3.5;
  // The key read from the object is right but the one in the text is not. Being dropped shows that
  // the text's own key is checked too, and a match on the first is not enough.
  PageMessage key_read_differs = read(call("\"id\":2,\"name\":\"ping\""));
  key_read_differs.json = "{\"key\":\"other\",\"id\":2,\"name\":\"ping\"}";

  struct Case {
    const char* what;
    PageMessage message;
    std::string expected;
  };
  // The order of the checks shows in the expected lines. A missing key wins over missing text, and
  // "fs" wins over "name". Once the text is read, the id comes from the text: "[1]" is refused
  // without an id although the message holds 1. The depth cases sit on both sides of the limit:
  // the message and its args object are two levels, so 126 arrays make the 128 allowed and 127
  // make one too many.
  const Case cases[] = {
      // Accepted.
      {"a command with its arguments",
       read(call("\"id\":7,\"name\":\"ping\",\"args\":{\"a\":[1]}")), "command 7 ping {\"a\":[1]}"},
      {"a command without arguments takes an empty object",
       read(call("\"id\":0,\"name\":\"ping\"")), "command 0 ping {}"},
      {"a negative id", read(call("\"id\":-4,\"name\":\"ping\"")), "command -4 ping {}"},
      {"a file read", read(call("\"id\":5,\"fs\":\"readFile\",\"path\":\"/a b\"")),
       "file 5 readFile /a b"},
      {"a text file read", read(call("\"id\":5,\"fs\":\"readTextFile\",\"path\":\"/a\"")),
       "file 5 readTextFile /a"},
      {"a file request goes before a command name",
       read(call("\"id\":5,\"fs\":\"exists\",\"path\":\"/a\",\"name\":\"ping\"")),
       "file 5 exists /a"},
      {"nested as deep as allowed",
       read(call("\"id\":9,\"name\":\"x\",\"args\":{\"v\":" + nested(126, "1") + "}")),
       "command 9 x {\"v\":" + nested(126, "1") + "}"},

      // Dropped: without the key the id may be the page's own, so nothing is answered.
      {"no key", read("{\"id\":1,\"name\":\"ping\"}"), "dropped: without this launch's key"},
      {"another key", read("{\"key\":\"launchkey0124\",\"id\":1,\"name\":\"ping\"}"),
       "dropped: without this launch's key"},
      {"the key as a prefix", read("{\"key\":\"launchkey012\",\"id\":1,\"name\":\"ping\"}"),
       "dropped: without this launch's key"},
      {"a key that is not a string", read("{\"key\":1,\"id\":1,\"name\":\"ping\"}"),
       "dropped: without this launch's key"},
      {"no key and no text", PageMessage{std::nullopt, 1.0, std::nullopt},
       "dropped: without this launch's key"},
      {"the text carries another key than the one read", key_read_differs,
       "dropped: without this launch's key"},

      // Refused before it is read, answered when the id is exact.
      {"no JSON form", key_only, "refused 3: not JSON"},
      {"no JSON form and an id that is not whole", fractional_without_json, "refused -: not JSON"},

      // Refused after it is read.
      {"not an object", PageMessage{key, 1.0, "[1]"}, "refused -: not a JSON object"},
      {"not JSON at all", PageMessage{key, 1.0, "{\"key\":"}, "refused -: not a JSON object"},
      {"no id", read(call("\"name\":\"ping\"")), "refused -: without a numeric id"},
      {"an id in a string", read(call("\"id\":\"7\",\"name\":\"ping\"")),
       "refused -: without a numeric id"},
      {"an id that is not whole", read(call("\"id\":1.5,\"name\":\"ping\"")),
       "refused -: without a numeric id"},
      {"nested one level too deep",
       read(call("\"id\":9,\"name\":\"x\",\"args\":{\"v\":" + nested(127, "1") + "}")),
       "refused 9: JSON nested deeper than 128 levels"},
      {"an unknown file request", read(call("\"id\":5,\"fs\":\"remove\",\"path\":\"/a\"")),
       "refused 5: an unknown file request"},
      {"a file request that is not a name", read(call("\"id\":5,\"fs\":1,\"path\":\"/a\"")),
       "refused 5: an unknown file request"},
      {"a file request without a path", read(call("\"id\":5,\"fs\":\"exists\"")),
       "refused 5: a file request without a path"},
      {"a file request with a path that is not text",
       read(call("\"id\":5,\"fs\":\"exists\",\"path\":[\"/a\"]")),
       "refused 5: a file request without a path"},
      {"no command name", read(call("\"id\":6,\"args\":{}")), "refused 6: without a command name"},
      {"a command name that is not text", read(call("\"id\":6,\"name\":[\"ping\"]")),
       "refused 6: without a command name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(judge_page_message(c.message, kKey, kOwnPage, kOrigin)), c.expected)
        << c.what;
  }
}

TEST(PageMessageTest, OnlyTheAppsOwnPageIsHeard) {
  const std::string text = "{\"key\":\"" + std::string(kKey) + "\",\"id\":1,\"name\":\"ping\"}";
  struct Case {
    std::optional<std::string> address;
    bool heard;
  };
  const Case cases[] = {
      {"tamsork://localhost/", true},
      {"tamsork://localhost/index.html#/notebooks", true},
      {std::nullopt, false},  // no window, no address or no dispatcher
      {"", false},
      {"tamsork://localhost", false},
      {"tamsork://localhost.example/", false},
      {"asset://localhost/%2Fhome%2Fa.html", false},
      {"about:blank", false},
      {"https://tamsork://localhost/", false},
  };
  for (const Case& c : cases) {
    // The view points into the case's own string, which outlives the call; an absent address stays
    // absent and is not turned into an empty one.
    const PageMessageVerdict verdict = judge_page_message(
        read(text), kKey, c.address ? std::optional<std::string_view>(*c.address) : std::nullopt,
        kOrigin);
    EXPECT_EQ(describe(verdict), c.heard ? "command 1 ping {}" : "ignored")
        << c.address.value_or("(none)");
  }
  // What is refused before it is read is refused whatever the page: the refusal names the
  // message, not the page.
  EXPECT_EQ(describe(judge_page_message(PageMessage{kKey, 2.0, std::nullopt}, kKey, std::nullopt,
                                        kOrigin)),
            "refused 2: not JSON");
}

TEST(PageMessageTest, AMessageOverTheLimitIsRefusedUnread) {
  // Not JSON at all: were it read, it would be refused as not an object.
  PageMessage message{kKey, 8.0, std::string(kMaxPageMessageBytes + 1, ' ')};
  EXPECT_EQ(describe(judge_page_message(std::move(message), kKey, kOwnPage, kOrigin)),
            "refused 8: larger than 64 MiB");
  // At the limit it goes on to be read (from another page it is then ignored, unparsed).
  PageMessage at_limit{kKey, 8.0, std::string(kMaxPageMessageBytes, ' ')};
  EXPECT_EQ(describe(judge_page_message(std::move(at_limit), kKey, "asset://localhost/x", kOrigin)),
            "ignored");
}

// However deep, a message nested too deeply is answered with the depth error, and before it
// is parsed: one cut short, no JSON at all, gets the same answer.
TEST(PageMessageTest, AMessageNestedTooDeeplyIsRefusedUnread) {
  // 129 is the first depth over the limit; the large ones would put a parser that recurses per
  // level at risk of running out of stack, so the depth has to be found without such recursion.
  for (const int depth : {129, 10'000, 100'000, 1'000'000}) {
    // The message is one level, its arguments' object another.
    const std::string head =
        "{\"key\":\"" + std::string(kKey) + "\",\"id\":9,\"name\":\"ping\",\"args\":{\"v\":";
    // The head already opens two levels, hence depth - 2 arrays: for 129 that is 127 arrays,
    // closed again by the two braces at the end.
    const std::string whole = head + nested(depth - 2, "1") + "}}";
    const std::string cut_short = head + std::string(static_cast<std::size_t>(depth - 2), '[');
    for (const std::string* text : {&whole, &cut_short}) {
      PageMessage message{kKey, 9.0, *text};
      EXPECT_EQ(describe(judge_page_message(std::move(message), kKey, kOwnPage, kOrigin)),
                "refused 9: JSON nested deeper than 128 levels")
          << depth << " levels" << (text == &cut_short ? ", cut short" : "");
    }
  }
}

// The id travels as a double, so it is taken only when whole and small enough to be unambiguous.
// The range has to be checked before the conversion: turning NaN, infinity or 1e300 into a long
// long is undefined behavior. Negative zero becomes plain 0.
TEST(PageMessageTest, AnIdIsANumberADoubleHoldsExactly) {
  // This is 2^53 - 1. The next value, 2^53, is itself a double, but 2^53 + 1 rounds to it, so it
  // could stand for either number and is refused.
  constexpr double kLargestExact = 9007199254740991.0;
  struct Case {
    std::optional<double> number;
    std::optional<long long> id;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {0.0, 0},
      {-0.0, 0},
      {42.0, 42},
      {-42.0, -42},
      {kLargestExact, 9007199254740991LL},
      {-kLargestExact, -9007199254740991LL},
      {kLargestExact + 1, std::nullopt},
      {1e300, std::nullopt},
      {0.5, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exact_message_id(c.number), c.id) << (c.number ? std::to_string(*c.number) : "none");
  }
}

}  // namespace
}  // namespace tamsork::shell
