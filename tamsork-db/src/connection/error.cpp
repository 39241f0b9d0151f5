/*
 * Defines the library's exception, whose what() text starts with a prefix for its kind, and
 * recognises damaged database files from the SQLite code it carries.
 */
#include "tamsork_db/error.hpp"

#include <sqlite3.h>

namespace tamsork_db {

const char* error_kind_prefix(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::custom:
      return "Custom Error: ";
    case ErrorKind::connection:
      return "Connection Error: ";
    case ErrorKind::type:
      return "Type Error: ";
    case ErrorKind::query:
      return "Query Error: ";
    case ErrorKind::execution:
      return "Execution Error: ";
    case ErrorKind::record_not_found:
      return "RecordNotFound Error: ";
    case ErrorKind::record_not_updated:
      return "";
  }
  return "";
}

// The prefix goes only into what(); message_ keeps the bare text.
Error::Error(ErrorKind kind, const std::string& message, int sqlite_code)
    : std::runtime_error(error_kind_prefix(kind) + message),
      kind_(kind),
      message_(message),
      sqlite_code_(sqlite_code) {}

bool Error::is_damaged_file() const noexcept {
  // Extended SQLite codes hold the primary code in their low byte: 267 & 0xff is 11,
  // SQLITE_CORRUPT.
  const int primary = sqlite_code_ & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace tamsork_db
