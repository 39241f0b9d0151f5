// The entry in-process: routing to the three operations, printing their outcome, exit statuses.

#include "entry.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "args/cli_command.hpp"

namespace tamsork::cli {
namespace {

struct Call {
  Route route;
  Cli cli;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& args, const Operations& operations) {
  std::ostringstream out;
  std::ostringstream err;
  int status = run_tool(args, operations, out, err);
  return {status, out.str(), err.str()};
}

// Records the call, waits on a timer of the runtime, then completes with `outcome` (or throws
// when `throw_instead` is set).
Task<CommandOutcome> record(std::vector<Call>* calls, Route route, CommandOutcome outcome,
                            bool throw_instead, const Cli& cli) {
  // The parsed command line is copied here, before the first suspension: it arrives by reference,
  // and the tests inspect it after the run has returned.
  calls->push_back({route, cli});
  // The wait makes the coroutine really suspend, so the outcome arrives only if the entry keeps
  // running the event loop until the operation completes.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  std::chrono::milliseconds(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
  // Thrown after the suspension, so the exception has to travel out of a resumed coroutine and not
  // just out of the initial call.
  if (throw_instead) throw std::runtime_error("operation broke");
  co_return outcome;
}

// The operations keep a reference to `calls`, so the vector must outlive the run. By default they
// succeed with empty text.
Operations recording(std::vector<Call>& calls, CommandOutcome outcome = std::string(),
                     bool throw_instead = false) {
  // The inner function outlives this call of `make`, so it holds its own copies of the route,
  // outcome and flag; only the vector is shared.
  auto make = [&calls, outcome, throw_instead](Route route) -> Operation {
    return [&calls, route, outcome, throw_instead](const Cli& cli) {
      return record(&calls, route, outcome, throw_instead, cli);
    };
  };
  // The members are filled by position, so the order here decides which route each operation
  // records.
  return {make(Route::read), make(Route::diagnose), make(Route::write)};
}

// The shortest command line for a subcommand: its name and its required arguments.
std::vector<std::string> minimal_args(const CommandDef& command) {
  std::vector<std::string> args{std::string(command.name)};
  for (const ArgDef& arg : command.args) {
    if (!arg.is_required) continue;
    // An option needs its name as a word before the value, a positional argument only the value. A
    // required option `title` without a list of accepted values gives `--title x`.
    if (arg.kind == ArgKind::option) args.push_back("--" + std::string(arg.long_name));
    // An argument with a fixed set of values gets the first of them, since a placeholder outside
    // the set would not be a valid value.
    args.push_back(arg.accepted.empty() ? "x" : std::string(arg.accepted.front()));
  }
  return args;
}

TEST(EntryTest, RoutesEachSubcommandToItsOperation) {
  const std::vector<std::string> reads = {
      "list-notebooks", "list-contexts", "connect",       "show",  "docs",   "notes",
      "tasks",          "general-notes", "general-tasks", "repos", "groups", "group"};
  const std::vector<std::string> writes = {"create-context",
                                           "update-context",
                                           "complete-context",
                                           "archive-context",
                                           "next-context",
                                           "add-note",
                                           "update-note",
                                           "upsert-note",
                                           "add-task",
                                           "update-task",
                                           "set-task-status",
                                           "link-doc",
                                           "link-folder",
                                           "create-group",
                                           "update-group",
                                           "delete-group",
                                           "add-to-group",
                                           "remove-from-group",
                                           "delete-note",
                                           "delete-task",
                                           "unlink-doc",
                                           "unlink-folder",
                                           "create-note-list",
                                           "create-task-list",
                                           "delete-note-list",
                                           "delete-task-list",
                                           "move-note",
                                           "move-task",
                                           "move-note-list",
                                           "move-task-list",
                                           "batch"};
  // A name in neither list is reported as a failure but still yields a route, so the loop goes on
  // to check the remaining subcommands.
  auto expected_route = [&](std::string_view name) {
    if (std::ranges::find(reads, name) != reads.end()) return Route::read;
    if (name == "diagnose") return Route::diagnose;
    EXPECT_NE(std::ranges::find(writes, name), writes.end()) << name << " is in no list";
    return Route::write;
  };

  const CommandDef top = build_cli_command();
  // 12 reads, diagnose and 31 writes make 44. The count catches a listed name that is no longer a
  // subcommand, which the loop below would not visit.
  ASSERT_EQ(top.subcommands.size(), reads.size() + 1 + writes.size());
  for (const CommandDef& command : top.subcommands) {
    std::vector<Call> calls;
    Outcome result = run(minimal_args(command), recording(calls, std::string("done\n")));
    // The three operations share one vector, so a size of one also shows that no second operation
    // ran. It must hold before `calls[0]` is read.
    ASSERT_EQ(calls.size(), 1u) << command.name;
    EXPECT_EQ(calls[0].route, expected_route(command.name)) << command.name;
    EXPECT_EQ(command_name(calls[0].cli.command), command.name);
    EXPECT_EQ(result.status, 0) << command.name;
    EXPECT_EQ(result.out, "done\n") << command.name;
  }
}

TEST(EntryTest, TheOperationSeesTheGlobalOptions) {
  std::vector<Call> calls;
  // Global options stand on both sides of the subcommand, and `--project` is expected to fill the
  // notebook field.
  run({"--db", "/tmp/w.db", "add-note", "--title", "T", "--project", "NB", "--color", "always"},
      recording(calls));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cli.global, (Global{.db = "/tmp/w.db", .notebook = "NB", .color = "always"}));
}

TEST(EntryTest, PrintsTheOutcomeAndSetsTheStatus) {
  struct Case {
    const char* what;
    CommandOutcome outcome;
    bool throw_instead;
    Outcome expected;
  };
  // Returned text is printed unchanged, with no line feed added, while errors gain the `tamsork: `
  // prefix and a line feed. Database errors give status 3; message errors and exceptions give 2.
  const Case cases[] = {
      {"text as returned",
       std::string("line one\nno line feed"),
       false,
       {0, "line one\nno line feed", ""}},
      {"empty text", std::string(), false, {0, "", ""}},
      {"message error",
       CliError{CliError::Kind::Message, "Context not found: X"},
       false,
       {2, "", "tamsork: Context not found: X\n"}},
      {"database error",
       CliError{CliError::Kind::Database, "database is locked"},
       false,
       {3, "", "tamsork: database error: database is locked\n"}},
      {"exception", std::string("never printed"), true, {2, "", "tamsork: operation broke\n"}},
  };
  for (const Case& c : cases) {
    std::vector<Call> calls;
    Outcome result = run({"tasks", "Ctx"}, recording(calls, c.outcome, c.throw_instead));
    EXPECT_EQ(result.status, c.expected.status) << c.what;
    EXPECT_EQ(result.out, c.expected.out) << c.what;
    EXPECT_EQ(result.err, c.expected.err) << c.what;
  }
}

// Each stream that is a terminal gets control characters escaped, the other the exact text; a
// write that completed says so, a read or a failed write does not.
TEST(EntryTest, ATerminalStreamGetsControlsEscapedAndAWriteReportsItWasDone) {
  // Holds two control characters, escape and bell. The `[2J` between them is ordinary text and
  // stays as it is in the escaped form.
  const std::string raw = "T\x1b[2J\x07";
  const std::string escaped = "T\\u001b[2J\\u0007";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    CommandOutcome outcome;
    // Standard output comes first, standard error second. All cases but one set the two
    // differently, so consulting the wrong flag would change the expected text.
    Terminals terminals;
    Outcome expected;
    bool write_done;
  };
  // The closing line feed stays a real line feed even on a terminal, although it is a control
  // character too.
  const Case cases[] = {
      {"read to a terminal",
       {"tasks", "Ctx"},
       raw + "\n",
       {true, false},
       {0, escaped + "\n", ""},
       false},
      {"read to a pipe", {"tasks", "Ctx"}, raw + "\n", {false, true}, {0, raw + "\n", ""}, false},
      {"write to a terminal",
       {"add-task", "Ctx", "--title", "x"},
       raw + "\n",
       {true, true},
       {0, escaped + "\n", ""},
       true},
      {"refused write, error to a terminal",
       {"add-task", "Ctx", "--title", "x"},
       CliError{CliError::Kind::Message, raw},
       {false, true},
       {2, "", "tamsork: " + escaped + "\n"},
       false},
      {"refused write, error to a pipe",
       {"add-task", "Ctx", "--title", "x"},
       CliError{CliError::Kind::Message, raw},
       {true, false},
       {2, "", "tamsork: " + raw + "\n"},
       false},
  };
  for (const Case& c : cases) {
    std::vector<Call> calls;
    std::ostringstream out;
    std::ostringstream err;
    const RunResult result = run_tool(c.args, recording(calls, c.outcome), out, err, c.terminals);
    EXPECT_EQ(result.status, c.expected.status) << c.what;
    EXPECT_EQ(result.write_done, c.write_done) << c.what;
    EXPECT_EQ(out.str(), c.expected.out) << c.what;
    EXPECT_EQ(err.str(), c.expected.err) << c.what;
  }
}

// `--version` and help succeed on standard output. An empty command line, a missing required
// argument, an unknown word or a global option without a subcommand gives status 2 on standard
// error.
TEST(EntryTest, NothingRunsForVersionHelpOrUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool to_out;  // what is printed goes to standard output (else standard error)
  };
  const Case cases[] = {
      {{"--version"}, 0, true}, {{"-h"}, 0, true},         {{"add-note", "--help"}, 0, true},
      {{}, 2, false},           {{"add-note"}, 2, false},  {{"--version", "repos"}, 2, false},
      {{"help"}, 2, false},     {{"--db", "x"}, 2, false},
  };
  for (const Case& c : cases) {
    std::vector<Call> calls;
    Outcome result = run(c.args, recording(calls));
    std::string line = c.args.empty() ? "(nothing)" : c.args[0];
    EXPECT_TRUE(calls.empty()) << line;
    EXPECT_EQ(result.status, c.status) << line;
    // Together with the next check, this requires exactly one of the two streams to hold text.
    EXPECT_EQ(result.out.empty(), !c.to_out) << line;
    EXPECT_EQ(result.err.empty(), c.to_out) << line;
  }
  // No operations are supplied, as the version is printed without calling one. The expected text
  // has to change with the tool's version.
  EXPECT_EQ(run({"--version"}, Operations{}).out, "tamsork 0.7.0\n");
}

TEST(EntryTest, EveryReadAndWriteOpensTheDatabase) {
  const CommandDef top = build_cli_command();
  // The first twelve subcommands are the reads (read_commands_test), the thirteenth diagnose;
  // every write looks for the database before anything else.
  for (std::size_t i = 13; i < top.subcommands.size(); ++i) {
    const CommandDef& command = top.subcommands[i];
    std::vector<std::string> args = {"--db", "/nowhere/tamsork.db"};
    // The placeholder values name nothing real, which does not matter because the missing database
    // is reported first.
    for (std::string& arg : minimal_args(command)) args.push_back(std::move(arg));
    Outcome result = run(args, tool_operations());
    // Status 2 without the `database error:` prefix means a missing file is reported as a message
    // error, not as a database failure with status 3.
    EXPECT_EQ(result.status, 2) << command.name;
    EXPECT_EQ(result.out, "") << command.name;
    EXPECT_EQ(result.err, "tamsork: Tamsork database not found: /nowhere/tamsork.db\n")
        << command.name;
  }
  // `project-tasks` is not among the names in the routing test, yet it must get as far as the
  // database lookup instead of ending as a usage error.
  EXPECT_EQ(run({"--db", "/nowhere/tamsork.db", "project-tasks"}, tool_operations()).err,
            "tamsork: Tamsork database not found: /nowhere/tamsork.db\n");
}

}  // namespace
}  // namespace tamsork::cli
