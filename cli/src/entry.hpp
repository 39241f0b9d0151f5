#pragma once

// The process entry of the tool `tamsork`: a lone `--version`, else parse, decode, run one
// operation on a fresh runtime, print what it produced and exit 0, 2 or 3. A write that was
// done exits 0 even when its output cannot be written: it is not to be repeated.

#include <ostream>
#include <span>
#include <string>

#include "operations.hpp"

namespace tamsork::cli {

// Which of the two streams is a terminal: what is written to one has its control characters
// shown escaped.
struct Terminals {
  bool out = false;
  bool err = false;
};

// What a run ended with: its exit status, and whether it was a write that was done (so a
// failure to print its result must not make it look undone).
struct RunResult {
  int status = 0;
  bool write_done = false;
};

// One whole run on `arguments` (the process arguments after the program name): writes the
// version line, a help page or the result text to `out`, usage errors and the error line to
// `err`. Reads no environment variable and not the current folder.
RunResult run_tool(std::span<const std::string> arguments, const Operations& operations,
                   std::ostream& out, std::ostream& err, Terminals terminals);
// The same, written for no terminal; returns the exit status.
int run_tool(std::span<const std::string> arguments, const Operations& operations,
             std::ostream& out, std::ostream& err);

// The process entry: `run_tool` on the process arguments with the tool's operations and the
// standard streams, which are flushed before it returns the status. Standard output that cannot
// be written is reported on standard error: a read then exits 2, a write that was done 0.
int tamsork_cli_main(int argc, char** argv);

}  // namespace tamsork::cli
