#pragma once

// What the application and the tool learn about the machine they run on: the system's name and
// version from os-release, and the processor from the kernel (uname).

#include <optional>
#include <string>
#include <string_view>

namespace tamsork::system {

// The word by which the application and the tool name the system they run on.
inline constexpr const char* kPlatformName = "linux";

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  // The kernel's name for the machine's processor (uname's machine, e.g. "x86_64",
  // "aarch64"); nothing if unknown.
  virtual std::optional<std::string> machine() = 0;
  // The text of the system's os-release file; nothing if it cannot be read.
  virtual std::optional<std::string> os_release() = 0;
};

// Linux: uname(2) and /etc/os-release (or the given file).
class LinuxSystemProbe final : public SystemProbe {
 public:
  explicit LinuxSystemProbe(std::string os_release_path = "/etc/os-release")
      : os_release_path_(std::move(os_release_path)) {}
  std::optional<std::string> machine() override;
  std::optional<std::string> os_release() override;

 private:
  std::string os_release_path_;
};

// What the probe's answers mean, each part asked once.
struct MachineFacts {
  // The system's version (VERSION_ID), e.g. "12"; nothing if unknown.
  std::optional<std::string> os_version;
  // The system's name as it presents itself (PRETTY_NAME, else NAME and VERSION), e.g.
  // "Debian GNU/Linux 12 (bookworm)"; nothing if unknown.
  std::optional<std::string> system_name;
  // The machine's processor in the program's own words ("x86_64", "arm64", …); the build's
  // processor when the kernel does not say.
  std::string processor;
  // True when the program runs on a processor of another family than the one it was built for
  // (an emulated build).
  bool translated = false;
};

MachineFacts machine_facts(SystemProbe& probe);

// One key of an os-release text, its quotes removed, as UTF-8 and trimmed; the last one counts.
// Nothing when absent or blank.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

// A kernel machine name in the program's words: "aarch64"/"arm64" give "arm64", "amd64" gives
// "x86_64", "i386".."i686" give "x86", other names are kept.
std::string processor_name(std::string_view machine);

// The processor the program was built for: "x86_64" or "arm64" (aarch64 included), else the
// compiler's name for it.
const char* build_architecture();

}  // namespace tamsork::system
