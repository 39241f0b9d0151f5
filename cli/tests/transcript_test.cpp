// The built tool, run as a user runs it, against transcripts in fixtures/*.tesh:
//
//   $ tamsork add-note 'Two words' --title T    the command line ('…' or "…" quote a word)
//   > a line of standard output                 (">" alone: an empty line)
//   2> a line of standard error
//   ? 2                                         the exit status; 0 when left out
//
// Cases are separated by empty lines; lines starting with "#" are comments.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "test_support.hpp"

namespace tamsork::cli {
namespace {

using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;

struct Transcript {
  int line = 0;
  std::string command;
  std::vector<std::string> args;  // after the program name
  std::string out;
  std::string err;
  int status = 0;
};

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

std::vector<Transcript> read_transcripts(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::vector<Transcript> cases;
  std::string line;
  int number = 0;
  auto rest = [&line](std::size_t prefix) {
    return line.size() > prefix ? line.substr(prefix + 1) : std::string();
  };
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line.starts_with("#")) continue;
    if (line.starts_with("$ ")) {
      Transcript next;
      next.line = number;
      next.command = line.substr(2);
      next.args = split_words(next.command);
      if (next.args.empty() || next.args[0] != "tamsork") {
        throw std::runtime_error(file.string() + ":" + std::to_string(number) +
                                 ": a command starts with tamsork");
      }
      next.args.erase(next.args.begin());
      cases.push_back(std::move(next));
      continue;
    }
    if (cases.empty()) {
      throw std::runtime_error(file.string() + ":" + std::to_string(number) + ": no command yet");
    }
    Transcript& current = cases.back();
    if (line == ">" || line.starts_with("> ")) {
      current.out += rest(1) + "\n";
    } else if (line == "2>" || line.starts_with("2> ")) {
      current.err += rest(2) + "\n";
    } else if (line.starts_with("? ")) {
      current.status = std::stoi(line.substr(2));
    } else {
      throw std::runtime_error(file.string() + ":" + std::to_string(number) + ": unknown line");
    }
  }
  return cases;
}

// Runs every case of a transcript file with a fresh, empty home folder.
void check_transcript(const std::string& name) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  const auto file = std::filesystem::path(TAMSORK_CLI_FIXTURES_DIR) / name;
  const std::vector<Transcript> cases = read_transcripts(file);
  ASSERT_FALSE(cases.empty()) << name;
  for (const Transcript& c : cases) {
    SCOPED_TRACE(name + ":" + std::to_string(c.line) + ": $ " + c.command);
    auto result = platform::run_process(TAMSORK_BIN, c.args);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.standard_output, c.out);
    EXPECT_EQ(result.standard_error, c.err);
    EXPECT_EQ(result.exit_status, c.status);
  }
  // The tool never creates the data folder on its own.
  EXPECT_FALSE(std::filesystem::exists(home / ".tamsork"));
}

TEST(TranscriptTest, VersionAndTopLevelHelp) { check_transcript("top_level.tesh"); }
TEST(TranscriptTest, SubcommandHelp) { check_transcript("subcommand_help.tesh"); }
TEST(TranscriptTest, UsageErrors) { check_transcript("usage_errors.tesh"); }
TEST(TranscriptTest, AcceptedCommandLines) { check_transcript("accepted.tesh"); }

TEST(TranscriptTest, NoArgumentsShowTheShortHelpAsAnError) {
  auto short_help = platform::run_process(TAMSORK_BIN, {"-h"});
  auto nothing = platform::run_process(TAMSORK_BIN, {});
  EXPECT_EQ(nothing.exit_status, 2);
  EXPECT_EQ(nothing.standard_output, "");
  EXPECT_EQ(nothing.standard_error, short_help.standard_output);
  EXPECT_NE(short_help.standard_output, "");
}

TEST(TranscriptTest, TheProgramIsCalledTamsorkWhateverItsFileName) {
  TempDir folder;
  const auto renamed = folder / "tamsork-command";
  std::filesystem::copy_file(TAMSORK_BIN, renamed);
  auto result = platform::run_process(renamed.string(), {"add-note"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.standard_error.find("Usage: tamsork add-note "), std::string::npos)
      << result.standard_error;
  EXPECT_EQ(result.standard_error.find("tamsork-command"), std::string::npos)
      << result.standard_error;
}

TEST(TranscriptTest, ArgumentsThatAreNotUtf8EndInAnOrderlyWay) {
  auto result = platform::run_process(TAMSORK_BIN, {"tasks", "--search", "caf\xe9"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_TRUE(
      result.standard_error.starts_with("tamsork: invalid UTF-8 in argument 'caf\xEF\xBF\xBD'\n"))
      << result.standard_error;
}

TEST(TranscriptTest, AFailedWriteToStandardOutputIsReported) {
  // Standard output closed: the version line cannot be written.
  auto result = platform::run_process("sh", {"-c", "exec \"$0\" --version >&-", TAMSORK_BIN});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.standard_error, "tamsork: could not write to standard output\n");
}

}  // namespace
}  // namespace tamsork::cli
