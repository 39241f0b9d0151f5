#pragma once

// The texts the parser shows: help pages and usage errors, laid out within the top level's
// help width. Hidden arguments, hidden aliases and hidden lists of accepted words never appear.

#include <cstddef>
#include <string>
#include <string_view>

#include "args/definition.hpp"
#include "args/parser.hpp"

namespace tamsork::cli {

// The help page asked for: the top level's or a subcommand's, short or long. Ends with a line
// feed.
std::string render_help(const CommandDef& top, const HelpRequest& request);

// A usage error with the usage of the command it concerns and a pointer to its help; a missing
// subcommand also lists the subcommands. Ends with a line feed.
std::string render_usage_error(const CommandDef& top, const UsageError& error);

// `text` broken at spaces into lines of at most `width` columns (a longer word stands alone),
// every line but the first led by `indent` spaces. No line feed at the end.
std::string wrap_text(std::string_view text, std::size_t width, std::size_t indent = 0);

}  // namespace tamsork::cli
