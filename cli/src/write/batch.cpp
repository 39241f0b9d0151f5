#include "write/batch.hpp"
#include "cli_error.hpp"

// Scaffolding until the batch is written.
namespace tamsork::cli::write {

std::string run_batch(workspace::ToolDatabase&, const Batch&) {
  throw CliError{CliError::Kind::Message, "batch is not available yet"};
}

}  // namespace tamsork::cli::write
