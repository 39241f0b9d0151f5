#pragma once

#include <filesystem>

#include "base/arguments.hpp"

namespace tamsork::commands {

// The data folder for the flag files: `.tamsork` in HOME, else in USERPROFILE. Throws
// CommandError "Cannot determine home directory: <reason>".
std::filesystem::path flags_data_folder();

// `flags.json` overridden entry by entry by `flags.local.json`, both in `data_folder`. A
// missing file, invalid JSON or JSON that is not an object contributes nothing; a file that
// exists but cannot be read as text throws CommandError "Failed to read <file>: <reason>".
Json read_feature_flags(const std::filesystem::path& data_folder);

}  // namespace tamsork::commands
