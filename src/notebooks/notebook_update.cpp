/*
 * Tells what renaming or moving a notebook's folder would touch, and then carries the change out
 * on disk, in the database and in git's exclude file. Both entry points load the project row and
 * derive the folder from its path and root name, so they start from the same stored location. An
 * update first does its path checks, then takes a workspace backup, changes the disk, saves the
 * row, and last does the follow-up work on git and the front-matter index. The disk change comes
 * before the save, and a reported save failure runs the same disk operation backwards. The text
 * helpers for ignore lines and relative paths serve inspection and update alike, so both recognise
 * the same entries.
 */
#include "notebooks/notebook_update.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/app_log.hpp"
#include "base/command.hpp"
#include "base/database_access.hpp"
#include "base/file_system.hpp"
#include "git/git_probes.hpp"
#include "git/git_runner.hpp"
#include "notebooks/notebook_folder_safety.hpp"
#include "notebooks/notebook_rename.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/project_repo_operations.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using commands::CommandError;
using tamsork_db::Connection;
using tamsork_db::JsonObject;

// Text for messages, results and JSON; a name that isn't valid UTF-8 is changed by the lossy
// conversion.
std::string text_of(const fs::path& path) { return tamsork_db::utf8::lossy(path.string()); }

std::string os_cause(const std::error_code& error) { return system::os_error_cause(error.value()); }

// Reads the row afresh on each call, so an update works from the location stored now and not from
// what an earlier inspection showed. A missing row becomes an error here, which lets the callers
// use the result without a check.
tamsork_db::Project load_notebook_for_update(commands::SharedStates& states,
                                             const std::string& project_id) {
  const std::optional<tamsork_db::Project> row =
      commands::db_operation(states, "load the notebook", [&](Connection& c) {
        return tamsork_db::entities::find_by_id<tamsork_db::Project>(c, project_id);
      });
  if (!row) throw CommandError("Notebook not found: " + project_id);
  return *row;
}

fs::path notebook_folder_of(const tamsork_db::Project& row) {
  return tamsork_db::notebook_dir(row.path, row.notebook_root_name);
}

// The lines of a text split at "\n", a "\r" before it dropped; a final "\n" starts no line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so its owner must outlive them. "a\r\nb\n" gives "a" and "b";
  // "a\n\n" gives "a" and an empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// False also covers a file that is missing or can't be read as UTF-8: the inspection then simply
// reports no mention.
bool file_names_folder(const fs::path& file, std::string_view folder) {
  std::string cause;
  const std::optional<std::string> text = system::read_utf8_file(file.string(), cause);
  if (!text) return false;
  for (std::string_view line : split_lines(*text)) {
    if (ignore_line_matches_folder(line, folder)) return true;
  }
  return false;
}

// Counts without overlap, since each search resumes after the whole match: "aa" occurs 2 times in
// "aaaa". The needle must not be empty, or the search would find the same position for ever; the
// caller's needle ends in "/", so it has at least one character.
std::uint64_t count_occurrences(std::string_view text, std::string_view needle) {
  std::uint64_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Asks git for the tracked paths below `relative` and counts them. Any failure, from a non-zero
// exit to a GitError, gives 0, so 0 doesn't prove that nothing is tracked.
std::uint64_t tracked_file_count(const std::string& root, const std::string& relative) {
  try {
    // With -z the paths end in a NUL byte and aren't quoted, so a name holding a newline still
    // counts once. The "--" keeps a folder name that starts with a dash from being read as an
    // option.
    const GitOutput output = run_git_command(root, {"ls-files", "-z", "--", relative});
    if (!output.succeeded()) return 0;
    std::uint64_t count = 0;
    for (std::string_view rest = output.standard_output; !rest.empty();) {
      // "a\0b\0" counts 2: each step takes the piece before the next NUL, empty pieces are
      // skipped, and a last piece without a NUL still counts.
      const std::size_t end = rest.find('\0');
      if (end != 0) ++count;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return count;
  } catch (const GitError&) {
    return 0;
  }
}

// Keep mode: the exclude file of the old repository names the folder by its new place.
std::optional<std::string> update_exclude_file(const fs::path& repo,
                                               const std::string& old_relative,
                                               const fs::path& new_folder) {
  // Only a failed write gives a warning. No exclude file, unreadable text, or no line naming the
  // old folder means there is nothing to keep in step, and the file isn't written at all.
  const std::optional<fs::path> exclude = git_info_exclude_path(repo);
  const std::optional<std::string> new_relative = relative_slash_path(new_folder, repo);
  if (!exclude || !new_relative) return std::nullopt;
  std::string cause;
  const std::optional<std::string> text = system::read_utf8_file(exclude->string(), cause);
  if (!text) return std::nullopt;
  const std::optional<std::string> rewritten =
      rewrite_exclude_entries(*text, old_relative, *new_relative);
  if (!rewritten) return std::nullopt;
  if (const int error = system::replace_file_contents(exclude->string(), *rewritten); error != 0) {
    return "Couldn't update .git/info/exclude: " + system::os_error_cause(error);
  }
  return std::nullopt;
}

}  // namespace

JsonObject serialize_notebook_update_inspection(const NotebookUpdateInspection& value) {
  JsonObject object = JsonObject::object();
  tamsork_db::json_field_string(object, "folderPath", value.folder_path);
  tamsork_db::json_field_string(object, "folderName", value.folder_name);
  tamsork_db::json_field_string(object, "parentPath", value.parent_path);
  tamsork_db::json_field_opt_string(object, "repoPath", value.repo_path);
  tamsork_db::json_field_opt_string(object, "repoName", value.repo_name);
  tamsork_db::json_field_u64(object, "trackedFiles", value.tracked_files);
  tamsork_db::json_field_bool(object, "excludedLocally", value.excluded_locally);
  tamsork_db::json_field_bool(object, "gitignoreMentions", value.gitignore_mentions);
  // The array is added even when it is empty, so a reader finds the key whether or not a document
  // mentions the folder.
  JsonObject mentions = JsonObject::array();
  for (const AgentDocMention& mention : value.agent_doc_mentions) {
    JsonObject item = JsonObject::object();
    tamsork_db::json_field_string(item, "file", mention.file);
    tamsork_db::json_field_u64(item, "count", mention.count);
    mentions.push_back(std::move(item));
  }
  tamsork_db::json_field_value(object, "agentDocMentions", mentions);
  return object;
}

JsonObject serialize_notebook_update_result(const NotebookUpdateResult& value) {
  JsonObject object = JsonObject::object();
  tamsork_db::json_field_string(object, "from", value.from);
  tamsork_db::json_field_string(object, "to", value.to);
  tamsork_db::json_field_string(object, "backupPath", value.backup_path);
  tamsork_db::json_field_opt_string(object, "linkedRepo", value.linked_repo);
  tamsork_db::json_field_strings(object, "warnings", value.warnings);
  return object;
}

// The search starts at the parent because a notebook may be a repository itself; starting at the
// folder would then find that one and not the repository around it.
std::optional<std::string> repo_root_above_folder(const fs::path& folder) {
  const std::optional<fs::path> parent = commands::parent_folder(folder.string());
  if (!parent) return std::nullopt;
  return find_enclosing_git_root(parent->string());
}

// Compares whole components and not characters, so "/w/app2" isn't inside "/w/app". For
// "/w/app/docs/notes" and the base "/w/app" the answer is "docs/notes". The comparison is purely
// lexical: links and ".." are not resolved.
std::optional<std::string> relative_slash_path(const fs::path& path, const fs::path& base) {
  std::vector<std::string> path_parts;
  std::vector<std::string> base_parts;
  // Empty parts come from a trailing slash and "." parts name no level; keeping either would shift
  // the positions compared below.
  for (const fs::path& part : path) {
    if (!part.empty() && part != ".") path_parts.push_back(part.string());
  }
  for (const fs::path& part : base) {
    if (!part.empty() && part != ".") base_parts.push_back(part.string());
  }
  // An equal count of parts can at best mean the same folder, which isn't strictly inside. This
  // check also keeps the loop below from reading past the end of `path_parts`.
  if (path_parts.size() <= base_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < base_parts.size(); ++i) {
    if (path_parts[i] != base_parts[i]) return std::nullopt;
  }
  std::string relative;
  for (std::size_t i = base_parts.size(); i < path_parts.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += path_parts[i];
  }
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return tamsork_db::utf8::lossy(relative);
}

// In a linked worktree or a submodule `.git` is a file, so there is no such path below it and the
// answer is none. The exclude file itself may still be missing; callers find that out when they
// read it.
std::optional<fs::path> git_info_exclude_path(const fs::path& root) {
  if (!commands::is_folder_following_links((root / ".git").string())) return std::nullopt;
  return root / ".git" / "info" / "exclude";
}

std::string folder_name_text(const fs::path& path) {
  return tamsork_db::utf8::lossy(commands::last_name(path.string()).value_or(""));
}

bool ignore_line_matches_folder(std::string_view line, std::string_view folder) {
  std::string_view rest = tamsork_notebook::text::trim(line);
  if (rest.empty() || rest.front() == '#') return false;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return rest == folder;
}

// Rebuilds the text line by line and replaces only lines that match as a whole. With "notes"
// becoming "journal", "/notes/\n*.log\n" turns into "/journal/\n*.log\n". Once a line has changed,
// the whole text is joined with "\n", so "\r\n" endings become "\n".
std::optional<std::string> rewrite_exclude_entries(std::string_view text,
                                                   std::string_view old_folder,
                                                   std::string_view new_folder) {
  bool changed = false;
  std::string out;
  const std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (!ignore_line_matches_folder(lines[i], old_folder)) {
      out += lines[i];
      continue;
    }
    changed = true;
    // A matching line is never blank, so `front()` and `back()` have a character to read. Blanks
    // around the entry are dropped, and several slashes at an end shrink to one.
    const std::string_view trimmed = tamsork_notebook::text::trim(lines[i]);
    if (trimmed.front() == '/') out += '/';
    out += new_folder;
    // The size check keeps a lone "/" from being written twice, as its leading and its trailing
    // slash.
    if (trimmed.size() > 1 && trimmed.back() == '/') out += '/';
  }
  if (!changed) return std::nullopt;
  // split_lines gives no line for a final newline, so it has to be put back here.
  if (!text.empty() && text.back() == '\n') out += '\n';
  return out;
}

// Its count must follow the same rule as count_files_recursive, one for each entry that isn't a
// folder, because move_notebook_folder compares the two before it deletes the original. Folders
// add only what they hold, so an empty one adds 0.
std::uint64_t copy_dir_recursive(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  std::uint64_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    // The status of the entry itself, not of a link's target: a link to a folder would otherwise
    // be copied as a whole tree, and a link to a folder above it would recurse without end.
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      fs::create_symlink(fs::read_symlink(entry.path()), target);
      ++count;
    } else if (fs::is_directory(status)) {
      count += copy_dir_recursive(entry.path(), target);
    } else {
      // Without copy options an existing target is an error, so nothing already there is
      // overwritten.
      fs::copy_file(entry.path(), target);
      fs::permissions(target, status.permissions());
      ++count;
    }
  }
  return count;
}

// Looks at links without following them, as the copy does; following them would make the two
// counts differ.
std::uint64_t count_files_recursive(const fs::path& folder) {
  std::uint64_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const fs::file_status status = entry.symlink_status();
    count += fs::is_directory(status) ? count_files_recursive(entry.path()) : 1;
  }
  return count;
}

// Tries the cheap rename first and falls back to copy, count and delete only across file systems.
// The original is deleted last, after the counts agree.
std::optional<std::string> move_notebook_folder(const fs::path& from, const fs::path& to) {
  const std::string exists_text = "'" + text_of(to) + "' already exists";
  if (commands::exists_following_links(to.string())) return exists_text;
  const int error = commands::rename_no_replace(from.string(), to.string());
  if (error == 0) return std::nullopt;
  // The check above follows links and can be outdated by the time of the rename, so the rename's
  // own EEXIST gets the same message.
  if (error == EEXIST) return exists_text;
  // Only EXDEV, a rename between file systems, can be solved by copying; any other error ends the
  // move here.
  if (error != EXDEV) return "Failed to move the notebook: " + system::os_error_cause(error);

  std::error_code ignored;
  std::uint64_t copied = 0;
  try {
    copied = copy_dir_recursive(from, to);
  } catch (const fs::filesystem_error& e) {
    // Clears the partial copy while the original is still whole. The clean-up's own error is
    // dropped so that the copy's failure stays the one reported.
    fs::remove_all(to, ignored);
    return "Failed to copy the notebook: " + os_cause(e.code());
  }
  std::uint64_t original = 0;
  try {
    original = count_files_recursive(from);
  } catch (const fs::filesystem_error& e) {
    return "Failed to check the copy: " + os_cause(e.code());
  }
  // If 11 entries were copied and 12 are counted, the copy is discarded and the original stays.
  // This catches a notebook that gained or lost entries during the copy, though not one whose file
  // contents changed.
  if (copied != original) {
    fs::remove_all(to, ignored);
    return "The copy has " + std::to_string(copied) + " files but the notebook has " +
           std::to_string(original) + "; nothing was moved";
  }
  std::error_code removal;
  fs::remove_all(from, removal);
  if (removal) return "Copied the notebook, but couldn't remove the original: " + os_cause(removal);
  return std::nullopt;
}

// Only reads. The early returns leave the remaining fields at their defaults, so a notebook with
// no repository above it reports 0 tracked files, no exclusions and no mentions.
NotebookUpdateInspection inspect_notebook_update(commands::SharedStates& states,
                                                 const std::string& project_id) {
  const tamsork_db::Project row = load_notebook_for_update(states, project_id);
  const fs::path folder = notebook_folder_of(row);
  NotebookUpdateInspection inspection;
  inspection.folder_path = text_of(folder);
  inspection.folder_name = folder_name_text(folder);
  if (auto parent = commands::parent_folder(folder.string())) {
    inspection.parent_path = text_of(*parent);
  }
  inspection.repo_path = repo_root_above_folder(folder);
  if (!inspection.repo_path) return inspection;
  inspection.repo_name = folder_name_text(*inspection.repo_path);
  const fs::path root = *inspection.repo_path;
  const std::optional<std::string> relative = relative_slash_path(folder, root);
  if (!relative) return inspection;

  inspection.tracked_files = tracked_file_count(root.string(), *relative);
  if (auto exclude = git_info_exclude_path(root)) {
    inspection.excluded_locally = file_names_folder(*exclude, *relative);
  }
  inspection.gitignore_mentions = file_names_folder(root / ".gitignore", *relative);
  // The slash narrows the search to uses as a path. It is still a plain substring search: for
  // "notes/" both "docs/notes/a.md" and "old-notes/a.md" count.
  const std::string needle = inspection.folder_name + "/";
  for (const char* file : {"CLAUDE.md", "AGENTS.md"}) {
    std::string cause;
    const std::optional<std::string> text = system::read_utf8_file((root / file).string(), cause);
    if (!text) continue;
    if (const std::uint64_t count = count_occurrences(*text, needle); count > 0) {
      inspection.agent_doc_mentions.push_back({file, count});
    }
  }
  return inspection;
}

// Everything up to the backup only checks and reads, so a refusal there leaves disk and row as
// they were. The steps after the save report trouble as a warning or a log line, because by then
// the folder and its row already agree.
NotebookUpdateResult update_notebook_folder(commands::SharedStates& states,
                                            const std::string& project_id, NotebookUpdateMode mode,
                                            const std::string& requested_name,
                                            const std::optional<std::string>& target_parent,
                                            bool link_repo) {
  std::string name;
  try {
    name = tamsork_db::validate_notebook_folder_name(requested_name);
  } catch (const tamsork_db::NotebookFolderNameError& e) {
    throw CommandError(e.what());
  }
  if (name.front() == '.') {
    throw CommandError("The folder name can't start with a dot. Finder hides those folders.");
  }
  const tamsork_db::Project row = load_notebook_for_update(states, project_id);
  const fs::path old_folder = notebook_folder_of(row);
  if (!commands::is_folder_following_links(old_folder.string())) {
    throw CommandError("The notebook folder '" + text_of(old_folder) + "' isn't there");
  }
  refuse_app_data_folder(old_folder, mode == NotebookUpdateMode::move ? "moved" : "renamed");
  const std::optional<std::string> old_repo = repo_root_above_folder(old_folder);
  std::optional<std::string> old_relative;
  if (old_repo) old_relative = relative_slash_path(old_folder, *old_repo);

  fs::path new_folder;
  if (mode == NotebookUpdateMode::move) {
    // A target of blanks alone counts as not given, so it gets the request to choose a folder and
    // not a message about a folder with an empty name.
    const std::optional<std::string> destination =
        target_parent && !tamsork_notebook::text::trim(*target_parent).empty() ? target_parent
                                                                               : std::nullopt;
    if (!destination) throw CommandError("Choose where to move the notebook");
    const fs::path target = std::string(tamsork_notebook::text::trim(*destination));
    if (!commands::is_folder_following_links(target.string())) {
      throw CommandError("'" + text_of(target) + "' isn't a folder");
    }
    // Also through links: a target that leads into the notebook folder is inside it too.
    if (path_holds(old_folder, target) ||
        path_holds(canonical_or_normal(old_folder), canonical_or_normal(target))) {
      throw CommandError("A notebook can't move inside itself");
    }
    new_folder = target / name;
  } else {
    const std::optional<fs::path> parent = commands::parent_folder(old_folder.string());
    if (!parent) throw CommandError("The notebook folder has no parent folder");
    new_folder = *parent / name;
  }
  // Two paths that each hold the other are the same folder. This stops a rename to the present
  // name, and a move of "/w/notes" into "/w" under the name "notes".
  if (path_holds(old_folder, new_folder) && path_holds(new_folder, old_folder)) {
    throw CommandError("That's where the notebook already is");
  }

  NotebookUpdateResult result;
  result.from = text_of(old_folder);
  result.to = text_of(new_folder);
  // The backup must come before the disk change: if it fails, the update ends with folder and row
  // untouched.
  try {
    result.backup_path = tamsork_db::workspace::backup_workspace_db(
        [&](const std::function<void(Connection&)>& work) {
          commands::db_operation_own_errors(states, work);
        });
  } catch (const std::exception& e) {
    throw CommandError(tamsork_db::utf8::lossy(e.what()));
  }

  // Both directions go through this one function, so undoing a change is the same call with its
  // arguments swapped.
  auto change_disk = [&](const fs::path& from, const fs::path& to) {
    return mode == NotebookUpdateMode::move ? move_notebook_folder(from, to)
                                            : rename_notebook_folder(from, to);
  };
  if (auto failure = change_disk(old_folder, new_folder)) throw CommandError(*failure);

  // The row holds either the notebook folder itself with the root ".", or a project folder with
  // the notebook's name inside it. Renaming "notes" in "/w/app" to "journal" keeps the path and
  // changes the root to "journal". Moving it to "/m" gives the path "/m/notes" and the root ".",
  // since it has left its project folder.
  const bool folder_is_project = mode == NotebookUpdateMode::move ||
                                 tamsork_notebook::text::trimmed(row.notebook_root_name) == ".";
  const std::string new_path = folder_is_project ? result.to : row.path;
  const std::string new_root = folder_is_project ? "." : name;
  // The save's own failure is worded here, with what became of the folder.
  const std::optional<std::string> save_failure = commands::db_operation(
      states, "save the notebook", [&](Connection& c) -> std::optional<std::string> {
        // The database error is turned into a value so that the code below can still put the
        // folder back before it throws.
        try {
          save_notebook_location(c, project_id, new_path, new_root);
          return std::nullopt;
        } catch (const tamsork_db::Error& e) {
          return std::string(e.what());
        }
      });
  if (save_failure) {
    // If the way back fails too, the row still names the old place, so the message gives both
    // causes and where the folder is now.
    if (auto put_back = change_disk(new_folder, old_folder)) {
      throw CommandError("Failed to save the notebook (" + *save_failure +
                         "), and putting it back failed too (" + *put_back + "). It's now at " +
                         result.to);
    }
    throw CommandError("Failed to save the notebook, so it was put back: " + *save_failure);
  }

  // `old_relative` was taken from the old path, which is the one the existing exclude lines name.
  if (mode == NotebookUpdateMode::keep && old_repo && old_relative) {
    if (auto warning = update_exclude_file(*old_repo, *old_relative, new_folder)) {
      result.warnings.push_back(*warning);
    }
  }
  // After a move the notebook no longer lies where it did in the old repository, so the link
  // records that connection on request.
  if (mode == NotebookUpdateMode::move && link_repo && old_repo) {
    const std::string repo_name = folder_name_text(*old_repo);
    try {
      const tamsork_db::ProjectRepo repo =
          commands::db_operation_own_errors(states, [&](Connection& c) {
            return tamsork_db::add_project_repo(c, project_id, repo_name, *old_repo, std::nullopt);
          });
      try {
        commands::db_operation(states, "select the repo", [&](Connection& c) {
          tamsork_db::select_project_repo(c, project_id, repo.id);
        });
      } catch (const CommandError&) {
        // The link stands; the selection is the user's to make.
      }
      // Set once the repository is added, even if selecting it failed.
      result.linked_repo = repo_name;
    } catch (const std::exception& e) {
      // The database's refusal or the adapter's failure alike: the move itself stands.
      result.warnings.push_back("Couldn't link " + repo_name + ": " + e.what());
    }
  }
  // Uses the new path, so it must follow the save. A failure is only logged and doesn't appear in
  // the result's warnings.
  if (auto failure = rebuild_frontmatter_index(states, project_id, new_path)) {
    app_log::warn(app_log::kNotebookUpdate,
                  "Front-matter reindex after a notebook update failed: " + *failure);
  }
  return result;
}

}  // namespace tamsork::core
