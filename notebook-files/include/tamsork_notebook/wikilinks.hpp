#pragma once

// Wiki links ("[[target]]" or "[[target|alias]]") inside a notebook's Markdown documents, and
// their rewrite after a document was renamed.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork_notebook {

// The documents a rewrite touched, each as strip_base_path gives it relative to the notebook
// folder ("notes/other" for notes/other.md), in the order the walk met them.
struct WikilinkRewrite {
  std::vector<std::string> updated_files;  // new text written
  std::vector<std::string> failed_files;   // new text could not be written; file unchanged
};

// The form in which a wiki link names `path`: the rest of the path below `base` when it lies
// there (compared component by component, so /a/bc is not below /a/b), otherwise the whole
// path; then without the extension of its last component (archive.tar.gz → archive.tar,
// .hidden stays), as valid UTF-8 text with every "\" turned into "/". The base itself gives "".
std::string strip_base_path(const std::filesystem::path& path, const std::filesystem::path& base);

// `text` with every wiki link to `old_target` pointing at `new_target`: "[[", any white
// space, `old_target` with letters compared by Unicode simple case folding, any white space,
// an optional alias from "|" up to the next "]" (no line break in it), then "]]". The link
// is written "[[" new target, alias as it was, "]]". Matches are taken left to right without
// overlap. `text` and the targets are expected to be valid UTF-8.
std::string replace_wikilink_target(std::string_view text, std::string_view old_target,
                                    std::string_view new_target);

// Rewrites the links to the renamed document (`old_path` before, `new_path` after the rename)
// in every Markdown file (extension "md" or "markdown", any case) below `notebook_folder`,
// by its path target and, when it differs, its name target. The walk is breadth-first, skips
// every entry whose name begins with ".", follows links to folders (each folder once), and
// never reads the renamed document itself. Files that cannot be read or are not UTF-8 are
// passed over; a file is written only when its text changed, each replaced whole through a
// temporary file beside it (a link to a file is replaced at its target), so a failed write
// leaves the old text. A missing notebook folder, or an old path that is the folder itself,
// gives two empty lists. Never fails.
WikilinkRewrite rewrite_wikilinks_in_folder(const std::filesystem::path& notebook_folder,
                                            std::string_view old_path, std::string_view new_path);

}  // namespace tamsork_notebook
