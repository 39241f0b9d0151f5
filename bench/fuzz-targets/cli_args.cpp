// The command line of `tamsork`: any words through the parser, the help and usage texts and
// the decoding into the typed command line, then the whole entry with operations that only
// answer. A parse that succeeds must decode, and every text shown must end its line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "args/cli_command.hpp"
#include "args/decode.hpp"
#include "args/help.hpp"
#include "args/parser.hpp"
#include "entry.hpp"

namespace {

using namespace tamsork::cli;

[[noreturn]] void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz cli_args: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

const CommandDef& top_command() {
  static const CommandDef top = build_cli_command();
  return top;
}

Task<CommandOutcome> answer(const Cli& cli) { co_return std::string(command_name(cli.command)); }

const Operations& answering_operations() {
  static const Operations operations{answer, answer, answer};
  return operations;
}

// The words of a command line: the input split at NUL bytes.
std::vector<std::string> split_words(std::string_view data) {
  std::vector<std::string> words;
  for (;;) {
    const std::size_t nul = data.find('\0');
    words.emplace_back(data.substr(0, nul));
    if (nul == std::string_view::npos) break;
    data.remove_prefix(nul + 1);
  }
  return words;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(" \n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Wrapping only moves line breaks: the words stay, in order, and continuation lines start
// with the indent.
void check_wrap(std::string_view text, std::size_t width, std::size_t indent) {
  if (text.find('\n') != std::string_view::npos) return;
  const std::string wrapped = wrap_text(text, width, indent);
  check(words_of(wrapped) == words_of(text), "wrapping changed the words", text);
  check(wrapped.empty() || wrapped.back() != '\n', "wrapped text ends in a line feed", text);
  const std::string continuation = "\n" + std::string(indent, ' ');
  for (std::size_t at = wrapped.find('\n'); at != std::string::npos;
       at = wrapped.find('\n', at + 1)) {
    check(wrapped.compare(at, continuation.size(), continuation) == 0,
          "continuation line without its indent", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const CommandDef& top = top_command();

  std::vector<std::string> words{"tamsork"};
  for (std::string& word : split_words(input)) words.push_back(std::move(word));
  if (size == 0) words.resize(1);

  ParseResult parsed = parse_command_line(top, words);
  if (const auto* help = std::get_if<HelpRequest>(&parsed)) {
    check(help->subcommand.empty() || top.find_subcommand(help->subcommand) != nullptr,
          "help for an unknown subcommand", help->subcommand);
    const std::string page = render_help(top, *help);
    check(!page.empty() && page.back() == '\n', "help page without a final line feed");
  } else if (const auto* error = std::get_if<UsageError>(&parsed)) {
    check(!error->message.empty(), "usage error without a message");
    const std::string text = render_usage_error(top, *error);
    check(!text.empty() && text.back() == '\n', "usage error without a final line feed",
          error->message);
  } else {
    auto& matches = std::get<ArgMatches>(parsed);
    (void)global_from_matches(matches);
    Decoded<CliCommand> decoded = cli_from_arg_matches(matches);
    if (const auto* refused = std::get_if<UsageError>(&decoded)) {
      fail("a parsed command line failed to decode", refused->message);
    }
  }

  // The whole entry: exit 0 with text on standard output, or 2 with a line on standard error.
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> arguments(words.begin() + 1, words.end());
  const int status = run_tool(arguments, answering_operations(), out, err);
  if (status == 0) {
    check(!out.str().empty() && err.str().empty(), "success without its text");
  } else {
    check(status == 2, "unexpected exit status", std::to_string(status));
    check(!err.str().empty() && err.str().back() == '\n', "failure without its line");
  }

  // The wrapping of help texts, on the input as a text with a width and indent from its head.
  if (size >= 2) {
    check_wrap(input.substr(2), data[0] % 100, data[1] % 40);
  }
  return 0;
}
