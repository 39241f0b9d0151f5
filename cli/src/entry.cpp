#include "entry.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "args/cli_command.hpp"
#include "args/decode.hpp"
#include "args/help.hpp"
#include "args/parser.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/untouched_view.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/process.hpp"
#include "terminal_text.hpp"

namespace tamsork::cli {
namespace {

constexpr int kUsageStatus = 2;

// Runs `operation` to completion on a single-threaded runtime driven by this thread.
CommandOutcome run_on_runtime(const Operation& operation, const Cli& cli) {
  boost::asio::io_context runtime(1);
  std::optional<CommandOutcome> outcome;
  std::exception_ptr failure;
  boost::asio::co_spawn(runtime, operation(cli),
                        [&](std::exception_ptr thrown, CommandOutcome result) {
                          failure = thrown;
                          if (!thrown) outcome = std::move(result);
                        });
  runtime.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*outcome);
}

// SIGINT and SIGTERM end the tool as before, by that signal, but not before a private copy
// that a look at a database made is removed: the tool runs on this one thread, so nothing else
// is making one meanwhile.
void end_on_stop_signal(int number) {
  tamsork_db::stop_looks();
  tamsork_db::remove_look_copies();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  ::raise(number);
}

// Leaves a signal that the tool was started with ignored (a background job's SIGINT) ignored.
void remove_look_copies_on_stop_signals() {
  for (const int number : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = end_on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
  }
}

// A standard descriptor the tool was started without (`>&-`) is held open on /dev/null for
// reading, so that no file the run opens takes its number and receives the result text, and
// a write to it still fails and is reported.
void hold_closed_standard_descriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

const Operation& operation_for(const Operations& operations, Route route) {
  if (route == Route::read) return operations.read;
  if (route == Route::diagnose) return operations.diagnose;
  return operations.write;
}

}  // namespace

RunResult run_tool(std::span<const std::string> arguments, const Operations& operations,
                   std::ostream& out, std::ostream& err, Terminals terminals) {
  // Stored text reaches both streams: a title in a result line, a name in a miss's list.
  auto print = [](std::ostream& stream, bool terminal, std::string_view text) {
    if (terminal) {
      stream << escape_for_terminal(text);
    } else {
      stream << text;
    }
  };
  auto print_out = [&](std::string_view text) { print(out, terminals.out, text); };
  auto print_err = [&](std::string_view text) { print(err, terminals.err, text); };

  // The desktop application probes the installed tool this way: answer before any parsing.
  if (arguments.size() == 1 && arguments[0] == "--version") {
    out << "tamsork " << tamsork_db::kReleaseVersion << "\n";
    return {};
  }

  // The parser names the program "tamsork" whatever file the executable was started from.
  std::vector<std::string> words{"tamsork"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const CommandDef top = build_cli_command();
  ParseResult parsed = parse_command_line(top, words);
  if (const auto* help = std::get_if<HelpRequest>(&parsed)) {
    if (help->as_error) {
      print_err(render_help(top, *help));
      return {kUsageStatus};
    }
    print_out(render_help(top, *help));
    return {};
  }
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    print_err(render_usage_error(top, *error));
    return {kUsageStatus};
  }

  auto& matches = std::get<ArgMatches>(parsed);
  Global global = global_from_matches(matches);
  Decoded<CliCommand> decoded = cli_from_arg_matches(matches);
  if (const auto* error = std::get_if<UsageError>(&decoded)) {
    print_err(render_usage_error(build_cli_command(), *error));
    return {kUsageStatus};
  }
  const Cli cli{std::move(global), std::move(std::get<CliCommand>(decoded))};

  const Route route = route_of(cli.command);
  CommandOutcome outcome;
  try {
    outcome = run_on_runtime(operation_for(operations, route), cli);
  } catch (const std::exception& failure) {
    print_err("tamsork: " + std::string(failure.what()) + "\n");
    return {kUsageStatus};
  }
  if (const auto* error = std::get_if<CliError>(&outcome)) {
    print_err(error->printed());
    return {error->exit_status()};
  }
  print_out(std::get<std::string>(outcome));
  return {0, route == Route::write};
}

int run_tool(std::span<const std::string> arguments, const Operations& operations,
             std::ostream& out, std::ostream& err) {
  return run_tool(arguments, operations, out, err, Terminals{}).status;
}

int tamsork_cli_main(int argc, char** argv) {
  // A reader that closes the pipe early must not kill the run: the failed write is reported.
  std::signal(SIGPIPE, SIG_IGN);
  hold_closed_standard_descriptors();
  remove_look_copies_on_stop_signals();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Terminals terminals{::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};
  // The whole text is written at the end, so that a failure to write it is seen here, with its
  // cause, whatever part of it failed.
  std::ostringstream out;
  RunResult run = run_tool(arguments, tool_operations(), out, std::cerr, terminals);
  if (const int error = system::write_all(STDOUT_FILENO, out.str()); error != 0) {
    const std::string cause = system::os_error_cause(error);
    if (run.write_done) {
      // The write is in the database: a status that says it failed would have it repeated.
      std::cerr << "tamsork: could not write to standard output: " << cause
                << "; the write was done all the same\n";
    } else {
      std::cerr << "tamsork: could not write to standard output\n";
      if (run.status == 0) run.status = kUsageStatus;
    }
  }
  std::cerr.flush();
  return run.status;
}

}  // namespace tamsork::cli
