#pragma once

// Labels and routes of the application's windows.

#include <optional>
#include <string>
#include <string_view>

namespace tamsork::shell {

inline constexpr const char* kMainWindowLabel = "main";

// "project-" + the notebook id with every character other than an ASCII letter or digit
// written "_" (one per character, also per character outside ASCII); "project-project" for an
// empty id.
std::string project_window_label(std::string_view project_id);

// Every byte outside ASCII letters, digits and "-._~" written as %XX (upper-case hex).
std::string percent_encode(std::string_view value);

std::string project_window_route(std::string_view project_id, std::string_view project_name,
                                 std::string_view project_path,
                                 const std::optional<std::string>& context_id);

std::string preview_window_route(std::string_view resource_id, std::string_view resource_type);

}  // namespace tamsork::shell
