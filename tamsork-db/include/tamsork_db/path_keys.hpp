#pragma once

// The path rules of the database's own queries; the comparison of paths itself is
// tamsork_notebook's path_key and its neighbours.

#include <string>
#include <string_view>

#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_notebook/path_keys.hpp"

namespace tamsork_db {

// `text` made literal for `LIKE ? ESCAPE '\'`: backslashes doubled first, then "%" and "_"
// each preceded by a backslash.
std::string escape_like_pattern(std::string_view text);

// The full path of a stored path of the notebook (resolve_notebook_path), as valid UTF-8.
std::string resolved_path_text(const NotebookRef& notebook, std::string_view stored_path);

}  // namespace tamsork_db
