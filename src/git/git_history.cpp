/*
 * Asks git for the newest commits of a repository and turns its answer into a list of records. The
 * wanted count is first brought into range, then git prints one line per commit with five
 * separated fields, and the output is split back into those fields in the same order. The format
 * string and the parser therefore have to change together. Nothing is kept between calls.
 */
#include "git/git_history.hpp"

#include <limits>

#include "git/git_runner.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::core {
namespace {

constexpr char kUnitSeparator = '\x1f';

// A signed 64-bit decimal with an optional sign; anything else, or an overflow, gives 0.
std::int64_t parse_time(std::string_view text) {
  // The sign is taken off first and applied at the end, so "-12" is built as -1, then -12, and
  // returned as it stands, while "12" is negated to 12.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulated as a negative number, which reaches the smallest value without overflow.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined; the division truncates toward
    // zero, which gives exactly the smallest value that can still take this digit.
    if (value < (kMin + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The smallest value has no positive counterpart, so 9223372036854775808 without a minus counts
  // as an overflow.
  if (value == kMin) return 0;
  return -value;
}

}  // namespace

std::uint32_t history_limit(std::optional<std::uint64_t> limit) {
  std::uint64_t count = limit.value_or(25);
  if (count == 0) return 1;
  if (count > 200) return 200;
  return static_cast<std::uint32_t>(count);
}

std::vector<GitCommitSummary> parse_commit_log(std::string_view output) {
  std::vector<GitCommitSummary> commits;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < output.size()) line.remove_suffix(1);
    start = end + 1;

    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    // Stops at five pieces, so text after a fifth separator is dropped.
    while (pieces.size() < 5) {
      std::size_t piece_end = line.find(kUnitSeparator, piece_start);
      if (piece_end == std::string_view::npos) {
        pieces.push_back(line.substr(piece_start));
        break;
      }
      pieces.push_back(line.substr(piece_start, piece_end - piece_start));
      piece_start = piece_end + 1;
    }
    // A short line is filled up with empty pieces, which keeps the indexing below valid and gives
    // a missing time the value 0.
    pieces.resize(5);
    if (pieces[0].empty()) continue;
    GitCommitSummary commit;
    commit.commit_sha = pieces[0];
    commit.short_sha = pieces[1];
    commit.message = pieces[2];
    commit.author = pieces[3];
    commit.timestamp = parse_time(pieces[4]);
    commits.push_back(std::move(commit));
  }
  return commits;
}

std::vector<GitCommitSummary> git_commit_history(const std::string& project_path,
                                                 std::optional<std::uint64_t> limit) {
  if (!is_git_root(project_path)) throw GitError("Project path is not a git repository.");
  const std::string format = std::string("--pretty=format:%H") + kUnitSeparator + "%h" +
                             kUnitSeparator + "%s" + kUnitSeparator + "%an" + kUnitSeparator +
                             "%at";
  GitOutput output =
      run_git_command(project_path, {"log", "-n" + std::to_string(history_limit(limit)), format});
  // Git exits with a failure in a repository without commits, so that case is told from real
  // failures by its message.
  if (!output.succeeded()) {
    if (trimmed_git_text(output.standard_error).find("does not have any commits yet") !=
        std::string::npos) {
      return {};
    }
    throw GitError(git_error_message("Failed to read commit history", output.standard_error));
  }
  // The parser's views point into this temporary text; the commits hold their own copies by the
  // time it is gone.
  return parse_commit_log(system::utf8::lossy(output.standard_output));
}

}  // namespace tamsork::core
