#pragma once

// The last lines an agent wrote to its standard error, kept so that an agent that ends before
// it answers can be reported with what it said. Agents are untrusted peers: the lines, their
// length and their sum are bounded, and terminal control sequences are dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork::core {

class AgentErrorTail {
 public:
  static constexpr std::size_t kMaxLines = 8;
  static constexpr std::size_t kMaxLineBytes = 300;
  static constexpr std::size_t kMaxBytes = 1200;

  // Keeps `line` (UTF-8) as the newest, without control characters and escape sequences and
  // cut to kMaxLineBytes; a line left blank is skipped. The oldest lines go past the bounds.
  void add(std::string_view line);
  // The stream has ended: nothing more comes.
  void close();
  // The kept lines, oldest first, once the stream has ended or `deadline` has passed.
  std::vector<std::string> lines_by(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable closed_changed_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

// `line` as the tail keeps it: control characters and ANSI escape sequences removed, white
// space at both ends trimmed, cut at a character boundary to `max_bytes`.
std::string clean_error_line(std::string_view line, std::size_t max_bytes);

}  // namespace tamsork::core
