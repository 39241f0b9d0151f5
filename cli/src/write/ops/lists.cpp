#include "cli_error.hpp"
#include "write/apply.hpp"

// Scaffolding until the family is written.
namespace tamsork::cli::write {
namespace {
[[noreturn]] void not_yet() { throw CliError{CliError::Kind::Message, "not available yet"}; }
}  // namespace

WriteOpLines apply(const op::CreateList&, WriteContext&) { not_yet(); }
WriteOpLines apply(const op::DeleteList&, WriteContext&) { not_yet(); }

}  // namespace tamsork::cli::write
