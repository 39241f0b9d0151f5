#pragma once

// The latest commits of a repository, newest first, read from git's log in a fixed format
// whose fields are separated by the unit separator character. Failures are thrown as GitError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork::core {

struct GitCommitSummary {
  std::string commit_sha;
  std::string short_sha;
  std::string message;
  std::string author;
  std::int64_t timestamp = 0;  // author time, whole Unix seconds
};

// The number of commits asked for: 25 when none is given, then kept within 1 to 200.
std::uint32_t history_limit(std::optional<std::uint64_t> limit);

// The entries of the log output, one per line whose hash is not empty, in git's order.
std::vector<GitCommitSummary> parse_commit_log(std::string_view output);

// A repository without any commit has an empty history, not an error.
std::vector<GitCommitSummary> git_commit_history(const std::string& project_path,
                                                 std::optional<std::uint64_t> limit);

}  // namespace tamsork::core
