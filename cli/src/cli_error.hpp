#pragma once

// The error of a tool run, as the reads, the writes and the diagnostics report it. The entry
// prints it on standard error and turns its kind into the exit status.

#include <string>
#include <utility>

namespace tamsork::cli {

struct CliError {
  enum class Kind {
    Message,   // a failure the operation words itself: "tamsork: <message>", status 2
    Database,  // a failure of the database layer: "tamsork: database error: <message>", status 3
  };
  Kind kind = Kind::Message;
  std::string message;

  // The line the entry prints, line feed included.
  std::string printed() const;
  int exit_status() const;

  bool operator==(const CliError&) const = default;
};

// Ends the run with a failure the operation words itself.
[[noreturn]] inline void fail(std::string message) {
  throw CliError{CliError::Kind::Message, std::move(message)};
}

}  // namespace tamsork::cli
