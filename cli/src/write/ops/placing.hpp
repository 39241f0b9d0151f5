#pragma once

// Putting one note or task into a list of its own scope, or to the top level (no list), by the
// database operation of the target's scope. Throws CliError (db_err_to_message).

#include <optional>
#include <string>
#include <string_view>

#include "write/apply.hpp"

namespace tamsork::cli::write {

void move_note_within(WriteContext& context, const WriteTarget& target, std::string_view note_id,
                      const std::optional<std::string>& list_id);
void move_task_within(WriteContext& context, const WriteTarget& target, std::string_view task_id,
                      const std::optional<std::string>& list_id);

}  // namespace tamsork::cli::write
