#include "write/ops/create_context.hpp"
#include "cli_error.hpp"

// Scaffolding until the family is written.
namespace tamsork::cli::write {

std::string apply_create_context(tamsork_db::Transaction&, workspace::ToolDatabase&,
                                 const workspace::NotebookSummary&, const CreateContext&) {
  throw CliError{CliError::Kind::Message, "not available yet"};
}

}  // namespace tamsork::cli::write
