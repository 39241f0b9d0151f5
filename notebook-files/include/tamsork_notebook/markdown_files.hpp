#pragma once

// The walk that finds a notebook's Markdown documents for the front-matter index.

#include <string>
#include <vector>

namespace tamsork_notebook {

// Appends every file below `folder` whose path text ends in ".md" to `files` (as the system
// names it, bytes unchanged), depth first, in the order the system lists entries; folders and
// entries that cannot be read add a warning. An entry whose name is not UTF-8 is left out, a
// folder with everything below it, and logged once per folder (see unlistable_names.hpp).
// Symbolic links are followed as long as their target stays inside `folder`; a link back to a
// folder being walked is not walked again.
void collect_notebook_markdown_files(const std::string& folder, std::vector<std::string>& files,
                                     std::vector<std::string>& warnings);

}  // namespace tamsork_notebook
