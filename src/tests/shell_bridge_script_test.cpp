#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/bridge_script.hpp"
#include "tamsork_db/lib.hpp"

namespace tamsork::shell {
namespace {

using json = nlohmann::json;

// The value a reply script hands to the page, read back the way the page's engine would:
// either the literal itself or the text given to JSON.parse.
json delivered_value(const std::string& script) {
  const std::string head = "window.__tamsorkBridge.reply(7, true, ";
  const auto start = script.find(head);
  EXPECT_NE(start, std::string::npos) << script.substr(0, 200);
  std::string value = script.substr(start + head.size());
  value = value.substr(0, value.size() - 2);  // the closing ");"
  const std::string parse = "JSON.parse(";
  if (value.rfind(parse, 0) == 0) {
    const json text = json::parse(value.substr(parse.size(), value.size() - parse.size() - 1));
    return json::parse(text.get<std::string>());
  }
  return json::parse(value);
}

// The page shows the release version of this build, the one the tool and the package report,
// from the identity the bridge gives it as `window.tamsork.app`.
TEST(BridgeScriptTest, GivesThePageThePackageIdentity) {
  const std::string script = bridge_script("key");
  const std::string head = "const app = Object.freeze(";
  const auto start = script.find(head);
  ASSERT_NE(start, std::string::npos);
  const auto end = script.find(");", start);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(json::parse(script.substr(start + head.size(), end - start - head.size())),
            json({{"name", "Tamsork"}, {"version", std::string(tamsork_db::kReleaseVersion)}}));
  EXPECT_NE(script.find("\n    app,\n  });\n  Object.defineProperty(window, \"__tamsorkBridge\""),
            std::string::npos);
}

TEST(BridgeScriptTest, RepliesSmallAsLiteralsAndLargeAsParsedTextBothExact) {
  // Quotes, backslashes, a line separator and non-ASCII text survive either way.
  const std::string tricky = "a \"quoted\" \\ path\xE2\x80\xA8next line, caf\xC3\xA9";
  struct Case {
    std::size_t items;
    bool parsed;
  };
  for (const Case c : {Case{3, false}, Case{4000, true}}) {
    SCOPED_TRACE(c.items);
    json value = json::array();
    for (std::size_t i = 0; i < c.items; ++i) value.push_back({{"id", i}, {"title", tricky}});
    const std::string text = value.dump();
    ASSERT_EQ(text.size() > kParsedReplySize, c.parsed);

    const std::string script = reply_script(7, true, text);
    EXPECT_EQ(script.find("JSON.parse(") != std::string::npos, c.parsed);
    // A raw line separator would end a line inside the script in older engines.
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(delivered_value(script), value);
  }
}

// The bridge writes a small reply where it is given and a large one elsewhere: the estimate
// must tell them apart well away from the limit, for every kind of value.
TEST(BridgeScriptTest, WrittenWithinTellsSmallValuesFromLargeOnes) {
  constexpr std::size_t kLimit = 1000;
  const auto numbers = [](std::size_t count) {
    json array = json::array();
    for (std::size_t i = 0; i < count; ++i) array.push_back(i);
    return array;
  };
  const auto nested = [](std::size_t depth) {
    json value = "leaf";
    for (std::size_t i = 0; i < depth; ++i) value = json::array({value});
    return value;
  };
  json wide_object = json::object();
  for (int i = 0; i < 400; ++i) wide_object["key-" + std::to_string(i)] = true;
  struct Case {
    const char* what;
    json value;
    bool small;
  };
  const std::vector<Case> cases{
      {"null", nullptr, true},
      {"short text", "pong", true},
      {"text of half the limit", std::string(kLimit / 2, 'x'), true},
      {"text of twice the limit", std::string(kLimit * 2, 'x'), false},
      {"a few numbers", numbers(20), true},
      {"many numbers", numbers(2000), false},
      {"an object of many keys", wide_object, false},
      {"a few records", json::array({{{"name", "a.md"}, {"isFolder", false}}}), true},
      {"deep nesting", nested(1000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(written_within(c.value, kLimit), c.small);
    // The estimate agrees with the written text for values well away from the limit.
    EXPECT_EQ(c.value.dump().size() <= kLimit, c.small);
  }
  // An array far beyond the limit is judged without walking all of it.
  EXPECT_FALSE(written_within(numbers(1'000'000), kLimit));
}

}  // namespace
}  // namespace tamsork::shell
