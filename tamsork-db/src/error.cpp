/*
 * Builds the what() text of an Error by putting a prefix chosen from its kind before the message,
 * and keeps the kind and the bare message beside it.
 */
#include "tamsork_db/error.hpp"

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
    // This kind has no prefix, so what() is the message alone.
    case ErrorKind::record_not_updated:
      return "";
  }
  return "";
}

Error::Error(ErrorKind kind, const std::string& message)
    : std::runtime_error(error_kind_prefix(kind) + message), kind_(kind), message_(message) {}

}  // namespace tamsork_db
