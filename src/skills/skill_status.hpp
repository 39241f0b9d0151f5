#pragma once
// Recognising what an agent's skill folder holds: a content digest over a fixed list of files,
// compared with the bundle's digest and with the digests of earlier bundles, and the status
// record every skill command answers with.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skills/skill_bundle.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork::skills {

// The layouts, in digest order (the order is part of the digest).
inline constexpr std::array<std::string_view, 7> CURRENT_SKILL_FILES{
    "SKILL.md",
    "agents/openai.yaml",
    "references/context-kinds.md",
    "references/docs-and-artifacts.md",
    "references/groups-lifecycle.md",
    "references/project-scope.md",
    "references/writing-notes-tasks.md"};
inline constexpr std::array<std::string_view, 8> SCRIPTED_SKILL_FILES{
    "SKILL.md",
    "agents/openai.yaml",
    "references/context-kinds.md",
    "references/docs-and-artifacts.md",
    "references/groups-lifecycle.md",
    "references/project-scope.md",
    "references/writing-notes-tasks.md",
    "scripts/tamsork_context.py"};
inline constexpr std::array<std::string_view, 3> LEGACY_SKILL_FILES{
    "SKILL.md", "agents/openai.yaml", "scripts/tamsork_context.py"};

// The digests of the folders earlier bundles installed (skill_known_digests.cpp).
std::span<const std::string_view> known_skill_digests();

enum class SkillState { managed, missing, broken, custom };
std::string_view skill_state_text(SkillState state);

struct Classification {
  SkillState state = SkillState::missing;
  bool up_to_date = false;
};

struct SkillTarget {
  std::string agent;
  std::string dir;
  SkillState state = SkillState::missing;
  bool up_to_date = false;
};

struct SkillStatus {
  std::uint32_t bundle_version = 0;
  bool opted_in = false;
  std::vector<SkillTarget> targets;
  bool can_restore = false;
};

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// The digest of `folder` under `files`; a file that cannot be read counts as empty.
std::string digest_skill_files(const std::filesystem::path& folder,
                               std::span<const std::string_view> files);

// The bundle digest: `folder` under CURRENT_SKILL_FILES.
std::string bundle_digest(const std::filesystem::path& folder);

// Classifies against the bundle digest and the given earlier digests (by default the built-in
// list). Never fails.
Classification classify_skill_dir(const std::filesystem::path& folder,
                                  std::string_view bundle_digest,
                                  std::span<const std::string_view> known = known_skill_digests());

// "version" of the bundle's manifest.json; 0 when it cannot be read as an unsigned 32-bit
// integer.
std::uint32_t read_manifest_version(const std::filesystem::path& bundle);

SkillStatus compute_skill_status(const std::filesystem::path& bundle,
                                 std::span<const std::string_view> known = known_skill_digests());

tamsork_db::JsonObject serialize_skill_status(const SkillStatus& status);

}  // namespace tamsork::skills
