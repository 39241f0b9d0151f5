/*
 * Updates wikilinks after a note's path changes, by finding the project's notebook folder through
 * the database and leaving the rewriting to the notebook library.
 */
#include "tamsork_db/wikilinks.hpp"

#include <string>

#include "tamsork_db/notebook_folder_resolution.hpp"

namespace tamsork_db {

tamsork_notebook::WikilinkRewrite rewrite_wikilinks(Connection& connection,
                                                    std::string_view project_path,
                                                    std::string_view old_path,
                                                    std::string_view new_path) {
  // The connection serves just to resolve the folder; the rewrite itself receives no database
  // access.
  const std::string notebook_folder = resolve_notebook_dir(connection, project_path);
  return tamsork_notebook::rewrite_wikilinks_in_folder(notebook_folder, old_path, new_path);
}

JsonObject serialize_wikilink_rewrite(const tamsork_notebook::WikilinkRewrite& rewrite) {
  JsonObject object = JsonObject::object();
  // Both lists are reported, so a partly failed rewrite stays visible.
  json_field_strings(object, "updatedFiles", rewrite.updated_files);
  json_field_strings(object, "failedFiles", rewrite.failed_files);
  return object;
}

}  // namespace tamsork_db
