#pragma once

// Decoding of a successful parse into the typed command line. After a parse against
// `build_cli_command` the failures here do not happen; they show up only when a definition and
// a command's fields disagree, and are then usage errors of the top level, never a crash.

#include <variant>

#include "args/command.hpp"
#include "args/parser.hpp"

namespace tamsork::cli {

template <typename T>
using Decoded = std::variant<T, UsageError>;

// The global options by their ids, each absent when not given.
Global global_from_matches(ArgMatches& matches);

// The subcommand of the whole line's parse result as its `CliCommand`, its values moved out.
// Fails with kind missing_subcommand, missing_required_argument (naming the field's id) or
// invalid_subcommand.
Decoded<CliCommand> cli_from_arg_matches(ArgMatches& matches);

// The shared groups from a subcommand's parse result.
Decoded<ListArgs> list_args_from_matches(ArgMatches& matches);
Decoded<ScopeArg> scope_arg_from_matches(ArgMatches& matches);
Decoded<DestinationArgs> destination_args_from_matches(ArgMatches& matches);

}  // namespace tamsork::cli
