#pragma once

// What the tests of programs that start agents look at: a process's parent and group, and
// which processes of a group still run.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tamsork::testing {

// The fields of /proc/<pid>/stat after the program's name: the state first, the group third.
inline std::vector<std::string> proc_stat_fields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The parent of `pid`; none when it has gone.
inline std::optional<pid_t> parent_of(pid_t pid) {
  const auto fields = proc_stat_fields(pid);
  if (fields.size() < 2) return std::nullopt;
  return static_cast<pid_t>(std::stoi(fields[1]));
}

// The process group of `pid`; none when it has gone.
inline std::optional<pid_t> process_group_of(pid_t pid) {
  const auto fields = proc_stat_fields(pid);
  if (fields.size() < 3) return std::nullopt;
  return static_cast<pid_t>(std::stoi(fields[2]));
}

// The running processes (zombies aside) of process group `group`.
inline std::vector<pid_t> live_members_of(pid_t group) {
  std::vector<pid_t> members;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto fields = proc_stat_fields(pid);
    if (fields.size() > 2 && fields[0] != "Z" && std::stoi(fields[2]) == group) {
      members.push_back(pid);
    }
  }
  return members;
}

}  // namespace tamsork::testing
