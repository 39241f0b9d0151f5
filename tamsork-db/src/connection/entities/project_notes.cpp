#include "tamsork_db/entities/project_notes.hpp"

namespace tamsork_db {

ProjectNoteRow read_project_note_row(const Row& row) {
  return entities::read_record<ProjectNoteRow>(row);
}

ProjectTask read_project_task_row(const Row& row) {
  return entities::read_record<ProjectTask>(row);
}

template <ProjectListRecord List>
List read_project_list_row(const Row& row) {
  return entities::read_record<List>(row);
}

template ProjectNoteList read_project_list_row<ProjectNoteList>(const Row& row);
template ProjectTaskList read_project_list_row<ProjectTaskList>(const Row& row);

}  // namespace tamsork_db
