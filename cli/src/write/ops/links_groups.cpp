// The writes on a context's linked documents and folders and on the notebook's groups:
// link-doc, link-folder, unlink-doc, unlink-folder, create-group, update-group, delete-group,
// add-to-group and remove-from-group. Each decides from what is already linked or grouped
// whether anything needs writing, so that a repeated link or membership writes nothing.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli_error.hpp"
#include "read/documents.hpp"
#include "tamsork_db/command_reads.hpp"
#include "tamsork_db/context_link_operations.hpp"
#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/group_operations.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/home.hpp"
#include "tamsork_system/path_text.hpp"
#include "workspace/items.hpp"
#include "workspace/named.hpp"
#include "workspace/tool_database.hpp"
#include "write/apply.hpp"
#include "write/lines.hpp"
#include "write/resolve.hpp"

namespace tamsork::cli::write {
namespace {

namespace reads = tamsork_db::reads;
using reads::GroupSummary;
using workspace::NotebookSummary;

// The context of an operation that needs one. The frame and the batch only hand these
// operations a context target, so a missing one is a fault of the caller.
const reads::ContextSummary& owning_context(const WriteContext& context) {
  if (!context.target.context) {
    throw std::logic_error("a link or membership write was given no context");
  }
  return *context.target.context;
}

// Paths ---------------------------------------------------------------------------------------

enum class EntryKind { missing, file, folder, other, unreachable };

// What the file system has at `path`, symbolic links followed. `unreachable` (with the
// system's reason in `error`) when it cannot tell: a folder on the way that may not be
// searched hides whether anything is there, which is not the same as nothing being there.
EntryKind entry_kind(const std::string& path, int& error) {
  struct stat info {};
  if (path.find('\0') != std::string::npos) return EntryKind::missing;
  if (::stat(path.c_str(), &info) != 0) {
    error = errno;
    return error == ENOENT || error == ENOTDIR ? EntryKind::missing : EntryKind::unreachable;
  }
  if (S_ISREG(info.st_mode)) return EntryKind::file;
  if (S_ISDIR(info.st_mode)) return EntryKind::folder;
  return EntryKind::other;
}

EntryKind entry_kind(const std::string& path) {
  int error = 0;
  return entry_kind(path, error);
}

// The canonical form of `path`, or none with the system's reason in `error`.
std::optional<std::string> canonical_path(const std::string& path, int& error) {
  // A NUL byte (possible in a batch's JSON) would make the system resolve a shorter path.
  if (path.find('\0') != std::string::npos) {
    error = EINVAL;
    return std::nullopt;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    error = errno;
    return std::nullopt;
  }
  return std::string(resolved.get());
}

// "~" expanded (HOME, then USERPROFILE) and "." and ".." folded by the text alone, for a path
// that cannot be made canonical because nothing is there (any more).
std::string fold_path_lexically(std::string_view path) {
  std::string expanded(path);
  if (auto home = system::home::home_or_profile_as_set()) {
    expanded = system::replace_tilde(path, *home);
  }
  if (expanded.empty()) return expanded;
  std::string folded = std::filesystem::path(expanded).lexically_normal().string();
  while (folded.size() > 1 && folded.back() == '/') folded.pop_back();
  return folded.empty() ? "." : folded;
}

// The path a file or folder argument names: the first of base/argument, the notebook folder's
// argument and the argument itself that exists (an absolute argument is the only candidate),
// else the first candidate; made canonical, or folded lexically when nothing is there. An
// entry that is there but cannot be made canonical (the current folder was removed), one that
// cannot be told apart from nothing (a folder on the way may not be searched), or one whose
// canonical path is not UTF-8 and so cannot be stored, is refused with the reason: folding it
// instead would name another folder, such as the notebook folder for ".".
std::string resolve_path_argument(std::string_view base, const NotebookSummary& notebook,
                                  std::string_view argument) {
  const std::string expanded = workspace::expand_tilde(argument);
  std::vector<std::string> candidates;
  if (expanded.starts_with('/')) {
    candidates.push_back(expanded);
  } else {
    candidates.push_back(system::join_path_text(base, expanded));
    candidates.push_back(system::join_path_text(read::notebook_root_dir(notebook), expanded));
    candidates.push_back(expanded);
  }
  int error = 0;
  // The search stops at a candidate it cannot see into: going on to the next would name
  // another entry than the one meant (the notebook folder for ".").
  const auto existing =
      std::find_if(candidates.begin(), candidates.end(), [&error](const std::string& candidate) {
        return entry_kind(candidate, error) != EntryKind::missing;
      });
  if (existing == candidates.end()) return fold_path_lexically(candidates.front());
  std::optional<std::string> resolved = canonical_path(*existing, error);
  if (!resolved) {
    fail("Cannot resolve " + tamsork_db::utf8::lossy(argument) + ": " +
         system::os_error_cause(error));
  }
  if (!tamsork_db::utf8::is_valid(*resolved)) {
    fail("Cannot resolve " + tamsork_db::utf8::lossy(argument) + ": its path is not UTF-8, " +
         "which a link cannot hold: " + tamsork_db::utf8::lossy(*resolved));
  }
  return std::move(*resolved);
}

// The path an unlink argument names. An absolute argument that this user cannot resolve (a
// folder on the way may not be searched) still names one path by its text alone, which is how
// a link to it was stored: it is taken folded, and the refusal kept in `refusal` for when it
// names no link either. A relative argument is only ever taken from the current folder.
std::string unlink_path_argument(const NotebookSummary& notebook, std::string_view argument,
                                 std::optional<CliError>& refusal) {
  try {
    return resolve_path_argument(".", notebook, argument);
  } catch (const CliError& error) {
    const std::string expanded = workspace::expand_tilde(argument);
    if (!expanded.starts_with('/')) throw;
    refusal = error;
    return fold_path_lexically(expanded);
  }
}

// The working folder for the link commands' first candidate, as the file system names it.
std::string_view working_folder_path(const WriteContext& context) {
  const workspace::ToolDatabase& database = context.database;
  return database.working_folder_path.empty() ? database.working_folder
                                              : database.working_folder_path;
}

// The path as the notebook stores and shows its links: relative to the notebook folder. The
// file system's root keeps its "/": the empty text would be the notebook folder.
std::string notebook_relative_display(const NotebookSummary& notebook, const std::string& path) {
  std::string shown = tamsork_db::utf8::lossy(path);
  std::string relative =
      tamsork_db::notebook_relative_path(notebook.path, notebook.notebook_root_name, shown);
  return relative.empty() ? shown : relative;
}

// Groups --------------------------------------------------------------------------------------

// The message for a group argument that names no group of the notebook, with its groups; with
// `hint`, the pointer to --create.
CliError group_not_found_error(WriteContext& context, std::string_view group, bool hint) {
  const NotebookSummary& notebook = *context.target.notebook;
  const std::vector<GroupSummary> groups =
      read_step([&] { return reads::list_notebook_groups(context.connection(), notebook.id); });
  std::vector<workspace::NotebookNames> searched(1);
  searched.front().id = notebook.id;
  searched.front().name = notebook.name;
  for (const GroupSummary& row : groups) searched.front().groups.push_back({row.id, row.name});

  std::string message;
  try {
    workspace::resolve_group(searched, std::string(group), notebook.id, std::nullopt);
  } catch (const CliError& error) {
    message = error.message;
  }
  if (hint) message += "\nPass --create to make it.";
  return CliError{CliError::Kind::Message, std::move(message)};
}

GroupSummary require_group(WriteContext& context, std::string_view group) {
  std::optional<GroupSummary> found = resolve_group_target(context, group);
  if (!found) throw group_not_found_error(context, group, false);
  return std::move(*found);
}

bool is_member(WriteContext& context, std::string_view group_id, std::string_view context_id) {
  const auto members =
      read_step([&] { return reads::list_group_members(context.connection(), group_id); });
  for (const auto& member : members) {
    if (member.context_id == context_id) return true;
  }
  return false;
}

// The path a link command names, which must be an existing entry of the `wanted` kind: else
// `missing` or `wrong` followed by the path.
std::string existing_entry(WriteContext& context, std::string_view text, EntryKind wanted,
                           std::string_view missing, std::string_view wrong) {
  const std::string path =
      resolve_path_argument(working_folder_path(context), *context.target.notebook, text);
  const EntryKind kind = entry_kind(path);
  if (kind == EntryKind::missing) fail(std::string(missing) + tamsork_db::utf8::lossy(path));
  if (kind != wanted) fail(std::string(wrong) + tamsork_db::utf8::lossy(path));
  return path;
}

}  // namespace

// Links ---------------------------------------------------------------------------------------

WriteOpLines apply(const op::LinkDoc& op, WriteContext& context) {
  const auto& owner = owning_context(context);
  const NotebookSummary& notebook = *context.target.notebook;
  const std::string path =
      existing_entry(context, op.path, EntryKind::file,
                     "File does not exist: ", "Not a file (use link-folder for directories): ");
  const std::string rel = notebook_relative_display(notebook, path);
  const std::string scope = target_label(context.target);

  const auto links =
      read_step([&] { return reads::list_file_links(context.connection(), owner.id); });
  for (const auto& link : links) {
    if (link.file_path == rel) {
      return end_full_line("Already linked: " + rel + " in " + scope, "already linked " + rel);
    }
  }
  db_step([&] {
    tamsork_db::link_file_to_context(context.connection(), owner.id, tamsork_db::utf8::lossy(path));
  });
  return end_full_line("Linked doc " + rel + " to " + scope, "linked doc " + rel);
}

WriteOpLines apply(const op::LinkFolder& op, WriteContext& context) {
  const auto& owner = owning_context(context);
  const NotebookSummary& notebook = *context.target.notebook;
  const std::string path =
      existing_entry(context, op.path, EntryKind::folder,
                     "Folder does not exist: ", "Not a folder (use link-doc for files): ");
  const std::string rel = notebook_relative_display(notebook, path);
  const std::string scope = target_label(context.target);

  const auto folders =
      read_step([&] { return reads::list_linked_folders(context.connection(), owner.id); });
  for (const auto& folder : folders) {
    if (folder.folder_path == rel) {
      return end_full_line("Already linked folder: " + rel + " in " + scope,
                           "already linked folder " + rel);
    }
  }
  // Only the link is recorded: the folder's files count as members through it, so nothing
  // under the folder needs walking here.
  db_step([&] {
    tamsork_db::record_folder_link(context.connection(), owner.id, tamsork_db::utf8::lossy(path));
  });
  return end_full_line("Linked folder " + rel + " to " + scope + " (its files join as members)",
                       "linked folder " + rel);
}

WriteOpLines apply(const op::UnlinkDoc& op, WriteContext& context) {
  const auto& owner = owning_context(context);
  const NotebookSummary& notebook = *context.target.notebook;
  const auto links =
      read_step([&] { return reads::list_file_links(context.connection(), owner.id); });
  if (links.empty()) fail("No explicit file links on this context to unlink");

  const reads::FileLinkSummary* chosen = nullptr;
  std::optional<CliError> refusal;
  const std::string path = unlink_path_argument(notebook, op.path, refusal);
  if (refusal || entry_kind(path) != EntryKind::missing) {
    const std::string rel = notebook_relative_display(notebook, path);
    for (const auto& link : links) {
      if (link.file_path == rel) {
        chosen = &link;
        break;
      }
    }
  }
  // A file gone from disk, or one named by its stored path or its link's id.
  std::string link_id;
  std::string file_path;
  if (chosen != nullptr) {
    link_id = chosen->id;
    file_path = chosen->file_path;
  } else {
    std::vector<workspace::TitledItem> items;
    items.reserve(links.size());
    for (const auto& link : links) items.push_back({link.id, link.file_path});
    try {
      const workspace::TitledItem& named =
          workspace::resolve_list_path(items, op.path, "linked file");
      link_id = named.id;
      file_path = named.title;
    } catch (const CliError&) {
      // The argument names no link by its text either: why it could not be looked up says more.
      if (refusal) throw *refusal;
      throw;
    }
  }

  db_step([&] { tamsork_db::unlink_file_from_context(context.connection(), owner.id, link_id); });
  return end_full_line("Unlinked doc " + file_path + " from " + target_label(context.target),
                       "unlinked doc " + file_path);
}

WriteOpLines apply(const op::UnlinkFolder& op, WriteContext& context) {
  const auto& owner = owning_context(context);
  const NotebookSummary& notebook = *context.target.notebook;
  std::optional<CliError> refusal;
  const std::string path = unlink_path_argument(notebook, op.path, refusal);
  const std::string rel = notebook_relative_display(notebook, path);

  const auto folders =
      read_step([&] { return reads::list_linked_folders(context.connection(), owner.id); });
  bool linked = false;
  for (const auto& folder : folders) {
    if (folder.folder_path == rel) {
      linked = true;
      break;
    }
  }
  if (!linked && refusal) throw *refusal;
  if (!linked) fail("No linked folder matches: " + rel);

  db_step([&] {
    tamsork_db::unlink_folder_from_context(context.connection(), owner.id,
                                           tamsork_db::utf8::lossy(path));
  });
  return end_full_line(
      "Unlinked folder " + rel + " from " + target_label(context.target) + " (its members leave)",
      "unlinked folder " + rel + " (its members leave)");
}

// Groups --------------------------------------------------------------------------------------

WriteOpLines apply(const op::CreateGroup& op, WriteContext& context) {
  const NotebookSummary& notebook = *context.target.notebook;
  const auto group = db_step([&] {
    return tamsork_db::create_group(context.connection(), notebook.id, op.name,
                                    tamsork_notebook::text::trimmed_or_none(op.description));
  });
  return end_full_line("Created group '" + group.name + "' in " + notebook.name,
                       "group '" + group.name + "'");
}

WriteOpLines apply(const op::UpdateGroup& op, WriteContext& context) {
  const GroupSummary found = require_group(context, op.group);
  const std::string name = op.name ? *op.name : found.name;
  std::optional<std::string> description;
  switch (op.description.kind) {
    case DescriptionChange::Kind::keep:
      description = found.description;
      break;
    case DescriptionChange::Kind::set:
      description = tamsork_notebook::text::trimmed_or_none(op.description.text);
      break;
    case DescriptionChange::Kind::clear:
      break;
  }
  const auto group = db_step(
      [&] { return tamsork_db::update_group(context.connection(), found.id, name, description); });
  return end_full_line("Updated group '" + group.name + "'", "updated group '" + group.name + "'");
}

WriteOpLines apply(const op::DeleteGroup& op, WriteContext& context) {
  const GroupSummary group = require_group(context, op.group);
  const std::size_t members =
      read_step([&] { return reads::list_group_members(context.connection(), group.id); }).size();
  db_step([&] { tamsork_db::delete_context_group(context.connection(), group.id); });
  const std::string n = std::to_string(members);
  return end_full_line(
      "Deleted group '" + group.name + "' (" + n + " contexts stay — only the grouping is gone)",
      "deleted group '" + group.name + "' (" + n + " contexts stay)");
}

WriteOpLines apply(const op::AddToGroup& op, WriteContext& context) {
  const auto& member = owning_context(context);
  std::optional<GroupSummary> found = resolve_group_target(context, op.group);
  if (!found) {
    if (!op.create) throw group_not_found_error(context, op.group, true);
    const auto made = db_step([&] {
      return tamsork_db::create_group(context.connection(), context.target.notebook->id, op.group,
                                      std::nullopt);
    });
    found = GroupSummary{made.id, made.name, made.description};
  }
  const std::string scope = target_label(context.target);
  if (is_member(context, found->id, member.id)) {
    return end_full_line("Already in " + scope + " -> group '" + found->name + "'",
                         "already in group '" + found->name + "'");
  }
  db_step([&] { tamsork_db::add_context_to_group(context.connection(), found->id, member.id); });
  return end_full_line("Added " + scope + " -> group '" + found->name + "'",
                       "added to group '" + found->name + "'");
}

WriteOpLines apply(const op::RemoveFromGroup& op, WriteContext& context) {
  const auto& member = owning_context(context);
  const GroupSummary group = require_group(context, op.group);
  if (!is_member(context, group.id, member.id)) {
    fail("That context is not in the group '" + group.name + "'");
  }
  db_step(
      [&] { tamsork_db::remove_context_from_group(context.connection(), group.id, member.id); });
  return end_full_line(
      "Removed " + target_label(context.target) + " from group '" + group.name + "'",
      "removed from group '" + group.name + "'");
}

}  // namespace tamsork::cli::write
