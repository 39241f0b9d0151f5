#pragma once

// Removing a notebook's rows from the workspace database.

#include <string_view>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// Deletes everything the notebook `project_id` owns, then its `projects` row: its contexts
// with their contents and group memberships, its groups, its general notes, tasks and lists,
// markers, clips, linked repositories, front-matter index and context group settings. All in
// one transaction, so a failure leaves the notebook whole; throws the database error of the
// failing statement. An id that names no notebook is no failure.
void delete_project_rows(Connection& connection, std::string_view project_id);

}  // namespace tamsork_db
