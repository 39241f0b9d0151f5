/*
 * Reduces a free-form note type to one of six canonical words, with "note" for an absent or
 * unknown one.
 */
#include "tamsork_db/note_types.hpp"

#include <string_view>
#include <utility>

#include "tamsork_notebook/text.hpp"

namespace tamsork_db {

std::string canonical_note_type(const std::optional<std::string>& note_type) {
  if (!note_type) return "note";
  std::string word(tamsork_notebook::text::trim(*note_type));
  // Only ASCII letters fold: a word with any other capital is no known type.
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Two entries are aliases: " Insight " is trimmed and folded to "insight", then gives "memory",
  // and "objective" gives "idea".
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"idea", "idea"},      {"flag", "flag"},         {"memory", "memory"},
      {"insight", "memory"}, {"question", "question"}, {"decision", "decision"},
      {"objective", "idea"},
  };
  for (const auto& [received, canonical] : kTypes) {
    if (word == received) return std::string(canonical);
  }
  return "note";
}

}  // namespace tamsork_db
