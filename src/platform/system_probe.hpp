#pragma once

// What the application and the tool ask of the system about the machine. On macOS these answers
// come from `sysctl` and `sw_vers`; on Linux the same questions are answered by the Linux
// facilities.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsork::platform {

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  // The value of a `sysctl -n <key>` query, trimmed; nothing when the key is unknown here.
  virtual std::optional<std::string> sysctl_value(const std::string& key) = 0;
  // The operating system's product version (`sw_vers -productVersion`); nothing if unknown.
  virtual std::optional<std::string> product_version() = 0;
};

// Linux: `sysctl -n` for the key (macOS-only keys are unknown and give nothing), and
// VERSION_ID of /etc/os-release as the product version.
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

// The processor the program was built for: "x86_64" or "arm64" (aarch64 included), else the
// compiler's name for it.
const char* build_architecture();

}  // namespace tamsork::platform
