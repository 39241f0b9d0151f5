#pragma once

// The one way this system starts other programs: by name through PATH with an exact argument
// vector (never a shell), standard input from /dev/null or a pipe, output captured through
// pipes.
// Every child starts with no signal blocked and every signal at its default action, whatever
// the starting thread blocks or the application ignores (SIGPIPE).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsork_system/unique_fd.hpp"

namespace tamsork::system {

struct ProcessOptions {
  // The child's working folder; empty for the caller's.
  std::string working_folder;
  // A session (and process group) of its own: signals sent to the application's terminal or
  // group do not reach it, and a time limit ends its whole group, helpers included.
  bool own_session = false;
  // Killed once this has passed.
  std::optional<std::chrono::milliseconds> time_limit;
  // Changes to the environment the child inherits, in order: a value sets the variable, no
  // value removes it. The program itself is still found through the caller's PATH.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // Standard input is a pipe whose writing end the caller takes with Child::take_input();
  // otherwise it is /dev/null.
  bool input_pipe = false;
};

struct ProcessResult {
  bool started = false;  // false when the program could not be started
  int start_error = 0;   // errno of the failed start
  int exit_status = -1;  // the exit status, or -1 when ended by a signal or killed
  int signal = 0;        // the signal that ended it, else 0
  bool timed_out = false;
  std::string standard_output;
  std::string standard_error;
};

// A started program and the read ends of its output. A child that is dropped while it still
// runs is detached, never left as a zombie.
class Child {
 public:
  static Child spawn(const std::string& program, const std::vector<std::string>& arguments,
                     const ProcessOptions& options = {});

  Child(Child&&) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool started() const { return pid_ > 0; }
  int start_error() const { return start_error_; }
  pid_t pid() const { return pid_; }

  // Reads output into `result` until both streams have ended and the program has exited, or
  // until `deadline`. With `stop_at_exit`, returns as soon as the program has exited, even
  // when a helper it left behind still holds the pipes. True when the program has exited;
  // its status is then in `result`.
  bool wait_until(std::chrono::steady_clock::time_point deadline, bool stop_at_exit,
                  ProcessResult& result);
  // Ends the program (its whole group when it has a session of its own) and reaps it.
  void kill();
  // Leaves the program running: a background thread discards its output until every writer
  // has gone and reaps it, so that neither it nor a helper ever meets a closed pipe.
  void detach();

  // Hand the pipes over to the caller, who then reads or writes them itself; each gives an
  // empty descriptor when there is no such pipe or it was taken already. The writing end of
  // standard input (with ProcessOptions::input_pipe) is non-blocking: write it with
  // write_all. The reading ends of the output block.
  UniqueFd take_input();
  UniqueFd take_output();
  UniqueFd take_error();

 private:
  Child() = default;
  pid_t pid_ = -1;
  int start_error_ = 0;
  bool own_session_ = false;
  bool reaped_ = false;
  UniqueFd in_;
  UniqueFd out_;
  UniqueFd err_;
};

// Writes all of `data` to `fd`, continuing after partial writes and, on a non-blocking
// descriptor, waiting while a pipe is full, until `deadline`. A reader that has gone gives
// EPIPE, never the SIGPIPE signal. Gives 0, or the errno of the failure (ETIMEDOUT once the
// deadline has passed).
int write_all(
    int fd, std::string_view data,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// Runs the program to its end (or its time limit) and returns what it printed. Never throws
// for a program that is missing or fails.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const ProcessOptions& options = {});

// The program's standard output, decoded as UTF-8 (invalid bytes replaced) and trimmed of
// white space; nothing when it cannot be started, exits with a status other than 0, or
// prints only white space.
std::optional<std::string> run_command_stdout(const std::string& program,
                                              const std::vector<std::string>& arguments);

}  // namespace tamsork::system
