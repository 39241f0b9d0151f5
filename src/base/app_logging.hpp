#pragma once

#include <optional>
#include <string>

namespace tamsork {

// Colours are off only when NO_COLOR holds a non-empty, valid UTF-8 text.
bool log_colours_enabled(const std::optional<std::string>& no_color);

// Installs the application's log output: one line per event on standard output with its time,
// level and message, never its target. Only the application's own targets are written (from
// info); the database library's progress is not.
void install_app_logging(bool colours);

}  // namespace tamsork
