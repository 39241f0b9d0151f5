#pragma once

// The process entry of the tool `tamsork`: a lone `--version`, else parse, decode, run one
// operation on a fresh runtime, print what it produced and exit 0, 2 or 3.

#include <ostream>
#include <span>
#include <string>

#include "operations.hpp"

namespace tamsork::cli {

// One whole run on `arguments` (the process arguments after the program name): writes the
// version line, a help page or the result text to `out`, usage errors and the error line to
// `err`, and returns the exit status. Reads no environment variable and not the current folder.
int run_tool(std::span<const std::string> arguments, const Operations& operations,
             std::ostream& out, std::ostream& err);

// The process entry: `run_tool` on the process arguments with the tool's operations and the
// standard streams, which are flushed before it returns the status.
int tamsork_cli_main(int argc, char** argv);

}  // namespace tamsork::cli
