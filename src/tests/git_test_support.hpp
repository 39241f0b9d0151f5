#pragma once

// What the git command tests share: a sandbox of real repositories beside a dispatcher over
// the whole command table, and a stand-in `git` first on PATH that answers one chosen call
// its own way and hands every other call to the real program, for failures that a real
// repository cannot be made to show on demand.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "command_harness.hpp"
#include "git_sandbox.hpp"
#include "tamsork_system/testing/scoped_env.hpp"
#include "test_support.hpp"

namespace tamsork::commands::testing {

namespace fs = std::filesystem;

// The real git, found through PATH as the application finds it.
inline std::string real_git_path() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    fs::path candidate = fs::path(folders.substr(start, end - start)) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "/usr/bin/git";
}

// A `git` first on PATH for the scope: a call whose arguments after "-C <folder>" match the
// shell pattern `arguments` prints `output` and `error` and exits with `status`; every other
// call runs the real git.
class GitStandIn {
 public:
  GitStandIn(const std::string& arguments, const std::string& output, const std::string& error,
             int status)
      : real_(real_git_path()) {
    // The pattern's spaces are literal: escaped, as a shell pattern needs them.
    std::string pattern;
    for (char c : arguments) {
      if (c == ' ') pattern += '\\';
      pattern += c;
    }
    fs::path script = dir_.path() / "git";
    std::ofstream file(script);
    file << "#!/bin/sh\n"
         << "folder=\"$2\"\nshift 2\n"
         << "case \"$*\" in\n"
         << "  " << pattern << ")\n"
         << "    printf '%s' '" << output << "'\n"
         << "    printf '%s' '" << error << "' >&2\n"
         << "    exit " << status << ";;\n"
         << "esac\n"
         << "exec '" << real_ << "' -C \"$folder\" \"$@\"\n";
    file.close();
    fs::permissions(script, fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    path_.emplace("PATH", dir_.path().string() + ":" + (old != nullptr ? old : ""));
  }

 private:
  tamsork_db::testing::TempDir dir_;
  std::string real_;
  std::optional<system::testing::ScopedEnv> path_;
};

// Real repositories in a private sandbox, and the dispatcher that the page calls.
class GitCommandTest : public ::testing::Test {
 protected:
  static std::string text(const fs::path& path) { return path.string(); }

  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Trimmed output of a git call that must succeed.
  std::string git(const fs::path& repo, const std::vector<std::string>& args) {
    std::string out = sandbox_.git_in(repo, args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // A repository with one commit of `a.txt`.
  fs::path repo_with_commit(const std::string& name = "repo") {
    fs::path repo = sandbox_.init(sandbox_.root() / name);
    sandbox_.commit_file(repo, "a.txt", "one\n", "first");
    return repo;
  }

  Json ok(const std::string& name, Json args) { return h_.ok(name, std::move(args)); }
  std::string error(const std::string& name, Json args) { return h_.error(name, std::move(args)); }

  tamsork::testing::GitSandbox sandbox_;
  DbCommandHarness h_;
};

}  // namespace tamsork::commands::testing
