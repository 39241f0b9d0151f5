#pragma once

// Folders made inside a notebook: a context's home folder and the starting folders that its
// kind brings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork_notebook {

// The starting folders of one scaffolding, each list in the kind's order.
struct StartingFoldersResult {
  std::vector<std::string> created;   // made now
  std::vector<std::string> existing;  // already directories
  std::vector<std::string> warnings;  // one "Could not create <name>/: <error>" per failure
};

// The starting folders a kind brings, in order: "build", "investigate" and "series" (compared
// exactly) have three each; every other kind, and none, has none.
const std::vector<std::string>& starting_folder_names(const std::optional<std::string>& kind);

// A folder name for a context name: lower-cased, apostrophes (straight and typographic)
// dropped, every run of characters other than a-z and 0-9 one "-", none at either end;
// "context" when nothing is left.
std::string context_folder_slug(std::string_view name);

// `base` with each non-empty segment of `text` (split at "/" and "\") joined on in turn;
// "." and ".." are joined like any other segment.
std::string join_path_segments(std::string_view base, std::string_view text);

// The starting folders of `kind` ("build", "investigate", "series"; compared exactly, no kind
// counting as "custom", which has none) made inside `folder`, the folder itself included when
// missing. Never throws.
StartingFoldersResult scaffold_starting_folders(const std::string& folder,
                                                const std::optional<std::string>& kind);

// "<description> (os error <number>)".
std::string os_error_text(int code);

// Makes `path` and its missing parents; an existing directory (links followed) is fine.
// 0, or the errno of the step that failed.
int make_directories(const std::string& path);

// Makes `segments` one inside the other, starting from `root` (made first with its parents).
// Each step is opened without following links, except a link that resolves to a folder inside
// `root`, so no folder is ever made outside it. nullopt on success, else the reason.
std::optional<std::string> make_folders_within(const std::string& root,
                                               const std::vector<std::string>& segments);

// Makes the folder `path` and its missing parents inside `root` by the rule of
// make_folders_within. `path` lies in `root` as written, or once the links of its existing part
// are resolved; otherwise, or through a link on the way that leads out, it is refused with
// make_folders_within's reason. nullopt on success, else the reason.
std::optional<std::string> make_folder_path_within(const std::string& root,
                                                   const std::string& path);

}  // namespace tamsork_notebook
