// Runs the test tool that calls the dispatcher from the command line, as later suites do.

#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
}  // namespace tamsork
