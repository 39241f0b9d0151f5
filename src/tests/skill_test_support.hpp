#pragma once
// What the skill tests share: a private HOME (USERPROFILE unset), small files, a bundle made
// of a few bytes, and an agent folder in each of the states a status can report.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "skills/skill_bundle.hpp"
#include "skills/skill_status.hpp"
#include "test_support.hpp"

namespace tamsork::testing {

// The text of the SkillError that `action` throws, or "(no error)".
inline std::string skill_error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const skills::SkillError& failure) {
    return failure.what();
  }
  return "(no error)";
}

namespace skill_fs = std::filesystem;
using tamsork_db::testing::ScopedEnv;

inline void write_skill_file(const skill_fs::path& file, const std::string& text) {
  skill_fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_skill_file(const skill_fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies a folder with everything in it, making the destination's parents.
inline void copy_skill_folder(const skill_fs::path& from, const skill_fs::path& to) {
  skill_fs::create_directories(to.parent_path());
  skill_fs::copy(from, to, skill_fs::copy_options::recursive);
}

// Writes every file of the current layout with text naming it and `version`.
inline void write_skill_layout(const skill_fs::path& folder, const std::string& version) {
  for (std::string_view name : skills::CURRENT_SKILL_FILES) {
    write_skill_file(folder / name, std::string(name) + " " + version + "\n");
  }
}

class SkillHomeTest : public ::testing::Test {
 protected:
  SkillHomeTest()
      : home_(skill_fs::canonical(dir_.path()) / "home"),
        bundle_(skill_fs::canonical(dir_.path()) / "bundle"),
        home_env_("HOME", home_.string()),
        profile_env_("USERPROFILE", std::nullopt) {
    skill_fs::create_directories(home_);
    write_skill_layout(bundle_, "v2");
    write_skill_file(bundle_ / "manifest.json", "{\"version\": 2}");
  }

  skill_fs::path agent_dir(skills::SkillAgent agent) const {
    return skills::agent_skill_dir(home_, agent);
  }
  skill_fs::path codex() const { return agent_dir(skills::SkillAgent::codex); }
  skill_fs::path backups() const { return home_ / ".tamsork" / "skill-backups"; }
  std::string digest() const { return skills::bundle_digest(bundle_); }

  tamsork_db::testing::TempDir dir_;
  skill_fs::path home_;
  skill_fs::path bundle_;
  tamsork_db::testing::ScopedEnv home_env_;
  tamsork_db::testing::ScopedEnv profile_env_;
};

}  // namespace tamsork::testing
