/*
 * Prepares path text for database matching and resolves stored paths to valid UTF-8.
 */
#include "tamsork_db/path_keys.hpp"

#include "tamsork_system/utf8.hpp"

namespace tamsork_db {

// Backslashes go first; otherwise those added for '%' and '_' would be doubled. "a_%" becomes
// "a\_\%".
std::string escape_like_pattern(std::string_view text) {
  std::string out = tamsork_notebook::replace_char_with_pair(text, '\\', "\\\\");
  out = tamsork_notebook::replace_char_with_pair(out, '%', "\\%");
  return tamsork_notebook::replace_char_with_pair(out, '_', "\\_");
}

std::string resolved_path_text(const NotebookRef& notebook, std::string_view stored_path) {
  return tamsork::system::utf8::lossy(
      resolve_notebook_path(notebook.path, notebook.notebook_root_name, stored_path));
}

}  // namespace tamsork_db
