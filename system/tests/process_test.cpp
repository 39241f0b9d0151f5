// Starting programs: output, status, time limits, working folder, session and signals.

#include "tamsork_system/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "tamsork_system/testing/hang_guard.hpp"

namespace tamsork::system {
namespace {

using ::testing::HasSubstr;

using tamsork::system::testing::kHangGuard;

ProcessOptions options_with(std::string folder, bool own_session,
                            std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  ProcessOptions options;
  options.working_folder = std::move(folder);
  options.own_session = own_session;
  options.time_limit = limit;
  return options;
}

ProcessResult shell(const std::string& script, ProcessOptions options = {}) {
  return run_process("sh", {"-c", script}, options);
}

TEST(ProcessTest, CapturesOutputAndStatus) {
  struct Case {
    const char* script;
    int status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"printf 'a b'", 0, "a b", ""},
      {"echo oops >&2; exit 3", 3, "", "oops\n"},
      {"head -c 200000 /dev/zero | tr '\\0' x", 0, nullptr, ""},  // more than a pipe holds
      {"kill -9 $$", -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto result = shell(c.script);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, c.status);
    if (c.out != nullptr) {
      EXPECT_EQ(result.standard_output, c.out);
    } else {
      EXPECT_EQ(result.standard_output, std::string(200000, 'x'));
    }
    EXPECT_EQ(result.standard_error, c.err);
    EXPECT_FALSE(result.timed_out);
  }
}

TEST(ProcessTest, AMissingProgramIsNotStarted) {
  auto result = run_process("tamsork-no-such-program", {"-x"});
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.start_error, ENOENT);
}

TEST(ProcessTest, ArgumentsReachTheProgramExactlyAsGiven) {
  auto result = run_process("printf", {"[%s]", "two words", "$HOME", "'; rm -rf x'"});
  EXPECT_EQ(result.standard_output, "[two words][$HOME]['; rm -rf x']");
}

TEST(ProcessTest, RunsInTheGivenWorkingFolder) {
  auto folder = std::filesystem::temp_directory_path();
  auto result = run_process("pwd", {}, options_with(folder.string(), false));
  EXPECT_EQ(result.standard_output, std::filesystem::canonical(folder).string() + "\n");
}

TEST(ProcessTest, EnvironmentChangesSetReplaceAndRemoveVariables) {
  ::setenv("TAMSORK_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("TAMSORK_PROCESS_TEST_DROP", "dropped", 1);
  ProcessOptions options;
  options.environment = {{"TAMSORK_PROCESS_TEST_NEW", "a=b"},
                         {"TAMSORK_PROCESS_TEST_DROP", std::nullopt},
                         {"TAMSORK_PROCESS_TEST_KEEP", "first"},
                         {"TAMSORK_PROCESS_TEST_KEEP", "second"}};
  auto result = shell("env | grep '^TAMSORK_PROCESS_TEST_' | sort", options);
  EXPECT_EQ(result.standard_output,
            "TAMSORK_PROCESS_TEST_KEEP=second\nTAMSORK_PROCESS_TEST_NEW=a=b\n");
  // The caller's own environment is left as it was.
  EXPECT_STREQ(::getenv("TAMSORK_PROCESS_TEST_DROP"), "dropped");
  ::unsetenv("TAMSORK_PROCESS_TEST_KEEP");
  ::unsetenv("TAMSORK_PROCESS_TEST_DROP");
}

TEST(ProcessTest, ATimeLimitEndsTheProgramAndWithOwnSessionItsHelpersToo) {
  // The helper keeps the pipes open; without the group kill the run would wait for it. The
  // limit is what the program needs to start and write, many times over: it never ends before.
  auto result =
      shell("sleep 30 & echo started; wait", options_with("", true, std::chrono::seconds(2)));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_status, -1);
  EXPECT_EQ(result.standard_output, "started\n");
}

// The line of /proc/self/status named `field`, as the child saw it.
std::string status_field(const ProcessOptions& options, const std::string& field) {
  auto result = run_process("grep", {"^" + field + ":", "/proc/self/status"}, options);
  return result.standard_output;
}

TEST(ProcessTest, TheChildStartsWithNoSignalBlockedOrIgnored) {
  // This thread blocks SIGUSR1 and the process ignores SIGPIPE, as the application does.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t previous;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &previous), 0);
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);

  std::string blocked = status_field({}, "SigBlk");
  std::string ignored = status_field({}, "SigIgn");

  ::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Bit n - 1 of each mask stands for signal n.
  auto has = [](const std::string& line, int signal) {
    auto mask = std::stoull(line.substr(line.find('\t') + 1), nullptr, 16);
    return (mask >> (signal - 1)) & 1;
  };
  ASSERT_FALSE(blocked.empty());
  ASSERT_FALSE(ignored.empty());
  EXPECT_FALSE(has(blocked, SIGUSR1)) << blocked;
  EXPECT_FALSE(has(ignored, SIGPIPE)) << ignored;
}

TEST(ProcessTest, OwnSessionPutsTheChildInANewSession) {
  // The shell reports its own session id and its own pid; they are equal only as a leader.
  auto result = shell("echo $$ $(ps -o sid= -p $$)", options_with("", true));
  std::istringstream words(result.standard_output);
  std::string pid, sid;
  words >> pid >> sid;
  EXPECT_EQ(pid, sid);
  auto plain = shell("echo $$ $(ps -o sid= -p $$)");
  std::istringstream plain_words(plain.standard_output);
  plain_words >> pid >> sid;
  EXPECT_NE(pid, sid);
}

TEST(ChildTest, StopAtExitReturnsWhileAHelperStillHoldsThePipes) {
  // The helper outlives the guard: a wait for the pipes would end at the guard, not exited.
  auto child = Child::spawn("sh", {"-c", "sleep 120 & echo gone"}, options_with("", true));
  ASSERT_TRUE(child.started());
  ProcessResult result;
  bool exited = child.wait_until(std::chrono::steady_clock::now() + kHangGuard, true, result);
  EXPECT_TRUE(exited);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_output, "gone\n");
  ::kill(-child.pid(), SIGKILL);  // the helper's group; the detach thread then reaps nothing
}

TEST(ChildTest, ADetachedChildIsReapedNotLeftAsAZombie) {
  pid_t pid = 0;
  {
    auto child = Child::spawn("sh", {"-c", "exit 0"});
    ASSERT_TRUE(child.started());
    pid = child.pid();
    child.detach();
  }
  // The background thread reaps it: its entry in /proc goes away. Looking there, unlike
  // waitpid, does not reap it on the thread's behalf.
  const auto entry = std::filesystem::path("/proc") / std::to_string(pid);
  for (const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
       std::chrono::steady_clock::now() < give_up;) {
    if (!std::filesystem::exists(entry)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the detached child was never reaped";
}

// Reads `fd` to its end.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      return text;
    }
  }
}

TEST(ChildTest, AnInputPipeCarriesWhatTheCallerWritesAndItsEnd) {
  ProcessOptions options;
  options.input_pipe = true;
  auto child = Child::spawn(
      "sh", {"-c", "while read -r line; do echo \"got $line\"; done; echo end"}, options);
  ASSERT_TRUE(child.started());
  UniqueFd input = child.take_input();
  ASSERT_TRUE(input);
  EXPECT_FALSE(child.take_input()) << "the end is handed over once";
  EXPECT_EQ(write_all(input.fd, "one\ntwo\n"), 0);
  input.reset();  // the program sees the end of its input
  ProcessResult result;
  ASSERT_TRUE(child.wait_until(std::chrono::steady_clock::now() + kHangGuard, false, result));
  EXPECT_EQ(result.standard_output, "got one\ngot two\nend\n");
  EXPECT_EQ(result.exit_status, 0);
}

TEST(ChildTest, WithoutAnInputPipeTheProgramReadsNothing) {
  auto child = Child::spawn("sh", {"-c", "cat; echo done"});
  ASSERT_TRUE(child.started());
  EXPECT_FALSE(child.take_input());
  ProcessResult result;
  ASSERT_TRUE(child.wait_until(std::chrono::steady_clock::now() + kHangGuard, false, result));
  EXPECT_EQ(result.standard_output, "done\n");
}

TEST(ChildTest, TakenOutputIsTheCallersToReadAndKillStillReaps) {
  auto child =
      Child::spawn("sh", {"-c", "echo err >&2; echo out; exec sleep 30"}, options_with("", true));
  ASSERT_TRUE(child.started());
  UniqueFd out = child.take_output();
  UniqueFd err = child.take_error();
  ASSERT_TRUE(out);
  ASSERT_TRUE(err);
  EXPECT_FALSE(child.take_output());
  char buffer[16];
  ssize_t n = ::read(out.fd, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "out\n");
  child.kill();
  // The group has gone, so both streams end.
  EXPECT_EQ(read_to_end(out.fd), "");
  EXPECT_EQ(read_to_end(err.fd), "err\n");
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(child.pid())));
}

TEST(WriteAllTest, AReaderThatHasGoneGivesEpipeNotTheSignal) {
  // The default action of SIGPIPE would end this test program.
  auto old_pipe = ::signal(SIGPIPE, SIG_DFL);
  ProcessOptions options;
  options.input_pipe = true;
  auto child = Child::spawn("sh", {"-c", "exit 0"}, options);
  ASSERT_TRUE(child.started());
  UniqueFd input = child.take_input();
  ProcessResult result;
  ASSERT_TRUE(child.wait_until(std::chrono::steady_clock::now() + kHangGuard, false, result));
  EXPECT_EQ(write_all(input.fd, "line\n"), EPIPE);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  ::signal(SIGPIPE, old_pipe);
}

TEST(WriteAllTest, AFullPipeWaitsOnlyUntilTheDeadline) {
  ProcessOptions options = options_with("", true);
  options.input_pipe = true;
  auto child = Child::spawn("sleep", {"30"}, options);  // never reads its input
  ASSERT_TRUE(child.started());
  UniqueFd input = child.take_input();
  const auto start = std::chrono::steady_clock::now();
  const std::string big(4 << 20, 'x');  // far more than a pipe holds
  // A write that went on past the deadline would end only with the program, in EPIPE.
  EXPECT_EQ(write_all(input.fd, big, start + std::chrono::milliseconds(200)), ETIMEDOUT);
  child.kill();
  EXPECT_EQ(write_all(input.fd, "more"), EPIPE);
}

}  // namespace
}  // namespace tamsork::system
