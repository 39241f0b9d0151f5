#pragma once
// Once per start, while the user is opted in: re-link the command-line tool and bring the
// agents' existing skill copies to this version's bundle. Reports only through the log.

#include <filesystem>

namespace tamsork::skills {

// Runs on the blocking pool; never throws.
void refresh_managed_skills_task() noexcept;

// The refresh once the opt-in, the bundle, the tool and the home folder are known: link the
// tool, then bring each existing agent folder to the bundle. Never throws.
void refresh_managed_skills(const std::filesystem::path& bundle, const std::filesystem::path& tool,
                            const std::filesystem::path& home) noexcept;

}  // namespace tamsork::skills
