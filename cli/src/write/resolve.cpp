#include "write/resolve.hpp"
#include "cli_error.hpp"

// Scaffolding until the resolvers are written.
namespace tamsork::cli::write {
namespace {
[[noreturn]] void not_yet() { throw CliError{CliError::Kind::Message, "not available yet"}; }
}  // namespace

std::string list_kind_phrase(ListKind kind) { return std::string(list_kind_word(kind)) + " list"; }
std::vector<std::string> path_segments(std::string_view) { not_yet(); }
ListSummary resolve_list_target(WriteContext&, const WriteTarget&, ListKind, std::string_view,
                                bool) {
  not_yet();
}
NoteSummary resolve_note_target(WriteContext&, const WriteTarget&, std::string_view) { not_yet(); }
TaskSummary resolve_task_target(WriteContext&, const WriteTarget&, std::string_view) { not_yet(); }
std::optional<GroupSummary> resolve_group_target(WriteContext&, std::string_view) { not_yet(); }
ListSummary ensure_list_path(WriteContext&, const WriteTarget&, ListKind,
                             const std::vector<std::string>&) {
  not_yet();
}
tamsork_db::reads::ReadScope read_scope(const WriteTarget& target) {
  if (target.context) return tamsork_db::reads::ReadScope::context(target.context->id);
  return tamsork_db::reads::ReadScope::notebook(target.notebook->id);
}

}  // namespace tamsork::cli::write
