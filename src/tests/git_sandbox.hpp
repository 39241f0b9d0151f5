#pragma once

// Real git repositories for tests, never the network: a private HOME whose global git
// configuration names the author and the first branch, with the system configuration turned
// off, so what a developer's own settings say cannot change a result.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tamsork_system/process.hpp"
#include "tamsork_system/testing/scoped_env.hpp"
#include "test_support.hpp"

namespace tamsork::testing {

class GitSandbox {
 public:
  GitSandbox() {
    std::filesystem::create_directories(home());
    git_in(home(), {"config", "--global", "user.name", "Test Author"});
    git_in(home(), {"config", "--global", "user.email", "author@example.com"});
    git_in(home(), {"config", "--global", "init.defaultBranch", "main"});
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_.path() / "home"; }

  // Runs git in `folder`; a failure fails the test and shows what git printed.
  std::string git_in(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> full = {"-C", folder.string()};
    full.insert(full.end(), args.begin(), args.end());
    auto result = system::run_process("git", full);
    EXPECT_EQ(result.exit_status, 0) << "git " << args.front() << ": " << result.standard_error;
    return result.standard_output;
  }

  // A new repository at `folder` (made when missing), without commits.
  std::filesystem::path init(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    git_in(folder, {"init", "-q"});
    return folder;
  }

  // A bare repository at `folder`, for pushes and pulls.
  std::filesystem::path init_bare(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    git_in(folder, {"init", "-q", "--bare"});
    return folder;
  }

  // Writes `text` to `relative` inside the repository, stages everything and commits.
  std::string commit_file(const std::filesystem::path& repo, const std::string& relative,
                          const std::string& text, const std::string& message = "change") {
    write(repo / relative, text);
    git_in(repo, {"add", "-A"});
    git_in(repo, {"commit", "-q", "-m", message});
    return head(repo);
  }

  std::string head(const std::filesystem::path& repo) {
    std::string sha = git_in(repo, {"rev-parse", "HEAD"});
    while (!sha.empty() && (sha.back() == '\n' || sha.back() == '\r')) sha.pop_back();
    return sha;
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  tamsork_db::testing::TempDir dir_;
  system::testing::ScopedEnv home_env_{"HOME", home().string()};
  system::testing::ScopedEnv xdg_config_{"XDG_CONFIG_HOME", std::nullopt};
  system::testing::ScopedEnv no_system_{"GIT_CONFIG_NOSYSTEM", "1"};
  system::testing::ScopedEnv no_global_override_{"GIT_CONFIG_GLOBAL", std::nullopt};
  system::testing::ScopedEnv no_prompt_{"GIT_TERMINAL_PROMPT", "0"};
};

}  // namespace tamsork::testing
