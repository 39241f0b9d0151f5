#include "platform/opener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tamsork_system/testing/hang_guard.hpp"
#include "test_support.hpp"

namespace tamsork::platform {
namespace {

using system::testing::kHangGuard;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;

TEST(SystemOpenerTest, ReportsHowTheProgramEnded) {
  SystemOpener opener(kHangGuard);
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
  SystemOpener opener(kHangGuard);
  LaunchResult result = opener.launch({"pwd", {}, dir.path().string()});
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.standard_output, dir.path().string() + "\n");
}

// A named pipe a program reads a line from: it stays until the gate opens, when the test opens
// it or at the hang guard, so that a launch that waited for it returns and fails its checks
// instead of hanging the run.
class Gate {
 public:
  explicit Gate(std::filesystem::path path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    guard_ = std::thread([this] { let_go_at(std::chrono::steady_clock::now() + kHangGuard); });
  }
  ~Gate() {
    open();
    guard_.join();
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  std::string path() const { return path_.string(); }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      opened_ = true;
    }
    changed_.notify_all();
  }

 private:
  // Waits until then or until opened, then until the program has the pipe open, and lets it go.
  void let_go_at(std::chrono::steady_clock::time_point when) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_until(lock, when, [&] { return opened_; });
    }
    const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
    int fd = -1;
    while ((fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0) {
      ADD_FAILURE() << "the program never opened " << path_;
      return;
    }
    EXPECT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
  }

  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool opened_ = false;
  std::thread guard_;
};

TEST(SystemOpenerTest, DoesNotWaitForAProgramThatStaysOrForItsHelpers) {
  TempDir dir;
  // The program can end only after the launch returned: it was not waited for.
  Gate staying_gate(dir / "staying");
  SystemOpener opener(std::chrono::milliseconds(200));
  LaunchResult staying = opener.launch({"sh", {"-c", "read x < \"$0\"", staying_gate.path()}, {}});
  EXPECT_TRUE(staying.running);
  EXPECT_TRUE(staying.succeeded());
  staying_gate.open();

  // A launcher that leaves a helper holding its output open is done when it exits itself: the
  // helper still holds the output when the launch returns, and ends only after.
  Gate helper_gate(dir / "helper");
  SystemOpener patient(kHangGuard);
  LaunchResult handed_over =
      patient.launch({"sh", {"-c", "(read x < \"$0\") & echo started", helper_gate.path()}, {}});
  EXPECT_FALSE(handed_over.running);
  EXPECT_EQ(handed_over.exit_status, 0);
  EXPECT_EQ(handed_over.standard_output, "started\n");
  helper_gate.open();
}

// Without a session bus the reason comes back; that the call returns at all is the point.
TEST(SystemOpenerTest, NoSessionBusIsAReasonNotAHang) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamsork-test-bus");
  ScopedEnv display("DISPLAY", std::nullopt);
  SystemOpener opener;
  auto reason = opener.show_items("file:///tmp");
  EXPECT_TRUE(reason.has_value());
}

TEST(OpenerPathsTest, UrisAndAbsolutePaths) {
  EXPECT_EQ(file_uri("/a b/100%/é"), "file:///a%20b/100%25/%C3%A9");
  EXPECT_EQ(absolute_path_text("/x/y"), "/x/y");
  EXPECT_EQ(absolute_path_text("-x"), (std::filesystem::current_path() / "-x").string());
}

}  // namespace
}  // namespace tamsork::platform
