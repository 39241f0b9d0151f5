// The main of every unit test program: runs the cases, then, under root, the cases that must
// meet a permission once more as an unprivileged user.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tamsork_system/testing/unprivileged.hpp"

namespace tamsork::system::testing {
namespace {

std::mutex put_off_mutex;
std::vector<std::string> put_off_list;

const passwd* unprivileged_user() { return ::getpwnam("nobody"); }

// The environment of the child: the same, less what would narrow or redirect its run.
std::vector<std::string> child_environment(const std::string& home) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto name = text.substr(0, text.find('='));
    if (name == "GTEST_SHARD_INDEX" || name == "GTEST_TOTAL_SHARDS" || name == "GTEST_FILTER" ||
        name == "GTEST_OUTPUT" || name == "GTEST_SHARD_STATUS_FILE" || name == "TMPDIR" ||
        name == "HOME") {
      continue;
    }
    out.emplace_back(text);
  }
  out.push_back("TMPDIR=" + home);
  out.push_back("HOME=" + home);
  return out;
}

}  // namespace

bool put_off_for_unprivileged_run() {
  if (::geteuid() != 0) return false;
  if (unprivileged_user() == nullptr) {
    // Nothing to drop to: the skip is all that can be done, and its message says why.
    std::fprintf(stderr, "No unprivileged user `nobody` on this machine to run this case as.\n");
    return true;
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return true;
  std::lock_guard lock(put_off_mutex);
  put_off_list.push_back(std::string(info->test_suite_name()) + "." + info->name());
  return true;
}

const std::vector<std::string>& put_off_cases() { return put_off_list; }

int run_put_off_cases_unprivileged(const char* program) {
  if (put_off_list.empty()) return 0;
  const passwd* user = unprivileged_user();
  if (user == nullptr) return 0;
  const uid_t uid = user->pw_uid;
  const gid_t gid = user->pw_gid;

  // The program is opened before the drop: `nobody` may not be able to reach its folder.
  const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0) {
    std::fprintf(stderr, "Cannot open this test program again: %s\n", std::strerror(errno));
    return 1;
  }
  // A home and temporary folder that the user owns, removed again afterwards.
  std::string home = (std::filesystem::temp_directory_path() / "tamsork-unprivileged-XXXXXX");
  if (::mkdtemp(home.data()) == nullptr || ::chown(home.c_str(), uid, gid) != 0) {
    std::fprintf(stderr, "Cannot make a folder for the unprivileged run: %s\n",
                 std::strerror(errno));
    ::close(self);
    return 1;
  }

  std::string filter = "--gtest_filter=";
  for (std::size_t i = 0; i < put_off_list.size(); ++i) {
    if (i > 0) filter += ':';
    filter += put_off_list[i];
  }
  std::vector<std::string> environment = child_environment(home);
  std::vector<char*> child_argv = {const_cast<char*>(program), filter.data(), nullptr};
  std::vector<char*> child_envp;
  for (auto& entry : environment) child_envp.push_back(entry.data());
  child_envp.push_back(nullptr);

  std::printf("[----------] %zu case(s) put off under root run again as the user nobody\n",
              put_off_list.size());
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls from here to the exec.
    if (::chdir(home.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
        ::setuid(uid) != 0 || ::setuid(0) == 0) {
      static const char kFailed[] = "Cannot drop to the user nobody\n";
      (void)!::write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
      ::_exit(1);
    }
    ::fexecve(self, child_argv.data(), child_envp.data());
    static const char kFailed[] = "Cannot run this test program again as nobody\n";
    (void)!::write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
    ::_exit(1);
  }
  ::close(self);
  int status = 0;
  int result = 1;
  if (child < 0) {
    std::fprintf(stderr, "Cannot start the unprivileged run: %s\n", std::strerror(errno));
  } else if (::waitpid(child, &status, 0) == child) {
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (!WIFEXITED(status)) std::fprintf(stderr, "The unprivileged run ended by a signal\n");
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}

}  // namespace tamsork::system::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  if (tamsork::system::testing::run_put_off_cases_unprivileged(argv[0]) != 0) status = 1;
  return status;
}
