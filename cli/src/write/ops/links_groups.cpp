#include "cli_error.hpp"
#include "write/apply.hpp"

// Scaffolding until the family is written.
namespace tamsork::cli::write {
namespace {
[[noreturn]] void not_yet() { throw CliError{CliError::Kind::Message, "not available yet"}; }
}  // namespace

WriteOpLines apply(const op::LinkDoc&, WriteContext&) { not_yet(); }
WriteOpLines apply(const op::LinkFolder&, WriteContext&) { not_yet(); }
WriteOpLines apply(const op::UnlinkDoc&, WriteContext&) { not_yet(); }
WriteOpLines apply(const op::UnlinkFolder&, WriteContext&) { not_yet(); }
WriteOpLines apply(const op::CreateGroup&, WriteContext&) { not_yet(); }
WriteOpLines apply(const op::UpdateGroup&, WriteContext&) { not_yet(); }
WriteOpLines apply(const op::DeleteGroup&, WriteContext&) { not_yet(); }
WriteOpLines apply(const op::AddToGroup&, WriteContext&) { not_yet(); }
WriteOpLines apply(const op::RemoveFromGroup&, WriteContext&) { not_yet(); }

}  // namespace tamsork::cli::write
