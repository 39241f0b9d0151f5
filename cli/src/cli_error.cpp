/*
 * Words a failure for the terminal and picks its exit status, both from `kind`.
 */
#include "cli_error.hpp"

namespace tamsork::cli {

std::string CliError::printed() const {
  return (kind == Kind::Database ? "tamsork: database error: " : "tamsork: ") + message + "\n";
}

int CliError::exit_status() const { return kind == Kind::Database ? 3 : 2; }

}  // namespace tamsork::cli
