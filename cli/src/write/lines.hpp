#pragma once

// The pieces every result line is made of, and the conversion of database failures.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli_error.hpp"
#include "tamsork_db/error.hpp"
#include "workspace/notebook.hpp"
#include "write/write_op.hpp"

namespace tamsork::cli::write {

// The context's stored name, or "your general notes and tasks in the <notebook> notebook".
std::string target_label(const WriteTarget& target);

// The pair with a line feed appended to the full line.
WriteOpLines end_full_line(std::string full, std::string short_line);

// The first character in its upper-case form (full Unicode mapping); the rest unchanged.
std::string capitalize_first(std::string_view text);

// " in list '<list>'", " (moved to list '<list>')", " -> <list>"; empty without a list.
std::string list_suffix_in(const std::optional<std::string>& list);
std::string list_suffix_moved(const std::optional<std::string>& list);
std::string list_suffix_arrow(const std::optional<std::string>& list);

// The full and the short destination phrase of a move line; `destination` is the loaded
// destination target when the move leaves its scope, `list` the to-list as given.
std::pair<std::string, std::string> destination_phrases(
    const std::optional<WriteTarget>& destination, const std::optional<std::string>& list);

// The description an update writes: the current one kept, none for a clear, the trimmed text
// for a set (a blank text clears).
std::optional<std::string> changed_description(const DescriptionChange& change,
                                               const std::optional<std::string>& current);

// Runs a database operation: its own refusals (not found, custom) become message errors with
// their text, every other failure a database error (db_err_to_message).
template <typename F>
decltype(auto) db_step(F&& operation) {
  try {
    return std::forward<F>(operation)();
  } catch (const tamsork_db::Error& error) {
    throw workspace::db_err_to_message(error);
  }
}

// Runs a plain read of the write's own: every failure is a database error.
template <typename F>
decltype(auto) read_step(F&& read) {
  try {
    return std::forward<F>(read)();
  } catch (const tamsork_db::Error& error) {
    throw CliError{CliError::Kind::Database, error.what()};
  }
}

}  // namespace tamsork::cli::write
