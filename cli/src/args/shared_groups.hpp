#pragma once

// The option sets that several subcommands share, defined once: where a new or changed item
// goes (`ListArgs`), whether a command acts on a context or on the notebook's general notes and
// tasks (`ScopeArg`), and where a move sends its item (`DestinationArgs`). A subcommand adds its
// own arguments first, then these groups in that order.

#include "args/definition.hpp"

namespace tamsork::cli {

// `--list <LIST>` and the flag `--create-list`.
CommandDef augment_list_args(CommandDef command);

// `--scope <SCOPE>`, default "context", over the scope words (not listed in help).
CommandDef augment_scope_arg(CommandDef command);

// `--to-context <NAME>` and `--to-scope <SCOPE>`, which exclude each other.
CommandDef augment_destination_args(CommandDef command);

// `argument` restricted to the note types, not listed in help (its help text names them).
ArgDef note_type_possible_values(ArgDef argument);

}  // namespace tamsork::cli
