/*
 * Replaces, backs up or deletes an agent's skill folder so that it matches the bundle. Both
 * install_skill_files and remove_skill_dir first classify the folder, then ask holds_user_content
 * whether deleting it would lose anything, and rename it to the backup path if so. That order
 * matters because copy_skill_tree deletes the folder before it copies. No state is kept between
 * calls, and file system failures that stop the work leave as SkillError.
 */
#include "skills/skill_install.hpp"

#include <sys/stat.h>

#include <set>
#include <system_error>

#include "base/app_log.hpp"
#include "skills/skill_bundle.hpp"
#include "tamsork_system/path_text.hpp"

namespace tamsork::skills {
namespace fs = std::filesystem;

namespace {

// Compiled caches are never part of a bundle nor anyone's work.
bool is_cache_path(const fs::path& relative) {
  // A match on any component covers files nested below the cache folder too, such as
  // "scripts/__pycache__/x.txt".
  for (const auto& part : relative) {
    if (part == "__pycache__") return true;
  }
  return relative.filename().native().ends_with(".pyc");
}

// Every file name a bundle of any version put into an agent's folder.
std::set<std::string> bundle_file_names(const fs::path& bundle) {
  // The manifest is in none of the three digest layouts, so it has to be named here or it would
  // count as the user's file.
  std::set<std::string> names{"manifest.json"};
  for (auto name : CURRENT_SKILL_FILES) names.emplace(name);
  for (auto name : SCRIPTED_SKILL_FILES) names.emplace(name);
  for (auto name : LEGACY_SKILL_FILES) names.emplace(name);
  if (!bundle.empty()) {
    std::vector<std::string> files;
    try {
      collect_skill_files(bundle, bundle, files);
    } catch (const SkillError&) {
      // The fixed lists above still tell our files apart.
    }
    // Names gathered before a failed listing are still added, since the vector outlives the try
    // block.
    names.insert(files.begin(), files.end());
  }
  return names;
}

void remove_tree(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) throw SkillError(os_failure("Failed to remove " + display_path(folder), error));
}

}  // namespace

void collect_skill_files(const fs::path& root, const fs::path& folder,
                         std::vector<std::string>& files) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) throw SkillError(os_failure("Failed to read " + display_path(folder), error));
  // A failed increment can leave the iterator at its end, which skips the check inside the loop;
  // the check after the loop catches that case.
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) throw SkillError(os_failure("Failed to read dir entry", error));
    const fs::path path = entries->path();
    const std::string name = path.filename().native();
    if (name == "__pycache__") continue;
    std::error_code kind_error;
    if (fs::is_directory(path, kind_error)) {  // links followed
      collect_skill_files(root, path, files);
      continue;
    }
    if (name.ends_with(".pyc")) continue;
    // With root "/b", the file "/b/references/project-scope.md" is listed as
    // "references/project-scope.md", the same form as the fixed layouts, so the two can be
    // compared as strings.
    files.push_back(path.lexically_relative(root).generic_string());
  }
  if (error) throw SkillError(os_failure("Failed to read dir entry", error));
}

void copy_skill_tree(const fs::path& bundle, const fs::path& agent_dir) {
  // The old content goes before the bundle is even listed, so callers must have moved aside
  // anything worth keeping.
  if (exists_following_links(agent_dir)) {
    remove_tree(agent_dir);  // remove_all removes a link itself, never what it points at
  } else {
    // A dangling link would stop the folder from being made.
    std::error_code ignored;
    if (fs::is_symlink(fs::symlink_status(agent_dir, ignored))) fs::remove(agent_dir, ignored);
  }
  std::vector<std::string> files;
  collect_skill_files(bundle, bundle, files);
  system::sort_paths(files);
  for (const std::string& relative : files) {
    const fs::path source = bundle / relative;
    const fs::path destination = agent_dir / relative;
    std::error_code error;
    // This also creates agent_dir itself on the first file, and a folder that already exists is
    // not an error.
    fs::create_directories(destination.parent_path(), error);
    if (error) {
      throw SkillError(
          os_failure("Failed to create " + display_path(destination.parent_path()), error));
    }
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
    if (error) {
      throw SkillError(os_failure(
          "Failed to copy " + display_path(source) + " \u2192 " + display_path(destination),
          error));
    }
  }
}

bool holds_user_content(const fs::path& agent_dir, const fs::path& bundle, SkillState state) {
  std::error_code error;
  // The status is taken without following links, so a link in the folder's place is judged as a
  // link and not by its target.
  const fs::file_status own = fs::symlink_status(agent_dir, error);
  if (error || !fs::exists(own) || fs::is_symlink(own)) return false;
  if (!fs::is_directory(own)) return true;
  fs::recursive_directory_iterator entries(agent_dir, error);
  if (error) return true;  // what cannot be read cannot be judged: keep it
  // The name set is built only for a managed folder; the other states are judged by file content
  // and never consult it.
  const std::set<std::string> ours =
      state == SkillState::managed ? bundle_file_names(bundle) : std::set<std::string>{};
  for (const fs::recursive_directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return true;
    std::error_code kind_error;
    // Real folders are passed over because their contents arrive as later entries. The iterator
    // does not descend into linked folders, so such a link is judged as an entry of its own.
    if (entries->is_directory(kind_error) && !entries->is_symlink(kind_error)) continue;
    if (state == SkillState::managed) {
      // Our copy: only files that no bundle ever had are the user's.
      const fs::path relative = entries->path().lexically_relative(agent_dir);
      if (is_cache_path(relative)) continue;
      // A copy holding an added "notes.md" is reported as user content, while
      // "scripts/tamsork_context.py" from an earlier layout is not.
      if (!ours.contains(relative.generic_string())) return true;
    } else {
      // Not ours: anything with bytes in it is; empty files and folders hold nothing to lose.
      if (entries->is_symlink(kind_error)) return true;
      // A failing file_size returns the largest value rather than 0, so a file whose size cannot
      // be read is kept.
      if (!entries->is_regular_file(kind_error) || entries->file_size(kind_error) != 0) return true;
    }
  }
  // An error on the last step ends the loop early, and a partly read folder is treated as having
  // content.
  return error.operator bool();
}

void back_up_skill_dir(const fs::path& agent_dir, const fs::path& backup) {
  std::error_code error;
  fs::create_directories(backup.parent_path(), error);
  if (error) {
    throw SkillError(os_failure("Failed to create " + display_path(backup.parent_path()), error));
  }
  // The rename takes the whole folder away, so agent_dir no longer exists afterwards. It fails if
  // the backup path is already a folder with files in it, so each backup needs an unused path.
  fs::rename(agent_dir, backup, error);
  if (error) {
    throw SkillError(os_failure(
        "Failed to back up " + display_path(agent_dir) + " \u2192 " + display_path(backup), error));
  }
  app_log::info(app_log::kSkillSeed,
                "Backed up unrecognized Tamsork skill to " + display_path(backup));
}

bool install_skill_files(const fs::path& bundle, const fs::path& agent_dir,
                         std::string_view bundle_digest, bool install_when_missing,
                         const fs::path& backup, std::span<const std::string_view> known) {
  const Classification found = classify_skill_dir(agent_dir, bundle_digest, known);
  switch (found.state) {
    case SkillState::missing:
      // "Missing" means there is no readable SKILL.md, not that the folder is absent; other files
      // may be there, so this case still goes through the content check below.
      if (!install_when_missing) return false;
      [[fallthrough]];
    case SkillState::broken:
    case SkillState::custom:
      // Whatever the folder holds besides a copy of ours is kept aside before the copy.
      if (holds_user_content(agent_dir, bundle, found.state)) back_up_skill_dir(agent_dir, backup);
      copy_skill_tree(bundle, agent_dir);
      return true;
    case SkillState::managed:
      // The digest covers only the listed files, so extra files in an up-to-date copy are left
      // untouched.
      if (found.up_to_date) return false;
      if (holds_user_content(agent_dir, bundle, found.state)) back_up_skill_dir(agent_dir, backup);
      copy_skill_tree(bundle, agent_dir);
      return true;
  }
  return false;
}

void remove_skill_dir(const fs::path& agent_dir, const fs::path& bundle, const fs::path& backup,
                      std::span<const std::string_view> known) {
  if (!exists_following_links(agent_dir)) return;
  const std::string digest = bundle.empty() ? std::string() : bundle_digest(bundle);
  const Classification found = classify_skill_dir(agent_dir, digest, known);
  // Moving the folder to the backup already clears its place, so nothing remains to be deleted on
  // this path.
  if (holds_user_content(agent_dir, bundle, found.state)) {
    back_up_skill_dir(agent_dir, backup);
    return;
  }
  remove_tree(agent_dir);
}

}  // namespace tamsork::skills
