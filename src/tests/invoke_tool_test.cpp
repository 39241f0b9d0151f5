// Runs the test tool that calls the dispatcher from the command line, as later suites do, and
// every command through a dispatcher set up the same way in process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include "base/headless_window_host.hpp"
#include "command_harness.hpp"
#include "commands/command_table.hpp"
#include "commands/states_setup.hpp"
#include "process_groups.hpp"
#include "tamsork_system/process.hpp"
#include "tamsork_system/system_probe.hpp"
#include "tamsork_system/testing/hang_guard.hpp"
#include "test_support.hpp"
#include "updater/relaunch.hpp"

namespace tamsork {
namespace {

using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;

TEST(InvokeToolTest, RepliesAndStatuses) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  std::filesystem::create_directories(home / ".tamsork");
  std::ofstream(home / ".tamsork/flags.json") << R"({"beta": true})";

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"ping"}, 0, "\"pong\"\n", ""},
      {{"get_feature_flags"}, 0, "{\"beta\":true}\n", ""},
      {{"example_error", R"({"shouldFail": true})"}, 1, "", "This is an example error message\n"},
      {{"Ping"}, 1, "", "command Ping not found\n"},
      {{"ping", "{not json"}, 2, "", "tamsork-invoke: the arguments are not JSON\n"},
  };
  for (const auto& c : cases) {
    auto result = system::run_process(TAMSORK_INVOKE_BIN, c.args);
    EXPECT_EQ(result.exit_status, c.status) << c.args[0];
    EXPECT_EQ(result.standard_output, c.out) << c.args[0];
    EXPECT_EQ(result.standard_error, c.err) << c.args[0];
  }
  // The tool opened (and so created) the workspace database in the temporary home.
  EXPECT_TRUE(std::filesystem::exists(home / ".tamsork/tamsork.db"));
}

// Asked for help, the tool says how it is called and what it answers, and opens no workspace.
TEST(InvokeToolTest, HelpGivesTheUsage) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  const std::string usage =
      "usage: tamsork-invoke <command> [json arguments]\n"
      "\n"
      "Calls one command of the application through its dispatcher, without a window, against\n"
      "the workspace in ~/.tamsork of HOME. <command> is the command's name (e.g. ping); the\n"
      "arguments are one JSON object (e.g. '{\"projectPath\": \"/tmp/p\"}').\n"
      "\n"
      "Prints the command's answer as JSON on standard output and exits 0; a command that fails\n"
      "prints its error text on standard error and exits 1; a usage error exits 2.\n"
      "\n"
      "  -h, --help   show this help\n";
  for (const char* asked : {"--help", "-h"}) {
    const auto result = system::run_process(TAMSORK_INVOKE_BIN, {asked});
    EXPECT_EQ(result.exit_status, 0) << asked;
    EXPECT_EQ(result.standard_output, usage) << asked;
    EXPECT_EQ(result.standard_error, "") << asked;
  }
  EXPECT_FALSE(std::filesystem::exists(home / ".tamsork"));
  const auto bare = system::run_process(TAMSORK_INVOKE_BIN, {});
  EXPECT_EQ(bare.exit_status, 2);
  EXPECT_EQ(bare.standard_error, "usage: tamsork-invoke <command> [json arguments]\n");
}

// Stopped by SIGTERM or SIGINT while it waits for an agent, the tool ends that agent and the
// helper the agent started, as its normal end does, and then ends by the signal itself.
TEST(InvokeToolTest, AStopSignalEndsTheAgentsItStarted) {
  for (const int stop : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop == SIGTERM ? "SIGTERM" : "SIGINT");
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    ScopedEnv login_shell("SHELL", std::string("/bin/sh"));
    const auto helper_file = home / "helper.pid";
    // The agent starts its helper and never answers, so the call waits.
    std::ofstream(home / "agent.script") << "initialize helper " << helper_file.string() << "\n";
    const commands::Json config = {{"config",
                                    {{"id", "a"},
                                     {"displayName", "Fake"},
                                     {"command", TAMSORK_FAKE_AGENT_BIN},
                                     {"args", {(home / "agent.script").string()}},
                                     {"workingDirectory", ""}}}};
    system::ProcessOptions options;
    options.environment.push_back({"ASAN_OPTIONS", std::string("detect_leaks=0")});
    system::Child tool =
        system::Child::spawn(TAMSORK_INVOKE_BIN, {"agent_initialize", config.dump()}, options);
    ASSERT_TRUE(tool.started());

    const auto deadline = std::chrono::steady_clock::now() + system::testing::kHangGuard;
    std::string helper_text;
    while (helper_text.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::ifstream(helper_file) >> helper_text;
    }
    ASSERT_FALSE(helper_text.empty()) << "the agent started no helper";
    const std::optional<pid_t> agent_group = testing::process_group_of(std::stoi(helper_text));
    ASSERT_TRUE(agent_group);
    ASSERT_GE(testing::live_members_of(*agent_group).size(), 2u) << "the agent and its helper";

    ASSERT_EQ(::kill(tool.pid(), stop), 0);
    system::ProcessResult result;
    ASSERT_TRUE(tool.wait_until(std::chrono::steady_clock::now() + system::testing::kHangGuard,
                                true, result));
    EXPECT_EQ(result.signal, stop) << "status " << result.exit_status;
    const auto gone_by = std::chrono::steady_clock::now() + system::testing::kHangGuard;
    while (!testing::live_members_of(*agent_group).empty() &&
           std::chrono::steady_clock::now() < gone_by) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<pid_t> left = testing::live_members_of(*agent_group);
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the agent live on";
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
  }
}

// A named pipe as the workspace database, or as the file picked for an import, is told at once;
// the time limit turns a tool that waits on the pipe into a failure instead of a hung run.
TEST(InvokeToolTest, ANamedPipeIsToldAtOnce) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  const std::filesystem::path data = home / ".tamsork";
  std::filesystem::create_directories(data);
  ASSERT_EQ(::mkfifo((data / "tamsork.db").c_str(), 0600), 0);
  system::ProcessOptions options;
  options.time_limit = system::testing::kHangGuard;

  auto refused = system::run_process(TAMSORK_INVOKE_BIN, {"ping"}, options);
  EXPECT_FALSE(refused.timed_out);
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.standard_error,
            "tamsork-invoke: Connection Error: " + (data / "tamsork.db").string() +
                " is a named pipe, not a database file\n");

  std::filesystem::remove(data / "tamsork.db");
  const std::filesystem::path picked = home / "picked.db";
  ASSERT_EQ(::mkfifo(picked.c_str(), 0600), 0);
  const commands::Json args = {{"path", picked.string()}};
  auto inspected =
      system::run_process(TAMSORK_INVOKE_BIN, {"inspect_workspace_file", args.dump()}, options);
  EXPECT_FALSE(inspected.timed_out);
  EXPECT_EQ(inspected.exit_status, 1);
  EXPECT_EQ(inspected.standard_error, "Not a readable SQLite file: " + picked.string() +
                                          " is a named pipe, not a database file\n");
}

// Arguments of the declared types for every key, with `folder` (an existing, absolute path) for
// texts so that path checks pass and the bodies go on to their states and services. A folder
// of the test's own, never "/": file commands write, create and watch where they are told.
commands::Json sample_arguments(const commands::CommandRow& row, const std::string& folder) {
  using commands::ArgKind;
  commands::Json args = commands::Json::object();
  for (const auto& arg : row.args) {
    commands::Json value;
    switch (arg.type.kind) {
      case ArgKind::string:
        value = folder;
        break;
      case ArgKind::boolean:
        value = false;
        break;
      case ArgKind::i32:
      case ArgKind::u32:
      case ArgKind::usize:
      case ArgKind::i64:
        value = 0;
        break;
      case ArgKind::string_list:
      case ArgKind::string_pairs:
      case ArgKind::record_list:
        value = commands::Json::array();
        break;
      case ArgKind::move_scope:
        value = "project";
        break;
      case ArgKind::record:
        value = {{"windowId", "w"},    {"resourceId", "r"}, {"resourceType", "doc"},
                 {"title", "Preview"}, {"width", nullptr},  {"height", nullptr}};
        break;
    }
    args[std::string(arg.key)] = value;
  }
  return args;
}

// What every command must do when called with any well-typed arguments: answer, with a value
// or an error text. The tool and the dispatcher below have every service and state but an
// opener, on purpose, so the only internal error allowed is that one.
void expect_answer(const std::string& name, const commands::Json& args, bool ok,
                   const std::string& error) {
  if (ok || error.find("Internal error") == std::string::npos) return;
  EXPECT_EQ(error, "Internal error in command `" + name + "`: service opener is not available")
      << args.dump();
}

// A few commands through the tool itself, once without arguments and once with sample ones:
// the tool's own set-up of states and services, which the sweep below builds in process.
TEST(InvokeToolTest, SampleCommandsAnswerThroughTheTool) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  const std::filesystem::path sample = home / "sample";
  std::filesystem::create_directories(sample);
  // The leak check at each exit took most of these runs' time; the sweep checks in process.
  system::ProcessOptions options;
  options.environment.push_back({"ASAN_OPTIONS", std::string("detect_leaks=0")});
  const auto& table = commands::command_table();
  for (const std::string name : {"ping", "db_get_projects", "db_create_project", "list_directory",
                                 "get_system_info", "open_in_finder"}) {
    auto row = std::find_if(table.begin(), table.end(),
                            [&](const commands::CommandRow& r) { return r.name == name; });
    ASSERT_NE(row, table.end()) << name;
    for (const auto& args : {commands::Json::object(), sample_arguments(*row, sample.string())}) {
      auto result = system::run_process(TAMSORK_INVOKE_BIN, {name, args.dump()}, options);
      EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 1)
          << name << " " << args.dump() << ": status " << result.exit_status << "\n"
          << result.standard_error;
      std::string error = result.standard_error;
      if (!error.empty() && error.back() == '\n') error.pop_back();
      expect_answer(name, args, result.exit_status == 0, error);
    }
  }
}

// Every command, once without arguments and once with sample ones, through a dispatcher set up
// as the tool sets it up, in one process: each one answers, none brings the process down for
// want of a window, a state or a service. The table is cut into shards that run side by side.
constexpr int kSweepShards = 4;

class EveryCommandTest : public ::testing::TestWithParam<int> {};

TEST_P(EveryCommandTest, AnswersThroughTheDispatcher) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  const std::filesystem::path sample = home / "sample";
  std::filesystem::create_directories(sample);
  std::filesystem::create_directories(home / ".tamsork");
  auto states = std::make_shared<commands::SharedStates>();
  states->db = std::make_shared<commands::DbState>(
      tamsork_db::testing::migrated_database_at(home / ".tamsork/tamsork.db"));
  commands::register_states_besides_db(*states);
  Runtime runtime(2, 2);
  auto windows = std::make_shared<shell::HeadlessWindowHost>();
  commands::Services services{std::make_shared<system::LinuxSystemProbe>(), windows, windows};
  commands::Dispatcher dispatcher(commands::command_table(), states, runtime, services);
  // The relaunch and update commands ask for a relaunch, a flag of the whole process: the
  // cases after this one in the same program must not find it set.
  struct ClearRelaunch {
    ~ClearRelaunch() { core::clear_relaunch_request(); }
  } clear_relaunch;

  const auto& table = commands::command_table();
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < table.size(); i += kSweepShards) {
    const auto& row = table[i];
    const std::string name(row.name);
    for (const auto& args : {commands::Json::object(), sample_arguments(row, sample.string())}) {
      auto reply = std::make_shared<commands::testing::FutureReply>();
      dispatcher.dispatch({name, args, "main", reply});
      ASSERT_TRUE(reply->ready(std::chrono::seconds(120))) << name << " " << args.dump();
      const commands::CommandReply answer = reply->wait();
      expect_answer(name, args, answer.ok,
                    answer.value.is_string() ? answer.value.get<std::string>()
                                             : answer.value.dump());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryCommandTest, ::testing::Range(0, kSweepShards));

}  // namespace
}  // namespace tamsork
