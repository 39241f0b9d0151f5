#pragma once

// What the diagnose report asks the system about the machine: whether the tool runs translated,
// the processor and the system version, through the probe the application uses too.

#include <string>

#include "platform/system_probe.hpp"

namespace tamsork::cli::diagnose {

using platform::build_architecture;
using platform::LinuxSystemProbe;
using platform::os_release_version_id;
using platform::SystemProbe;

// The report's third line, line feed included: "Mac: macOS <version>" or "Mac: macOS (version
// unknown)", ", " and the processor, then ", running under Rosetta" when translated. Asks
// `probe` whether the process runs translated, then about arm64, then the version.
std::string mac_line(SystemProbe& probe);

}  // namespace tamsork::cli::diagnose
