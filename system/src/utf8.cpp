#include "tamsork_system/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tamsork::system::utf8 {
namespace {

// The bytes a lead byte may be followed by: its sequence length and the range of the second
// byte, which rules out overlong forms, surrogates and values past U+10FFFF. Length 0 for a
// byte that cannot begin a sequence.
struct Lead {
  std::size_t length;
  std::uint8_t low;
  std::uint8_t high;
};

Lead lead_of(std::uint8_t byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};  // overlong below
  if (byte == 0xED) return {3, 0x80, 0x9F};  // surrogates above
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};  // overlong below
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};  // past U+10FFFF above
  return {0, 0, 0};
}

// How many bytes from `i` belong to the sequence that starts there, and whether it is
// complete. An ill-formed sequence covers its longest start that could still have become
// well-formed (at least one byte), so that one U+FFFD stands for it, as Unicode recommends.
struct Span {
  std::size_t length;
  bool valid;
};

Span span_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  Lead lead = lead_of(byte(i));
  if (lead.length == 0) return {1, false};
  if (lead.length == 1) return {1, true};
  std::size_t k = 1;
  for (; k < lead.length && i + k < text.size(); ++k) {
    std::uint8_t next = byte(i + k);
    bool fits = k == 1 ? (next >= lead.low && next <= lead.high) : (next & 0xC0) == 0x80;
    if (!fits) break;
  }
  return {k, k == lead.length};
}

}  // namespace

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Replies to the page are mostly ASCII and are checked whole on a command worker: eight
    // bytes with no high bit pass at once.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    Span span = span_at(text, i);
    if (!span.valid) return false;
    i += span.length;
  }
  return true;
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Span span = span_at(text, i);
    if (span.valid) {
      out.append(text.substr(i, span.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += span.length;
  }
  return out;
}

}  // namespace tamsork::system::utf8
