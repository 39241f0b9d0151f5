#pragma once

// What the command-line parser knows of a command: its arguments, its subcommands and the texts
// of its help. Definitions are plain data built by `build_cli_command` (cli_command.hpp); the
// parser (parser.hpp) and the help (help.hpp) only read them.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tamsork::cli {

enum class ArgKind {
  positional,  // takes the next free place among the words that are not options
  option,      // `--name <VALUE>` or `--name=<VALUE>`
  flag,        // `--name`, no value: given means on
};

// One argument of a command. Every text points at a literal, so a definition can be copied and
// kept freely.
struct ArgDef {
  std::string_view id;  // the key of its value in the parse result
  ArgKind kind = ArgKind::option;
  std::string_view long_name;   // without the dashes; empty for a positional
  std::string_view value_name;  // "PATH"; empty for a flag
  std::string_view help;        // empty: the help shows the argument without a description
  bool is_required = false;
  std::optional<std::string_view> default_value;
  std::span<const std::string_view> accepted;    // the only words allowed; empty: any text
  bool accepted_shown = true;                    // whether the help lists the accepted words
  std::vector<std::string_view> hidden_aliases;  // further long names, never shown in help
  bool is_hidden = false;                        // left out of every help
  bool is_global = false;  // accepted after any subcommand too; its value goes to the top level
  std::string_view conflicts_with;  // id of an argument that may not be given with this one

  ArgDef required() &&;
  ArgDef default_to(std::string_view value) &&;
  ArgDef values(std::span<const std::string_view> words) &&;
  // The accepted words stay enforced but are not listed in help.
  ArgDef values_not_shown() &&;
  ArgDef alias(std::string_view hidden_long_name) &&;
  ArgDef hidden() &&;
  ArgDef global() &&;
  ArgDef conflicts(std::string_view other_id) &&;

  // How messages name the argument: "--db <PATH>", "--full", "<NOTE>".
  std::string display() const;
  bool takes_value() const { return kind != ArgKind::flag; }
};

// A positional argument, optional unless made `required()`.
ArgDef positional(std::string_view id, std::string_view value_name, std::string_view help = {});
// An option with one value; `long_name` without the dashes.
ArgDef option(std::string_view id, std::string_view long_name, std::string_view value_name,
              std::string_view help = {});
ArgDef flag(std::string_view id, std::string_view long_name, std::string_view help = {});

struct CommandDef {
  std::string_view name;
  std::string_view about;       // the head of the short help (`-h`)
  std::string_view long_about;  // the head of the long help (`--help`); empty: `about`
  std::vector<std::string_view> hidden_aliases;
  std::vector<ArgDef> args;  // in definition order, which is also their order in help
  std::vector<CommandDef> subcommands;
  bool subcommand_required = false;
  bool help_when_empty = false;  // no words at all: show the short help as an error
  std::size_t help_width = 0;    // set on the top level; subcommands use the top level's

  // The argument with this long name (or hidden alias) among this command's own arguments.
  const ArgDef *find_long(std::string_view long_name) const;
  const ArgDef *find_id(std::string_view id) const;
  // The subcommand with this name or hidden alias.
  const CommandDef *find_subcommand(std::string_view name_or_alias) const;
  std::vector<const ArgDef *> positionals() const;
};

}  // namespace tamsork::cli
