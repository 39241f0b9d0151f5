#include "shell/open_pattern.hpp"

#include <array>

namespace tamsork::shell {
namespace {

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// What "." stops at in ECMAScript over bytes.
bool is_line_terminator(char c) { return c == '\n' || c == '\r'; }

}  // namespace

bool may_open_address(std::string_view url) {
  constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};
  for (std::string_view prefix : kPrefixes) {
    if (!url.starts_with(prefix)) continue;
    // "\w+" then ".+": one word character, then at least one character that is not a line end
    // (a longer run of word characters only moves where ".+" begins).
    const std::string_view rest = url.substr(prefix.size());
    if (rest.size() >= 2 && is_word_character(rest[0]) && !is_line_terminator(rest[1])) {
      return true;
    }
  }
  return false;
}

}  // namespace tamsork::shell
