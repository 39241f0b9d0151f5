#include "diagnose/system_probe.hpp"

#include <optional>

namespace tamsork::cli::diagnose {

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
