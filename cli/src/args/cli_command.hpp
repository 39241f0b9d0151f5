#pragma once

// The definition of the tool's command line: the top-level command `tamsork` with its global
// options and its 44 subcommands. Coding agents learn the tool from these texts, so each is
// part of the interface.

#include "args/definition.hpp"

namespace tamsork::cli {

// The complete top-level definition with every subcommand attached. The same on every call.
CommandDef build_cli_command();

// `top` with the 44 subcommands added in definition order: the 12 reads, `diagnose`, then the
// 31 writes.
CommandDef build_subcommands(CommandDef top);

}  // namespace tamsork::cli
