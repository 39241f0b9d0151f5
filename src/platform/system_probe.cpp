#include "platform/system_probe.hpp"

#include <fstream>
#include <sstream>

#include "platform/process.hpp"
#include "tamsork_db/text.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork::platform {

std::optional<std::string> LinuxSystemProbe::sysctl_value(const std::string& key) {
  return run_command_stdout("sysctl", {"-n", key});
}

std::optional<std::string> LinuxSystemProbe::product_version() {
  std::ifstream in(os_release_path_, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return os_release_version_id(text.str());
}

std::optional<std::string> os_release_version_id(std::string_view text) {
  static constexpr std::string_view kKey = "VERSION_ID=";
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(kKey)) continue;
    std::string_view value = tamsork_db::text::trim(line.substr(kKey.size()));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string version(tamsork_db::text::trim(tamsork_db::utf8::lossy(value)));
    found = version.empty() ? std::nullopt : std::optional<std::string>(std::move(version));
  }
  return found;
}

const char* build_architecture() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv)
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

}  // namespace tamsork::platform
