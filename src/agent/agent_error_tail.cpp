#include "agent/agent_error_tail.hpp"

#include "tamsork_notebook/text.hpp"

namespace tamsork::core {
namespace {

constexpr char kEscape = '\x1b';

// The length of the escape sequence at the start of `rest` (which begins with ESC): a CSI
// sequence up to its final byte, an OSC sequence up to BEL or ST, else ESC and one byte.
std::size_t escape_length(std::string_view rest) {
  if (rest.size() < 2) return rest.size();
  if (rest[1] == '[') {
    std::size_t i = 2;
    while (i < rest.size() && !(rest[i] >= 0x40 && rest[i] <= 0x7e)) ++i;
    return i < rest.size() ? i + 1 : i;
  }
  if (rest[1] == ']') {
    for (std::size_t i = 2; i < rest.size(); ++i) {
      if (rest[i] == '\a') return i + 1;
      if (rest[i] == kEscape && i + 1 < rest.size() && rest[i + 1] == '\\') return i + 2;
    }
    return rest.size();
  }
  return 2;
}

}  // namespace

std::string clean_error_line(std::string_view line, std::size_t max_bytes) {
  std::string kept;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == kEscape) {
      i += escape_length(line.substr(i));
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      kept += ' ';
    } else if (byte >= 0x20 && byte != 0x7f) {
      kept += c;
    }
    ++i;
  }
  std::string trimmed = tamsork_notebook::text::trimmed(kept);
  if (trimmed.size() <= max_bytes) return trimmed;
  std::size_t end = max_bytes;
  // Never end inside a character: step back over its continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(trimmed[end]) & 0xC0) == 0x80) --end;
  trimmed.resize(end);
  return trimmed + "…";
}

void AgentErrorTail::add(std::string_view line) {
  std::string kept = clean_error_line(line, kMaxLineBytes);
  if (kept.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_ += kept.size();
  lines_.push_back(std::move(kept));
  while (lines_.size() > kMaxLines || (bytes_ > kMaxBytes && lines_.size() > 1)) {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
  }
}

void AgentErrorTail::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  closed_changed_.notify_all();
}

std::vector<std::string> AgentErrorTail::lines_by(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_changed_.wait_until(lock, deadline, [this] { return closed_; });
  return {lines_.begin(), lines_.end()};
}

}  // namespace tamsork::core
