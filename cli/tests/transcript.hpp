#pragma once

// Transcripts of the tool as a user runs it (fixtures/*.tesh):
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
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tamsork_system/process.hpp"

namespace tamsork::cli::testing {

struct TranscriptCase {
  int line = 0;
  std::string command;
  std::vector<std::string> args;  // after the program name
  std::string out;
  std::string err;
  int status = 0;
};

// Splits a command line at blanks; quotes group words and are dropped.
inline std::vector<std::string> split_words(const std::string& line) {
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

// The cases of a transcript file; `substitute` rewrites every command line and expected line
// first (for placeholders of a test's own folders).
inline std::vector<TranscriptCase> read_transcript(
    const std::filesystem::path& file,
    const std::function<std::string(const std::string&)>& substitute = nullptr) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  auto fill = [&](const std::string& text) { return substitute ? substitute(text) : text; };
  std::vector<TranscriptCase> cases;
  std::string line;
  int number = 0;
  auto rest = [&line](std::size_t prefix) {
    return line.size() > prefix ? line.substr(prefix + 1) : std::string();
  };
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line.starts_with("#")) continue;
    const std::string where = file.string() + ":" + std::to_string(number);
    if (line.starts_with("$ ")) {
      TranscriptCase next;
      next.line = number;
      next.command = line.substr(2);
      next.args = split_words(fill(next.command));
      if (next.args.empty() || next.args[0] != "tamsork") {
        throw std::runtime_error(where + ": a command starts with tamsork");
      }
      next.args.erase(next.args.begin());
      cases.push_back(std::move(next));
    } else if (cases.empty()) {
      throw std::runtime_error(where + ": no command yet");
    } else if (line == ">" || line.starts_with("> ")) {
      cases.back().out += fill(rest(1)) + "\n";
    } else if (line == "2>" || line.starts_with("2> ")) {
      cases.back().err += fill(rest(2)) + "\n";
    } else if (line.starts_with("? ")) {
      cases.back().status = std::stoi(line.substr(2));
    } else {
      throw std::runtime_error(where + ": unknown line");
    }
  }
  return cases;
}

// Runs every case with the built tool (in `options`' working folder) and compares its output
// and status.
inline void expect_transcript(const std::string& name, const std::vector<TranscriptCase>& cases,
                              const system::ProcessOptions& options = {}) {
  ASSERT_FALSE(cases.empty()) << name;
  for (const TranscriptCase& c : cases) {
    SCOPED_TRACE(name + ":" + std::to_string(c.line) + ": $ " + c.command);
    auto result = system::run_process(TAMSORK_BIN, c.args, options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.standard_output, c.out);
    EXPECT_EQ(result.standard_error, c.err);
    EXPECT_EQ(result.exit_status, c.status);
  }
}

}  // namespace tamsork::cli::testing
