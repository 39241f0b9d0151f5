#pragma once

// Running external programs: started by name through PATH with exact arguments (no shell),
// with their output captured.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tamsork::platform {

struct ProcessResult {
  bool started = false;  // false when the program could not be started
  int exit_status = -1;  // the exit status, or -1 when ended by a signal or killed
  bool timed_out = false;
  std::string standard_output;
  std::string standard_error;
};

// Runs `program` with `arguments`, waits for it (at most `time_limit` when given, then kills
// it) and returns what it printed. Never throws for a program that is missing or fails.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// The program's standard output, decoded as UTF-8 (invalid bytes replaced) and trimmed of
// white space; nothing when it cannot be started, exits with a status other than 0, or
// prints only white space.
std::optional<std::string> run_command_stdout(const std::string& program,
                                              const std::vector<std::string>& arguments);

}  // namespace tamsork::platform
