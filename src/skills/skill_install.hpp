#pragma once
// Bringing agents' skill folders to the bundle: the copy, the listing of the bundle's files and
// the per-folder decision (leave alone, refresh, or move the old content aside first).

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skills/skill_status.hpp"

namespace tamsork::skills {

// Appends the files under `folder` as paths relative to `root`, skipping "__pycache__"
// entries and files ending ".pyc"; folders are entered through links.
void collect_skill_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                         std::vector<std::string>& files);

// Deletes `agent_dir` (a link in its place is removed itself) and copies every bundle file into
// it in path order, with permission bits. A failure leaves what was copied so far.
void copy_skill_tree(const std::filesystem::path& bundle, const std::filesystem::path& agent_dir);

// True when deleting `agent_dir` would lose something of the user's: a folder that is not one
// of our copies and holds a file that is not empty, one of our copies holding files no bundle ever
// had, or a file in the folder's place. A link is never content: removing it deletes nothing behind
// it.
bool holds_user_content(const std::filesystem::path& agent_dir, const std::filesystem::path& bundle,
                        SkillState state);

// Moves `agent_dir` to `backup` (making its parent) and logs the backup line.
void back_up_skill_dir(const std::filesystem::path& agent_dir, const std::filesystem::path& backup);

// Brings one agent's folder to the bundle; true when it copied. Missing folders are filled only
// when `install_when_missing`; whatever the user kept in a folder that is replaced goes to
// `backup` first.
bool install_skill_files(const std::filesystem::path& bundle,
                         const std::filesystem::path& agent_dir, std::string_view bundle_digest,
                         bool install_when_missing, const std::filesystem::path& backup,
                         std::span<const std::string_view> known = known_skill_digests());

// Deletes `agent_dir` after moving any user content to `backup`; nothing when it is absent.
void remove_skill_dir(const std::filesystem::path& agent_dir, const std::filesystem::path& bundle,
                      const std::filesystem::path& backup,
                      std::span<const std::string_view> known = known_skill_digests());

}  // namespace tamsork::skills
