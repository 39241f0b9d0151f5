#include "platform/system_probe.hpp"

#include <fstream>
#include <sstream>

#include "platform/process.hpp"
#include "tamsork_db/text.hpp"

namespace tamsork::platform {

std::optional<std::string> LinuxSystemProbe::sysctl_value(const std::string& key) {
  return run_command_stdout("sysctl", {"-n", key});
}

std::optional<std::string> LinuxSystemProbe::product_version() {
  std::ifstream in(os_release_path_);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return os_release_version_id(text.str());
}

std::optional<std::string> os_release_version_id(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::optional<std::string> found;
  while (std::getline(lines, line)) {
    static constexpr std::string_view kKey = "VERSION_ID=";
    if (line.rfind(kKey, 0) != 0) continue;
    std::string value(tamsork_db::text::trim(std::string_view(line).substr(kKey.size())));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    value = std::string(tamsork_db::text::trim(value));
    found = value.empty() ? std::nullopt : std::optional<std::string>(value);
  }
  return found;
}

}  // namespace tamsork::platform
