/*
 * Works out the paths, names and error texts that skill operations share, and keeps the opt-in
 * flag in a small JSON file. The path builders for agents, data and backups join names onto a home
 * folder passed in, while home_dir and running_executable ask the system and throw SkillError when
 * it gives no answer. locate_bundled_skill tries the source folder fixed at build time, then one
 * derived from the running executable. Both settings functions go through skill_settings_path,
 * which creates the data folder, so even a read can change the disk. Nothing is cached between
 * calls.
 */
#include "skills/skill_bundle.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "skills/skill_json.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/home.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::skills {
namespace fs = std::filesystem;

namespace {

// The application's source folder, fixed at build time. The build may name it; otherwise it
// is the folder two levels above this file (src/core/ → src).
fs::path app_source_dir() {
#ifdef TAMSORK_APP_SOURCE_DIR
  return fs::path(TAMSORK_APP_SOURCE_DIR);
#else
  return fs::path(__FILE__).parent_path().parent_path();
#endif
}

}  // namespace

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string display_path(const fs::path& path) { return system::utf8::lossy(path.native()); }

std::string os_failure(std::string_view message, int error) {
  return std::string(message) + ": " + system::os_error_cause(error);
}

std::string os_failure(std::string_view message, const std::error_code& error) {
  return os_failure(message, error.value());
}

std::string_view agent_name(SkillAgent agent) {
  switch (agent) {
    case SkillAgent::codex:
      return "codex";
    case SkillAgent::claude:
      return "claude";
    case SkillAgent::cursor:
      return "cursor";
  }
  return "codex";
}

SkillAgent parse_skill_agent(std::string_view name) {
  // Comparing with agent_name keeps both directions in step, so each spelling is written in one
  // place.
  for (SkillAgent agent : kSkillAgents) {
    if (agent_name(agent) == name) return agent;
  }
  throw SkillError("Unknown skill agent: " + std::string(name));
}

fs::path home_dir() {
  auto home = system::home::home_or_profile_as_set();
  if (!home) throw SkillError("Could not determine home directory");
  return fs::path(*home);
}

fs::path agent_skill_dir(const fs::path& home, SkillAgent agent) {
  return home / ("." + std::string(agent_name(agent))) / "skills" / "tamsork";
}

fs::path data_dir(const fs::path& home) { return home / ".tamsork"; }

fs::path skill_backups_dir(const fs::path& home, SkillAgent agent) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // A clock set before 1970 gives a negative count, which becomes 0, so a name like "codex--5"
  // cannot arise. Calls for one agent within the same second yield the same folder.
  return data_dir(home) / "skill-backups" /
         (std::string(agent_name(agent)) + "-" + std::to_string(seconds < 0 ? 0 : seconds));
}

fs::path development_skill_dir() { return app_source_dir() / ".." / "skills" / "tamsork"; }

std::optional<fs::path> resources_skill_dir(const fs::path& executable) {
  // parent_path() of a root or of a lone name is itself or empty: no parent there.
  const fs::path bin = executable.parent_path();
  // For /opt/t/bin/app, bin is /opt/t/bin and prefix /opt/t, giving
  // /opt/t/share/tamsork/skills/tamsork. For /app both are "/", and for a bare "app" bin is empty,
  // so neither has a result.
  if (bin.empty() || bin == executable) return std::nullopt;
  const fs::path prefix = bin.parent_path();
  if (prefix.empty() || prefix == bin) return std::nullopt;
  return prefix / "share" / "tamsork" / "skills" / "tamsork";
}

fs::path running_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) throw SkillError(os_failure("Cannot find executable", error));
  return path;
}

fs::path locate_bundled_skill() {
  const fs::path development = development_skill_dir();
  // Checked here first so that running_executable, which can throw, is not called when the
  // development folder will do; the empty path passed below is then not needed.
  if (exists_following_links(development / "SKILL.md")) {
    return locate_bundled_skill_in(development, fs::path());
  }
  return locate_bundled_skill_in(development, running_executable());
}

fs::path locate_bundled_skill_in(const fs::path& development_dir, const fs::path& executable) {
  if (exists_following_links(development_dir / "SKILL.md")) {
    std::error_code error;
    // Resolves links and the ".." that development_skill_dir leaves in. If that fails the folder
    // is returned as it stands, since SKILL.md was reachable through it.
    fs::path canonical = fs::canonical(development_dir, error);
    return error ? development_dir : canonical;
  }
  const auto resources = resources_skill_dir(executable);
  if (!resources) throw SkillError("Cannot resolve bundled skill directory");
  if (exists_following_links(*resources / "SKILL.md")) return *resources;
  throw SkillError("Bundled skill not found at " + display_path(development_dir) + " or " +
                   display_path(*resources));
}

fs::path skill_settings_path() {
  const fs::path data = data_dir(home_dir());
  struct stat info {};
  if (::stat(data.c_str(), &info) != 0) {
    std::error_code error;
    fs::create_directories(data, error);
    if (error) throw SkillError(os_failure("Failed to create ~/.tamsork", error));
  }
  return data / "skill_install.json";
}

bool read_skill_settings() {
  try {
    const fs::path path = skill_settings_path();
    std::string cause;
    const auto text = system::read_utf8_file(path.string(), cause);
    if (!text) return false;
    const auto value = single_key_value(*text, "opted_in");
    // Only a JSON boolean counts: 1 or a quoted "true" reads as not opted in.
    if (!value || !value->is_boolean()) return false;
    return value->get<bool>();
  } catch (const SkillError&) {
    return false;
  }
}

void write_skill_settings(bool opted_in) {
  const fs::path path = skill_settings_path();
  const std::string text =
      std::string("{\n  \"opted_in\": ") + (opted_in ? "true" : "false") + "\n}";
  if (const int error = system::replace_file_contents(path.string(), text); error != 0) {
    throw SkillError(os_failure("Failed to write " + display_path(path), error));
  }
}

}  // namespace tamsork::skills
