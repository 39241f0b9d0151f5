#include "terminal_text.hpp"

#include <cstdio>

#include "tamsork_system/utf8.hpp"

namespace tamsork::cli {
namespace {

void append_escape(std::string& out, const char* format, unsigned value) {
  char code[8];
  std::snprintf(code, sizeof code, format, value);
  out += code;
}

// The length of the well-formed sequence that starts at `at`, or 0.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || at + length > text.size()) return 0;
  return system::utf8::is_valid(text.substr(at, length)) ? length : 0;
}

// The code point of the well-formed sequence of `length` bytes at `at`.
char32_t code_point(std::string_view text, std::size_t at, std::size_t length) {
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t point = static_cast<unsigned char>(text[at]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return point;
}

// Characters that a terminal does not print but obeys: the C1 controls (some terminals take
// U+009B alone for an escape), the marks and embeddings that reorder the text around them
// (a title could show its end first, or hide what follows it) and the line and paragraph
// separators, which some terminals break the line at.
bool steers_terminal(char32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E ||
         point == 0x200F || (point >= 0x2028 && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string escape_for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
        append_escape(out, "\\u%04x", byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    const std::size_t length = sequence_length(text, at);
    if (length == 0) {
      append_escape(out, "\\x%02x", byte);
      ++at;
      continue;
    }
    const char32_t point = code_point(text, at, length);
    if (steers_terminal(point)) {
      append_escape(out, "\\u%04x", static_cast<unsigned>(point));
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace tamsork::cli
