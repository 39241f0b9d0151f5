#include "platform/opener.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "test_support.hpp"

namespace tamsork::platform {
namespace {

using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;
using Clock = std::chrono::steady_clock;

TEST(SystemOpenerTest, ReportsHowTheProgramEnded) {
  SystemOpener opener(std::chrono::seconds(5));
  LaunchResult failed = opener.launch({"sh", {"-c", "echo out; echo err >&2; exit 3"}, {}});
  EXPECT_TRUE(failed.started());
  EXPECT_FALSE(failed.running);
  EXPECT_EQ(failed.exit_status, 3);
  EXPECT_EQ(failed.standard_output, "out\n");
  EXPECT_EQ(failed.standard_error, "err\n");
  EXPECT_FALSE(failed.succeeded());

  LaunchResult killed = opener.launch({"sh", {"-c", "kill -9 $$"}, {}});
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_FALSE(killed.succeeded());

  LaunchResult missing = opener.launch({"tamsork-no-such-program", {}, {}});
  EXPECT_EQ(missing.start_error, ENOENT);
  EXPECT_FALSE(missing.succeeded());

  // Arguments arrive as they are, with no shell in between.
  LaunchResult printed = opener.launch({"printf", {"%s|", "a b", "$HOME", "-x"}, {}});
  EXPECT_EQ(printed.standard_output, "a b|$HOME|-x|");
}

TEST(SystemOpenerTest, StartsInTheWorkingDirectory) {
  TempDir dir;
  SystemOpener opener(std::chrono::seconds(5));
  LaunchResult result = opener.launch({"pwd", {}, dir.path().string()});
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.standard_output, dir.path().string() + "\n");
}

TEST(SystemOpenerTest, DoesNotWaitForAProgramThatStaysOrForItsHelpers) {
  SystemOpener opener(std::chrono::milliseconds(200));
  auto start = Clock::now();
  LaunchResult staying = opener.launch({"sleep", {"10"}, {}});
  EXPECT_TRUE(staying.running);
  EXPECT_TRUE(staying.succeeded());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

  // A launcher that leaves a helper holding its output open is done when it exits itself.
  SystemOpener patient(std::chrono::seconds(5));
  start = Clock::now();
  LaunchResult handed_over = patient.launch({"sh", {"-c", "sleep 10 & echo started"}, {}});
  EXPECT_FALSE(handed_over.running);
  EXPECT_EQ(handed_over.exit_status, 0);
  EXPECT_EQ(handed_over.standard_output, "started\n");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(SystemOpenerTest, NoSessionBusIsAReasonNotAHang) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamsork-test-bus");
  ScopedEnv display("DISPLAY", std::nullopt);
  SystemOpener opener;
  auto start = Clock::now();
  auto reason = opener.show_items("file:///tmp");
  EXPECT_TRUE(reason.has_value());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST(OpenerPathsTest, UrisAndAbsolutePaths) {
  EXPECT_EQ(file_uri("/a b/100%/é"), "file:///a%20b/100%25/%C3%A9");
  EXPECT_EQ(absolute_path_text("/x/y"), "/x/y");
  EXPECT_EQ(absolute_path_text("-x"), (std::filesystem::current_path() / "-x").string());
}

}  // namespace
}  // namespace tamsork::platform
