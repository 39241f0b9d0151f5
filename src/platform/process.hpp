#pragma once

// Running external programs, through the system layer's one spawner.

#include <optional>
#include <string>
#include <vector>

#include "tamsork_system/process.hpp"

namespace tamsork::platform {

using system::ProcessOptions;
using system::ProcessResult;
using system::run_process;

// The program's standard output, decoded as UTF-8 (invalid bytes replaced) and trimmed of
// white space; nothing when it cannot be started, exits with a status other than 0, or
// prints only white space.
std::optional<std::string> run_command_stdout(const std::string& program,
                                              const std::vector<std::string>& arguments);

}  // namespace tamsork::platform
