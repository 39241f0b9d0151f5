/*
 * Supplies the text helpers for printed output: conversion between UTF-8 and code points,
 * splitting, cutting and padding, note type names, and counted summaries. Helpers that cut or
 * measure text decode it with to_chars, work on code points, and encode it again with from_chars
 * where they return a changed text. A cut therefore cannot split a multi-byte character, and
 * ill-formed bytes come back from that round trip as U+FFFD. The note and task headings both get
 * their summaries from key_count_summary.
 */
#include "read/output/text.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/home.hpp"

namespace tamsork::cli::read {
namespace {

namespace text = tamsork_notebook::text;

// The order of types in a notes heading; it covers every value normalize_note_type can return.
constexpr std::string_view kNoteTypeOrder[] = {"decision", "flag", "question",
                                               "insight",  "idea", "note"};

// The rank of an unknown key: after every listed key.
constexpr std::size_t kUnknownRank = 99;

// All unknown keys share one rank, so a stable sort leaves them in their given order. The ranking
// relies on `order` having fewer entries than that rank.
std::size_t rank_of(std::string_view key, std::span<const std::string_view> order) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == key) return i;
  }
  return kUnknownRank;
}

}  // namespace

std::u32string to_chars(std::string_view text) {
  std::u32string chars;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // Moves `i` forward even over ill-formed bytes, so the loop ends; it reports those with a
    // negative `c`.
    U8_NEXT(bytes, i, length, c);
    chars.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return chars;
}

std::string from_chars(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) {
    std::uint8_t buffer[4];
    std::int32_t n = 0;
    UBool error = false;
    // Sets `error` for values UTF-8 cannot encode, such as surrogates, which are then written as
    // the bytes of U+FFFD.
    U8_APPEND(buffer, n, 4, static_cast<UChar32>(c), error);
    if (error) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
  }
  return out;
}

// Counts code points, neither bytes nor screen columns.
std::size_t char_count(std::string_view text) { return to_chars(text).size(); }

std::vector<std::string> split_white_space(std::string_view value) {
  std::vector<std::string> pieces;
  std::u32string piece;
  for (char32_t c : to_chars(value)) {
    if (text::is_white_space(c)) {
      // The check for an empty piece makes a run of white space act as one separator, and leading
      // white space yields nothing.
      if (!piece.empty()) pieces.push_back(from_chars(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) pieces.push_back(from_chars(piece));
  return pieces;
}

std::string trim_end(std::string_view value) {
  std::u32string chars = to_chars(value);
  while (!chars.empty() && text::is_white_space(chars.back())) chars.pop_back();
  return from_chars(chars);
}

// Maps any stored text to one of six names. Older or alternative names are folded in, and a blank
// or unknown type becomes "note", so callers need no case for unexpected values.
std::string normalize_note_type(std::string_view stored) {
  const std::string type = text::to_lower(text::trim(stored));
  if (type == "idea" || type == "objective") return "idea";
  if (type == "flag" || type == "question" || type == "decision") return type;
  if (type == "insight" || type == "memory") return "insight";
  return "note";
}

std::string render_note_line(const tamsork_db::reads::NoteSummary& note) {
  std::string line = "[" + normalize_note_type(note.note_type) + "] " + note.title;
  if (note.description && !note.description->empty()) line += " - " + *note.description;
  return line;
}

std::string note_type_summary(std::span<const tamsork_db::reads::NoteSummary> notes) {
  std::vector<std::string> types;
  types.reserve(notes.size());
  for (const auto& note : notes) types.push_back(normalize_note_type(note.note_type));
  return key_count_summary(types, kNoteTypeOrder);
}

// Joins the words with single spaces and returns true as second value when text was cut. The limit
// applies before the ending is added, so a cut result can have up to 162 characters.
std::pair<std::string, bool> shorten_text(std::string_view value) {
  constexpr std::size_t kLimit = 160;
  std::string joined;
  for (const std::string& word : split_white_space(value)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  std::u32string chars = to_chars(joined);
  if (chars.size() <= kLimit) return {joined, false};
  // A single word longer than the limit contains no space and is simply cut at 160 characters.
  chars.resize(kLimit);
  // Cut at the last word boundary inside the limit, when there is one.
  if (auto space = chars.rfind(U' '); space != std::u32string::npos) chars.resize(space);
  // Removes punctuation left hanging at the cut, so that "one," ends as "one …" and not "one, …".
  while (!chars.empty() &&
         std::u32string_view(U" ,-:;").find(chars.back()) != std::u32string_view::npos) {
    chars.pop_back();
  }
  return {from_chars(chars) + " \u2026", true};
}

std::string shorten_home(std::string_view path) {
  auto home = system::home::usable_home();
  if (!home) return std::string(path);
  const std::string_view base(*home);
  if (path == base) return "~";
  // The slash is required so that a sibling with the same start is left alone: with home "/h/u",
  // "/h/u/x" becomes "~/x" but "/h/us" stays.
  if (path.size() > base.size() && path.substr(0, base.size()) == base &&
      path[base.size()] == '/') {
    return "~/" + std::string(path.substr(base.size() + 1));
  }
  return std::string(path);
}

std::string pad_to_width(std::string_view value, std::size_t width) {
  std::string out(value);
  const std::size_t count = char_count(value);
  // The comparison also guards the unsigned subtraction; a text that is already wide enough is
  // returned unchanged, not cut.
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string first_chars(std::string_view value, std::size_t n) {
  std::u32string chars = to_chars(value);
  if (chars.size() > n) chars.resize(n);
  return from_chars(chars);
}

// Puts the text on one line and, unlike shorten_text, may cut inside a word. The ellipsis counts
// towards the limit: with 10, at most 9 characters and the ellipsis remain.
std::string cut_to_line(std::string_view value, std::size_t limit) {
  std::string joined;
  for (const std::string& piece : split_white_space(value)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (char_count(joined) <= limit) return joined;
  // A limit of 0 is handled apart because subtracting 1 would wrap around; a non-empty text then
  // becomes the ellipsis alone.
  const std::size_t keep = limit == 0 ? 0 : limit - 1;
  return trim_end(first_chars(joined, keep)) + "\u2026";
}

void order_key_counts(std::vector<KeyCount>& pairs, std::span<const std::string_view> order) {
  // Must be stable, so that keys missing from `order` keep the sequence in which they were first
  // counted.
  std::stable_sort(pairs.begin(), pairs.end(), [order](const KeyCount& a, const KeyCount& b) {
    return rank_of(a.first, order) < rank_of(b.first, order);
  });
}

// Counts keys in order of first appearance, then ranks them. With the note type order, "idea",
// "flag", "idea" gives "flag 1, idea 2".
std::string key_count_summary(const std::vector<std::string>& keys,
                              std::span<const std::string_view> order) {
  std::vector<KeyCount> counts;
  for (const std::string& key : keys) {
    auto found = std::find_if(counts.begin(), counts.end(),
                              [&key](const KeyCount& pair) { return pair.first == key; });
    if (found == counts.end()) {
      counts.emplace_back(key, 1);
    } else {
      ++found->second;
    }
  }
  order_key_counts(counts, order);
  std::string summary;
  for (const auto& [key, count] : counts) {
    if (!summary.empty()) summary += ", ";
    summary += key + " " + std::to_string(count);
  }
  return summary;
}

// Ends in exactly one added line break, so no lines at all still give a single "\n".
std::string text_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out + "\n";
}

}  // namespace tamsork::cli::read
