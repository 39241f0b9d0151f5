/*
 * Moves a note or a task to a list by picking the context or the general database operation from
 * the target, inside db_step. The ids must already be resolved in that same target, as nothing
 * here looks them up.
 */
#include "write/ops/placing.hpp"

#include "tamsork_db/context_note_operations.hpp"
#include "tamsork_db/project_notes_operations.hpp"
#include "tamsork_db/project_task_operations.hpp"
#include "tamsork_db/session_context_task_operations.hpp"
#include "write/lines.hpp"

namespace tamsork::cli::write {

void move_note_within(WriteContext& context, const WriteTarget& target, std::string_view note_id,
                      const std::optional<std::string>& list_id) {
  // A nullopt `list_id` is a real move, not a request to leave the note alone; callers wanting
  // that must skip the call.
  db_step([&] {
    if (target.context) {
      tamsork_db::move_context_note_to_list(context.connection(), note_id, list_id);
    } else {
      tamsork_db::move_project_note_to_list(context.connection(), note_id, list_id);
    }
  });
}

void move_task_within(WriteContext& context, const WriteTarget& target, std::string_view task_id,
                      const std::optional<std::string>& list_id) {
  db_step([&] {
    if (target.context) {
      tamsork_db::move_context_task_to_list(context.connection(), task_id, list_id);
    } else {
      tamsork_db::move_project_task_to_list(context.connection(), task_id, list_id);
    }
  });
}

}  // namespace tamsork::cli::write
