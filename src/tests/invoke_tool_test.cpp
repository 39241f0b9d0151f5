// Runs the test tool that calls the dispatcher from the command line, as later suites do.

#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_table.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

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
    auto result = platform::run_process(TAMSORK_INVOKE_BIN, c.args);
    EXPECT_EQ(result.exit_status, c.status) << c.args[0];
    EXPECT_EQ(result.standard_output, c.out) << c.args[0];
    EXPECT_EQ(result.standard_error, c.err) << c.args[0];
  }
  // The tool opened (and so created) the workspace database in the temporary home.
  EXPECT_TRUE(std::filesystem::exists(home / ".tamsork/tamsork.db"));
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

// Every command can be called through the tool: each one answers, none brings the process
// down for want of a window, a state or a service.
// Every command, once without arguments and once with sample ones, through the tool. Nearly
// five hundred runs of it: the table is cut into shards that ctest runs side by side, and the
// runs skip the sanitizer's leak check at exit (the commands' own tests check for leaks in
// process), which took most of their time.
constexpr int kInvokeShards = 6;

class InvokeToolShardTest : public ::testing::TestWithParam<int> {};

TEST_P(InvokeToolShardTest, EveryCommandAnswers) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  const std::filesystem::path sample = home / "sample";
  std::filesystem::create_directories(sample);
  platform::ProcessOptions options;
  options.environment.push_back({"ASAN_OPTIONS", std::string("detect_leaks=0")});
  const auto& table = commands::command_table();
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < table.size(); i += kInvokeShards) {
    const auto& row = table[i];
    const std::string name(row.name);
    for (const auto& args : {commands::Json::object(), sample_arguments(row, sample.string())}) {
      auto result = platform::run_process(TAMSORK_INVOKE_BIN, {name, args.dump()}, options);
      EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 1)
          << name << " " << args.dump() << ": status " << result.exit_status << "\n"
          << result.standard_error;
      // The tool has no opener on purpose; every other service and state is there.
      if (result.standard_error.find("Internal error") != std::string::npos) {
        EXPECT_EQ(result.standard_error,
                  "Internal error in command `" + name + "`: service opener is not available\n");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, InvokeToolShardTest, ::testing::Range(0, kInvokeShards));

}  // namespace
}  // namespace tamsork
