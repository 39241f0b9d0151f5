// Help layout rules that hold on every page; the exact pages are in the transcripts.

#include "args/help.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "args/cli_command.hpp"

namespace tamsork::cli {
namespace {

TEST(HelpTest, WrapText) {
  struct Case {
    std::string text;
    std::size_t width;
    std::size_t indent;
    std::string expected;
  };
  const Case cases[] = {
      {"short", 10, 0, "short"},
      {"one two three", 7, 0, "one two\nthree"},
      {"one two three", 9, 2, "one two\n  three"},
      {"a averyveryverylongword b", 6, 0, "a\naveryveryverylongword\nb"},
      {"fits exactly", 12, 0, "fits exactly"},
      {"héé héé", 7, 0, "héé héé"},  // columns, not bytes
      {"", 10, 0, ""},
      // A word of stray continuation bytes takes no columns and still keeps its space.
      {"\x9f lt", 10, 0, "\x9f lt"},
      {"\x9f\x9f a b", 3, 1, "\x9f\x9f a\n b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_text(c.text, c.width, c.indent), c.expected) << c.text;
  }
}

// A paragraph of the head that starts with a space is an example: its line breaks and spaces
// stay, while the paragraphs around it are wrapped.
TEST(HelpTest, AnIndentedParagraphOfTheHeadIsKeptAsWritten) {
  CommandDef top;
  top.name = "tool";
  top.help_width = 40;
  top.about = "Short";
  top.long_about =
      "One two three four five six seven eight nine ten\n\n"
      "  [\n    {\"a\": 1,  \"b\": 2}\n  ]\n\n"
      "End";
  EXPECT_EQ(render_help(top, HelpRequest{"", true, false}),
            "One two three four five six seven eight\nnine ten\n\n"
            "  [\n    {\"a\": 1,  \"b\": 2}\n  ]\n\n"
            "End\n\n"
            "Usage: tool\n\nOptions:\n  -h, --help  Print help\n");
}

// Every help page, short and long, of the top level and each subcommand.
std::vector<std::pair<std::string, std::string>> every_page() {
  const CommandDef top = build_cli_command();
  std::vector<std::string> levels{""};
  for (const CommandDef& command : top.subcommands) levels.emplace_back(command.name);
  std::vector<std::pair<std::string, std::string>> pages;
  for (const std::string& level : levels) {
    for (bool long_help : {false, true}) {
      pages.emplace_back(level + (long_help ? " --help" : " -h"),
                         render_help(top, HelpRequest{level, long_help, false}));
    }
  }
  return pages;
}

TEST(HelpTest, EveryPageFitsInOneHundredColumns) {
  for (const auto& [name, page] : every_page()) {
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_LE(line.size(), 100u) << name << ": " << line;
      EXPECT_FALSE(!line.empty() && line.back() == ' ') << name << ": trailing space in " << line;
    }
  }
}

// The old word "project", `--color` and the note type "memory" work but are never offered.
TEST(HelpTest, HiddenNamesNeverShow) {
  for (const auto& [name, page] : every_page()) {
    for (const char* hidden : {"project", "--color", "memory"}) {
      EXPECT_EQ(page.find(hidden), std::string::npos) << name << " shows " << hidden;
    }
  }
}

}  // namespace
}  // namespace tamsork::cli
