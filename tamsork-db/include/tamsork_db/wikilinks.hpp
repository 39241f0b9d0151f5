#pragma once

// The rewrite of a notebook's wiki links after a document was renamed, for a notebook known by
// its registered path. Only files change: the database is asked for the notebook folder and
// nothing else.

#include <string_view>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_notebook/wikilinks.hpp"

namespace tamsork_db {

// tamsork_notebook::rewrite_wikilinks_in_folder() in the notebook folder of the notebook
// registered at `project_path` (resolve_notebook_dir). The connection is used only for that
// look-up.
tamsork_notebook::WikilinkRewrite rewrite_wikilinks(Connection& connection,
                                                    std::string_view project_path,
                                                    std::string_view old_path,
                                                    std::string_view new_path);

// {"updatedFiles": [...], "failedFiles": [...]}.
JsonObject serialize_wikilink_rewrite(const tamsork_notebook::WikilinkRewrite& rewrite);

}  // namespace tamsork_db
