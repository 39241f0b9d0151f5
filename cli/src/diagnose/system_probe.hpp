#pragma once

// What the diagnose report asks the system about the machine: whether the tool runs translated,
// the processor and the system version. On macOS these are `sysctl` and `sw_vers` answers; on
// Linux the product version is VERSION_ID of /etc/os-release. The application's own probe sits
// in its platform library, which the tool cannot link (it pulls in the desktop libraries).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork::cli::diagnose {

// Runs `program`, found through PATH, with `arguments`, empty standard input and no time limit.
// Its standard output as UTF-8 (invalid sequences replaced by U+FFFD) and trimmed of Unicode
// white space; nothing when it cannot be started, exits unsuccessfully or prints only white
// space. Standard error is discarded.
std::optional<std::string> read_command_output(const std::string& program,
                                               const std::vector<std::string>& arguments);

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  // The trimmed answer of `sysctl -n <key>`; nothing when there is none.
  virtual std::optional<std::string> sysctl_value(const std::string& key) = 0;
  // The system's product version (`sw_vers -productVersion`), trimmed; nothing when unknown.
  virtual std::optional<std::string> product_version() = 0;
};

// Linux: `sysctl -n <key>` through read_command_output (the macOS keys give no answer), and
// VERSION_ID of the os-release file as the product version.
class LinuxSystemProbe final : public SystemProbe {
 public:
  explicit LinuxSystemProbe(std::string os_release_path = "/etc/os-release")
      : os_release_path_(std::move(os_release_path)) {}
  std::optional<std::string> sysctl_value(const std::string& key) override;
  std::optional<std::string> product_version() override;

 private:
  std::string os_release_path_;
};

// VERSION_ID of an os-release text, its quotes removed, as UTF-8 and trimmed; the last one
// counts. Nothing when absent or blank.
std::optional<std::string> os_release_version_id(std::string_view text);

// The processor the tool was built for: "x86_64" or "arm64" (aarch64 included), else the
// compiler's name for it.
const char* build_architecture();

// The report's third line, line feed included: "Mac: macOS <version>" or "Mac: macOS (version
// unknown)", ", " and the processor, then ", running under Rosetta" when translated. Asks
// `probe` whether the process runs translated, then about arm64, then the version.
std::string mac_line(SystemProbe& probe);

}  // namespace tamsork::cli::diagnose
