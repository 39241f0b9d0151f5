/*
 * Builds the text fragments that the write operations join into their result lines, and works out
 * which description an update stores. An operation composes a full line and a short line from
 * these pieces and hands both to end_full_line, which closes only the full one. The functions keep
 * no state and touch no database, so they can be called in any order.
 */
#include "write/lines.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "tamsork_notebook/text.hpp"

namespace tamsork::cli::write {

std::string target_label(const WriteTarget& target) {
  if (target.context) return target.context->name;
  return "your general notes and tasks in the " + target.notebook->name + " notebook";
}

WriteOpLines end_full_line(std::string full, std::string short_line) {
  full += "\n";
  return {std::move(full), std::move(short_line)};
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Steps over one code point, not one UTF-16 unit, so a character stored as a surrogate pair is
  // not split in half.
  const int32_t first_length = whole.moveIndex32(0, 1);
  icu::UnicodeString first(whole, 0, first_length);
  // The upper-case form may be longer than the original: "ß" becomes "SS". That is why the first
  // character is converted as a string of its own.
  first.toUpper();
  std::string out;
  first.toUTF8String(out);
  // toUTF8String appends to `out`, so the rest lands behind the converted first character.
  icu::UnicodeString rest(whole, first_length);
  rest.toUTF8String(out);
  return out;
}

std::string list_suffix_in(const std::optional<std::string>& list) {
  return list ? " in list '" + *list + "'" : std::string();
}

std::string list_suffix_moved(const std::optional<std::string>& list) {
  return list ? " (moved to list '" + *list + "')" : std::string();
}

std::string list_suffix_arrow(const std::optional<std::string>& list) {
  return list ? " -> " + *list : std::string();
}

std::pair<std::string, std::string> destination_phrases(
    const std::optional<WriteTarget>& destination, const std::optional<std::string>& list) {
  if (!destination) {
    if (!list) return {"to top level", "to top level"};
    return {"into list '" + *list + "'", "-> " + *list};
  }
  const std::string label = target_label(*destination);
  if (list) return {"to " + label + ", into list '" + *list + "'", "-> " + label + " / " + *list};
  return {"to " + label, "-> " + label};
}

std::optional<std::string> changed_description(const DescriptionChange& change,
                                               const std::optional<std::string>& current) {
  switch (change.kind) {
    case DescriptionChange::Kind::keep:
      return current;
    case DescriptionChange::Kind::clear:
      return std::nullopt;
    case DescriptionChange::Kind::set:
      break;
  }
  return tamsork_notebook::text::trimmed_or_none(change.text);
}

}  // namespace tamsork::cli::write
