#pragma once

#include <stdexcept>
#include <string>

namespace tamsork_db {

// The kinds of database error. The text form of an error puts the kind's prefix before the
// message ("Custom Error: Notebook not found: …"); callers that show an error show that form.
enum class ErrorKind {
  custom,              // the library's own failures
  connection,          // the file could not be opened
  type,                // a column value could not be read as the asked type
  query,               // a query (statement that returns rows) failed
  execution,           // a statement that changes the database failed
  record_not_found,    // a row that must exist is absent
  record_not_updated,  // an update found no row; its text has no prefix
};

// The one error value of the database layer: a kind and a human message.
class Error : public std::runtime_error {
 public:
  // `sqlite_code` is SQLite's result code of the failure, 0 when the error is not SQLite's.
  Error(ErrorKind kind, const std::string& message, int sqlite_code = 0);

  ErrorKind kind() const noexcept { return kind_; }
  int sqlite_code() const noexcept { return sqlite_code_; }
  // True when SQLite found the file damaged or not a database at all.
  bool is_damaged_file() const noexcept;
  // The message without the kind's prefix.
  const std::string& message() const noexcept { return message_; }

  static Error custom(const std::string& message) { return {ErrorKind::custom, message}; }
  static Error not_found(const std::string& message) {
    return {ErrorKind::record_not_found, message};
  }

 private:
  ErrorKind kind_;
  std::string message_;
  int sqlite_code_ = 0;
};

// "Custom Error: ", "Query Error: ", … for the kind.
const char* error_kind_prefix(ErrorKind kind) noexcept;

}  // namespace tamsork_db
