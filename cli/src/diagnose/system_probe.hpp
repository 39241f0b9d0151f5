#pragma once

// What the diagnose report says about the machine: the system, the processor and whether the
// tool runs emulated, through the probe the application uses too.

#include <string>

#include "tamsork_system/system_probe.hpp"

namespace tamsork::cli::diagnose {

using system::build_architecture;
using system::LinuxSystemProbe;
using system::SystemProbe;

// The report's third line, line feed included: "Mac: " and the system's own name ("Linux
// (version unknown)" when os-release does not say), ", " and the processor, then ", running
// under emulation" when the tool was built for another processor family than the machine's.
std::string machine_line(SystemProbe& probe);

}  // namespace tamsork::cli::diagnose
