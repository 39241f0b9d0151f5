/*
 * Decodes projects and their repositories from rows and serialises them through the generic entity
 * code; a decoded project can also be turned into an update form.
 */
#include "tamsork_db/entities/project.hpp"

#include "tamsork_db/entity_json.hpp"

namespace tamsork_db {

Project read_project_row(const Row& row) { return entities::read_record<Project>(row); }

ProjectRepo read_project_repo_row(const Row& row) {
  return entities::read_record<ProjectRepo>(row);
}

// Starts from a Project that is already decoded, not from a database Row.
ProjectUpdateForm project_update_form_from_row(const Project& project) {
  return ProjectUpdateForm::from_record(project);
}

JsonObject serialize_project(const Project& project) { return entities::serialize_entity(project); }

JsonObject serialize_project_repo(const ProjectRepo& repo) {
  return entities::serialize_entity(repo);
}

}  // namespace tamsork_db
