#pragma once

// The user's Trash: the freedesktop Trash through GIO, Linux's stand-in for the file
// manager's Trash of the desktop the system was written for.

#include <filesystem>
#include <optional>
#include <string>

namespace tamsork::core {

// Moves the file or folder at `path` (a symbolic link itself, not what it leads to) to the
// Trash of the volume it lives on. Answers nothing on success, else GIO's description of the
// failure. Safe to call from any thread.
std::optional<std::string> move_to_trash(const std::filesystem::path& path);

}  // namespace tamsork::core
