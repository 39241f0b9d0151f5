/*
 * Carries out the commands that edit, delete, rename and move the files and folders of notebooks.
 * Bodies that check for a notebook do so through the database before they touch the disk, and
 * failures become a CommandError whose text is the answer. Renames and moves look for a taken name
 * first and then rename without replacing, so a name taken in between is still refused. A folder
 * tree is deleted through open descriptors, level by level, so that links are removed and not
 * followed. Success answers null, or the new path after a rename or move.
 */
#include "commands/notebook_file_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.hpp"
#include "commands/command_rows.hpp"
#include "notebooks/folder_config.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/notebook_folder_resolution.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_notebook/front_matter.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_notebook/yaml.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/unique_fd.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::commands {
namespace {

using system::join_path_text;
using system::os_error_cause;
using tamsork_db::Connection;
namespace yaml = tamsork_notebook::yaml;

// Lets a malformed config be refused before update_folder_config_body turns it into a
// FolderConfig.
constexpr ArgType kFolderConfig{ArgKind::record, kFolderConfigRecord, check_folder_config};

// Whether `path` lies within a registered notebook's folder; the notebooks' failure to load is
// the command's error, word for word.
bool within_notebook(CommandContext& ctx, const std::string& path) {
  // A path in no notebook gives false and not an error, so each caller words its own refusal.
  try {
    return db_operation_own_errors(
        ctx.states, [&](Connection& c) { return tamsork_db::find_notebook_for_path(c, path); });
  } catch (const tamsork_db::NotebookPathValidationError& e) {
    throw CommandError(e.what());
  } catch (const tamsork_db::Error& e) {
    throw CommandError(e.what());
  }
}

// Settings --------------------------------------------------------------------------------

Json update_folder_config_body(CommandContext& ctx) {
  const std::string target = join_path_text(ctx.args.string("folderPath"), kFolderConfigFileName);
  std::string text;
  try {
    // The whole text is made before the disk is touched, so a config that cannot be serialized
    // leaves the present file alone.
    text = write_folder_config(read_folder_config_value(ctx.args.json("config")));
  } catch (const FolderConfigError& e) {
    throw CommandError(std::string("Failed to serialize config: ") + e.what());
  }
  if (const int error = system::replace_file_contents(target, text); error != 0) {
    throw CommandError("Failed to write config.json: " + os_error_cause(error));
  }
  return nullptr;
}

// `text` without Unicode white space at its end.
std::string_view without_trailing_white_space(std::string_view text) {
  // Only the end is cut, although trim cuts both sides: its result is a view into `text`, so the
  // distance from the start of `text` to the end of that view is the length to keep. For "  a:
  // 1\n" the view starts at 2 and is 4 long, so the first 6 characters stay, indentation included.
  const std::string_view kept = tamsork_notebook::text::trim(text);
  // White space alone leaves nothing to measure from, so the position of the empty view is not
  // used.
  if (kept.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(kept.data() + kept.size() - text.data()));
}

Json update_resource_metadata_body(CommandContext& ctx) {
  const std::string& path = ctx.args.string("filePath");
  if (!within_notebook(ctx, path)) {
    throw CommandError("Path is not within a notebook directory: " + path);
  }
  std::string cause;
  const std::optional<std::string> text = system::read_utf8_file(path, cause);
  if (!text) throw CommandError("Failed to read file " + path + ": " + cause);

  tamsork_notebook::FrontMatterParts parts = tamsork_notebook::split_front_matter_parts(*text);
  // A file without front matter, or with an empty block, starts from an empty mapping and gains a
  // block only if an argument below adds a key.
  yaml::Value front_matter = yaml::Value::of_mapping({});
  if (parts.has_block && !parts.block.empty()) {
    try {
      front_matter = yaml::parse_mapping(parts.block);
    } catch (const yaml::YamlError& e) {
      // Giving up here, before the write, keeps a block that cannot be parsed as the user left it.
      throw CommandError(std::string("Failed to parse YAML front matter: ") + e.what());
    }
  }
  // An argument that is absent leaves its key as it was. The command can set these three keys but
  // has no way to remove one.
  if (auto alias = ctx.args.opt_string("alias")) {
    front_matter.set("alias", yaml::Value::of_string(std::move(*alias)));
  }
  if (auto description = ctx.args.opt_string("description")) {
    front_matter.set("description", yaml::Value::of_string(std::move(*description)));
  }
  if (auto tags = ctx.args.opt_strings("tags")) {
    yaml::Sequence items;
    items.reserve(tags->size());
    for (std::string& tag : *tags) items.push_back(yaml::Value::of_string(std::move(tag)));
    // The given tags become the whole value; they are not merged with tags already in the file.
    front_matter.set("tags", yaml::Value::of_sequence(std::move(items)));
  }

  std::string rebuilt;
  // With no entries there are no fences either: the file becomes its body alone, which also drops
  // an empty block it may have had.
  if (front_matter.entries.empty()) {
    rebuilt = std::move(parts.body);
  } else {
    std::string block;
    try {
      block = yaml::emit(front_matter);
    } catch (const yaml::YamlError& e) {
      throw CommandError(std::string("Failed to serialize YAML front matter: ") + e.what());
    }
    rebuilt = "---\n";
    // The block's own line end is cut because the closing fence brings one. A block "alias: x\n"
    // thus gives "---\nalias: x\n---\n" and then the body, with no blank line before the fence.
    rebuilt += without_trailing_white_space(block);
    rebuilt += "\n---\n";
    rebuilt += parts.body;
  }
  if (const int error = system::replace_file_contents(path, rebuilt); error != 0) {
    throw CommandError("Failed to write file " + path + ": " + os_error_cause(error));
  }
  return nullptr;
}

// Deleting --------------------------------------------------------------------------------

Json delete_resources_body(CommandContext& ctx) {
  // Each refused path or failed deletion is noted and the loop goes on, so one bad path does not
  // keep the rest from being deleted. A failure to load the notebooks is not collected: it throws
  // out of within_notebook and ends the command at that path.
  std::vector<std::string> failures;
  for (const std::string& path : ctx.args.strings("filePaths")) {
    if (!within_notebook(ctx, path)) {
      failures.push_back("Path is not within a notebook directory: " + path);
      continue;
    }
    // The entry itself goes: a link without its target; a folder is refused by the system. A
    // path with nothing at it fails too: it may be a name shown with U+FFFD, which names no file.
    if (::unlink(path.c_str()) != 0) {
      failures.push_back("Failed to delete file " + path + ": " + os_error_cause(errno));
    }
  }
  if (failures.empty()) return nullptr;
  std::string text = "Some deletions failed: ";
  // Two failures A and B are reported as "Some deletions failed: A; B". The files that could be
  // deleted stay deleted even though the command answers with an error.
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) text += "; ";
    text += failures[i];
  }
  throw CommandError(text);
}

// Declared ahead because the two functions call each other: emptying a folder removes its
// subfolders by name, and removing a subfolder empties it first.
int remove_folder_at(int parent, const std::string& name);

// Removes everything inside the open folder `folder`, links as links; 0 or the first error.
// An entry that vanished meanwhile counts as removed.
int remove_folder_contents(system::UniqueFd folder) {
  // On failure `folder` still owns the descriptor; on success it must let go, or the descriptor
  // would be closed twice.
  DIR* listing = ::fdopendir(folder.fd);
  if (listing == nullptr) return errno;
  folder.release();  // the listing owns it now
  // The names are gathered before anything is removed, so the listing is not read while this
  // function changes the folder.
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells the two apart, so
  // it has to be zero beforehand.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // A listing that broke off sets an error here, which keeps the loop from running: nothing is
  // removed on the strength of a partial list.
  int error = errno;
  for (std::size_t i = 0; error == 0 && i < names.size(); ++i) {
    struct stat info {};
    // The entry is looked up relative to the open folder, so the work stays in that folder even if
    // its path is renamed meanwhile. Without following links, a link to a folder does not count as
    // a folder and is unlinked below.
    if (::fstatat(::dirfd(listing), names[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) error = errno;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      // Each level keeps its own folder open until the levels below are done, so the nesting depth
      // decides how many descriptors are in use at once.
      error = remove_folder_at(::dirfd(listing), names[i]);
    } else if (::unlinkat(::dirfd(listing), names[i].c_str(), 0) != 0 && errno != ENOENT) {
      error = errno;
    }
  }
  ::closedir(listing);
  return error;
}

int remove_folder_at(int parent, const std::string& name) {
  // O_NOFOLLOW: a folder swapped for a link meanwhile is never entered.
  system::UniqueFd folder(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A subfolder that is already gone is as good as removed; other failures to open it, such as a
  // link in its place, are passed up.
  if (!folder) return errno == ENOENT ? 0 : errno;
  if (const int error = remove_folder_contents(std::move(folder)); error != 0) return error;
  // The system removes only an empty folder here, so an entry added after the listing was read
  // makes this step fail and is reported, not lost.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

// Removes the folder at `path` with everything in it, never following a link; when `path` is
// itself a link, only the link. A file is refused with ENOTDIR. 0 or the first error.
int remove_folder_tree(const std::string& path) {
  const std::optional<struct stat> entry = entry_at(path);
  // Handled before the open, which would refuse a link because of O_NOFOLLOW.
  if (entry && S_ISLNK(entry->st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
  system::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Unlike in remove_folder_at, a missing folder is an error at the top level: the caller named
  // it, so ENOENT is passed on.
  if (!folder) return errno;
  if (const int error = remove_folder_contents(std::move(folder)); error != 0) return error;
  return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

Json delete_artifact_folder_body(CommandContext& ctx) {
  const std::string& path = ctx.args.string("folderPath");
  if (!within_notebook(ctx, path)) throw CommandError("Path must be within a notebook directory");
  if (!exists_following_links(path)) throw CommandError("Folder does not exist");
  // The deletion stops at the first error, and whatever was removed before it is not brought back.
  if (const int error = remove_folder_tree(path); error != 0) {
    throw CommandError("Failed to delete folder: " + os_error_cause(error));
  }
  return nullptr;
}

// Renaming and moving ---------------------------------------------------------------------

// Carries a folder's new name into its config.json. The rename has already happened, so a
// file that cannot be read, parsed or written is left as it was and nothing is reported.
void rename_in_folder_config(const std::string& folder, const std::string& new_name) {
  const std::string path = join_path_text(folder, kFolderConfigFileName);
  // A folder without a config.json is left without one; the rename does not create it.
  if (!exists_following_links(path)) return;
  std::string cause;
  const std::optional<std::string> text = system::read_utf8_file(path, cause);
  if (!text) return;
  try {
    FolderConfig config = read_folder_config(*text);
    // Name and time are the only fields set here; the others go back as read_folder_config
    // delivered them.
    config.name = new_name;
    config.updated_at = tamsork_db::time::now_rfc3339();
    system::replace_file_contents(path, write_folder_config(config));
  } catch (const FolderConfigError&) {
  }
}

Json rename_artifact_folder_body(CommandContext& ctx) {
  const std::string& path = ctx.args.string("folderPath");
  const std::string& new_name = ctx.args.string("newName");
  if (!within_notebook(ctx, path)) throw CommandError("Path must be within a notebook directory");
  if (!exists_following_links(path)) throw CommandError("Folder does not exist");
  const std::optional<std::filesystem::path> parent = parent_folder(path);
  if (!parent) throw CommandError("Invalid folder path");
  // Tested before the join, since a name containing a slash would make new_path point into a
  // different folder.
  if (!is_single_name(new_name)) {
    throw CommandError("Invalid folder name: '" + new_name + "' must be a single name");
  }
  const std::string new_path = join_path_text(parent->string(), new_name);

  // Worded once because a taken name can show up twice: in the check below, or as EEXIST from the
  // rename itself.
  const std::string exists_text = "A folder named '" + new_name + "' already exists";
  // True for "Notes" to "notes", and also when the name does not change. It is not enough alone:
  // where case matters, both spellings may exist as two different folders, and same_entry tells
  // those apart.
  const bool case_only =
      tamsork_notebook::text::to_lower(path) == tamsork_notebook::text::to_lower(new_path);
  const std::optional<struct stat> source = entry_at(path);
  const std::optional<struct stat> target = entry_at(new_path);
  // Only the folder itself may stand at the new path: under its own name, or under a name
  // that differs in case on a file system that ignores case. Anything else is never replaced.
  const bool onto_itself = target && case_only && source && same_entry(*source, *target);
  if (target && !onto_itself) throw CommandError(exists_text);
  // A rename that refuses to replace would stop at the folder's own entry, so the plain rename is
  // used for that case. In the other case the target was absent a moment ago, and
  // rename_no_replace still refuses one created since.
  const int error = onto_itself ? (::rename(path.c_str(), new_path.c_str()) == 0 ? 0 : errno)
                                : rename_no_replace(path, new_path);
  if (error == EEXIST) throw CommandError(exists_text);
  if (error != 0) throw CommandError("Failed to rename folder: " + os_error_cause(error));

  // Must come after the rename and use the new path, because config.json has moved along with its
  // folder.
  rename_in_folder_config(new_path, new_name);
  return new_path;
}

Json move_artifact_to_folder_body(CommandContext& ctx) {
  const std::string& source = ctx.args.string("artifactPath");
  const std::string& target_folder = ctx.args.string("targetFolderPath");
  if (!exists_following_links(source)) throw CommandError("Source artifact does not exist");
  if (!is_folder_following_links(target_folder)) {
    throw CommandError("Target folder does not exist");
  }
  const std::optional<std::string> name = last_name(source);
  if (!name) throw CommandError("Invalid source file name");
  const std::string new_path = join_path_text(target_folder, *name);
  // The lossy form is for the message alone; the path is joined from the name's own bytes.
  const std::string exists_text =
      "File already exists in target folder: " + system::utf8::lossy(*name);
  // Gives the usual answer early. Another program can still take the name after this check, which
  // is why EEXIST gets the same text below.
  if (exists_following_links(new_path)) throw CommandError(exists_text);
  const int error = rename_no_replace(source, new_path);
  if (error == EEXIST) throw CommandError(exists_text);
  if (error != 0) throw CommandError("Failed to move file: " + os_error_cause(error));
  return new_path;
}

// The components of a path as written: the root, then every name; empty and "." components
// do not count, ".." is kept as it stands.
std::vector<std::string_view> path_components(std::string_view path) {
  // "/a//b/./c/" gives "/", "a", "b" and "c". The root is a component of its own so that "/a" and
  // "a" do not compare equal. The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> components;
  if (path.starts_with('/')) components.emplace_back("/");
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    // Without a further slash the position is npos, and substr then takes all the rest as the last
    // component.
    const std::string_view component = path.substr(0, slash);
    if (!component.empty() && component != ".") components.push_back(component);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

// Compares whole names, not characters: "/n/ab" does not start with "/n/a", while "/n/a/b" does. A
// path also starts with itself.
bool path_starts_with(std::string_view path, std::string_view prefix) {
  const std::vector<std::string_view> whole = path_components(path);
  const std::vector<std::string_view> head = path_components(prefix);
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (whole[i] != head[i]) return false;
  }
  return true;
}

Json move_folder_to_folder_body(CommandContext& ctx) {
  const std::string& source = ctx.args.string("sourceFolderPath");
  const std::string& target_folder = ctx.args.string("targetFolderPath");
  // The target is the path and the source the prefix: "/n/a" may not go to "/n/a/b" or to "/n/a".
  // Being a comparison of text, it comes before the disk checks and answers even when the source
  // does not exist.
  if (path_starts_with(target_folder, source)) {
    throw CommandError("Cannot move folder into itself or its subdirectories");
  }
  if (!is_folder_following_links(source)) throw CommandError("Source folder does not exist");
  if (!is_folder_following_links(target_folder)) {
    throw CommandError("Target folder does not exist");
  }
  const std::optional<std::string> name = last_name(source);
  if (!name) throw CommandError("Invalid source folder name");
  const std::string new_path = join_path_text(target_folder, *name);
  const std::string exists_text = "Folder already exists in target: " + system::utf8::lossy(*name);
  // Also refuses a move into the parent the folder already has: "/n/a" moved to "/n" finds its own
  // name there.
  if (exists_following_links(new_path)) throw CommandError(exists_text);
  const int error = rename_no_replace(source, new_path);
  if (error == EEXIST) throw CommandError(exists_text);
  if (error != 0) throw CommandError("Failed to move folder: " + os_error_cause(error));
  return new_path;
}

// Each of these reads, writes, moves or removes files and folders: the whole body runs on the
// blocking pool.
const std::vector<ArgSpec> kConfigArgs{{"folderPath", kString}, {"config", kFolderConfig}};
// Only the path is required; a call that leaves out the rest changes no key, though the file is
// still rewritten.
const std::vector<ArgSpec> kMetaArgs{{"filePath", kString},
                                     {"alias", kString, true},
                                     {"description", kString, true},
                                     {"tags", kStrings, true}};
const std::vector<ArgSpec> kRenameArgs{{"folderPath", kString}, {"newName", kString}};
const std::vector<ArgSpec> kMoveArgs{{"artifactPath", kString}, {"targetFolderPath", kString}};
const std::vector<ArgSpec> kMoveDirArgs{{"sourceFolderPath", kString},
                                        {"targetFolderPath", kString}};

// Rows ask for the database unless told otherwise. Passing an empty list is right only for a body
// that does not use ctx.states, directly or through within_notebook.
CommandRow file_row(std::string_view name, std::vector<ArgSpec> args, PlainBody body,
                    std::vector<StateName> states = {StateName::db}) {
  return blocking_row(name, std::move(args), std::move(states), {}, body);
}

}  // namespace

std::vector<CommandRow> notebook_file_command_rows() {
  const std::vector<ArgSpec> folder{{"folderPath", kString}};
  std::vector<CommandRow> rows;
  // The empty list fits this body, which works on the given folder path and never opens the
  // connection; move_folder_to_folder is declared the same way.
  rows.push_back(file_row("update_folder_config", kConfigArgs, update_folder_config_body, {}));
  rows.push_back(file_row("update_resource_metadata", kMetaArgs, update_resource_metadata_body));
  rows.push_back(file_row("delete_resources", {{"filePaths", kStrings}}, delete_resources_body));
  rows.push_back(file_row("delete_artifact_folder", folder, delete_artifact_folder_body));
  rows.push_back(file_row("rename_artifact_folder", kRenameArgs, rename_artifact_folder_body));
  // Declares the connection as the other notebook file commands do; the move never uses it.
  rows.push_back(file_row("move_artifact_to_folder", kMoveArgs, move_artifact_to_folder_body));
  rows.push_back(file_row("move_folder_to_folder", kMoveDirArgs, move_folder_to_folder_body, {}));
  return rows;
}

}  // namespace tamsork::commands
