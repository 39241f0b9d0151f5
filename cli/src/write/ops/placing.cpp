#include "write/ops/placing.hpp"
#include "cli_error.hpp"

// Scaffolding until the family is written.
namespace tamsork::cli::write {

void move_note_within(WriteContext&, const WriteTarget&, std::string_view,
                      const std::optional<std::string>&) {
  throw CliError{CliError::Kind::Message, "not available yet"};
}
void move_task_within(WriteContext&, const WriteTarget&, std::string_view,
                      const std::optional<std::string>&) {
  throw CliError{CliError::Kind::Message, "not available yet"};
}

}  // namespace tamsork::cli::write
