#pragma once

// The three operations a run hands its command to: the reads, the diagnostics and the writes
// (with batch). Each takes the decoded command line read-only and completes with its outcome.

#include <functional>

#include "args/command.hpp"
#include "outcome.hpp"

namespace tamsork::cli {

using Operation = std::function<Task<CommandOutcome>(const Cli&)>;

struct Operations {
  Operation read;      // the 12 reads (`run_read`, cli/src/read/)
  Operation diagnose;  // `diagnose` (`run_diagnose`, cli/src/diagnose)
  Operation write;     // the 31 writes including `batch` (`write::run`, cli/src/write/)
};

// The operations of the installed tool.
Operations tool_operations();

}  // namespace tamsork::cli
