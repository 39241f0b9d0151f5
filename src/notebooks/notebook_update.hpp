#pragma once

// Renaming a notebook folder in place or moving it elsewhere, with care for the git
// repository it lives in, and the inspection that tells beforehand what such an update
// touches.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_states.hpp"
#include "tamsork_db/entities/project.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork::core {

enum class NotebookUpdateMode { keep, move };

struct AgentDocMention {
  std::string file;
  std::uint64_t count = 0;
};

struct NotebookUpdateInspection {
  std::string folder_path;
  std::string folder_name;
  std::string parent_path;
  std::optional<std::string> repo_path;
  std::optional<std::string> repo_name;
  std::uint64_t tracked_files = 0;
  bool excluded_locally = false;
  bool gitignore_mentions = false;
  std::vector<AgentDocMention> agent_doc_mentions;
};

struct NotebookUpdateResult {
  std::string from;
  std::string to;
  std::string backup_path;
  std::optional<std::string> linked_repo;
  std::vector<std::string> warnings;
};

tamsork_db::JsonObject serialize_notebook_update_inspection(const NotebookUpdateInspection& value);
tamsork_db::JsonObject serialize_notebook_update_result(const NotebookUpdateResult& value);

// find_enclosing_git_root (git_probes.hpp) of the folder's parent: the folder's own `.git`
// never counts.
std::optional<std::string> repo_root_above_folder(const std::filesystem::path& folder);

// `path` relative to `base` with "/" separators, when it lies strictly inside `base`.
std::optional<std::string> relative_slash_path(const std::filesystem::path& path,
                                               const std::filesystem::path& base);

// `<root>/.git/info/exclude` when the root's `.git` is a folder (links followed).
std::optional<std::filesystem::path> git_info_exclude_path(const std::filesystem::path& root);

// The last component of `path` as text when it is a plain name, else the empty text.
std::string folder_name_text(const std::filesystem::path& path);

// Whether an ignore line names `folder` literally, with leading and trailing "/" ignored;
// blank lines and comments never do.
bool ignore_line_matches_folder(std::string_view line, std::string_view folder);

// The exclude text with every line naming `old_folder` rewritten to name `new_folder` (its
// leading and trailing "/" kept); none when no line names it.
std::optional<std::string> rewrite_exclude_entries(std::string_view text,
                                                   std::string_view old_folder,
                                                   std::string_view new_folder);

// Counts of the entries that are not folders (links included, never followed).
std::uint64_t copy_dir_recursive(const std::filesystem::path& from,
                                 const std::filesystem::path& to);  // throws filesystem_error
std::uint64_t count_files_recursive(const std::filesystem::path& folder);  // throws likewise

// Moves the folder `from` to `to` (which must not exist): one rename, or across volumes a
// copy that is counted before the original is removed. Answers none or the error text.
std::optional<std::string> move_notebook_folder(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// What an update of the notebook's folder would touch. Throws CommandError "Failed to load the
// notebook: …" or "Notebook not found: <id>".
NotebookUpdateInspection inspect_notebook_update(commands::SharedStates& states,
                                                 const std::string& project_id);

// Renames (keep) or moves the notebook's folder to `folder_name`, after a workspace backup;
// saves the row (putting the folder back when that fails), then keeps the repository's exclude
// file in step (keep) or links the old repository (move, with `link_repo`) and rebuilds the
// front-matter index. Throws CommandError with the failure's text.
NotebookUpdateResult update_notebook_folder(commands::SharedStates& states,
                                            const std::string& project_id, NotebookUpdateMode mode,
                                            const std::string& folder_name,
                                            const std::optional<std::string>& target_parent,
                                            bool link_repo);

}  // namespace tamsork::core
