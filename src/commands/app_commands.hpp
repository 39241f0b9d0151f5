#pragma once

#include <vector>

#include "commands/dispatcher.hpp"
#include "tamsork_system/system_probe.hpp"

namespace tamsork::commands {

// The application-level commands: ping, get_app_info, example_error, get_feature_flags and
// get_system_info.
std::vector<CommandRow> app_command_rows();

// The record of get_system_info, built from the probe's answers.
Json probe_system_info(system::SystemProbe& probe);

}  // namespace tamsork::commands
