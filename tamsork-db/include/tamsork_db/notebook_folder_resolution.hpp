#pragma once

// Ties a path the user interface sends to the notebook folder it belongs to. Both lookups read
// the notebook rows afresh at every call.

#include <stdexcept>
#include <string>
#include <string_view>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// The notebook folder of the notebook registered at exactly `project_path` (no trimming, no
// case folding). With no such notebook, or when the lookup fails, the folder is
// `project_path`/.tamsork. Never throws a database error.
std::string resolve_notebook_dir(Connection& connection, std::string_view project_path);

// The notebooks could not be read; what() is the whole text to answer.
class NotebookPathValidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when `path` lies within (or is) the notebook folder of any registered notebook. Each
// side is compared in its canonical form (links, "." and ".." resolved) when it has one,
// component by component; failing that, as literal text with "\" read as "/". A path that
// cannot be canonicalised and has a ".." component lies in no notebook.
// Throws NotebookPathValidationError "Failed to load projects for notebook path validation:
// <cause>" when the notebooks cannot be read.
bool find_notebook_for_path(Connection& connection, std::string_view path);

}  // namespace tamsork_db
