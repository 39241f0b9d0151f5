#include "tamsork_system/text.hpp"

#include <array>
#include <cstddef>

namespace tamsork::system::text {
namespace {

// The White_Space property is small and stable (unchanged since Unicode 6.3); the database
// library's tests compare it with the Unicode library's for every code point.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

// The UTF-8 bytes of a character below U+10000 (every White_Space character is).
std::string_view encode(char32_t c, std::array<char, 3>& bytes) {
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    return {bytes.data(), 1};
  }
  if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    return {bytes.data(), 2};
  }
  bytes[0] = static_cast<char>(0xE0 | (c >> 12));
  bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
  return {bytes.data(), 3};
}

// The length of the White_Space character that `value` starts (or, from the back, ends)
// with, or 0. A UTF-8 encoding is self-delimiting, so a well-formed White_Space encoding at
// either end is that character whatever bytes lie beside it.
std::size_t white_space_at(std::string_view value, bool at_end) {
  if (value.empty()) return 0;
  // Most ends are an ASCII character other than white space, which no encoding below starts
  // or ends with: answered without comparing (names are trimmed at every lookup of a batch).
  const auto edge = static_cast<unsigned char>(at_end ? value.back() : value.front());
  if (edge < 0x80 && edge != ' ' && (edge < 0x09 || edge > 0x0D)) return 0;
  for (char32_t c : kWhiteSpace) {
    std::array<char, 3> bytes{};
    const std::string_view encoded = encode(c, bytes);
    if (at_end ? value.ends_with(encoded) : value.starts_with(encoded)) return encoded.size();
  }
  return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  for (char32_t w : kWhiteSpace) {
    if (w == c) return true;
  }
  return false;
}

std::string_view trim(std::string_view value) {
  while (const std::size_t n = white_space_at(value, false)) value.remove_prefix(n);
  while (const std::size_t n = white_space_at(value, true)) value.remove_suffix(n);
  return value;
}

}  // namespace tamsork::system::text
