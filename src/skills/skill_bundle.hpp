#pragma once
// The ground the agent skill stands on: where the skill bundle folder is, the three agents and
// their skill folders, the home folder, the opt-in setting and where backups go. Every
// operation is a blocking file-system call that fails with a SkillError whose text reaches the
// page unchanged.

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tamsork::skills {

// A failure of a skill operation; what() is the text the page shows.
class SkillError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SkillAgent { codex, claude, cursor };

// Always processed in this order.
inline constexpr std::array<SkillAgent, 3> kSkillAgents{SkillAgent::codex, SkillAgent::claude,
                                                        SkillAgent::cursor};

// "codex", "claude" or "cursor".
std::string_view agent_name(SkillAgent agent);

// Exact, case-sensitive; "Unknown skill agent: <name>" otherwise.
SkillAgent parse_skill_agent(std::string_view name);

// HOME when set and UTF-8 (empty included), else USERPROFILE likewise; asked afresh each time.
std::filesystem::path home_dir();

// <home>/.<agent>/skills/tamsork; nothing is created.
std::filesystem::path agent_skill_dir(const std::filesystem::path& home, SkillAgent agent);

// <home>/.tamsork: the data folder.
std::filesystem::path data_dir(const std::filesystem::path& home);

// <home>/.tamsork/skill-backups/<agent>-<seconds> for this second; nothing is created.
std::filesystem::path skill_backups_dir(const std::filesystem::path& home, SkillAgent agent);

// The skill folder kept in the source checkout, as recorded when the program was built.
std::filesystem::path development_skill_dir();

// Where an installed program keeps its skill bundle: two folders above the executable (the
// installation prefix of <prefix>/bin/tamsork_app), then share/tamsork/skills/tamsork. Empty when the executable's path has fewer than two parents.
std::optional<std::filesystem::path> resources_skill_dir(const std::filesystem::path& executable);

// The running program's path as the system reports it; "Cannot find executable: <error>".
std::filesystem::path running_executable();

// The skill bundle folder: the development folder when it holds SKILL.md, else the resources
// folder beside the running executable.
std::filesystem::path locate_bundled_skill();

// The same search with the two inputs given; `executable` is the running program's path.
std::filesystem::path locate_bundled_skill_in(const std::filesystem::path& development_dir,
                                              const std::filesystem::path& executable);

// <home>/.tamsork/skill_install.json, the data folder made when absent.
std::filesystem::path skill_settings_path();

// The opt-in; false whenever the file is absent or not the expected JSON. Never fails.
bool read_skill_settings();

// True when the path exists, following links: a dangling link is not there.
bool exists_following_links(const std::filesystem::path& path);

void write_skill_settings(bool opted_in);

// A path as the page shows it: bytes that are not UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

// "<message>: <os description>" for an error number or error code.
std::string os_failure(std::string_view message, int error);
std::string os_failure(std::string_view message, const std::error_code& error);

}  // namespace tamsork::skills
