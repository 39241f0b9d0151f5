#include "entry.hpp"

#include <signal.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <vector>

#include "args/cli_command.hpp"
#include "args/decode.hpp"
#include "args/help.hpp"
#include "args/parser.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/untouched_view.hpp"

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

const Operation& operation_for(const Operations& operations, Route route) {
  if (route == Route::read) return operations.read;
  if (route == Route::diagnose) return operations.diagnose;
  return operations.write;
}

}  // namespace

int run_tool(std::span<const std::string> arguments, const Operations& operations,
             std::ostream& out, std::ostream& err) {
  // The desktop application probes the installed tool this way: answer before any parsing.
  if (arguments.size() == 1 && arguments[0] == "--version") {
    out << "tamsork " << tamsork_db::kReleaseVersion << "\n";
    return 0;
  }

  // The parser names the program "tamsork" whatever file the executable was started from.
  std::vector<std::string> words{"tamsork"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const CommandDef top = build_cli_command();
  ParseResult parsed = parse_command_line(top, words);
  if (const auto* help = std::get_if<HelpRequest>(&parsed)) {
    (help->as_error ? err : out) << render_help(top, *help);
    return help->as_error ? kUsageStatus : 0;
  }
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    err << render_usage_error(top, *error);
    return kUsageStatus;
  }

  auto& matches = std::get<ArgMatches>(parsed);
  Global global = global_from_matches(matches);
  Decoded<CliCommand> decoded = cli_from_arg_matches(matches);
  if (const auto* error = std::get_if<UsageError>(&decoded)) {
    err << render_usage_error(build_cli_command(), *error);
    return kUsageStatus;
  }
  const Cli cli{std::move(global), std::move(std::get<CliCommand>(decoded))};

  CommandOutcome outcome;
  try {
    outcome = run_on_runtime(operation_for(operations, route_of(cli.command)), cli);
  } catch (const std::exception& failure) {
    err << "tamsork: " << failure.what() << "\n";
    return kUsageStatus;
  }
  if (const auto* error = std::get_if<CliError>(&outcome)) {
    err << error->printed();
    return error->exit_status();
  }
  out << std::get<std::string>(outcome);
  return 0;
}

int tamsork_cli_main(int argc, char** argv) {
  // A reader that closes the pipe early must not kill the run: the failed write is reported.
  std::signal(SIGPIPE, SIG_IGN);
  remove_look_copies_on_stop_signals();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = run_tool(arguments, tool_operations(), std::cout, std::cerr);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "tamsork: could not write to standard output\n";
    if (status == 0) status = kUsageStatus;
  }
  std::cerr.flush();
  return status;
}

}  // namespace tamsork::cli
