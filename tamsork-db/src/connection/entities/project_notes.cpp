/*
 * Decodes project note and project task rows by delegating to entities::read_record for each type.
 */
#include "tamsork_db/entities/project_notes.hpp"

namespace tamsork_db {

ProjectNoteRow read_project_note_row(const Row& row) {
  return entities::read_record<ProjectNoteRow>(row);
}

ProjectTask read_project_task_row(const Row& row) {
  return entities::read_record<ProjectTask>(row);
}

}  // namespace tamsork_db
