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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_system/testing/unprivileged.hpp"

namespace tamsork::system::testing {
namespace {

std::mutex put_off_mutex;
std::vector<std::string> put_off_list;

// How the unprivileged run learns where the copies of the programs are: pairs of lines, the
// built path, then the copy's.
constexpr const char* kCopiesVariable = "TAMSORK_TEST_PROGRAM_COPIES";

// The programs named through reachable_program, in the order named. Reached through a function:
// they are named while constants at namespace scope are made, in no set order.
std::vector<std::string>& named_programs() {
  static std::vector<std::string> programs;
  return programs;
}

const passwd* unprivileged_user() { return ::getpwnam("nobody"); }

// Copies each named program into `folder` (made readable and runnable by all) and answers the
// text of kCopiesVariable for them; nothing when a copy fails, with a line on stderr.
std::optional<std::string> copy_named_programs(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::string pairs;
  std::error_code ec;
  const auto& programs = named_programs();
  for (std::size_t i = 0; i < programs.size() && !ec; ++i) {
    // Numbered: two programs may share a file name.
    const fs::path copy =
        folder / (std::to_string(i) + "-" + fs::path(programs[i]).filename().string());
    fs::copy_file(programs[i], copy, ec);
    pairs += programs[i] + "\n" + copy.string() + "\n";
  }
  if (!ec) {
    fs::permissions(folder,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
  }
  if (ec) {
    std::fprintf(stderr, "Cannot copy the programs of the cases for the unprivileged run: %s\n",
                 ec.message().c_str());
    return std::nullopt;
  }
  return pairs;
}

// The environment of the child: the same, less what would narrow or redirect its run.
std::vector<std::string> child_environment(const std::string& home) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto name = text.substr(0, text.find('='));
    if (name == "GTEST_SHARD_INDEX" || name == "GTEST_TOTAL_SHARDS" || name == "GTEST_FILTER" ||
        name == "GTEST_OUTPUT" || name == "GTEST_SHARD_STATUS_FILE" || name == "TMPDIR" ||
        name == "HOME" || name == kCopiesVariable) {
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

const char* reachable_program(const char* built) {
  named_programs().emplace_back(built);
  const char* pairs = std::getenv(kCopiesVariable);
  if (pairs == nullptr) return built;
  // Kept for the life of the program: the answer is held in constants.
  static std::vector<std::unique_ptr<std::string>> copies;
  std::string_view rest(pairs);
  while (!rest.empty()) {
    const auto first_end = rest.find('\n');
    const auto second_end = rest.find('\n', first_end + 1);
    if (first_end == std::string_view::npos || second_end == std::string_view::npos) break;
    if (rest.substr(0, first_end) == built) {
      copies.push_back(
          std::make_unique<std::string>(rest.substr(first_end + 1, second_end - first_end - 1)));
      return copies.back()->c_str();
    }
    rest.remove_prefix(second_end + 1);
  }
  return built;
}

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
  // A home and temporary folder that the user owns, and beside it the copies of the programs
  // that the cases start, which may lie out of the user's reach as well; both removed again
  // afterwards.
  const auto temporary = std::filesystem::temp_directory_path();
  std::string home = temporary / "tamsork-unprivileged-XXXXXX";
  std::string programs = temporary / "tamsork-unprivileged-programs-XXXXXX";
  const bool made_home = ::mkdtemp(home.data()) != nullptr;
  const bool made_programs = made_home && ::mkdtemp(programs.data()) != nullptr;
  const auto remove_folders = [&] {
    std::error_code ec;
    if (made_home) std::filesystem::remove_all(home, ec);
    if (made_programs) std::filesystem::remove_all(programs, ec);
  };
  if (!made_programs || ::chown(home.c_str(), uid, gid) != 0) {
    std::fprintf(stderr, "Cannot make a folder for the unprivileged run: %s\n",
                 std::strerror(errno));
    remove_folders();
    ::close(self);
    return 1;
  }
  const auto copies = copy_named_programs(programs);
  if (!copies) {
    remove_folders();
    ::close(self);
    return 1;
  }

  std::string filter = "--gtest_filter=";
  for (std::size_t i = 0; i < put_off_list.size(); ++i) {
    if (i > 0) filter += ':';
    filter += put_off_list[i];
  }
  std::vector<std::string> environment = child_environment(home);
  if (!copies->empty()) environment.push_back(std::string(kCopiesVariable) + "=" + *copies);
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
  remove_folders();
  return result;
}

}  // namespace tamsork::system::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  if (tamsork::system::testing::run_put_off_cases_unprivileged(argv[0]) != 0) status = 1;
  return status;
}
