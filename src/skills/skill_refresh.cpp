/*
 * Brings existing skill copies up to date without letting a failure reach the caller. The task
 * checks the opt-in and gathers the bundle, tool and home paths, then hands them to
 * refresh_managed_skills, which links the tool before it touches a folder. Failures are contained
 * at two levels: a SkillError from one agent's folder skips only that agent, while other standard
 * exceptions end the run with a warning.
 */
#include "skills/skill_refresh.hpp"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <string>

#include "base/app_log.hpp"
#include "skills/skill_bundle.hpp"
#include "skills/skill_cli_link.hpp"
#include "skills/skill_install.hpp"
#include "skills/skill_status.hpp"

namespace tamsork::skills {
namespace fs = std::filesystem;

void refresh_managed_skills(const fs::path& bundle, const fs::path& tool,
                            const fs::path& home) noexcept {
  try {
    try {
      // Linking comes first, and its failure ends the refresh with every skill folder left as it
      // was.
      link_cli_tool(tool, data_dir(home));
    } catch (const SkillError& failure) {
      app_log::warn(app_log::kSkillSeed,
                    std::string("Skipping Tamsork skill refresh: ") + failure.what());
      return;
    }

    const std::string digest = bundle_digest(bundle);
    for (SkillAgent agent : kSkillAgents) {
      const fs::path folder = agent_skill_dir(home, agent);
      struct stat info {};
      // The check follows links, so an absent folder or a dangling link is skipped.
      if (::stat(folder.c_str(), &info) != 0) continue;
      try {
        // Passing false means a folder without SKILL.md is not filled. The result is true only
        // after a copy, so an up-to-date folder logs nothing.
        if (install_skill_files(bundle, folder, digest, false, skill_backups_dir(home, agent))) {
          app_log::info(app_log::kSkillSeed,
                        "Refreshed managed Tamsork skill at " + display_path(folder));
        }
      } catch (const SkillError& failure) {
        app_log::warn(app_log::kSkillSeed, "Tamsork skill refresh failed at " +
                                               display_path(folder) + ": " + failure.what());
      }
    }
  } catch (const std::exception& failure) {
    app_log::warn(app_log::kSkillSeed,
                  std::string("Tamsork skill refresh stopped: ") + failure.what());
  }
}

void refresh_managed_skills_task() noexcept {
  try {
    if (!read_skill_settings()) return;
    fs::path bundle;
    fs::path tool;
    fs::path home;
    bool ready = true;
    // All three are asked even when an earlier one failed.
    try {
      bundle = locate_bundled_skill();
    } catch (const SkillError&) {
      ready = false;
    }
    try {
      tool = find_bundled_cli();
    } catch (const SkillError&) {
      ready = false;
    }
    try {
      home = home_dir();
    } catch (const SkillError&) {
      ready = false;
    }
    // A path that could not be found ends the task without a log line.
    if (!ready) return;

    refresh_managed_skills(bundle, tool, home);
  } catch (const std::exception& failure) {
    app_log::warn(app_log::kSkillSeed,
                  std::string("Tamsork skill refresh stopped: ") + failure.what());
  }
}

}  // namespace tamsork::skills
