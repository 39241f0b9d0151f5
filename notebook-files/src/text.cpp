/*
 * Checks and converts UTF-8 text. Decoding and non-ASCII lowercasing go through ICU, while the
 * control-character and NUL checks look at single bytes, which suffices because multi-byte
 * characters contain no byte below 0x80. The functions share no state.
 */
#include "tamsork_notebook/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tamsork_notebook::text {
namespace {

// Decodes the character at `i`; a malformed sequence gives a negative value.
UChar32 decode_at(std::string_view value, std::int32_t& i) {
  UChar32 c = 0;
  // Advances i past at least one byte even on malformed input, so a loop over the text always
  // ends.
  U8_NEXT(reinterpret_cast<const uint8_t*>(value.data()), i,
          static_cast<std::int32_t>(value.size()), c);
  return c;
}

}  // namespace

std::string trimmed(std::string_view value) { return std::string(trim(value)); }

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string result = trimmed(*value);
  // A value with nothing left after trimming counts as absent.
  if (result.empty()) return std::nullopt;
  return result;
}

bool contains_white_space(std::string_view value) {
  std::int32_t i = 0;
  while (i < static_cast<std::int32_t>(value.size())) {
    UChar32 c = decode_at(value, i);
    // The sign is tested before the cast, which would turn a negative error value into a huge code
    // point.
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) return true;
  }
  return false;
}

bool contains_control_character(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative and pass as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::optional<std::string> nul_in_title(std::string_view title, std::string_view what) {
  if (title.find('\0') == std::string_view::npos) return std::nullopt;
  return std::string(what) +
         " title cannot contain a NUL character (U+0000): no command could name it afterwards";
}

std::string to_lower(std::string_view value) {
  // Most names are ASCII, where full case mapping is the plain A-Z table; ICU is needed only
  // when a byte outside ASCII appears.
  const bool ascii = std::all_of(value.begin(), value.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(value);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(value.data(), static_cast<std::int32_t>(value.size())));
  // The root locale keeps the result independent of the machine's language; Turkish rules, for
  // one, lower "I" to a dotless letter.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace tamsork_notebook::text
