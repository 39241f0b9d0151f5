#pragma once

// The command-line parser: checks a command line against a command's definition and returns
// the values by argument id, a help request, or a usage error. It prints nothing itself.
//
// Rules, for every level: `--name value` and `--name=value` give an option its value, and the
// word after an option is always taken as its value, even when it starts with a dash; a flag
// takes no value; `-h` and `--help` ask for help at the level reached so far; after `--` every
// word is positional; each argument may be given once.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "args/definition.hpp"

namespace tamsork::cli {

struct SubcommandMatches;

// The untyped result of a successful parse: values and flags by argument id, and the chosen
// subcommand with its own result. After a parse every flag of the level has a value (off when
// not given) and every argument with a default has one.
class ArgMatches {
 public:
  ArgMatches();
  ~ArgMatches();
  ArgMatches(ArgMatches&&) noexcept;
  ArgMatches& operator=(ArgMatches&&) noexcept;

  void set_value(std::string_view id, std::string value);
  void set_flag(std::string_view id, bool on);
  void set_subcommand(std::string name, ArgMatches matches);

  // The value of `id`, moved out; nothing when it has none.
  std::optional<std::string> take_value(std::string_view id);
  std::optional<bool> take_flag(std::string_view id);
  // The chosen subcommand, moved out; null when there is none.
  std::unique_ptr<SubcommandMatches> take_subcommand();

 private:
  std::map<std::string, std::string, std::less<>> values_;
  std::map<std::string, bool, std::less<>> flags_;
  std::unique_ptr<SubcommandMatches> subcommand_;
};

struct SubcommandMatches {
  std::string name;  // always the subcommand's own name, never an alias
  ArgMatches matches;
};

// A refused command line (from the parser or from decoding). `subcommand` names the command
// whose usage goes with the message; empty for the top level.
struct UsageError {
  enum class Kind {
    unknown_argument,
    missing_value,
    invalid_value,
    unexpected_value,  // a value given to a flag
    repeated_argument,
    conflicting_arguments,
    missing_required_argument,
    missing_subcommand,
    invalid_subcommand,
    invalid_utf8,
  };
  Kind kind;
  std::string message;
  std::string subcommand;

  bool operator==(const UsageError&) const = default;
};

// `-h` (short) or `--help` (long) at the level of `subcommand` (empty: the top level).
// `as_error`: the top level's short help shown because nothing at all was given.
struct HelpRequest {
  std::string subcommand;
  bool long_help = false;
  bool as_error = false;
};

using ParseResult = std::variant<ArgMatches, HelpRequest, UsageError>;

// Parses `words` (the program name first, then the arguments) against `top`. Arguments must be
// UTF-8 text.
ParseResult parse_command_line(const CommandDef& top, std::span<const std::string> words);

}  // namespace tamsork::cli
