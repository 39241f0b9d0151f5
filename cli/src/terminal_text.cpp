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
    // U+0080 to U+009F, the C1 controls: some terminals take U+009B alone for an escape.
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (byte == 0xC2 && second < 0xA0) {
      append_escape(out, "\\u%04x", second);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace tamsork::cli
