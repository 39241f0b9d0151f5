#pragma once

// Small text functions the read views share. Widths, counts and cuts count characters
// (Unicode scalar values), never bytes; white space and lower-casing follow Unicode.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsork_db/command_reads.hpp"

namespace tamsork::cli::read {

// The characters of a UTF-8 text; a malformed byte counts as one character (U+FFFD).
std::u32string to_chars(std::string_view text);
std::string from_chars(std::u32string_view chars);
std::size_t char_count(std::string_view text);

// The pieces of `text` between runs of Unicode white space, without empty pieces.
std::vector<std::string> split_white_space(std::string_view text);
// The lines joined by line feeds, ending in one (a lone line feed for no lines).
std::string text_lines(const std::vector<std::string>& lines);
// `text` without trailing Unicode white space.
std::string trim_end(std::string_view text);

// The type a stored note type stands for: decision, flag, question, insight, idea or note
// ("memory" reads as insight, "objective" as idea, anything unknown as note).
std::string normalize_note_type(std::string_view stored);

// "[<type>] <title>", then " - <description>" when there is one; nothing is shortened.
std::string render_note_line(const tamsork_db::reads::NoteSummary& note);

// "decision 1, flag 2, note 1": notes counted by normalised type, in the fixed type order.
std::string note_type_summary(std::span<const tamsork_db::reads::NoteSummary> notes);

// A description on one line, cut at a word to at most 160 characters plus " …"; the flag says
// whether anything was cut.
std::pair<std::string, bool> shorten_text(std::string_view text);

// The path with HOME written as "~" (exactly HOME, or HOME followed by "/").
std::string shorten_home(std::string_view path);

// `text` padded with spaces on the right to `width` characters; never cut.
std::string pad_to_width(std::string_view text, std::size_t width);

// The first `n` characters of `text`.
std::string first_chars(std::string_view text, std::size_t n);

// A text on one line of at most `limit` characters, ending in "…" when it was cut.
std::string cut_to_line(std::string_view text, std::size_t limit);

// Puts (key, count) pairs in the order of `order` (stable; unknown keys last, in their order).
using KeyCount = std::pair<std::string, std::size_t>;
void order_key_counts(std::vector<KeyCount>& pairs, std::span<const std::string_view> order);

// Counts keys in first-appearance order, orders them by `order` and writes "key n, key n".
std::string key_count_summary(const std::vector<std::string>& keys,
                              std::span<const std::string_view> order);

}  // namespace tamsork::cli::read
