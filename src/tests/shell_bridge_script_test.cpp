#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shell/bridge_script.hpp"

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

}  // namespace
}  // namespace tamsork::shell
