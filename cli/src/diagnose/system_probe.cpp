#include "diagnose/system_probe.hpp"

#include <fstream>
#include <sstream>

#include "tamsork_db/text.hpp"
#include "tamsork_system/process.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::cli::diagnose {
namespace {

// Lossy UTF-8, trimmed; nothing when blank.
std::optional<std::string> answer_text(std::string_view raw) {
  std::string text(tamsork_db::text::trim(system::utf8::lossy(raw)));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> read_command_output(const std::string& program,
                                               const std::vector<std::string>& arguments) {
  const system::ProcessResult result = system::run_process(program, arguments);
  if (!result.started || result.exit_status != 0) return std::nullopt;
  return answer_text(result.standard_output);
}

std::optional<std::string> LinuxSystemProbe::sysctl_value(const std::string& key) {
  return read_command_output("sysctl", {"-n", key});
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
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(kKey)) continue;
    std::string_view value = tamsork_db::text::trim(line.substr(kKey.size()));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    found = answer_text(value);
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

std::string mac_line(SystemProbe& probe) {
  // Asked one after another in this order; each answer may take a program's run.
  const bool translated = probe.sysctl_value("sysctl.proc_translated") == "1";
  const std::string processor =
      probe.sysctl_value("hw.optional.arm64") == "1" ? "arm64" : build_architecture();
  const std::optional<std::string> version = probe.product_version();
  std::string line = "Mac: ";
  line += version ? "macOS " + *version : "macOS (version unknown)";
  line += ", " + processor;
  if (translated) line += ", running under Rosetta";
  line += "\n";
  return line;
}

}  // namespace tamsork::cli::diagnose
